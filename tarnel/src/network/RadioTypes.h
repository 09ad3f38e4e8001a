// Values the radio, network, SIM and voice modules share: the network
// types, the signal level of no coverage, the radio messages' device and
// event numbers and the sizes of the records the device reads.
#pragma once

#include "api/records/DeviceMessage.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::radio {

// NETWORK_TYPE: the kind of network the radio is built for.
inline constexpr std::uint8_t kMobitex = 1;
inline constexpr std::uint8_t kUnknownNetwork = 2;
inline constexpr std::uint8_t kGprs = 3;
inline constexpr std::uint8_t kCdma = 4;
inline constexpr std::uint8_t kIden = 5;
inline constexpr std::uint8_t kWlan = 6;

// The one signal level of a radio that is off or out of coverage.
inline constexpr std::int32_t kNoCoverage = -256;
// The level the radio and the coverage dialogue start at.
inline constexpr std::int32_t kStartLevel = -40;

// Messages to the virtual machine's task.
inline constexpr std::uint8_t kApplicationTask = 19;
inline constexpr std::uint32_t kDeviceRadio = DEVICE_RADIO;
inline constexpr std::uint32_t kDeviceSim = DEVICE_SIM;
inline constexpr std::uint32_t kDeviceBluetooth = DEVICE_BLUETOOTH;

inline constexpr std::int32_t kSignalLevel = 0x604;
inline constexpr std::int32_t kNetworkStatus = 0x605;
inline constexpr std::int32_t kRadioOff = 0x607;
inline constexpr std::int32_t kScanDone = 0x630;

inline constexpr std::uint32_t kSimStateChanged = 0x900;
inline constexpr std::uint32_t kSimMessageWaiting = 0x909;

// Record sizes.
inline constexpr std::size_t kDetailedInfoSize = 128;
inline constexpr std::size_t kAvailableNetworksSize = 716;

} // namespace tarnel::radio
