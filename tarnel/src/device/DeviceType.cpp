/*
 * Maps a device type to its hardware identifier by table lookup, with a logged fallback for types
 * outside the table.
 */
#include "DeviceType.h"

#include "util/LogPrint.h"

#include <array>

namespace tarnel {

namespace {

const char* const kSource = "src/device/DeviceType";
constexpr int kUnknownTypeLine = 56;

// The position is the type number, so reordering entries changes identifiers: type 3 gives
// 0x00000505.
constexpr std::array<std::uint32_t, 16> kHardwareIds = {
    kPlaceholderHardwareId, 0x00000101, 0x00000104, 0x00000505, 0x04000404, 0x04000505, 0x1C000505, 0x1C000504,
    0x1C000506,             0x80000103, 0x80000403, 0x80000503, 0x94000403, 0x94000503, 0x94000903, 0x9C000503,
};

} // namespace

std::uint32_t ToHwId(DeviceType type) {
    // The type is signed, so negatives are rejected before the cast to an unsigned index.
    if (type < 0 || static_cast<std::size_t>(type) >= kHardwareIds.size()) {
        LogPrint(1, kSource, kUnknownTypeLine, "ToHwId contains no value for the given DeviceType");
        return kPlaceholderHardwareId;
    }
    return kHardwareIds[static_cast<std::size_t>(type)];
}

} // namespace tarnel
