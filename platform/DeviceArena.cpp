/*
 * Reserves one inaccessible range of addresses below 2 GiB and hands it out front to back, so that
 * a pointer into it fits a 32-bit field unchanged. allocate() moves used_ forward under the mutex
 * and opens pages as the end passes committed_; nothing is given back. The conversions take no
 * lock and compare against committed_. Callers of global() and reserveGlobal() share one instance,
 * created by whichever comes first.
 */
#include "platform/DeviceArena.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace tarnel::platform {

namespace {

constexpr std::uintptr_t kTwoGiB = std::uintptr_t{1} << 31;
constexpr std::size_t kCommitGranule = 64u << 10;

// The end may equal 2 GiB exactly, since the last byte then sits at 0x7fffffff.
bool fitsLow(void* p, std::size_t size) {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    return a != 0 && a + size <= kTwoGiB;
}

void* reserveLow(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) {
        if (fitsLow(p, size)) return p;
        munmap(p, size);
    }
    // Walk fixed hints upwards from the low hint while staying below 2 GiB.
    for (std::uintptr_t hint = DeviceArena::kLowHint; hint + size <= kTwoGiB; hint += std::uintptr_t{64} << 20) {
        p = mmap(reinterpret_cast<void*>(hint), size, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        // An occupied hint is skipped: MAP_FIXED_NOREPLACE fails rather than displace what is
        // mapped there, and the next try is 64 MiB higher.
        if (p == MAP_FAILED) continue;
        if (p == reinterpret_cast<void*>(hint)) return p;
        munmap(p, size);  // an old kernel ignored the flag and placed it elsewhere
    }
    return nullptr;
}

std::size_t pageRounded(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

DeviceArena::DeviceArena(std::size_t reserveBytes) {
    if (reserveBytes == 0 || reserveBytes >= kTwoGiB) throw PlatformError("reserve device arena", EINVAL);
    size_ = pageRounded(reserveBytes);
    void* p = reserveLow(size_);
    if (!p) throw PlatformError("reserve device arena", ENOMEM);
    base_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

DeviceArena::~DeviceArena() = default;

namespace {

// Deliberately leaked: carve-outs stay valid until the process ends.
std::mutex globalLock;
std::atomic<DeviceArena*> globalArena{nullptr};

// The unlocked load serves the common case; the second load, under the lock, stops two first
// callers from each building an arena. If the constructor throws, globalArena stays null and a
// later call tries again.
DeviceArena& globalWithSize(std::size_t reserveBytes, bool exactSize) {
    if (DeviceArena* arena = globalArena.load(std::memory_order_acquire); arena != nullptr && !exactSize) {
        return *arena;
    }
    std::lock_guard<std::mutex> lock(globalLock);
    DeviceArena* arena = globalArena.load(std::memory_order_acquire);
    if (arena == nullptr) {
        arena = new DeviceArena(reserveBytes);
        globalArena.store(arena, std::memory_order_release);
    } else if (exactSize && arena->reserved() != pageRounded(reserveBytes)) {
        // Sizes are compared after page rounding, so with 4096-byte pages requests for 5000 and
        // 8192 bytes agree.
        throw PlatformError("reserve device arena", EBUSY);
    }
    return *arena;
}

} // namespace

DeviceArena& DeviceArena::global() {
    return globalWithSize(kDefaultReserve, false);
}

DeviceArena& DeviceArena::reserveGlobal(std::size_t reserveBytes) {
    return globalWithSize(reserveBytes, true);
}

void* DeviceArena::allocate(std::size_t bytes, std::size_t alignment) {
    if (alignment < 4 || (alignment & (alignment - 1)) != 0) throw PlatformError("device arena alignment", EINVAL);
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the offset is rounded; base_ is page aligned, so the address is aligned too, for
    // alignments up to a page. With used_ 10 and alignment 16, start is 16.
    const std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
    // Subtracting from size_ instead of adding to start keeps a huge request from wrapping past
    // the test.
    if (start > size_ || bytes > size_ - start) throw PlatformError("allocate from device arena", ENOMEM);
    const std::size_t end = start + bytes;
    const std::size_t committed = committed_.load(std::memory_order_relaxed);
    if (end > committed) {
        // Steps of 64 KiB spare small requests an mprotect call each: an end of 116 commits 65536
        // bytes, and the next call comes when an end passes that.
        std::size_t newCommitted = (end + kCommitGranule - 1) / kCommitGranule * kCommitGranule;
        if (newCommitted > size_) newCommitted = size_;
        void* from = reinterpret_cast<void*>(std::uintptr_t{base_} + committed);
        if (mprotect(from, newCommitted - committed, PROT_READ | PROT_WRITE) != 0)
            throwLastError("commit device arena pages");
        // Published after the pages are readable: a checked conversion that
        // sees the new size finds memory behind it.
        committed_.store(newCommitted, std::memory_order_release);
    }
    // Advanced last, so a failed commit leaves the arena as it was.
    used_ = end;
    // Fresh pages are zero; a carve-out never reuses older bytes.
    return reinterpret_cast<void*>(std::uintptr_t{base_} + start);
}

std::size_t DeviceArena::used() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

bool DeviceArena::contains(const void* p, std::size_t bytes) const noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t committed = committed_.load(std::memory_order_acquire);
    // The middle test must come before the subtraction, which would wrap for bytes above
    // committed. With 65536 committed, one byte at offset 65535 passes and one at 65536 does not.
    return a >= base_ && bytes <= committed && a - base_ <= committed - bytes;
}

bool DeviceArena::containsDevice(std::uint32_t address, std::size_t bytes) const noexcept {
    return contains(reinterpret_cast<const void*>(std::uintptr_t{address}), bytes);
}

std::uint32_t DeviceArena::toDevice(const void* p) const {
    if (p == nullptr) return 0;
    if (!contains(p)) throw PlatformError("pointer outside the device arena", EFAULT);
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

void* DeviceArena::toPointer(std::uint32_t address) const {
    if (address == 0) return nullptr;
    if (!containsDevice(address)) throw PlatformError("device address outside the committed arena", EFAULT);
    return reinterpret_cast<void*>(std::uintptr_t{address});
}

} // namespace tarnel::platform
