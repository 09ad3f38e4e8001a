/*
 * Turns an XML descriptor into packages and module entries in the package database. Constructing
 * an XMLPackageSource reads and parses the descriptor and leaves the outcome in errorCode_, which
 * the listing and loading calls test before they touch the document. Loading walks the tree in a
 * fixed order: a "system" element first settles the target device from an OS image, and the
 * conditions on later elements are matched against that device. Each package is built in full,
 * nested applications included, and is attached to its parent only if a module was found. The
 * parent then owns it, while the source keeps plain pointers.
 */
#include "modcatalog/Libraries/LoaderLib/PackageSource.h"

#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"
#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"
#include "modcatalog/Libraries/LoaderLib/PackageNode.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"
#include "modcatalog/Libraries/LoaderLib/XMLDeviceInfo.h"
#include "modcatalog/Libraries/LoaderLib/XmlDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace modcatalog {

namespace {
constexpr const char* kSource = "LoaderLib/PackageSource";
constexpr const char* kTag = "XMLPackageSource";

// Calls f on each child of that name, in document order.
template <class F>
void forEachChild(const XmlElement& parent, const char* name, F&& f) {
    for (const XmlElement* c : parent.childrenNamed(name))
        f(*c);
}
} // namespace

// ---------------------------------------------------------------- base

PackageSource::~PackageSource() {
    // Packages belong to the database tree and can outlive their source, so their link back is cut
    // here. The loop walks packages_ itself: clearSource must not call forgetPackage, which would
    // erase from the vector during the iteration.
    for (Package* p : packages_)
        p->clearSource();
    packages_.clear();
    hardwareIds_.clear();
    errorText_.clear();
}

void PackageSource::forgetPackage(Package* package) {
    // Only the pointer value is compared, so a package can call this from its destructor. A
    // package that was never retained is not in the list, and the call then changes nothing.
    packages_.erase(std::remove(packages_.begin(), packages_.end(), package), packages_.end());
}

bool PackageSource::acceptsHardwareId(std::uint32_t hardwareId) const {
    // An id of 0 and an empty set both mean "no restriction". With the set {5}, ids 0 and 5 are
    // accepted and 6 is refused.
    return hardwareId == 0 || hardwareIds_.empty() || hardwareIds_.count(hardwareId) != 0;
}

void PackageSource::splitSourcePath(const std::string& path) {
    fullPath_ = path;
    // Both slash styles count. "C:\apps\mail.v2.pkx" gives the folder "C:\apps\", with its
    // trailing separator, and the base name "mail.v2". The dot is searched in the file part alone,
    // so a dot in a folder name does not cut the path.
    std::size_t sep = path.find_last_of("/\\");
    folder_ = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    std::string file = sep == std::string::npos ? path : path.substr(sep + 1);
    std::size_t dot = file.rfind('.');
    baseName_ = dot == std::string::npos ? file : file.substr(0, dot);
}

