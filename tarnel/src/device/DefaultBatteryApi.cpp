/*
 * Answers the device's battery queries from a level and a charging flag that the battery events
 * set. A level event stores its value before posting messages, so a receiver that asks back gets
 * the new level. The status word is worked out afresh at each query, so it cannot fall out of step
 * with the two stored values.
 */
#include "DefaultBatteryApi.h"

#include "BatteryDialogue.h"
#include "SystemMessages.h"

#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/LogPrint.h"

#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultBatteryApi);
TARNEL_REGISTER_INTERFACE(tarnel::MessageApi);

namespace tarnel {

namespace {

const char* const kSource = "src/device/DefaultBatteryApi";
// A fixed number rather than the real line, so edits to this file do not change what LogPrint is
// given.
constexpr int kNewLevelLine = 121;
const char* const kMenuItem = "battery-properties";

constexpr std::int32_t kLowLevel = 15;
constexpr std::int32_t kVeryLowLevel = 5;
constexpr std::int32_t kFullLevel = 100;
constexpr std::uint32_t kTemperature = 22;
constexpr std::uint32_t kAvailableStats = 2;

constexpr std::uint32_t kCharging = 0x00000001;
constexpr std::uint32_t kLow = 0x10000000;
constexpr std::uint32_t kVeryLow = 0x00004000;
constexpr std::uint32_t kEmpty = 0x80000000;

constexpr BatteryStatsRecord kStats = {100, 100, 100};

MenuItem& showMenuItem() {
    MenuItem& item = MenuItem::find(kMenuItem);
    item.setShown(true);
    return item;
}

} // namespace

std::uint32_t DefaultBatteryApi::statusWord(std::int32_t level, bool charging) {
    std::uint32_t status = charging ? kCharging : 0;
    // The limits are tested from the lowest up, so at most one level bit is set: while charging,
    // level 5 gives 0x00004001, 15 gives 0x10000001 and 16 just 0x00000001.
    if (level <= 0) {
        status |= kEmpty;
    } else if (level <= kVeryLowLevel) {
        status |= kVeryLow;
    } else if (level <= kLowLevel) {
        status |= kLow;
    }
    return status;
}

DefaultBatteryApi::DefaultBatteryApi(OptionSet& options)
    : voltage_(optionCast<int>(options.findOption("voltage")).getValue()),
      removable_(optionCast<bool>(options.findOption("removable")).getValue()) {
    EventTemplate<BatteryLevelEvent, Event>::Handler::connect(*this, 50);
    EventTemplate<BatteryChargingEvent, Event>::Handler::connect(*this, 50);
    // Filtering on the item's id is why the handler can ignore which item its event names.
    EventTemplate<MenuItemSelectedEvent, Event>::Handler::connectFiltered(showMenuItem().getId(), *this, 50);
}

std::uint32_t DefaultBatteryApi::getBatteryLevel() {
    return static_cast<std::uint32_t>(level_.load());
}

std::uint32_t DefaultBatteryApi::getBatteryStatus() {
    return statusWord(level_.load(), charging_.load());
}

std::uint32_t DefaultBatteryApi::getBatteryTemperature() {
    return kTemperature;
}

std::uint32_t DefaultBatteryApi::getBatteryVoltage() {
    return static_cast<std::uint32_t>(voltage_);
}

std::uint32_t DefaultBatteryApi::getBatteryId() {
    return 0;
}

std::uint32_t DefaultBatteryApi::getAvailableBatteryStats() {
    return kAvailableStats;
}

void DefaultBatteryApi::getBatteryStats(std::uint32_t /*kind*/, void* buffer) {
    // The kind plays no part, and the buffer must have room for all 64 bytes.
    std::memcpy(buffer, kStats.data(), sizeof kStats);
}

std::uint8_t DefaultBatteryApi::isCapable() {
    return removable_ ? 1 : 0;
}

void DefaultBatteryApi::handle(const BatteryLevelEvent& event) {
    const std::int32_t old = level_.exchange(event.level);
    if (event.level == old) {
        return;
    }
    LogPrint(0, kSource, kNewLevelLine, "New battery level: %d", event.level);
    system_message::postUnlessWaiting(system_message::kBatteryStatusChanged);
    if (event.level == kFullLevel) {
        system_message::post(system_message::kBatteryFull);
    } else if (old > kLowLevel && event.level <= kLowLevel) {
        // Sent on the crossing alone: 20 to 15 posts it, 15 to 10 does not, and after a rise to 16
        // the next fall posts it again.
        system_message::post(system_message::kBatteryLow);
    }
}

void DefaultBatteryApi::handle(const BatteryChargingEvent& event) {
    // There is no comparison with the old flag, so a repeated event asks for the status message
    // again.
    charging_.store(event.charging);
    system_message::postUnlessWaiting(system_message::kBatteryStatusChanged);
}

void DefaultBatteryApi::handle(const MenuItemSelectedEvent& /*event*/) {
    openBatteryDialogue(true);
}

} // namespace tarnel
