// DeviceConfiguration: the catalogue's model of one device.
//
// Seventeen numbered device properties (each set or unset), the device's OS
// module, the modules on the device (unique by name, letter case ignored) and
// the module group record builders of the device (unique by group name).
// The configuration owns platform modules given to it and the builders it is
// told to own; it never owns other modules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"

namespace modcatalog {

enum DeviceProperty : int {
    kVendorID = 0,
    kHardwareID = 1,
    kPIN = 2,
    kTotalSectors = 3,
    kBytesPerSector = 4,
    kThunkBytes = 5,
    kJVMLevel = 6,
    kNetworkFrequencies = 7,
    kMinFileSysSectors = 8,
    kFileSysSectors = 9,
    kAppSectors = 10,
    kThunkSectors = 11,
    kUnusedSectors = 12,
    kReserved1K = 13,
    kReserved4K = 14,
    kPhysicalFlashSizeKB = 15,
    kFlashSizeKB = 16,
    kDevicePropertyCount = 17,
};

// 0 for hardware id 0, 2 when its low byte is not 0, 1 otherwise.
int deviceKindFromHardwareId(std::uint32_t hardwareId);

class DeviceConfiguration {
public:
    DeviceConfiguration() { reset(); }
    ~DeviceConfiguration();
    DeviceConfiguration(const DeviceConfiguration&) = delete;
    DeviceConfiguration& operator=(const DeviceConfiguration&) = delete;

    void reset();
    bool getDeviceProperty(int index, std::uint32_t& value) const;
    bool setDeviceProperty(int index, std::uint32_t value);

    void setOsModule(LoaderModule* module);
    LoaderModule* osModule() const noexcept { return osModule_; }

    const std::vector<LoaderModule*>& getModules() const noexcept { return modules_; }
    bool addDeviceModule(LoaderModule* module);
    LoaderModule* findOsImageModule() const;
    void clearModules();

    const std::vector<ModuleGroupRecordBuilder*>& getGroupRecords() const noexcept { return groups_; }
    bool addGroupRecord(ModuleGroupRecordBuilder* builder, bool owned);
    // Takes the builder; false (the builder destroyed) when the group name
    // is taken.
    bool addGroupRecord(std::unique_ptr<ModuleGroupRecordBuilder> builder);
    void clearGroupRecords();

    // The device's language ids, copied in by the package database.
    std::vector<std::uint32_t>& languageIds() noexcept { return languageIds_; }

private:
    bool set_[kDevicePropertyCount] = {};
    std::uint32_t values_[kDevicePropertyCount] = {};
    LoaderModule* osModule_ = nullptr;
    std::unique_ptr<LoaderModule> ownedOsModule_; // osModule_ when it is a platform module
    std::vector<LoaderModule*> modules_;
    std::unordered_set<std::string> moduleNames_; // case-folded, for the uniqueness rule
    std::vector<std::unique_ptr<LoaderModule>> ownedModules_;
    std::vector<ModuleGroupRecordBuilder*> groups_;
    std::unordered_set<std::string> groupNames_; // case-folded
    std::vector<std::unique_ptr<ModuleGroupRecordBuilder>> ownedGroups_;
    std::vector<std::uint32_t> languageIds_;
};

} // namespace modcatalog