bool PackageSource::readSourceText(std::string& out) {
    // Only failure touches errorCode_. After a successful read the status is still the earlier
    // one, and the caller sets Ok once the content has been checked too.
    if (!readFileText(fullPath_.c_str(), out)) {
        errorCode_ = Status::SourceUnreadable;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- routines

std::uint32_t parseIdNumber(const char* text) {
    if (!text)
        return 0;
    // The prefix test is case-sensitive: "0x1F" gives 31, while "1033" is read as decimal. Text
    // without leading digits ends as 0 through atoi.
    if (text[0] == '0' && text[1] == 'x')
        return parseHex32(text + 2);
    return std::uint32_t(std::atoi(text));
}

bool isAbsolutePath(const char* text) {
    if (!text || !*text)
        return false;
    // Reading text[1] is within bounds because the text is not empty: for a single character it is
    // the terminator. A leading separator counts as absolute even without a drive.
    return text[0] == '/' || text[0] == '\\' || text[1] == ':';
}

bool matchesDevice(const TargetDevice* target, const XmlElement& element, bool log, const char* dataAttribute) {
    // With no target device there is nothing to match against, so every condition holds. An empty
    // element passes too, which lets matchingOrEmpty hand it straight back.
    if (!target || element.empty())
        return true;
    for (const auto& a : element.attributes()) {
        // These attributes carry data that the loaders read for themselves, so they must not be
        // matched as conditions. The built-in names ignore letter case; dataAttribute has to match
        // exactly.
        if (compareNoCase(a.name, "JVMLevel") == 0 || compareNoCase(a.name, "Java") == 0 ||
            compareNoCase(a.name, "langid") == 0 || compareNoCase(a.name, "syslangid") == 0 ||
            compareNoCase(a.name, "id") == 0 || (dataAttribute && a.name == dataAttribute))
            continue;
        // Conditions are joined by "and": the first attribute that fails decides the result, and
        // it is the only one logged.
        if (!target->matchAttribute(a.name.c_str(), a.value.c_str())) {
            if (log) {
                std::string label = element.name();
                if (element.name() == "application" || element.name() == "library")
                    label += " (" + element.attribute("id").value + ")";
                MCLOG(kSource, kTag, kLogDetail, "\"%s\" match failed for attribute \"%s\" with value \"%s\"",
                      label.c_str(), a.name.c_str(), a.value.c_str());
            }
            return false;
        }
    }
    return true;
}

// Document order decides when several children qualify, so a specific variant must stand before a
// general one. Without a match the shared none() element is returned, so callers can ask for its
// text without a null check. Rejected candidates are not logged.
const XmlElement& firstMatchingChild(const TargetDevice* target, const XmlElement& element, const char* name) {
    for (const XmlElement* c : element.childrenNamed(name))
        if (matchesDevice(target, *c, false))
            return *c;
    return XmlElement::none();
}

const XmlElement& matchingOrEmpty(const TargetDevice* target, const XmlElement& element) {
    return matchesDevice(target, element, true) ? element : XmlElement::none();
}

// ---------------------------------------------------------------- XML source

XMLPackageSource::XMLPackageSource(const std::string& path, std::uint32_t hardwareId, std::uint32_t versionLow,
                                   std::uint32_t versionHigh, int category) {
    // Read and syntax errors do not leave the constructor as exceptions; the caller has to look at
    // the status afterwards.
    versionLow_ = versionLow;
    versionHigh_ = versionHigh;
    category_ = category;
    open(path, hardwareId);
}

// Defined here rather than in the header because unique_ptr needs the complete XmlDocument type to
// destroy it, and the header only declares that class.
XMLPackageSource::~XMLPackageSource() = default;

void XMLPackageSource::open(const std::string& path, std::uint32_t hardwareId) {
    // Id 0 is not stored. The set then stays empty, which acceptsHardwareId takes as "any
    // hardware".
    if (hardwareId != 0)
        hardwareIds_.insert(hardwareId);
    splitSourcePath(path);
    std::string text;
    if (!readSourceText(text))
        return;
    try {
        // When parsing throws, document_ stays null and the position of the error is kept for
        // errorLine and errorColumn, which otherwise remain -1.
        document_ = XmlDocument::parse(text);
    } catch (const XmlParseError& e) {
        errorCode_ = Status::SourceSyntax;
        errorLine_ = e.line();
        errorColumn_ = e.column();
        MCLOG(kSource, kTag, kLogError, "Syntax error in \"%s\": line %d, column %d", fullPath_.c_str(), e.line(),
              e.column());
        return;
    }
    // A wrong root leaves the parsed document in place, so a non-null document_ alone does not
    // show that the source is usable; errorCode_ and open_ do.
    if (document_->root().name() != "loader") {
        errorCode_ = Status::SourceBadRoot;
        MCLOG(kSource, kTag, kLogError, "Semantic error in \"%s\": root tag is not <loader>", fullPath_.c_str());
        return;
    }
    // The status starts as SourceNotOpened and becomes Ok only here, after reading, parsing and
    // the root check have all succeeded.
    errorCode_ = Status::Ok;
    open_ = true;
}

int XMLPackageSource::listPackages(std::vector<PackageIdentity>& identities) {
    identities.clear();
    if (errorCode_ != Status::Ok)
        return sourceCode(errorCode_);
    const XmlElement& root = document_->root();
    // No conditions are evaluated here, so the list also names packages that a given device would
    // not receive.
    auto read = [&](const XmlElement& e) {
        PackageIdentity id{e.attribute("id").value, e.child("name").text(), e.child("version").text()};
        // An element without an id does not stop the listing: the others are still collected. The
        // error stays in the source's status, however, so later calls to listPackages and
        // loadPackages return it at once.
        if (id.id.empty())
            errorCode_ = Status::SourceNoId;
        else
            identities.push_back(std::move(id));
    };
    forEachChild(root, "system", [&](const XmlElement& system) {
        forEachChild(system, "application", read);
        forEachChild(system, "library", read);
    });
    forEachChild(root, "application", read);
    forEachChild(root, "library", read);
    return sourceCode(errorCode_);
}

void XMLPackageSource::resolvePath(const TargetDevice* target, std::string& path, const XmlElement& element,
                                   FolderIndex* folders) const {
    std::string p = path;
    const XmlElement* current = &element;
    bool atTop = false;
    while (!atTop) {
        if (isAbsolutePath(p.c_str()))
            break;
        std::string dir;
        // Skips levels that have no directory text. The step to the parent is taken even when a
        // directory was found, so the next round starts one level higher and no directory is used
        // twice.
        while (dir.empty()) {
            // Without a target the first directory child is taken whatever its conditions.
            // loadSystem needs this, as it resolves image paths before a device has been chosen.
            const XmlElement& d =
                target ? firstMatchingChild(target, *current, "directory") : current->child("directory");
            dir = d.text();
            if (current->parent()) {
                current = current->parent();
            } else {
                // The root's own directory has already been read at this point, so it still goes
                // in front of the path after the loop ends.
                atTop = true;
                break;
            }
        }
        if (!dir.empty())
            p = dir + "\\" + p;
    }
    if (!isAbsolutePath(p.c_str())) {
        if (folder_.empty() || !isSeparator(folder_.back()))
            p = "\\" + p;
        p = folder_ + p;
    }
    std::string full;
    getFullPath(p, full, folders);
    path = full;
}

int XMLPackageSource::loadPackages(PackageDB& db, int mode) {
    if (errorCode_ != Status::Ok)
        return sourceCode(errorCode_);
    if (!open_ || !document_)
        return sourceCode(Status::SourceNotOpen);
    // Used only by the branch for bit 4, which runs when loadSystem does not. The bit 2 branch
    // asks the database again, because loadSystem may have installed another device in between.
    const TargetDevice* target = db.getTargetDevice();
    const XmlElement& root = document_->root();
    // Systems come first so that the device they define is in place for the top-level elements.
    // Bit 3 (value 8) switches off the network test in loadSystem. Its result is not used: a
    // system that fits no image does not make the load fail.
    if (mode & 1)
        forEachChild(root, "system", [&](const XmlElement& system) { loadSystem(db, system, (mode & 8) != 0); });
    // Bit 0 overrides bit 4, since loadSystem already loads the nested elements: mode 17 acts like
    // mode 1, while mode 16 loads them without choosing an OS image.
    if ((mode & 16) && !(mode & 1)) {
        forEachChild(root, "system", [&](const XmlElement& system) {
            forEachChild(system, "application", [&](const XmlElement& c) {
                // The number handed to loadPackage is a separate mode word, not the caller's: 2
                // marks a system package, 0 an ordinary one.
                if (matchesDevice(target, c, true))
                    loadPackage(db, nullptr, c, 2, nullptr);
            });
            forEachChild(system, "library", [&](const XmlElement& c) {
                if (matchesDevice(target, c, true))
                    loadPackage(db, nullptr, c, 0, nullptr);
            });
        });
    }
    if (mode & 4) {
        forEachChild(root, "application", [&](const XmlElement& c) {
            if (matchesDevice(db.getTargetDevice(), c, true))
                loadPackage(db, nullptr, c, 0, nullptr);
        });
        forEachChild(root, "library", [&](const XmlElement& c) {
            if (matchesDevice(db.getTargetDevice(), c, true))
                loadPackage(db, nullptr, c, 0, nullptr);
        });
    }
    return sourceCode(Status::Ok);
}

bool XMLPackageSource::loadSystem(PackageDB& db, const XmlElement& system, bool anyNetwork) {
    const XmlElement& osfiles = system.child("osfiles");
    DeviceConfiguration* config = db.configuration();
    std::uint32_t hardwareId = 0, networks = 0, flashKB = 0;
    // An image can only be chosen for a known hardware id, so without one nothing of this system
    // element is loaded.
    if (!config || !config->getDeviceProperty(kHardwareID, hardwareId))
        return false;
    config->getDeviceProperty(kNetworkFrequencies, networks);
    config->getDeviceProperty(kFlashSizeKB, flashKB);
    char flashText[32];
    // Whole megabytes, rounded down: 65536 KB gives "64M".
    std::snprintf(flashText, sizeof flashText, "%dM", int(flashKB >> 10));

    ModuleEntry* accepted = nullptr;
    // The first image in document order that passes every test wins. Its entry is created only
    // after the tests, so rejected images leave no module entry in the database.
    for (const XmlElement* osElement : osfiles.childrenNamed("os")) {
        const XmlElement& os = *osElement;
        std::string path = trim(os.text());
        resolvePath(nullptr, path, os, &db.folders());
        LoaderModule* module = db.getModule(path, 0);
        if (!module)
            continue;
        // Hardware must match exactly; an image that reports 0 is refused rather than taken as
        // universal.
        std::uint32_t imageHardwareId = module->property(1);
        if (imageHardwareId == 0 || imageHardwareId != hardwareId)
            continue;
        // Both values are bit sets and one shared bit is enough: 6 and 2 meet, 6 and 1 do not. A
        // zero on either side skips the test.
        std::uint32_t imageNetworks = module->property(4);
        if (!anyNetwork && imageNetworks != 0 && networks != 0 && (imageNetworks & networks) == 0)
            continue;
        bool flashOk = true;
        // Only this attribute is tested before selection. It is matched through a temporary
        // TargetDevice, because the real one is built from the image that is chosen.
        for (const auto& a : os.attributes())
            if (compareNoCase(a.name, "_flashSize") == 0 && !TargetDevice(nullptr, false).matchRange(
                                                                 "_flashSize", flashText, a.value.c_str()))
                flashOk = false;
        if (!flashOk)
            continue;
        ModuleEntry* entry = db.addModuleEntry(std::make_unique<ModuleEntry>(&db, module, nullptr));
        auto target = std::make_unique<TargetDevice>(entry, false);
        std::uint32_t jvm = 0;
        // The plain attributes of the "os" element become properties of the device, against which
        // package conditions are then matched. Names starting with an underscore are left out, and
        // JVMLevel goes to the module entry instead.
        for (const auto& a : os.attributes()) {
            if (compareNoCase(a.name, "JVMLevel") == 0)
                jvm = parseJvmLevel(a.value.c_str());
            else if (!a.name.empty() && a.name[0] == '_')
                continue;
            else
                target->define(a.name.c_str(), a.value.c_str());
        }
        // Defined from the measured flash size and the image's version, not from the descriptor's
        // own attributes.
        target->define("_flashSize", flashText);
        target->define("_platformVersion", module->version().toText().c_str());
        entry->setValue(kValueJvmLevel, int(jvm));
        entry->setFlag(kFlagSystem, true);
        entry->setFlag(kFlagRequired, true);
        // Must come before any loadPackage call, which takes its device from the database. The
        // local pointer is empty after the move, hence the fresh lookup below.
        db.setTargetDevice(std::move(target));
        accepted = entry;
        break;
    }
    if (!accepted)
        return false;
    const TargetDevice* target = db.getTargetDevice();
    // One application becomes the system package and takes the OS image's entry. A matching
    // application that yields no modules is discarded, leaves package null, and the next one is
    // tried.
    for (const XmlElement* app : system.childrenNamed("application")) {
        if (!matchesDevice(target, *app, true))
            continue;
        Package* package = nullptr;
        loadPackage(db, nullptr, *app, 2, &package);
        if (package) {
            package->addModuleEntry(accepted, true);
            break;
        }
    }
    forEachChild(system, "library", [&](const XmlElement& lib) {
        if (matchesDevice(target, lib, true))
            loadPackage(db, nullptr, lib, 0, nullptr);
    });
    return true;
}

// ---------------------------------------------------------------- one package

namespace {

// The names of the package text kinds 0 to 4 as elements.
constexpr const char* kTextElements[5] = {"name", "description", "version", "vendor", "copyright"};

// Language-neutral texts, per-language texts, and the texts the package
// lacks taken from its parent.
void readTexts(Package& package, const XmlElement& element, const std::string& id, const Package& parent) {
    // The id stands in for an absent name before the parent's texts are considered, so an unnamed
    // package with an id does not take over its parent's name.
    const XmlElement& nameChild = element.child("name");
    package.setText(kTextName, nameChild.empty() ? id : nameChild.text());
    package.setText(kTextVersion, element.child("version").text());
    package.setText(kTextDescription, element.child("description").text());
    package.setText(kTextVendor, element.child("vendor").text());
    package.setText(kTextCopyright, element.child("copyright").text());
    for (const XmlElement* language : element.childrenNamed("language")) {
        int lang = int(parseIdNumber(language->attribute("langid").value.c_str()));
        // The index serves both as position in kTextElements and as the text kind, so the array
        // must keep the order of the kinds.
        for (int kind = 0; kind < 5; ++kind) {
            const XmlElement& t = language->child(kTextElements[kind]);
            if (!t.empty())
                package.setLocalizedText(kind, t.text(), lang);
        }
    }
    for (int kind : {kTextName, kTextVersion, kTextDescription, kTextVendor, kTextCopyright})
        if (package.getText(kind).empty())
            package.setText(kind, parent.getText(kind));
    package.setText(kTextId, id);
}

struct PackageFlags {
    bool hidden = false, required = false, recommended = false;
};

// The system, hidden, required and recommended flags: the defaults of the
// package's kind, then the `required`, `hidden` and `recommended` children
// that meet their conditions.
PackageFlags readFlags(Package& package, const TargetDevice* target, const XmlElement& element, bool isLibrary,
                       bool isSystem) {
    PackageFlags flags;
    flags.hidden = isLibrary;
    if (isSystem) {
        package.setFlag(kFlagSystem, true);
        flags.required = true;
    }
    // Only "true" and "false", in any letter case, change a flag; other text or no matching child
    // keeps the default. A system package with required "false" thus ends up optional but still
    // carries the system flag.
    auto flagFrom = [&](const char* name, bool& flag) {
        const std::string& t = firstMatchingChild(target, element, name).text();
        if (compareNoCase(t, "true") == 0)
            flag = true;
        else if (compareNoCase(t, "false") == 0)
            flag = false;
    };
    flagFrom("required", flags.required);
    flagFrom("hidden", flags.hidden);
    flagFrom("recommended", flags.recommended);
    package.setFlag(kFlagHidden, flags.hidden);
    package.setFlag(kFlagRequired, flags.required);
    package.setFlag(kFlagRecommended, flags.recommended);
    return flags;
}

// Each `requires` child that meets its conditions (its version is data, not
// a condition).
void readDependencies(Package& package, const TargetDevice* target, const XmlElement& element) {
    for (const XmlElement* req : element.childrenNamed("requires"))
        if (matchesDevice(target, *req, true, "version"))
            package.dependencies().push_back({req->attribute("id").value, req->attribute("version").value, false});
}

// The memory parameters of a system package.
void readParameters(Package& package, const TargetDevice* target, const XmlElement& element) {
    // Conditions can stand on the whole block and on each value in it. A value whose text is empty
    // or whose conditions fail is not set on the package.
    const XmlElement& p = matchingOrEmpty(target, element.child("parameters"));
    if (p.empty())
        return;
    const std::pair<const char*, int> values[] = {
        {"RAMBlocks1K", kValueRamBlocks1K},
        {"RAMBlocks4K", kValueRamBlocks4K},
        {"MinFileSysSectors", kValueMinFileSysSectors},
    };
    for (const auto& [name, kind] : values) {
        const std::string& t = matchingOrEmpty(target, p.child(name)).text();
        if (!t.empty())
            package.setValue(kind, std::atoi(t.c_str()));
    }
}

// The module file names of a `files` text: separated by commas or spaces;
// pretty-printed lists also put line breaks and tabs around and between them.
// A text that begins with a separator yields an empty first name.
std::vector<std::string> fileNames(const std::string& raw) {
    static constexpr const char* kSeparators = ", \t\r\n\v\f";
    const std::string text = trim(raw);
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        // For "a.cod, b.cod" the separator is found at 5, giving "a.cod"; the next start skips the
        // run of separators to 7, giving "b.cod". A trailing comma adds no name, since no further
        // start is found, but an empty text yields one empty name.
        std::size_t sep = text.find_first_of(kSeparators, start);
        names.push_back(text.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos)
            break;
        start = text.find_first_not_of(kSeparators, sep);
        if (start == std::string::npos)
            break;
    }
    return names;
}

// The version text that most of the package's modules carry (the first in
// byte order among equal counts), with its count; empty when none.
std::pair<std::string, int> mostCommonVersion(const std::map<std::string, int>& versionCounts) {
    // The strict comparison keeps the earlier text on a tie: "4.2.1" and "4.5.0" with two modules
    // each give "4.2.1". The map's order is textual, so "10.0" comes before "9.0".
    std::pair<std::string, int> best{"", 0};
    for (const auto& [text, n] : versionCounts)
        if (n > best.second)
            best = {text, n};
    return best;
}

} // namespace

int XMLPackageSource::loadModules(PackageDB& db, Package& package, const XmlElement& element, bool isSystem,
                                  bool required, bool hidden, std::map<std::string, int>& versionCounts) {
    const TargetDevice* target = db.getTargetDevice();
    int count = 0;
    for (const XmlElement* fileset : element.childrenNamed("fileset")) {
        if (!matchesDevice(target, *fileset, true))
            continue;
        // matchesDevice passes over these attributes, so they do not filter the fileset; they are
        // recorded on each entry, as 0 when absent.
        std::uint32_t java = 0, jvm = 0, lang = 0;
        for (const auto& a : fileset->attributes()) {
            if (compareNoCase(a.name, "JVMLevel") == 0)
                jvm = parseJvmLevel(a.value.c_str());
            else if (a.name == "Java")
                java = parseJvmLevel(a.value.c_str());
            else if (a.name == "langid")
                lang = parseIdNumber(a.value.c_str());
        }
        for (const XmlElement* files : fileset->childrenNamed("files")) {
            // Each name is taken by value because resolvePath rewrites it in place.
            for (std::string path : fileNames(files->text())) {
                resolvePath(target, path, *fileset, &db.folders());
                LoaderModule* module = db.getModule(path, 0);
                // A file that gives no module is passed over without an error and is not counted.
                // If that happens to all of them and no nested package is retained, loadPackage
                // discards the package.
                if (!module)
                    continue;
                ModuleEntry* entry = db.addModuleEntry(std::make_unique<ModuleEntry>(&db, module, nullptr));
                if (isSystem)
                    entry->setFlag(kFlagSystem, true);
                entry->setFlag(kFlagRequired, required);
                entry->setFlag(kFlagHidden, hidden);
                entry->setValue(kValueJavaLevel, int(java));
                entry->setValue(kValueJvmLevel, int(jvm));
                entry->setValue(kValueLanguageId, int(lang));
                package.addModuleEntry(entry, false);
                // Both tallies rise together, so versionCounts is empty exactly when the package
                // has no modules of its own.
                ++count;
                ++versionCounts[module->version().toText()];
            }
        }
    }
    return count;
}

int XMLPackageSource::loadPackage(PackageDB& db, Package* parent, const XmlElement& element, int mode,
                                  Package** out) {
    const TargetDevice* target = db.getTargetDevice();
    if (out)
        *out = nullptr;
    const bool isLibrary = element.name() == "library";
    const std::string id = element.attribute("id").value;
    MCLOG(kSource, kTag, kLogDetail, "Considering package \"%s\"", id.c_str());
    if (!parent) {
        // Only top-level elements are checked, so that an id declared by several sources is loaded
        // from the chosen one. Nested applications follow their parent without a check of their
        // own.
        if (!db.isChosenSource(id, fullPath_))
            return 0;
        parent = &db.rootPackage();
    }
    // Held locally until the end: a discarded package is simply destroyed, with no registration to
    // undo. The parent must exist by now because readTexts fills gaps from it.
    auto package = std::make_unique<Package>(&db, this);
    readTexts(*package, element, id, *parent);

    const bool systemType = compareNoCase(firstMatchingChild(target, element, "apptype").text(), "zephra_system") == 0;
    const bool isSystem = (mode & 2) != 0 || systemType;
    if (isSystem && element.hasAttribute("syslangid"))
        package->setValue(kValueSystemLanguageId, int(parseIdNumber(element.attribute("syslangid").value.c_str())));
    // The flags have to be settled before loadModules, which copies them to each entry.
    const PackageFlags flags = readFlags(*package, target, element, isLibrary, isSystem);
    readDependencies(*package, target, element);
    if (isSystem)
        readParameters(*package, target, element);

    std::map<std::string, int> versionCounts;
    int count = loadModules(db, *package, element, isSystem, flags.required, flags.hidden, versionCounts);

    // The auto version; a system application defines it on the target device.
    const auto [autoVersion, best] = mostCommonVersion(versionCounts);
    if (!versionCounts.empty()) {
        MCLOG(kSource, kTag, kLogDetail, "Autoversion for \"%s\" is %s (%d/%d modules)", id.c_str(),
              autoVersion.c_str(), best, package->getModuleEntryCount());
        // Done after this application's modules are known and before its nested applications are
        // matched, so their conditions can refer to these versions. Libraries are left out and
        // cannot overwrite them.
        if (isSystem && !isLibrary) {
            if (TargetDevice* t = db.getTargetDevice()) {
                t->define("_appsVersion", autoVersion.c_str());
                t->define("_zephraVersion", autoVersion.c_str());
            }
        }
    }

    // Nested applications (never inside a library); a required one makes
    // this package required.
    if (!isLibrary) {
        // The mode is passed down, so applications inside a system application are system packages
        // too. Their modules add to count: a package with none of its own and a nested one with 3
        // counts 3 and is retained.
        for (const XmlElement* app : element.childrenNamed("application"))
            if (matchesDevice(db.getTargetDevice(), *app, true))
                count += loadPackage(db, package.get(), *app, mode, nullptr);
    }
    // Nested packages have already been through this step in their own call, so a requirement deep
    // in the tree rises level by level.
    for (int i = 0; i < package->getSubPackageCount(); ++i) {
        if (package->getSubPackage(i)->isRequired()) {
            package->setFlag(kFlagRequired, true);
            break;
        }
    }
    package->expandTexts(db, autoVersion);

    // A retained nested package contributes at least one module, so a zero here also means there
    // are none. No pointer in packages_ or in the database can therefore refer to a child of the
    // package destroyed here.
    if (count == 0) {
        MCLOG(kSource, kTag, kLogDetail, "Discarding empty package \"%s\"", id.c_str());
        return 0;
    }
    MCLOG(kSource, kTag, kLogDetail, "Retaining package \"%s\" (%d modules)", id.c_str(), count);
    // Taken before the move, which leaves the unique_ptr empty; the steps below need the pointer
    // once the parent owns the package.
    Package* retained = package.get();
    parent->addSubPackage(std::move(package), nullptr);
    packages_.push_back(retained);
    db.registerPackage(retained);
    if (out)
        *out = retained;
    return count;
}

} // namespace modcatalog
