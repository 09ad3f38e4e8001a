// The DEVICE_SYSTEM (device 1) messages of the device services, all posted
// to the virtual machine's task 19: the battery's status change, low level
// and full charge, and the long press of the power key.
#pragma once

#include "kernel/HandheldMessage.h"
#include "kernel/MessageApi.h"

#include <cstdint>

namespace tarnel::system_message {

inline constexpr std::uint8_t kApplicationTask = 19;

inline constexpr std::uint32_t kBatteryLow = 0x102;
inline constexpr std::uint32_t kPowerKeyHeld = 0x105;
inline constexpr std::uint32_t kBatteryFull = 0x107;
inline constexpr std::uint32_t kBatteryStatusChanged = 0x109;

// Posts {1, event, 0, 0, 0, 0, 0} to task 19.
inline void post(std::uint32_t event) {
    postMessage(kApplicationTask, device_number::kSystem, event, 0, 0, 0, 0, 0);
}

// Posts {1, event, 0, ...} to task 19 unless a message of device 1 with
// that event still waits there; one step under the queue's lock.
inline void postUnlessWaiting(std::uint32_t event) {
    const HandheldMessage message{device_number::kSystem, event, 0, 0, 0, 0, 0};
    MessageApi::instance().updateOrPost(
        kApplicationTask,
        [event](HandheldMessage& waiting) { return waiting.device == device_number::kSystem && waiting.event == event; },
        message);
}

} // namespace tarnel::system_message
