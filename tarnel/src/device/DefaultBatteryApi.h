// DefaultBatteryApi: the simulated battery (BatteryApi).
//
// It keeps the charge level (100 at construction), whether a charger is
// connected (false), and the options voltage and removable, read once at
// construction. Only the battery events change it: a new level is logged
// ("New battery level: %d") and tells task 19 with DEVICE_SYSTEM 0x109
// (the status changed; not posted while one still waits), then 0x107 when
// the level became 100, or 0x102 when it fell from above 15 to 15 or below.
// A charging event stores its state and posts 0x109 the same way.
//
// The status word: bit 0 charging; 0x10000000 for a level of 6 to 15,
// 0x4000 for 1 to 5, 0x80000000 for 0 and below. The statistics are always
// 100, 100, 100 and thirteen zero words.
//
// The construction also shows the menu item "battery-properties", whose
// choice opens (or raises) the battery dialogue. The state is written on
// the event thread only and read from any thread: it is atomic.
#pragma once

#include "BatteryChargingEvent.h"
#include "BatteryLevelEvent.h"

#include "api/DeviceInterfaces.h"
#include "simulator/Menu.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tarnel {

using BatteryStatsRecord = std::array<std::uint32_t, 16>;
static_assert(sizeof(BatteryStatsRecord) == 64, "the battery statistics are 64 bytes");

class DefaultBatteryApi : public Implementation<DefaultBatteryApi, BatteryApi>,
                          public EventTemplate<BatteryLevelEvent, Event>::Handler,
                          public EventTemplate<BatteryChargingEvent, Event>::Handler,
                          public EventTemplate<MenuItemSelectedEvent, Event>::Handler {
public:
    explicit DefaultBatteryApi(OptionSet& options);

    std::uint32_t getBatteryLevel() override;
    std::uint32_t getBatteryStatus() override;
    std::uint32_t getBatteryTemperature() override;
    std::uint32_t getBatteryVoltage() override;
    std::uint32_t getBatteryId() override;
    std::uint32_t getAvailableBatteryStats() override;
    void getBatteryStats(std::uint32_t kind, void* buffer) override;
    // isRemovable: the option removable.
    std::uint8_t isCapable() override;

    void handle(const BatteryLevelEvent& event) override;
    void handle(const BatteryChargingEvent& event) override;
    void handle(const MenuItemSelectedEvent& event) override;

    static std::uint32_t statusWord(std::int32_t level, bool charging);

private:
    std::atomic<std::int32_t> level_{100};
    std::int32_t voltage_;
    std::atomic<bool> charging_{false};
    bool removable_;
};

} // namespace tarnel
