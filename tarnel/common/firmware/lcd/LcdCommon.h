// What the units of the colour LCD code share besides their public
// operations: the LCD task, the display device and the running-or-posting
// rule.
#pragma once

#include "api/records/DeviceMessage.h"

#include <cstdint>

namespace colour_lcd {

constexpr std::uint8_t kLcdTask = 8;
constexpr std::uint32_t kDeviceDisplay = DEVICE_DISPLAY;

// Whether an operation that reaches the driver runs here: the code is not
// ready yet, or the caller is the LCD thread.
bool runsHere();
void postDisplayMessage(std::uint32_t event, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4, std::uint32_t w5,
                        std::uint32_t w6);

} // namespace colour_lcd
