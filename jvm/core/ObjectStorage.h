// ObjectStorage: handles, storage chunks and the keep-alive list.
//
// Objects are stored back to back in chunks: a RAM chunk is a transient-heap
// buffer {tag 0xFFFF1112, module index, objects...}, a flash chunk a flash
// record of the same shape. Each chunk is described by a chunk module (module
// index 513 and up, on the secondary module list); RAM chunks are reached
// through chunk table 1, flash records through chunk table 0 (the host's
// record pointer table). Handles come from a free list; a handle whose object
// flash data may still name goes to a quarantine list instead when freed.
// A handle taken for an allocation is pinned on the keep-alive list until
// its storage is set, so a failed allocation never leaks it.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kRamChunkTag = 0xFFFF1112;
inline constexpr std::uint32_t kFlashChunkTag = 0xFFFF1111;
inline constexpr std::uint32_t kWorkBufferTag = 0xFFFF1113;
inline constexpr std::uint32_t kRamChunkCapacity = 10240;

// --- reference resolution -------------------------------------------------------------
inline std::uint8_t* vmChunkAddress(const VmInstance* vm, std::uint32_t chunkId) {
    const std::uint32_t index = chunkId & 0xFFFF;
    // Objects the program made, in RAM. The VM stores each RAM chunk table
    // entry through devAddr, which accepted the address (or stores 0), so
    // the way back is the identity and needs no window check.
    if (chunkId >> 31) [[likely]]
        return reinterpret_cast<std::uint8_t*>(std::uintptr_t{vm->ramChunkTable[index]});
    return devPtr(vm->recordPointerTable[index]);
}
inline std::uint8_t* vmRefToAddress(const VmInstance* vm, ObjectRef ref) {
    const std::uint32_t e = vm->handles.entries[vmRefHandle(ref)];
    return vmChunkAddress(vm, vmHandleChunkId(e)) + vmHandleEntryOffset(e) + 4 * (ref & 0x3FFF);
}
inline std::uint8_t* vmRefToHeader(const VmInstance* vm, ObjectRef ref) { return vmRefToAddress(vm, ref) - 8; }
inline std::uint8_t* vmHandleObjectHeader(std::uint32_t entry, const VmInstance* vm, std::uint32_t byteOffset) {
    return vmChunkAddress(vm, vmHandleChunkId(entry)) + vmHandleEntryOffset(entry) + byteOffset - 8;
}
inline std::uint32_t vmRefArrayLength(const VmInstance* vm, ObjectRef ref) { return vmObjectLength(vmRefToHeader(vm, ref)); }
// Address of the array-type word of an object array; null for other objects.
std::uint8_t* vmArrayTypeDescriptor(const VmInstance* vm, std::uint8_t* header);
bool vmRefIsArrayOf(const VmInstance* vm, ObjectRef ref, std::uint32_t elementType, std::uint32_t dimensions);

// --- handles -----------------------------------------------------------------------------
ObjectRef vmTakeHandle(VmInstance* vm, const VmThread* thread);
ObjectRef vmNewHandle(VmInstance* vm, const VmThread* thread);
void vmFreeHandle(std::uint32_t* entry, VmInstance* vm, ObjectRef ref);
bool vmReleaseQuarantine(VmInstance* vm);
bool vmIsValidRef(const VmInstance* vm, std::uint32_t value);
// Builds the handle table anew: every handle but 0 free and chained lowest
// first, states, owners and per-handle slots cleared, no quarantine. Only
// for a table whose handles nothing refers to any more.
void vmRebuildHandleTable(VmInstance* vm);
// The handle table's own check: every handle with storage lies in a chunk
// whose object header names it, the free and quarantine lists are well
// formed, and free, quarantined and used handles add up to the table.
bool vmHandleTableIsIntact(const VmInstance* vm);

// --- keep-alive list (_preventGC) ------------------------------------------------------
// Pushes a reference; the 51st is fatal VM error 30. Returns the new count.
std::uint32_t vmPreventGC(VmInstance* vm, ObjectRef ref);
// Pops it; a handle that never got storage goes back to the table.
void vmPreventGCPop(VmInstance* vm, ObjectRef ref);

// Scope form (`vmPinRef`/`vmUnpinRef`).
class VmPin {
public:
    VmPin(VmInstance* vm, ObjectRef ref) : vm_(vm), ref_(ref) { vmPreventGC(vm, ref); }
    ~VmPin() { vmPreventGCPop(vm_, ref_); }
    VmPin(const VmPin&) = delete;
    VmPin& operator=(const VmPin&) = delete;
    ObjectRef ref() const { return ref_; }

private:
    VmInstance* vm_;
    ObjectRef ref_;
};

// --- storage ---------------------------------------------------------------------------
// Zeroed data of `size` bytes for the handle, or null. `copy` selects the
// copy-on-write statistics instead of the new-object ones.
std::uint8_t* vmAllocStorage(std::uint32_t* entry, VmInstance* vm, std::uint32_t size, ObjectRef ref, bool copy = false);
void vmReleaseStorage(std::uint32_t* entry, std::uint8_t kind, VmInstance* vm);
std::uint8_t* vmChunkAllocate(VmModule* chunk, VmInstance* vm, std::uint32_t* entry, std::uint32_t size, std::uint32_t handle);
VmModule* vmNewChunkModule(VmInstance* vm);
// A RAM chunk module able to take an object of `size` bytes, or null.
VmModule* vmNewRamChunk(VmInstance* vm, std::uint32_t size);
// Makes a transient buffer of capacity + 8 bytes the chunk module's RAM chunk.
void vmInstallRamChunkBuffer(VmInstance* vm, VmModule* m, void* buffer, std::uint32_t capacity);
void vmSetModuleSlot(VmInstance* vm, VmModule* m, std::uint32_t index);
void vmRemoveModuleSlot(VmInstance* vm, std::uint32_t index);

// Memory reclaim after a failed allocation (collections, then flushing):
// true when it ran, false when nothing may be tried now. The caller retries.
bool vmReclaimMemory(VmInstance* vm, std::uint32_t size, std::uint32_t reason);
// The object's data made writable in RAM: RAM objects are written in place,
// objects in flash are copied into RAM first (copy-on-write). Null when out
// of memory or for a read-only group member (the instance's group-write flag
// is then set, for the caller's ObjectGroupReadOnlyException).
std::uint8_t* vmMakeWritable(VmInstance* vm, ObjectRef ref);
std::uint8_t* vmWritableHeader(VmInstance* vm, ObjectRef ref);

// Transient memory with one reclaim retry; resizing with the same.
void* vmTransientHeapAllocRetry(VmInstance* vm, std::uint32_t bytes, unsigned tag);
bool vmTransientHeapRealloc(VmInstance* vm, void** variable, std::uint32_t bytes, unsigned tag);

// Owner relocation for the movable blocks of the transient heap: frame
// pages, chunk buffers, thread records, stacks and module records;
// installed at instance creation.
bool vmRelocateTransientBlock(VmInstance* vm, unsigned tag, std::uint8_t* oldPayload, std::uint8_t* newPayload);

} // namespace tarnel::jvm
