// DeviceArena: the handheld's 32-bit device address space inside the 64-bit
// host process.
//
// The handheld is a 32-bit device: records whose addresses travel in 32-bit
// fields (flash regions, the VM's transient memory, record links) must lie at
// host addresses below 2 GiB. The arena reserves one range of address space
// there once (mmap with MAP_32BIT, else a fixed low hint with
// MAP_FIXED_NOREPLACE), PROT_NONE, and commits pages on demand as carve-outs
// are handed out. It is never unmapped: carve-outs live until the process ends.
//
// A device address is a uint32_t equal to the host address of the byte.
// Conversion goes only through toDevice()/toPointer(), which refuse anything
// outside the committed part of the arena (PlatformError with EFAULT): an
// address that is reserved but not yet committed has no memory behind it,
// so reading through it would fault. A pointer is never truncated.
//
// The process has one arena (global()). The program reserves it at start-up
// with the configured size (reserveGlobal), so that a failure to reserve is
// a start-up error rather than a fault on first use.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarnel::platform {

class DeviceArena {
public:
    static constexpr std::size_t kDefaultReserve = 512u << 20;  // 512 MiB
    static constexpr std::uintptr_t kLowHint = 0x10000000u;

    // Reserves `reserveBytes` of address space below 2 GiB. Throws
    // PlatformError when no such range can be reserved.
    explicit DeviceArena(std::size_t reserveBytes = kDefaultReserve);
    ~DeviceArena();  // leaves the mapping in place (see above)

    DeviceArena(const DeviceArena&) = delete;
    DeviceArena& operator=(const DeviceArena&) = delete;

    // The process's one arena, reserved on first use with the default size
    // unless reserveGlobal came first.
    static DeviceArena& global();
    // Reserves the process's arena with `reserveBytes`. Throws PlatformError
    // when it cannot be reserved, or (EBUSY) when the arena exists already
    // with another size.
    static DeviceArena& reserveGlobal(std::size_t reserveBytes);

    // A committed, zeroed carve-out of `bytes` aligned to `alignment` (a power
    // of two, at least 4). Throws PlatformError(ENOMEM) when the arena is
    // exhausted. Thread-safe.
    void* allocate(std::size_t bytes, std::size_t alignment = 16);

    std::uint32_t base() const noexcept { return base_; }
    std::size_t reserved() const noexcept { return size_; }
    std::size_t used() const;
    // Bytes from the base that are readable and writable.
    std::size_t committed() const noexcept { return committed_.load(std::memory_order_acquire); }

    // Whether all `bytes` at `p` lie in the committed part of the arena.
    bool contains(const void* p, std::size_t bytes = 1) const noexcept;
    bool containsDevice(std::uint32_t address, std::size_t bytes = 1) const noexcept;

    // The checked pair. Null maps to 0 and 0 to null.
    std::uint32_t toDevice(const void* p) const;
    void* toPointer(std::uint32_t address) const;

    template <typename T>
    T* toPointerAs(std::uint32_t address) const {
        return static_cast<T*>(toPointer(address));
    }

private:
    std::uint32_t base_ = 0;
    std::size_t size_ = 0;
    std::size_t used_ = 0;       // bump offset of carve-outs
    std::atomic<std::size_t> committed_{0};  // bytes made readable and writable; only grows
    mutable std::mutex mutex_;
};

} // namespace tarnel::platform
