// packageToGroupRecord: one package of the tree as its module group record.
//
// Entry order: the parent package's id (nested packages only), the
// dependencies, the localized names, descriptions, versions, vendors and
// copyrights (language 0 and the database's selected languages), then the
// names of the modules the device loads as part of the group.
#pragma once

#include <memory>

#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"

namespace modcatalog {

class Package;
class PackageDB;

// Null when the builder cannot be created.
std::unique_ptr<ModuleGroupRecordBuilder> packageToGroupRecord(PackageDB& db, const Package& package);

} // namespace modcatalog
