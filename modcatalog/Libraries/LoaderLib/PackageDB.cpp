/*
 * Stores the sources, modules, packages and target devices of a run and finds them again by path,
 * name or id. File paths are resolved through one shared folder index, so differently written
 * paths can lead to the same source. The name and id maps hold plain pointers to objects owned
 * elsewhere, which is why clearPackages empties them together with the owners. setConfiguration
 * should come before getModule is called with kind 0, because it sets the device kind used there.
 */
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"

#include "modcatalog/Libraries/LoaderLib/ARMModule.h"
#include "modcatalog/Libraries/LoaderLib/ChunkImageModule.h"
#include "modcatalog/Libraries/LoaderLib/ComponentListSource.h"
#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"
#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/JavaModule.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/PackageSource.h"
#include "modcatalog/Libraries/LoaderLib/ProgramModule.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"

#include <algorithm>
#include <dirent.h>

namespace modcatalog {

namespace {
constexpr const char* kSource = "LoaderLib/PackageDB";
constexpr const char* kTag = "PackageDB";
} // namespace

// Members are initialized in declaration order, so the maps declared after root_ do not exist yet
// when the root package receives this pointer; its constructor must not reach them.
PackageDB::PackageDB(std::uint32_t displayLanguageId)
    : root_(std::make_unique<Package>(this, nullptr)), displayLanguageId_(displayLanguageId) {}

// clearPackages goes through root_, so it has to run before root_ is reset.
PackageDB::~PackageDB() {
    clearPackages();
    sources_.clear();
    targets_.clear();
    pseudoPlatforms_.clear();
    root_.reset();
    packageConfig_.reset();
}

bool PackageDB::offerPackage(const std::uint32_t words[7]) {
    return callback_ ? callback_(words, callbackUser_) : true;
}

// Takes ownership: the previous policy is deleted, and null removes it.
void PackageDB::setDevicePackageConfig(DevicePackageConfig* config) { packageConfig_.reset(config); }

// The configuration is borrowed, not owned. Without one, the device kind is derived from hardware
// id 0.
void PackageDB::setConfiguration(DeviceConfiguration* configuration) {
    configuration_ = configuration;
    std::uint32_t hardwareId = 0;
    if (configuration)
        configuration->getDeviceProperty(kHardwareID, hardwareId);
    deviceKind_ = deviceKindFromHardwareId(hardwareId);
}

// An unreadable device info file is logged but does not stop the scan; the result depends only on
// whether a source without an error was found.
bool PackageDB::loadPackageSources(const char* sourceDir, const char* deviceInfoPath, std::uint32_t hardwareId) {
    if (deviceInfoPath) {
        MCLOG(kSource, kTag, kLogDetail, "Loading device info file from: %s", deviceInfoPath);
        if (!readFileText(deviceInfoPath, deviceDescriptionText_))
            MCLOG(kSource, kTag, kLogDetail, "Error loading device info file from: %s", deviceInfoPath);
    }
    scanHardwareId_ = hardwareId;
    // The hardware id stays in scanHardwareId_ while the scan gets 0, so a source that is already
    // known gains no id here.
    return scanPackageSources(sourceDir ? sourceDir : "", "*.pkx", 0, 1, 0, 0, false) > 0;
}

int PackageDB::scanPackageSources(const std::string& dir, const char* pattern, std::uint32_t hardwareId,
                                  std::uint32_t versionLow, std::uint32_t versionHigh, int category,
                                  bool vendorExempt) {
    // The pattern is "*" followed by a suffix, matched without regard to case
    // as the host's file search does.
    std::string suffix = pattern && pattern[0] == '*' ? pattern + 1 : (pattern ? pattern : "");
    std::string hostDir = toHostPath(dir.empty() ? "." : dir);
    std::string resolved;
    if (getFullPath(hostDir, resolved, &folders_))
        hostDir = resolved;
    // A folder that cannot be opened counts as 0 sources, the same as an empty one.
    DIR* d = ::opendir(hostDir.c_str());
    if (!d)
        return 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // The length test must come first: for a name shorter than the suffix the unsigned
        // subtraction would wrap and substr would throw.
        if (name.size() >= suffix.size() && compareNoCase(name.substr(name.size() - suffix.size()), suffix) == 0)
            names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the sources get added in the same order on each
    // run.
    std::sort(names.begin(), names.end());
    int count = 0;
    for (const auto& name : names) {
        PackageSource* s =
            addPackageSource(joinPath(dir, name), hardwareId, versionLow, versionHigh, category, vendorExempt);
        // A source with an error is not counted, yet it stays in sources_. One that was already
        // known is counted again.
        if (s && s->errorCode() == 0)
            ++count;
    }
    return count;
}

PackageSource* PackageDB::addPackageSource(const std::string& path, std::uint32_t hardwareId,
                                           std::uint32_t versionLow, std::uint32_t versionHigh, int category,
                                           bool vendorExempt) {
    std::string full;
    if (!getFullPath(path, full, &folders_))
        full = path;
    // For a known file only a nonzero hardware id is added; the version range, category and vendor
    // exemption of the later call have no effect.
    if (auto it = sources_.find(full); it != sources_.end()) {
        if (hardwareId != 0)
            it->second->addHardwareId(hardwareId);
        return it->second.get();
    }
    std::string name;
    splitPath(full, nullptr, &name);
    std::size_t dot = name.rfind('.');
    std::unique_ptr<PackageSource> source;
    if (dot != std::string::npos && compareNoCase(name.substr(dot), ".pki") == 0)
        source = std::make_unique<ComponentListSource>(full, hardwareId);
    else
        source = std::make_unique<XMLPackageSource>(full, hardwareId, versionLow, versionHigh, category);
    source->setVendorExempt(vendorExempt);
    PackageSource* raw = source.get();
    sources_[full] = std::move(source);
    return raw;
}

// Resolves the path just as addPackageSource does, since otherwise the key would not match.
PackageSource* PackageDB::findPackageSource(const std::string& path) const {
    std::string full;
    if (!getFullPath(path, full, &folders_))
        full = path;
    auto it = sources_.find(full);
    return it == sources_.end() ? nullptr : it->second.get();
}

// Kind 1 tries ProgramModule, kind 2 tries ARMModule and then ChunkImageModule, and 0 tries all
// three. JavaModule is the last resort for every kind, and the first valid reader wins.
LoaderModule* PackageDB::getModule(const std::string& path, int kind) {
    // The stored pointer may be null: a path that gave no module is remembered too, and is not
    // opened again until clearPackages.
    if (auto it = modulesByPath_.find(path); it != modulesByPath_.end())
        return it->second.get();
    // If the device kind is 0 as well, kind stays 0 and every reader gets its turn.
    if (kind == 0)
        kind = deviceKind_;
    // The file is opened under its real name (letter case resolved against
    // its folder); the cache keeps the name it was asked for.
    std::string file;
    if (!getFullPath(path, file, &folders_))
        file = toHostPath(path);
    std::unique_ptr<LoaderModule> module;
    auto tryReader = [&](std::unique_ptr<LoaderModule> candidate) {
        if (!module && candidate->valid())
            module = std::move(candidate);
    };
    if (kind == 0 || kind == 1)
        tryReader(std::make_unique<ProgramModule>(file));
    if (!module && (kind == 0 || kind == 2))
        tryReader(std::make_unique<ARMModule>(file));
    if (!module && (kind == 0 || kind == 2))
        tryReader(std::make_unique<ChunkImageModule>(file));
    if (!module)
        tryReader(std::make_unique<JavaModule>(file.c_str(), false));
    return registerModule(path, module.release());
}

// Takes ownership of the module. When its name is already taken, the module is deleted and null is
// stored for the path, so callers must go on with the returned pointer and not the one they passed
// in.
LoaderModule* PackageDB::registerModule(const std::string& path, LoaderModule* module) {
    std::unique_ptr<LoaderModule> owned(module);
    if (owned) {
        auto it = modulesByName_.find(owned->name());
        if (it == modulesByName_.end()) {
            modulesByName_[owned->name()] = owned.get();
        } else {
            // The message reads the name from the rejected module, so it has to be logged before
            // the reset.
            MCLOG(kSource, kTag, kLogError, "Duplicate module: \"%s\" found at \"%s\" discarded (\"%s\" retained)",
                  owned->name().c_str(), path.c_str(), it->second->path().c_str());
            owned.reset();
        }
    }
    LoaderModule* result = owned.get();
    modulesByPath_[path] = std::move(owned);
    return result;
}

// A package without an id is left out. Unlike modules, a later package with the same id replaces
// the earlier one.
void PackageDB::registerPackage(Package* package) {
    if (!package)
        return;
    std::string id = package->getText(kTextId);
    if (!id.empty())
        packagesById_[id] = package;
}

Package* PackageDB::findPackage(const std::string& id) const {
    auto it = packagesById_.find(id);
    return it == packagesById_.end() ? nullptr : it->second;
}

bool PackageDB::isChosenSource(const std::string& id, const std::string& path) const {
    auto it = collected_.find(id);
    return it != collected_.end() && compareNoCase(it->second.sourcePath, path) == 0;
}

// Each entry is allocated on its own, so the returned pointer survives growth of the vector and is
// valid until clearPackages.
ModuleEntry* PackageDB::addModuleEntry(std::unique_ptr<ModuleEntry> entry) {
    moduleEntries_.push_back(std::move(entry));
    return moduleEntries_.back().get();
}

// Null leaves no current target, while earlier ones stay alive in targets_, so pointers to them
// remain valid.
TargetDevice* PackageDB::setTargetDevice(std::unique_ptr<TargetDevice> target) {
    target_ = target.get();
    if (target)
        targets_.push_back(std::move(target));
    return target_;
}

bool PackageDB::expandVariables(std::string& out, const std::string& text, const char* appVersion) const {
    return modcatalog::expandVariables(out, text, appVersion, target_);
}

// Sources, target devices and collected packages are kept. The root package also stays and loses
// only its children, so new packages can be loaded under it.
void PackageDB::clearPackages() {
    root_->clearChildren();
    moduleEntries_.clear();
    packagesById_.clear();
    // These are plain pointers into the modules that modulesByPath_ owns, so they go first.
    modulesByName_.clear();
    modulesByPath_.clear();
    // The configuration has to be set again before getModule can rely on a device kind.
    configuration_ = nullptr;
    deviceKind_ = 0;
}

} // namespace modcatalog
