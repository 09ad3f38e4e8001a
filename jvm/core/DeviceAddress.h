// DeviceAddress: the VM's view of the device address space.
//
// Fields that the device's formats keep at 32 bits (chunk table entries,
// module record addresses, transient-heap links) hold device addresses:
// uint32_t values equal to host addresses inside the simulator's device
// arena. The VM works in the windows of device memory its host registers (its
// memory area, the flash that holds its records); converting an address
// inside one of them is one compare per window, inline. These two helpers are
// the only conversions; an address outside the two windows is looked up in
// the further windows the host registered (none in the VM library; a test
// host may register its whole arena) and otherwise refused (PlatformError
// with EFAULT). The VM never reserves device memory of its own.
#pragma once

#include <cstdint>
#include <cstring>

namespace tarnel::jvm {

using DeviceAddr = std::uint32_t;

struct DeviceWindow {
    DeviceAddr base = 0;
    std::uint32_t size = 0;  // 0: unused
};
inline constexpr unsigned kMaxDeviceWindows = 2;
// The windows in force (the VM's memory area first, then its flash).
extern DeviceWindow gDeviceWindows[kMaxDeviceWindows] __attribute__((visibility("hidden")));
void vmSetDeviceWindows(const DeviceWindow& memory, const DeviceWindow& flash);
// Registers one further window of device memory (size 0 removes it).
void vmSetOuterDeviceWindow(const DeviceWindow& window);
// A device window for a host block, or an empty window when the block does
// not lie below 4 GiB (it cannot have a device address).
DeviceWindow vmDeviceWindowOf(const void* base, std::uint32_t size);

// The checked conversions of addresses outside the two windows.
void* vmDevicePointerOutsideWindows(DeviceAddr a);
DeviceAddr vmDeviceAddressOutsideWindows(const void* p);

template <typename T = std::uint8_t>
inline T* devPtr(DeviceAddr a) {
    for (const DeviceWindow& w : gDeviceWindows)
        if (a - w.base < w.size) [[likely]]
            return reinterpret_cast<T*>(std::uintptr_t{a});
    return static_cast<T*>(vmDevicePointerOutsideWindows(a));
}

inline DeviceAddr devAddr(const void* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    for (const DeviceWindow& w : gDeviceWindows)
        if (a - w.base < w.size) [[likely]]
            return static_cast<DeviceAddr>(a);
    return vmDeviceAddressOutsideWindows(p);
}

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
