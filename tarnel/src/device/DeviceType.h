// DeviceType: the simulated device's type, a member (0 to 15) of the
// enumeration "DeviceType" that the device-information module's option
// HWID holds, and ToHwId, the 32-bit hardware identifier of each type.
//
// Type 0 and every value outside 0 to 15 give the placeholder identifier
// 0x12345678; values outside the table are also logged as a warning.
#pragma once

#include <cstdint>

namespace tarnel {

using DeviceType = std::int32_t;

inline constexpr std::uint32_t kPlaceholderHardwareId = 0x12345678;

std::uint32_t ToHwId(DeviceType type);

} // namespace tarnel
