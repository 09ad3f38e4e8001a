// The posting of the peripheral devices' messages to the virtual machine's
// task 19: DEVICE_HOLSTER (7), DEVICE_PERIPHERAL (11) and the GPS (23).
#pragma once

#include "api/records/DeviceMessage.h"
#include "kernel/HandheldMessage.h"

#include <cstdint>

namespace tarnel::peripheral_message {

inline constexpr std::uint8_t kApplicationTask = 19;

inline constexpr std::uint32_t kDeviceHolster = DEVICE_HOLSTER;
inline constexpr std::uint32_t kDevicePeripheral = DEVICE_PERIPHERAL;
inline constexpr std::uint32_t kDeviceGps = DEVICE_GPS;

// Posts {device, event, subMessage, word3, 0, 0, 0} to task 19.
inline void post(std::uint32_t device, std::uint32_t event, std::uint32_t subMessage = 0, std::uint32_t word3 = 0) {
    postMessage(kApplicationTask, device, event, subMessage, 0, 0, 0, word3);
}

} // namespace tarnel::peripheral_message
