// PackageDB: the catalogue's central store for one run.
//
// It owns the package sources (one per descriptor file, keyed by full path
// without regard to case), the device description text, the package tree
// (under its root package), the module entries, every module object read
// from a file (keyed by path and, for the duplicate rule, by module name:
// the first module of a name wins), the target device, and the selected
// language ids. The selection operations (which sources and packages count,
// the pseudo target device, the default selection, resolution and the result
// configuration) run on this store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/PackageNode.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"
#include "modcatalog/Libraries/LoaderLib/XMLDeviceInfo.h"

namespace modcatalog {

class DeviceConfiguration;
class LoaderModule;
class PackageSource;
class TargetDevice;

// A filter on vendors' packages; inactive unless entries are installed.
struct VendorFilter {
    struct Entry {
        std::vector<std::uint32_t> hardwareIds;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> versions;
        std::vector<std::string> include;
        std::vector<std::string> exclude;
    };
    bool active = false;
    std::vector<Entry> entries;

    bool accepts(std::uint32_t hardwareId, const std::string& packageId, std::uint32_t versionLow,
                 std::uint32_t versionHigh) const;
};

// The optional device package policy (none is installed by the catalogue).
class DevicePackageConfig {
public:
    enum State { kRecommended = 2, kRequired = 3, kRequiredHidden = 4, kExcluded = 5 };
    struct Entry {
        std::string packageId;
        std::string versionPattern;
        std::uint32_t flags = 0;
        int state = 0;
    };
    virtual ~DevicePackageConfig() = default;
    virtual const Entry* findEntry(const std::string& packageId) const = 0;
    virtual int getMode() const = 0;
    virtual void listEntries(std::vector<Entry>& out) const = 0;
    virtual bool isSystemVersionSupported(std::uint32_t versionLow, std::uint32_t versionHigh) const = 0;
};

// Whether a policy version pattern accepts a packed 64-bit version.
bool versionPatternAccepts(const char* pattern, std::uint64_t version);

class PackageDB {
public:
    struct CollectedPackage {
        std::string id, name, version, sourcePath;
    };

    explicit PackageDB(std::uint32_t displayLanguageId = 0);
    virtual ~PackageDB();
    PackageDB(const PackageDB&) = delete;
    PackageDB& operator=(const PackageDB&) = delete;

    virtual bool alwaysTrue() const { return true; }
    // Offers a package description to the installed callback (none: true).
    virtual bool offerPackage(const std::uint32_t words[7]);

    void setDevicePackageConfig(DevicePackageConfig* config);

    // Loading sources.
    bool loadPackageSources(const char* sourceDir, const char* deviceInfoPath, std::uint32_t hardwareId);
    int scanPackageSources(const std::string& dir, const char* pattern, std::uint32_t hardwareId,
                           std::uint32_t versionLow, std::uint32_t versionHigh, int category, bool vendorExempt);
    PackageSource* addPackageSource(const std::string& path, std::uint32_t hardwareId, std::uint32_t versionLow,
                                    std::uint32_t versionHigh, int category, bool vendorExempt);
    PackageSource* findPackageSource(const std::string& path) const;

    // Modules.
    LoaderModule* getModule(const std::string& path, int kind);
    LoaderModule* registerModule(const std::string& path, LoaderModule* module);

    // Lookups.
    void registerPackage(Package* package);
    Package* findPackage(const std::string& id) const;
    bool isChosenSource(const std::string& id, const std::string& path) const;
    // Makes `target` the target device; the database keeps every target
    // device it was given until it is destroyed.
    TargetDevice* setTargetDevice(std::unique_ptr<TargetDevice> target);
    TargetDevice* getTargetDevice() const noexcept { return target_; }
    Package& rootPackage() noexcept { return *root_; }
    // The module entries of every loaded package, owned here, in the order
    // they were added.
    const std::vector<std::unique_ptr<ModuleEntry>>& moduleEntries() const noexcept { return moduleEntries_; }
    ModuleEntry* addModuleEntry(std::unique_ptr<ModuleEntry> entry);
    DeviceConfiguration* configuration() const noexcept { return configuration_; }
    void setConfiguration(DeviceConfiguration* configuration);
    int deviceKind() const noexcept { return deviceKind_; }
    std::uint32_t displayLanguageId() const noexcept { return displayLanguageId_; }
    bool expandVariables(std::string& out, const std::string& text, const char* appVersion) const;
    CDeviceXMLSrc& deviceDescription() noexcept { return deviceDescription_; }
    const std::string& deviceDescriptionText() const noexcept { return deviceDescriptionText_; }
    const std::map<std::string, std::unique_ptr<PackageSource>, NoCaseLess>& sources() const { return sources_; }
    const std::map<std::string, CollectedPackage>& collectedPackages() const { return collected_; }
    VendorFilter& vendorFilter() noexcept { return vendorFilter_; }
    // The folders whose names this run has matched without regard to case.
    FolderIndex& folders() noexcept { return folders_; }

    void clearPackages();

    // Selection and resolution.
    bool selectPackageSources(DeviceConfiguration* configuration, bool loadNested);
    void collectPackages();
    bool createPseudoTargetDevice(std::uint32_t hardwareId);
    bool getZPAppsVersionFromDeviceConfig(std::string& out, DeviceConfiguration* configuration) const;
    void markInstalledModules(DeviceConfiguration& configuration);
    void applyDefaultSelection(DeviceConfiguration& configuration);
    void refreshSelection();
    int collectLanguageIds();
    bool isLanguageSelected(std::uint32_t id) const;
    // The entry's module goes onto the device: its language (if any) is
    // selected and the entry is required or selected.
    bool isLoaded(const ModuleEntry& entry) const;
    const std::vector<std::uint32_t>& selectedLanguageIds() const noexcept { return languageIds_; }
    Package* findUnresolvedPackage() const;
    bool hasRealTarget() const noexcept { return realTarget_; }
    std::uint32_t getJvmLevel() const;
    void buildResult(DeviceConfiguration& result);

private:
    std::string deviceDescriptionText_;
    std::unique_ptr<Package> root_;
    DeviceConfiguration* configuration_ = nullptr;
    int deviceKind_ = 0;
    std::uint32_t scanHardwareId_ = 0;
    TargetDevice* target_ = nullptr;
    // Every target device handed to the database, deleted with it.
    std::vector<std::unique_ptr<TargetDevice>> targets_;
    // Platform modules of pseudo target devices not yet handed to a result.
    std::vector<std::unique_ptr<LoaderModule>> pseudoPlatforms_;
    bool realTarget_ = true;
    std::map<std::string, CollectedPackage> collected_;
    std::map<std::string, std::unique_ptr<PackageSource>, NoCaseLess> sources_;
    std::map<std::string, std::unique_ptr<LoaderModule>, NoCaseLess> modulesByPath_;
    std::map<std::string, LoaderModule*, NoCaseLess> modulesByName_;
    std::vector<std::unique_ptr<ModuleEntry>> moduleEntries_;
    std::map<std::string, Package*> packagesById_;
    std::uint32_t displayLanguageId_;
    std::vector<std::uint32_t> languageIds_;
    VendorFilter vendorFilter_;
    mutable FolderIndex folders_;
    CDeviceXMLSrc deviceDescription_;
    std::unique_ptr<DevicePackageConfig> packageConfig_;
    bool (*callback_)(const std::uint32_t*, void*) = nullptr;
    void* callbackUser_ = nullptr;
};

} // namespace modcatalog
