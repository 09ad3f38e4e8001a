/*
 * Builds the group record of one package by copying its id, flags, dependencies, texts and module
 * names into a ModuleGroupRecordBuilder. The package supplies its own data and its place in the
 * tree, while the database decides which languages and which module entries take part. The caller
 * receives the filled builder and owns it.
 */
#include "modcatalog/Libraries/LoaderLib/PackageToGroupRecord.h"

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"
#include "modcatalog/Libraries/LoaderLib/PackageNode.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

namespace modcatalog {

std::unique_ptr<ModuleGroupRecordBuilder> packageToGroupRecord(PackageDB& db, const Package& package) {
    const PackageNode* parent = package.parent();
    // A parent without a parent of its own is the root, so packages directly below it count as top
    // level. The cast further down relies on every node between the root and a package being a
    // Package.
    const bool nested = parent && parent->parent();
    // A required, nested package that is not hidden gets 1 | 4 = 5.
    std::uint32_t flags = (package.getFlag(kFlagRequired) ? 1u : 0u) | (package.getFlag(kFlagHidden) ? 2u : 0u) |
                          (nested ? 4u : 0u);
    std::string id = package.getText(kTextId);
    std::unique_ptr<ModuleGroupRecordBuilder> builder = ModuleGroupRecordBuilder::create(id.c_str(), flags);
    if (!builder)
        return nullptr;

    std::string parentId;
    if (nested)
        parentId = static_cast<const Package*>(parent)->getText(kTextId);
    // The parent goes in first and the loop skips its id, so a package that also lists its parent
    // as a dependency does not record it twice.
    if (!parentId.empty())
        builder->addDependency(parentId.c_str());
    for (const auto& d : package.dependencies())
        if (!d.id.empty() && d.id != parentId)
            builder->addDependency(d.id.c_str());

    // Texts in the order of their kinds: names, descriptions, versions,
    // vendors, copyrights.
    auto addText = [&](int kind, unsigned language, const char* text) {
        switch (kind) {
        case kTextName: builder->addLocalizedName(language, text); break;
        case kTextDescription: builder->addLocalizedDescription(language, text); break;
        case kTextVersion: builder->addLocalizedVersion(language, text); break;
        case kTextVendor: builder->addLocalizedVendor(language, text); break;
        case kTextCopyright: builder->addLocalizedCopyright(language, text); break;
        }
    };
    for (int kind : {kTextName, kTextDescription, kTextVersion, kTextVendor, kTextCopyright})
        for (const auto& [language, text] : package.texts(kind))
            if (language == 0 || db.isLanguageSelected(language))
                addText(kind, language, text.c_str());

    for (int i = 0; i < package.getModuleEntryCount(); ++i) {
        ModuleEntry* e = package.getModuleEntry(i);
        if (!db.isLoaded(*e))
            continue;
        LoaderModule* m = e->getModule(0);
        if (!m)
            continue;
        // Trimming comes before the empty test, so a name made only of blanks adds no entry.
        std::string name = trim(m->name());
        if (!m->staysOutOfGroups() && !name.empty())
            builder->addModule(name.c_str());
    }
    return builder;
}

} // namespace modcatalog
