/*
 * Implements the selectable tree of packages and module entries, and works out which nodes are
 * selected, needed or due for an action. Calls to select only set provisional states;
 * updateSelection then recomputes package states from the leaves upwards and follows dependencies
 * through resolve, which raises needed_. isRequired and isSelected combine that mark with the
 * flags and the stored state, so they give the effective answer where state_ alone does not.
 * resetResolution has to run before a fresh updateSelection, because resolve returns at once for a
 * package whose mark is still set.
 */
#include "modcatalog/Libraries/LoaderLib/PackageNode.h"

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"
#include "modcatalog/Libraries/LoaderLib/PackageSource.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

#include <algorithm>
#include <cstring>

namespace modcatalog {

// ---------------------------------------------------------------- node

bool PackageNode::isRequired() const {
    // needed_ counts like the required flag, but either one takes effect only at Java level 0 or
    // on device kind 2. A package reports the highest level in its subtree, so a single entry with
    // a nonzero level blocks it on other kinds.
    bool requiredFlag = getFlag(kFlagRequired) || needed_;
    return requiredFlag && (getValue(kValueJavaLevel) == 0 || (db_ && db_->deviceKind() == 2));
}

// The order of the tests matters: a required node gives 1 even when hidden, a hidden one gives 0
// even when state_ is 1, and the stored state, which may be 2, comes last.
int PackageNode::isSelected() const {
    if (isRequired())
        return 1;
    if (hidden_)
        return 0;
    return state_;
}

// ---------------------------------------------------------------- package

Package::~Package() {
    if (source_)
        source_->forgetPackage(this);
    // The entries outlive the package (the database owns them): they must not
    // point back at it.
    for (ModuleEntry* e : entries_)
        if (e->parent() == this)
            e->setParent(nullptr);
}

// Clearing subPackages_ runs the child destructors, which still write to their module entries, so
// those entries must be alive when this is called.
void Package::clearChildren() {
    subPackages_.clear();
    entries_.clear();
}

// Works in opposite directions: switching off goes down into the sub-packages, while switching on
// goes up and selects the direct entries of each ancestor package. Sub-packages are not switched
// on, and the ancestors' own state_ stays stale until updateSelection runs.
void Package::select(bool on) {
    if (!on)
        for (const auto& p : subPackages_)
            p->select(false);
    for (ModuleEntry* e : entries_)
        e->select(on);
    if (on)
        for (PackageNode* a = parent_; a; a = a->parent())
            if (auto* pkg = dynamic_cast<Package*>(a))
                for (int i = 0; i < pkg->getModuleEntryCount(); ++i)
                    pkg->getModuleEntry(i)->select(true);
    state_ = on ? 1 : 0;
}

bool Package::getFlag(int flag) const {
    switch (flag) {
    case kFlagSystem: return system_;
    case kFlagRequired: return required_;
    case kFlagHidden: return hidden_;
    case kFlagRecommended: return recommended_;
    default: return false;
    }
}

void Package::setFlag(int flag, bool value) {
    switch (flag) {
    case kFlagSystem: system_ = value; break;
    case kFlagRequired: required_ = value; break;
    case kFlagHidden: hidden_ = value; break;
    case kFlagRecommended: recommended_ = value; break;
    default: break;
    }
    // The flag is copied to the entries present now. Sub-packages are left alone, and an entry
    // added later does not pick it up.
    for (ModuleEntry* e : entries_)
        e->setFlag(flag, value);
}

std::string Package::getText(int kind) const {
    if (kind == kTextId)
        return id_;
    if (kind < 0 || kind > 4)
        return {};
    // Clearing bit 0x400 maps 0x409 to 9, while 0x809 stays 0x809. If there is no text under that
    // key, the text stored under language 0 is used.
    int language = db_ ? int(db_->displayLanguageId() & ~0x400u) : 0;
    std::string text = getLocalizedText(kind, language);
    if (text.empty())
        text = getLocalizedText(kind, 0);
    return text;
}

// Exact lookup without a fallback; an empty result means a missing text or a kind outside 0 to 4,
// which includes the id.
std::string Package::getLocalizedText(int kind, int languageId) const {
    if (kind < 0 || kind > 4)
        return {};
    auto it = texts_[kind].find(std::uint32_t(languageId));
    return it == texts_[kind].end() ? std::string() : it->second;
}

void Package::setLocalizedText(int kind, const std::string& text, int languageId) {
    if (kind < 0 || kind > 4)
        return;
    texts_[kind][std::uint32_t(languageId)] = text;
}

void Package::setText(int kind, const std::string& text) {
    if (kind == kTextId)
        id_ = text;
    else
        setLocalizedText(kind, text, 0);
}

int Package::getValue(int kind) const {
    // Sums the direct entries and leaves sub-packages out. Adding as unsigned makes an overflow
    // wrap, where signed addition would be undefined.
    if (kind >= 0 && kind <= 3) {
        int sum = 0;
        for (ModuleEntry* e : entries_)
            sum = int(unsigned(sum) + unsigned(e->getValue(kind)));
        return sum;
    }
    // Levels are a maximum over the whole subtree: entries with 3 and 5 and a sub-package with 4
    // give 5.
    if (kind == kValueJavaLevel || kind == kValueJvmLevel) {
        unsigned best = 0;
        for (const auto& p : subPackages_)
            best = std::max(best, unsigned(p->getValue(kind)));
        for (ModuleEntry* e : entries_)
            best = std::max(best, unsigned(e->getValue(kind)));
        return int(best);
    }
    switch (kind) {
    case kValueSystemLanguageId: return systemLanguageId_;
    case kValueRamBlocks1K: return ramBlocks1K_;
    case kValueRamBlocks4K: return ramBlocks4K_;
    case kValueMinFileSysSectors: return minFileSysSectors_;
    default: return 0;
    }
}

// Module figures and levels are derived from the entries in getValue, so setting them on a package
// is ignored.
void Package::setValue(int kind, int value) {
    switch (kind) {
    case kValueSystemLanguageId: systemLanguageId_ = value; break;
    case kValueRamBlocks1K: ramBlocks1K_ = value; break;
    case kValueRamBlocks4K: ramBlocks4K_ = value; break;
    case kValueMinFileSysSectors: minFileSysSectors_ = value; break;
    default: break;
    }
}

// Returns 0, 1 or 2 and stores it in state_. Children go first, since the result is built from
// theirs; a child that returns 2 clears both allSubs and noSubs.
int Package::updateSelection(PackageDB& db) {
    bool allSubs = true, noSubs = true;
    for (const auto& p : subPackages_) {
        int r = p->updateSelection(db);
        if (r != 1)
            allSubs = false;
        if (r != 0)
            noSubs = false;
    }
    int state;
    // Without entries the sub-packages decide: states 1 and 0 give 2. A package with neither
    // entries nor sub-packages gives 1, because allSubs is never cleared.
    if (entries_.empty()) {
        state = allSubs ? 1 : (noSubs ? 0 : 2);
    } else {
        bool allModules = true, noModules = true;
        // In a package without a system language id, entries that have a language follow the
        // selected languages and have no say in the package's state.
        bool languageRule = systemLanguageId_ == 0;
        for (ModuleEntry* e : entries_) {
            int lang = e->getValue(kValueLanguageId);
            if (languageRule && lang != 0) {
                e->select(db.isLanguageSelected(std::uint32_t(lang)));
                continue;
            }
            int r = e->updateSelection(db);
            if (r != 0)
                noModules = false;
            if (r != 1)
                allModules = false;
        }
        if (noModules && allModules) {
            for (ModuleEntry* e : entries_)
                e->select(false);
            state = allSubs ? 1 : 2;
        } else if (noModules) {
            // None of the voting modules is selected, so language modules switched on in the loop
            // above are switched off again.
            for (ModuleEntry* e : entries_)
                e->select(false);
            state = noSubs ? 0 : 2;
        } else if (allModules) {
            state = allSubs ? 1 : 2;
        } else {
            // Modules of one package go together: if one entry returned 1 and another 0, both are
            // selected here.
            for (ModuleEntry* e : entries_)
                e->select(true);
            state = allSubs ? 1 : 2;
        }
    }
    state_ = state;
    // needed_ is raised for the duration of the loop so that a dependency cycle leading back here
    // stops in resolve. It is lowered afterwards, since being selected does not make a package
    // needed by others.
    if (state != 0 && !needed_) {
        needed_ = true;
        for (auto& d : dependencies_) {
            Package* p = db.findPackage(d.id);
            d.resolved = p && p->resolve(db);
        }
        needed_ = false;
    }
    return state;
}

void Package::resetResolution() {
    needed_ = false;
    for (ModuleEntry* e : entries_)
        e->resetResolution();
    for (const auto& p : subPackages_)
        p->resetResolution();
    for (auto& d : dependencies_)
        d.resolved = false;
}

// Marks this package, its entries, its dependencies and its ancestors as needed. False means that
// some dependency or ancestor could not be fully resolved; the marks stay set even then.
bool Package::resolve(PackageDB& db) {
    if (needed_)
        return true;
    // Must be set before the recursion: if A depends on B and B on A, the second visit to A
    // returns true and the walk ends.
    needed_ = true;
    bool ok = true;
    for (ModuleEntry* e : entries_)
        e->resolve(db);
    for (auto& d : dependencies_) {
        Package* p = db.findPackage(d.id);
        d.resolved = p && p->resolve(db);
        if (!d.resolved)
            ok = false;
    }
    // The loop stops below the topmost node, so the root package is not marked as needed.
    for (PackageNode* a = parent_; a && a->parent(); a = a->parent())
        if (!a->resolve(db))
            ok = false;
    return ok;
}

int Package::getAction(PackageDB& db, bool forSelection) {
    bool any = false, installed = false;
    for (ModuleEntry* e : entries_) {
        if (e->isSelected() != 0)
            any = true;
        if (e->getModule(1))
            installed = true;
    }
    // For a pure selection query, or when nothing is installed, the answer is just 2 or 0.
    // Installed modules with no selected entry give 1; otherwise the highest action among the
    // entries wins, so 0 and 3 give 3.
    if (forSelection || !installed)
        return any ? 2 : 0;
    if (!any)
        return 1;
    int best = 0;
    for (ModuleEntry* e : entries_)
        best = std::max(best, e->getAction(db, false));
    return best;
}

void Package::addSubPackage(std::unique_ptr<Package> child, const char* defaultName) {
    if (child->getText(kTextName).empty() && defaultName)
        child->setLocalizedText(kTextName, defaultName, 0);
    // The parent has to be set before the move, which leaves child null.
    child->setParent(this);
    subPackages_.push_back(std::move(child));
}

void Package::addModuleEntry(ModuleEntry* entry, bool atFront) {
    entry->setParent(this);
    if (atFront)
        entries_.insert(entries_.begin(), entry);
    else
        entries_.push_back(entry);
}

bool Package::hasInstalledModule() const {
    return std::any_of(entries_.begin(), entries_.end(), [](ModuleEntry* e) { return e->getModule(1) != nullptr; });
}

// Checks whether the ids exist in the database and ignores the resolved marks, so it can be called
// before any resolution.
bool Package::hasMissingDependency(PackageDB& db) const {
    return std::any_of(dependencies_.begin(), dependencies_.end(),
                       [&](const PackageDependency& d) { return db.findPackage(d.id) == nullptr; });
}

void Package::expandTexts(PackageDB& db, const std::string& autoVersion) {
    std::string out;
    for (int kind : {kTextName, kTextVersion, kTextDescription, kTextVendor, kTextCopyright})
        if (db.expandVariables(out, getText(kind), autoVersion.c_str()))
            setText(kind, out);
    for (int kind = 0; kind < 5; ++kind)
        for (auto& [language, text] : texts_[kind])
            if (db.expandVariables(out, text, autoVersion.c_str()))
                text = out;
}

void Package::sortSubPackages() {
    std::sort(subPackages_.begin(), subPackages_.end(),
              [](const auto& a, const auto& b) { return comparePackages(a.get(), b.get()); });
}

// ---------------------------------------------------------------- entry

bool ModuleEntry::getFlag(int flag) const {
    switch (flag) {
    case kFlagSystem: return system_;
    case kFlagRequired: return required_;
    case kFlagHidden: return hidden_;
    default: return false;
    }
}

void ModuleEntry::setFlag(int flag, bool value) {
    switch (flag) {
    case kFlagSystem: system_ = value; break;
    case kFlagRequired: required_ = value; break;
    case kFlagHidden: hidden_ = value; break;
    default: break;
    }
}

std::string ModuleEntry::getText(int kind) const {
    if (kind == kTextName && module_)
        return module_->name();
    return {};
}

// Kinds 0 and 1 report the module's figures regardless of selection, 2 and 3 only when selected.
// Kind 3 also counts a required entry without a language whose state_ is 0.
int ModuleEntry::getValue(int kind) const {
    switch (kind) {
    case 0: return module_ ? int(module_->property(2)) : 0;
    case 1: return module_ ? int(module_->property(3)) : 0;
    case 2: return (module_ && state_ != 0) ? int(module_->property(2)) : 0;
    case 3:
        if (module_ && (state_ != 0 || (isRequired() && languageId_ == 0)))
            return int(module_->property(3));
        return 0;
    case kValueJavaLevel: return javaLevel_;
    case kValueJvmLevel: return jvmLevel_;
    case kValueLanguageId: return languageId_;
    default: return 0;
    }
}

void ModuleEntry::setValue(int kind, int value) {
    switch (kind) {
    case kValueJavaLevel: javaLevel_ = value; break;
    case kValueJvmLevel: jvmLevel_ = value; break;
    case kValueLanguageId: languageId_ = value; break;
    default: break;
    }
}

// The language test comes first, so a module of an unselected language gives 0 even if it is
// required or installed. After that, 1 means installed without a catalogue module, 3 missing or
// older on the device, and 4 newer on the device.
int ModuleEntry::getAction(PackageDB& db, bool forSelection) {
    if (languageId_ != 0 && !db.isLanguageSelected(std::uint32_t(languageId_)))
        return 0;
    if (forSelection)
        return isSelected() != 0 ? 3 : 0;
    if (!module_)
        return installed_ ? 1 : 0;
    if (!installed_)
        return 3;
    if (module_->isNewerThan(*installed_))
        return 3;
    if (installed_->isNewerThan(*module_))
        return 4;
    return 0;
}

LoaderModule* ModuleEntry::getModule(int which) const {
    return which == 0 ? module_ : which == 1 ? installed_ : nullptr;
}

void ModuleEntry::setModule(int which, LoaderModule* module) {
    if (which == 0)
        module_ = module;
    else if (which == 1)
        installed_ = module;
}

// ---------------------------------------------------------------- order

namespace {

bool isMakers(const std::string& id) {
    return id.size() >= 8 && (compareNoCase(id.substr(0, 8), "net.kov.") == 0 ||
                              compareNoCase(id.substr(0, 8), "com.kov.") == 0);
}

} // namespace

// Sorts system packages first, then ids with one of the two prefixes, then the rest by vendor,
// name and id.
bool comparePackages(const Package* a, const Package* b) {
    bool sa = a->getFlag(kFlagSystem), sb = b->getFlag(kFlagSystem);
    if (sa != sb)
        return sa;
    std::string ida = a->getText(kTextId), idb = b->getText(kTextId);
    bool ma = isMakers(ida), mb = isMakers(idb);
    if (ma != mb)
        return ma;
    if (ma) {
        // Two packages of the same special id fall through to the names, so
        // that the relation stays a strict order for the sort.
        bool za = compareNoCase(ida, "net.kov.zephra") == 0, zb = compareNoCase(idb, "net.kov.zephra") == 0;
        if (za != zb)
            return za;
        bool ra = compareNoCase(ida, "net.kov.java.rootcertificates") == 0;
        bool rb = compareNoCase(idb, "net.kov.java.rootcertificates") == 0;
        // Returning rb puts the root certificates package last within its group: if only b is that
        // package, a sorts before it.
        if (ra != rb)
            return rb;
    } else {
        int v = compareNoCase(a->getText(kTextVendor), b->getText(kTextVendor));
        if (v != 0)
            return v < 0;
    }
    int n = compareNoCase(a->getText(kTextName), b->getText(kTextName));
    if (n != 0)
        return n < 0;
    // The case-sensitive id breaks ties between equal names, which keeps the order the same from
    // one sort to the next.
    return std::strcmp(ida.c_str(), idb.c_str()) < 0;
}

} // namespace modcatalog
