// The device OS's lifetime on-time counters: how long the handheld has
// been running and how long its display has been on, in whole minutes,
// kept in the non-volatile record of type 0, id 0x200D (two u32 totals,
// little-endian: device, then display), so that they grow across runs.
//
// The display code reports every switch into or out of its display-off
// mode; the update runs on the LCD thread (task 8), to which other tasks
// post a DEVICE_DISPLAY message (event 0x120B, the state in word 2). An
// open period is closed into the totals when the display goes off, and at
// least every six hours of device time; the record is written whenever the
// device total is brought up to date. The counters load lazily from the
// record on the first update or query, and do nothing (queries answer 0)
// while the native tick rate is 0. Time is the native tick counter; the
// state is static, as the device OS's is.
//
// The code reaches the simulator only through the exports.
#pragma once

#include "api/records/DeviceMessage.h"

#include <cstdint>

namespace tarnel::on_time {

inline constexpr std::uint32_t kRecordType = 0;
inline constexpr std::uint16_t kRecordId = 0x200D;
inline constexpr std::uint32_t kDisplayDevice = DEVICE_DISPLAY;
inline constexpr std::uint32_t kRecordEvent = 0x120B;

// The operations of the OnTime interface.
void lcdRecordOnOffTime(std::uint32_t on);
void lcdRecordOnOffTimeSync(std::uint32_t on);
void periodicOnTimeUpdate();
std::uint32_t getDeviceLifetimeOnTime();
std::uint32_t getLcdLifetimeOnTime();

// Whether the display code has initialised its LCD; nothing is recorded
// before. The display's adapter installs it; without one the LCD counts
// as not initialised.
using LcdReadyQuery = int (*)();
void setLcdReadyQuery(LcdReadyQuery query) noexcept;

// The two totals in minutes as they stand in memory.
struct Totals {
    std::uint32_t deviceMinutes;
    std::uint32_t displayMinutes;
};
Totals currentTotals();
// Back to the state at program start (for tests that start the program
// anew over the same flash).
void resetOnTime();

} // namespace tarnel::on_time
