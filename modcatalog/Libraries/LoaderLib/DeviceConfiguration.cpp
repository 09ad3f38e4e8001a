/*
 * Holds the state of one device: property values, each with a set mark, an OS module, a list of
 * modules and a list of group record builders. Each list keeps insertion order in a vector of
 * plain pointers, beside a set of lower-cased names that refuses duplicates and a vector of owners
 * for the objects to be destroyed with it. The adders and clearers change these three together,
 * and they must stay in step.
 */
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

namespace {
std::string folded(std::string text) {
    toLowerCase(text);
    return text;
}
} // namespace

DeviceConfiguration::~DeviceConfiguration() = default;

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
    // Must come before the owner is touched: resetting it with the pointer it already holds would
    // destroy the module still in use.
    if (module == osModule_)
        return;
    osModule_ = module;
    if (module && module->kind() == kPlatformModule)
        ownedOsModule_.reset(module);
    else
        ownedOsModule_.reset();
}

bool DeviceConfiguration::addDeviceModule(LoaderModule* module) {
    // Null or a name already present gives false before any pointer is stored, so ownership of a
    // refused module is not taken.
    if (!module || !moduleNames_.insert(folded(module->name())).second)
        return false;
    modules_.push_back(module);
    if (module->kind() == kPlatformModule)
        ownedModules_.emplace_back(module);
    return true;
}

LoaderModule* DeviceConfiguration::findOsImageModule() const {
    // Searched backwards, so the chunk image added last wins.
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        if ((*it)->kind() == kChunkImageModule)
            return *it;
    return nullptr;
}

void DeviceConfiguration::clearModules() {
    modules_.clear();
    moduleNames_.clear();
    ownedModules_.clear();
}

bool DeviceConfiguration::addGroupRecord(ModuleGroupRecordBuilder* builder, bool owned) {
    if (!builder || !groupNames_.insert(folded(builder->getGroupName())).second)
        return false;
    groups_.push_back(builder);
    if (owned)
        ownedGroups_.emplace_back(builder);
    return true;
}

bool DeviceConfiguration::addGroupRecord(std::unique_ptr<ModuleGroupRecordBuilder> builder) {
    // Passing false keeps the other overload from making a second owner; the builder moves in only
    // once its name is accepted.
    if (!addGroupRecord(builder.get(), false))
        return false;
    ownedGroups_.push_back(std::move(builder));
    return true;
}

void DeviceConfiguration::clearGroupRecords() {
    groups_.clear();
    groupNames_.clear();
    ownedGroups_.clear();
}

} // namespace modcatalog
