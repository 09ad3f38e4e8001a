// packageToGroupRecord: one package of the tree as its module group record.
//
// Entry order: the parent package's id (nested packages only), the
// dependencies, the localized names, descriptions, versions, vendors and
// copyrights (language 0 and the database's selected languages), then the
// names of the modules the device loads as part of the group.
#pragma once

namespace modcatalog {

class ModuleGroupRecordBuilder;
class Package;
class PackageDB;

// The caller owns the builder; null when it cannot be created.
ModuleGroupRecordBuilder* packageToGroupRecord(PackageDB& db, const Package& package);

} // namespace modcatalog
