// The device messages of the sound devices, all posted to the virtual
// machine's task 19: DEVICE_AUDIO (21) for the audio path and the loud
// speaker, DEVICE_ALERT (10) when an alert stops, with the reason in the
// sub-message.
#pragma once

#include "api/Exports.h"
#include "api/records/DeviceMessage.h"
#include "kernel/HandheldMessage.h"

#include <cstdint>

namespace tarnel::audio_message {

inline constexpr std::uint8_t kVirtualMachineTask = 19;

inline constexpr std::uint32_t kDeviceAlert = DEVICE_ALERT;
inline constexpr std::uint32_t kDeviceAudio = DEVICE_AUDIO;

inline constexpr std::uint32_t kLoudAudio = 0x1503;
inline constexpr std::uint32_t kAudioOn = 0x1504;
inline constexpr std::uint32_t kAudioOff = 0x1505;
inline constexpr std::uint32_t kVibratorStopped = 0xA10;
inline constexpr std::uint32_t kBuzzerStopped = 0xA11;
inline constexpr std::uint32_t kAudioStopped = 0xA12;

// Why an alert stopped.
inline constexpr std::uint32_t kByKey = 1;
inline constexpr std::uint32_t kByEnd = 2;
inline constexpr std::uint32_t kByCall = 3;

// Posts {device, event, subMessage, 0, 0, word5, word6} to task 19 through
// the exported KovPostMessage.
inline void post(std::uint32_t device, std::uint32_t event, std::uint32_t subMessage, std::uint32_t word5 = 0,
                 std::uint32_t word6 = 0) {
    HandheldMessage message{device, event, subMessage, 0, 0, word5, word6};
    KovPostMessage(kVirtualMachineTask, &message);
}

} // namespace tarnel::audio_message
