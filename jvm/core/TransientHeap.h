// TransientHeap: the VM's own heap for everything that is not a Java object.
//
// One region of device memory, handed to the VM at set-up, is managed as a
// chain of blocks: a 32-bit header {bits 0-25 size / 4, bits 26-31 owner tag}
// followed by the payload. Free blocks (tag 43) carry their free-list links
// (device addresses of the neighbours' payloads) in their payload; the list is
// circular through a sentinel in this control record, so the record itself
// lives in device memory. Allocation is first fit from the list head, merging
// free neighbours lazily; compaction slides movable blocks (tags 1-18) towards
// the base through an owner-relocation callback. Temporary blocks (tags 19-41)
// remember the native-table row that was running and must be gone when the VM
// goes idle (leak check: fatal error 42).
#pragma once

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;

namespace ttag {
inline constexpr unsigned kFixed = 0;
inline constexpr unsigned kFramePages = 2;
inline constexpr unsigned kVtableCache = 3;     // the class table's virtual-table cache
inline constexpr unsigned kBreakpointTable = 4;  // a module's breakpoint records
inline constexpr unsigned kModuleText = 5;       // a module's link error text
inline constexpr unsigned kChunkBuffer = 9;
inline constexpr unsigned kThreadRecord = 10;
inline constexpr unsigned kStackBlock = 11;
inline constexpr unsigned kModuleRecord = 13;
inline constexpr unsigned kVmTable = 15;
inline constexpr unsigned kVmTable2 = 16;
inline constexpr unsigned kEventLogNode = 17;
inline constexpr unsigned kFirstTemporary = 19;
inline constexpr unsigned kRangeCopy = 36;
inline constexpr unsigned kWritableCopy = 37;
inline constexpr unsigned kReadOnlyCopy = 38;
inline constexpr unsigned kObjectCopy = 39;
inline constexpr unsigned kLastTemporary = 41;
inline constexpr unsigned kCount = 42;
inline constexpr unsigned kSeenFree = 42;
inline constexpr unsigned kFree = 43;
inline constexpr unsigned kEnd = 44;
} // namespace ttag

// Finds the single owner of a movable block and re-points it from `oldPayload`
// to `newPayload` (equal when the caller only asks whether the owner exists).
// Returns false when no owner is known; the block then stays where it is.
using TransientRelocateFn = bool (*)(VmInstance* vm, unsigned tag, std::uint8_t* oldPayload, std::uint8_t* newPayload);

struct TransientHeap {
    DeviceAddr base = 0;
    std::uint32_t used = 0;
    std::uint32_t size = 0;
    std::uint32_t lastFailed = 0;
    std::uint32_t counts[ttag::kCount] = {};
    std::uint32_t bytes[ttag::kCount] = {};
    DeviceAddr moving = 0;       // block being moved during a relocation
    DeviceAddr destination = 0;  // and where it goes
    DeviceAddr sentinel[2] = {};  // {next, prev}: the free list's head
    // Native-table row of the running native (-1 none); stored in temporary blocks.
    std::int32_t nativeRow = -1;
    void (*yieldHook)() = nullptr;  // let the host task run during long searches
    bool (*faultHook)() = nullptr;  // tests: true makes this allocation fail
    TransientRelocateFn relocate = nullptr;
};

VmStatus vmTransientHeapInit(TransientHeap* heap, void* regionBase, std::uint32_t length);
void* vmTransientHeapAlloc(TransientHeap* heap, std::uint32_t length, unsigned tag);
void vmTransientHeapFree(TransientHeap* heap, void* payload);
void vmTransientCompact(TransientHeap* heap, VmInstance* vm);
void* vmTransientSettleDown(TransientHeap* heap, VmInstance* vm, void* payload);
std::uint32_t vmTransientLargestFree(TransientHeap* heap);
std::uint32_t vmTransientBlockCount(const TransientHeap* heap);
bool vmTransientCheck(TransientHeap* heap, const void* payload);
bool vmTransientMatches(TransientHeap* heap, const void* regionBase, std::uint32_t length);
bool vmTransientCheckOwners(TransientHeap* heap, VmInstance* vm);
void vmTransientClearFree(TransientHeap* heap, VmInstance* vm);
void vmTransientLeakCheck(TransientHeap* heap, VmInstance* vm);

// Block header helpers (payload = header + 4).
inline std::uint32_t vmTransientBlockSize(std::uint32_t header) { return (header & 0x3FFFFFF) * 4; }
inline unsigned vmTransientBlockTag(std::uint32_t header) { return header >> 26; }
inline std::uint32_t vmTransientHeaderOf(const void* payload) { return rdU32(static_cast<const std::uint8_t*>(payload) - 4); }

} // namespace tarnel::jvm
