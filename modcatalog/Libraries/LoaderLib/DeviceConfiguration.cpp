#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

namespace modcatalog {

int deviceKindFromHardwareId(std::uint32_t hardwareId) {
    if (hardwareId == 0)
        return 0;
    return (hardwareId & 0xFF) != 0 ? 2 : 1;
}

DeviceConfiguration::~DeviceConfiguration() {
    clearModules();
    clearGroupRecords();
    if (ownsOsModule_)
        delete osModule_;
}

void DeviceConfiguration::reset() {
    clearModules();
    clearGroupRecords();
    setOsModule(nullptr);
    for (int i = 0; i < kDevicePropertyCount; ++i) {
        set_[i] = false;
        values_[i] = 0;
    }
}

bool DeviceConfiguration::getDeviceProperty(int index, std::uint32_t& value) const {
    value = 0;
    if (index < 0 || index >= kDevicePropertyCount || !set_[index])
        return false;
    value = values_[index];
    return true;
}

bool DeviceConfiguration::setDeviceProperty(int index, std::uint32_t value) {
    if (index < 0 || index >= kDevicePropertyCount)
        return false;
    values_[index] = value;
    set_[index] = true;
    return true;
}

void DeviceConfiguration::setOsModule(LoaderModule* module) {
    if (ownsOsModule_ && osModule_ != module)
        delete osModule_;
    osModule_ = module;
    ownsOsModule_ = module && module->kind() == kPlatformModule;
}

bool DeviceConfiguration::addDeviceModule(LoaderModule* module) {
    if (!module)
        return false;
    for (LoaderModule* m : modules_)
        if (compareNoCase(m->name(), module->name()) == 0)
            return false;
    modules_.push_back(module);
    if (module->kind() == kPlatformModule)
        ownedModules_.push_back(module);
    return true;
}

LoaderModule* DeviceConfiguration::findOsImageModule() const {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        if ((*it)->kind() == kChunkImageModule)
            return *it;
    return nullptr;
}

void DeviceConfiguration::clearModules() {
    for (LoaderModule* m : ownedModules_)
        delete m;
    ownedModules_.clear();
    modules_.clear();
}

bool DeviceConfiguration::addGroupRecord(ModuleGroupRecordBuilder* builder, bool owned) {
    if (!builder)
        return false;
    for (ModuleGroupRecordBuilder* g : groups_)
        if (compareNoCase(g->getGroupName(), builder->getGroupName()) == 0)
            return false;
    groups_.push_back(builder);
    if (owned)
        ownedGroups_.push_back(builder);
    return true;
}

void DeviceConfiguration::clearGroupRecords() {
    for (ModuleGroupRecordBuilder* g : ownedGroups_)
        delete g;
    ownedGroups_.clear();
    groups_.clear();
}

} // namespace modcatalog
