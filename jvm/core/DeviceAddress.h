// DeviceAddress: the VM's view of the device address space.
//
// Fields that the device's formats keep at 32 bits (chunk table entries,
// module record addresses, transient-heap links) hold device addresses:
// uint32_t values equal to host addresses inside the simulator's device
// arena. These two helpers are the only conversions; both are checked by the
// arena and refuse (PlatformError) anything outside it.
#pragma once

#include "platform/DeviceArena.h"

#include <cstdint>
#include <cstring>

namespace tarnel::jvm {

using DeviceAddr = std::uint32_t;

template <typename T = std::uint8_t>
inline T* devPtr(DeviceAddr a) {
    return static_cast<T*>(platform::DeviceArena::global().toPointer(a));
}

inline DeviceAddr devAddr(const void* p) { return platform::DeviceArena::global().toDevice(p); }

// Little-endian unaligned reads and writes of record fields and operands.
inline std::uint16_t rdU16(const void* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline std::uint32_t rdU32(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void wrU16(void* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
inline void wrU32(void* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

} // namespace tarnel::jvm
