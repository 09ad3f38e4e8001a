/*
 * Hands out object handles, carves object blocks out of RAM chunks, and keeps the module slots and
 * records those chunks live in. A new object takes a handle first, which stays reserved until
 * storage is attached and the handle entry holds a chunk index and offset. Release runs the other
 * way: the block is accounted as freed through the entry, then the entry joins a free or
 * quarantine chain. Handles name chunks by index, so a chunk buffer can move in the transient heap
 * when the relocation code updates its table address. Allocation paths here may reclaim memory and
 * try again before they report failure.
 */
#include "jvm/core/ObjectStorage.h"

#include "jvm/core/CollectionPolicy.h"
#include "jvm/core/Collector.h"
#include "jvm/core/DebugHooks.h"
#include "jvm/core/EventLogSnapshots.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Profiler.h"
#include "jvm/core/TypeTests.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace tarnel::jvm {

namespace {

// Takes a recycled record if one is cached, else transient memory. Either way the record is
// constructed anew, so a recycled one brings nothing over from its former module. Null when the
// heap is full.
VmModule* zeroedModuleRecord(VmInstance* vm) {
    void* p = nullptr;
    if (vm->moduleRecordCacheCount > 0) p = vm->moduleRecordCache[--vm->moduleRecordCacheCount];
    if (!p) p = vmTransientHeapAlloc(&vm->transient, sizeof(VmModule), ttag::kModuleRecord);
    if (!p) return nullptr;
    return new (p) VmModule();
}

// Up to ten records are kept for reuse; the eleventh goes back to the heap. Cached records are
// still heap blocks, so vmRelocateTransientBlock has to look for them here too.
void releaseModuleRecord(VmInstance* vm, VmModule* m) {
    if (vm->moduleRecordCacheCount < 10)
        vm->moduleRecordCache[vm->moduleRecordCacheCount++] = m;
    else
        vmTransientHeapFree(&vm->transient, m);
}

// The address is looked up at each use because a chunk buffer can be relocated; don't hold it
// across a call that may move blocks.
std::uint8_t* ramChunkBytes(const VmInstance* vm, const VmModule* m) { return devPtr(vm->ramChunkTable[m->moduleIndex]); }

// Unlinks module `index` from a list that starts at `head` and links through
// the 16-bit field `link` of the module records.
void unlinkModule(VmInstance* vm, std::uint32_t* head, std::uint32_t index, std::uint16_t VmModule::*link) {
    // The record is found through the module table, so the slot must still be filled when this
    // runs.
    VmModule* m = vmModuleTableGet(vm, index);
    if (*head == index) {
        *head = m->*link;
        return;
    }
    // The links run one way, so the predecessor has to be searched for. An index that is not on
    // the list changes nothing.
    for (VmModule* p = vmModuleTableGet(vm, *head); p; p = vmModuleTableGet(vm, p->*link))
        if (p->*link == index) {
            p->*link = m->*link;
            return;
        }
}

// Locked chunks, such as one being packed, must take no ordinary objects.
bool usableRamChunk(const VmModule* m) {
    return m && vmModuleFlag(m, modflag::kRamChunk) && !vmModuleFlag(m, modflag::kLockedChunk);
}

} // namespace

// Finds the array-type word, which exists only for arrays of references. A contiguous array
// carries it behind its 4-byte elements, so with 5 elements it lies at data + 20; in a pieced
// array it opens the piece table. Null for strings, primitive arrays and single pieces.
std::uint8_t* vmArrayTypeDescriptor(const VmInstance*, std::uint8_t* header) {
    if (!vmHeaderBit(header, hdr::kArray) || vmObjectIsString(header) || vmObjectElementType(header) != jtype::kObject)
        return nullptr;
    std::uint8_t* data = header + 8;
    return vmObjectIsContiguous(header) ? data + 4 * vmObjectLength(header) : data;
}

bool vmRefIsArrayOf(const VmInstance* vm, ObjectRef ref, std::uint32_t elementType, std::uint32_t dimensions) {
    if (ref == 0) return false;
    std::uint8_t* h = vmRefToHeader(vm, ref);
    // With one dimension the type code in the header decides. With more, the header says just
    // "object", since the elements are arrays themselves, and the real type comes from the
    // descriptor: an int[][] has code 7 in the header, but 2 dimensions and type 5 in its
    // array-type word.
    if (dimensions == 1) return !vmObjectIsString(h) && vmObjectIsArray(h) && vmObjectElementType(h) == elementType;
    if (!vmObjectIsArray(h) || vmObjectElementType(h) != jtype::kObject) return false;
    const std::uint8_t* word = vmArrayTypeDescriptor(vm, h);
    if (!word) return false;
    const std::uint32_t w = rdU32(word);
    return vmArrayTypeDimensions(w) == dimensions && vmArrayTypeElementType(w) == elementType;
}

// --- handles ---------------------------------------------------------------------------

ObjectRef vmTakeHandle(VmInstance* vm, const VmThread* thread) {
    // Handle 0 is not given out, so a head of 0 means the free chain is empty.
    const std::uint32_t h = vm->freeHandleHead;
    if (h == 0) return 0;
    HandleTable& t = vm->handles;
    // A free entry is (next handle << 1) | 1: when 7 is next the entry is 15, and 15 >> 1 gives 7
    // again.
    vm->freeHandleHead = t.entries[h] >> 1;
    // The reserved value marks a handle that is taken but has no storage yet; vmPreventGCPop
    // recognises an abandoned handle by it.
    t.entries[h] = kHandleReserved;
    vm->handlesInUse += 1;
    if (thread) {
        const std::uint32_t moduleIndex = thread->module ? thread->module->moduleIndex : 0;
        // Allocation site of the handle: module index in the low half, program counter in the high
        // half.
        t.ownerInfo[h] = (moduleIndex & 0xFFFF) | (std::uint32_t{thread->pc} << 16);
        t.ownerProcess[h] = static_cast<std::uint32_t>(vm->processTable[thread->processIndex % kMaxProcesses].processId);
    } else {
        t.ownerInfo[h] = 0;
        t.ownerProcess[h] = 0;
    }
    return vmMakeRef(h, 0);
}

namespace {

// Tests fail chosen handle and storage allocations through the collector's hook.
bool faultInjected(VmInstance* vm) { return vm->collector.allocationFault && vm->collector.allocationFault(); }

} // namespace

// Tries three times: straight from the free chain, after reclaiming memory, and after
// vmCollectForHandles. An injected fault fails just the first try, so tests exercise the recovery
// path. Returns 0 when all three find nothing.
ObjectRef vmNewHandle(VmInstance* vm, const VmThread* thread) {
    vmStressCollect(vm);
    ObjectRef ref = faultInjected(vm) ? 0 : vmTakeHandle(vm, thread);
    if (ref == 0) {
        vmReclaimMemory(vm, 0, 10);
        ref = vmTakeHandle(vm, thread);
    }
    if (ref == 0) {
        vmCollectForHandles(vm);
        ref = vmTakeHandle(vm, thread);
    }
    if (ref == 0) {
        vmTraceValue(vm, "FHEX", vm->handlesInUse);
        return 0;
    }
    const std::uint32_t h = vmRefHandle(ref);
    // The whole state byte is replaced, so marks and storage kind of the previous use are gone and
    // the kind reads as RAM.
    vm->handles.states[h] = hstate::kNew;
    vm->handles.reuseCounters[h] += 1;
    return ref;
}

// Gives back the handle only. Storage must be released before, because vmReleaseStorage finds the
// block through the entry that is overwritten here.
void vmFreeHandle(std::uint32_t* entry, VmInstance* vm, ObjectRef ref) {
    // An attached debugger drops its watches on the handle.
    if (vm->debugHooks) [[unlikely]]
        vm->debugHooks->handleFreed(vm, ref);
    const std::uint32_t h = vmRefHandle(ref);
    std::uint8_t* state = &vm->handles.states[h];
    if (*state & hstate::kFlashReferenced) {
        *entry = (vm->quarantineHead << 1) | 1;
        // A handle that flash still refers to must not be reissued, or the old reference would
        // name a new object. It waits on its own chain and stays counted in handlesInUse until
        // vmReleaseQuarantine.
        vm->quarantineHead = h;
        vm->quarantinedHandles += 1;
    } else {
        *entry = (vm->freeHandleHead << 1) | 1;
        vm->freeHandleHead = h;
        vm->handlesInUse -= 1;
    }
    *state = 0;
}

// Moves the whole quarantine to the free chain and tells whether there was anything to move. Call
// it only once no flash reference to these handles remains.
bool vmReleaseQuarantine(VmInstance* vm) {
    const bool any = vm->quarantineHead != 0;
    std::uint32_t h = vm->quarantineHead;
    while (h != 0) {
        // The link is read first because the next line overwrites it. The order turns round:
        // quarantine 5, 9 becomes free chain 9, 5, then the old head.
        const std::uint32_t next = vm->handles.entries[h] >> 1;
        vm->handles.entries[h] = (vm->freeHandleHead << 1) | 1;
        vm->freeHandleHead = h;
        // This is the decrement that vmFreeHandle left out for quarantined handles.
        vm->handlesInUse -= 1;
        h = next;
    }
    vm->quarantineHead = 0;
    vm->quarantinedHandles = 0;
    return any;
}

// Tests an arbitrary word, so each index is checked before it is used. A plain reference needs
// just an in-use handle; one with a word offset must also hit the exact start of an object in a
// group record.
bool vmIsValidRef(const VmInstance* vm, std::uint32_t value) {
    const std::uint32_t h = vmRefHandle(value);
    if (h == 0 || h >= vm->handles.count) return false;
    const std::uint32_t e = vm->handles.entries[h];
    if (vmHandleEntryIsFree(e)) return false;
    const std::uint32_t wordOffset = value & 0x3FFF;
    if (wordOffset == 0) return true;
    // A member of an object group: reached through the group head's handle.
    const std::uint8_t kind = vm->handles.states[h] & hstate::kKindMask;
    if (kind != hstate::kKindFlashChunk && kind != hstate::kKindRetired) return false;
    if (vmHandleChunkId(e) >> 31) return false;  // not a flash record
    const std::uint8_t* head = vmHandleObjectHeader(e, vm, 0);
    if (!vmObjectInReadOnlyGroup(head)) return false;
    const std::uint32_t record = vmHandleChunkId(e) & 0xFFFF;
    const std::uint8_t* bytes = vmChunkAddress(vm, record);
    // Offsets count from the group head, so the handle has to be that of the first object in the
    // record.
    if (!bytes || vmChunkHandle(bytes) != h) return false;
    const std::int32_t recordSize = vm->host->recordSize(record);
    if (recordSize <= 0) return false;
    // With head data at 16 and a word offset of 6 the target is 16 + 24 = 40. If the head's block
    // is 24 bytes, the walk goes from position 8 to 32, and 32 + 8 matches.
    const std::uint32_t target = vmHandleEntryOffset(e) + 4 * wordOffset;  // data offset in the record
    std::uint32_t pos = 8;
    while (pos + 8 <= static_cast<std::uint32_t>(recordSize)) {
        if (pos + 8 == target) return true;
        const std::uint32_t block = vmHeaderBlockBytes(bytes + pos);
        // A zero block size would keep the walk on the same spot forever.
        if (block == 0) break;
        pos += block;
    }
    return false;
}

// Resets the table to all free without touching object storage, so earlier references mean nothing
// afterwards.
void vmRebuildHandleTable(VmInstance* vm) {
    HandleTable& t = vm->handles;
    const std::uint32_t count = t.count;
    std::memset(t.states, 0, count + 1);
    for (std::uint32_t* table : {t.ownerProcess, t.ownerInfo, t.perHandleWords, t.reuseCounters})
        std::memset(table, 0, count * sizeof(std::uint32_t));
    std::memset(t.perHandleBytes, 0, count);
    t.entries[count] = 0;
    t.entries[0] = 1;
    // Chains the handles in ascending order, the last one ending in 0. With a count of 4, entries
    // 1 to 3 become 5, 7 and 1.
    for (std::uint32_t h = 1; h < count; ++h) t.entries[h] = ((h + 1 < count ? h + 1 : 0) << 1) | 1;
    vm->freeHandleHead = 1;
    // Handle 0 counts as used, and the integrity check adds the same 1.
    vm->handlesInUse = 1;
    vm->quarantineHead = 0;
    vm->quarantinedHandles = 0;
}

bool vmHandleTableIsIntact(const VmInstance* vm) {
    const HandleTable& t = vm->handles;
    std::uint32_t used = 0, free = 0, quarantined = 0;
    for (std::uint32_t h = 1; h < t.count; ++h) {
        const std::uint32_t e = t.entries[h];
        if (vmHandleEntryIsFree(e)) continue;
        ++used;
        if (e == kHandleReserved) continue;
        const std::uint8_t kind = t.states[h] & hstate::kKindMask;
        if (kind == hstate::kKindModuleConstant) continue;  // a constant's header does not name its handle
        const std::uint8_t* chunk = vmChunkAddress(vm, vmHandleChunkId(e));
        if (!chunk) return false;
        const std::uint8_t* header = chunk + vmHandleEntryOffset(e) - 8;
        if (!vmObjectInReadOnlyGroup(header) && vmHeaderHandle(header) != h) return false;
    }
    auto walk = [&](std::uint32_t head, std::uint32_t* count) {
        // Each step must land on a free entry inside the table. The running count also bounds the
        // walk, so a chain that loops is reported instead of followed endlessly.
        for (std::uint32_t h = head; h != 0; h = t.entries[h] >> 1) {
            if (h >= t.count || !vmHandleEntryIsFree(t.entries[h]) || ++*count >= t.count) return false;
        }
        return true;
    };
    if (!walk(vm->freeHandleHead, &free) || !walk(vm->quarantineHead, &quarantined)) return false;
    // With 10 handles, 4 used, 2 quarantined and 3 free, handlesInUse must be 4 + 2 + 1 = 7, and 4
    // + 3 + 2 must give 9, all handles but 0.
    return quarantined == vm->quarantinedHandles && used + quarantined + 1 == vm->handlesInUse &&  // handle 0 counts as used
           used + free + quarantined == t.count - 1;
}

// --- keep-alive ------------------------------------------------------------------------

std::uint32_t vmPreventGC(VmInstance* vm, ObjectRef ref) {
    // The slots work as a stack, and the result is the new depth. Running out is fatal, so each
    // push needs its vmPreventGCPop.
    if (vm->keepAliveCount >= kKeepAliveSlots) vmFatalError(vm, status::kPreventGcOverflow, "_preventGC overflow");
    vm->keepAlive[vm->keepAliveCount++] = ref;
    return vm->keepAliveCount;
}

// Drops the top slot without comparing it with `ref`, so pushes and pops must nest. A handle still
// reserved at this point got no storage and goes back at once; 0 just pops.
void vmPreventGCPop(VmInstance* vm, ObjectRef ref) {
    if (ref != 0) {
        std::uint32_t* entry = vmHandleEntryOfRef(vm->handles, ref);
        if (*entry == kHandleReserved) vmFreeHandle(entry, vm, ref);
    }
    if (vm->keepAliveCount > 0) vm->keepAliveCount -= 1;
}

// --- storage ---------------------------------------------------------------------------

std::uint8_t* vmChunkAllocate(VmModule* chunk, VmInstance* vm, std::uint32_t* entry, std::uint32_t size, std::uint32_t handle) {
    // `size` must be a multiple of 4, and 8 more bytes go to the header. With used = 8 and size =
    // 12 the block takes 20 bytes, or 5 words, its data starts at 16 and used becomes 28. When it
    // doesn't fit, nothing has been written.
    if (std::uint32_t{chunk->capacity} < std::uint32_t{chunk->used} + size + 8) return nullptr;
    std::uint8_t* bytes = ramChunkBytes(vm, chunk);
    std::uint8_t* header = bytes + chunk->used;
    wrU32(header, (handle << 14) | (((size + 8) / 4) & 0x3FFF));
    // Class, type and flag bits start at zero; the new object has none until they are set.
    wrU32(header + 4, 0);
    *entry = vmMakeHandleEntry(chunk->moduleIndex | 0x80000000u, chunk->used + 8u);
    // Only the storage kind is cleared, to RAM; kNew and the other state bits survive.
    std::uint8_t* state = &vm->handles.states[handle];
    *state = static_cast<std::uint8_t>(*state & ~hstate::kKindMask);
    chunk->used = static_cast<std::uint16_t>(chunk->used + size + 8);
    // The next allocation tries this chunk first.
    vm->allocationChunk = chunk->moduleIndex;
    std::memset(header + 8, 0, size);
    return header + 8;
}

// Puts a module into a slot and at the front of its list, so vmAllocStorage meets the newest chunk
// first when it walks the secondary list. A slot below the chunk range also invalidates the
// assignability cache.
void vmSetModuleSlot(VmInstance* vm, VmModule* m, std::uint32_t index) {
    if (index < kFirstChunkModule) vmClearAssignableCache(vm);
    vm->moduleTable[index] = m;
    m->moduleIndex = static_cast<std::uint16_t>(index);
    vm->moduleSlotsUsed = std::max(vm->moduleSlotsUsed, index + 1);
    if (vmModuleIsListed(m)) {
        m->mainLink = static_cast<std::uint16_t>(vm->mainModuleList);
        vm->mainModuleList = index;
    } else {
        m->secondaryLink = static_cast<std::uint16_t>(vm->secondaryModuleList);
        vm->secondaryModuleList = index;
    }
}

VmModule* vmNewChunkModule(VmInstance* vm) {
    // Keep one empty slot in reserve for the reclaim code.
    std::uint32_t chosen = 0;
    unsigned empties = 0;
    for (std::uint32_t i = kFirstChunkModule + 1; i < vm->moduleSlotsUsed && chosen == 0; ++i) {
        if (vm->moduleTable[i]) continue;
        // The first hole is passed over and the second taken, which keeps the reserve. During a
        // reclaim the first hole will do.
        if (++empties == 2 || vmStateFlag(vm, vmstate::kReclaiming)) chosen = i;
    }
    if (chosen == 0) {
        // With no usable hole the range grows by ten: at 60 slots used, slot 60 is taken and 61 to
        // 69 become holes, of which the next call picks 62.
        const std::uint32_t next = std::max(vm->moduleSlotsUsed, kFirstChunkModule + 1);
        if (next + 10 > vm->moduleSlots) return nullptr;
        chosen = next;
        vm->moduleSlotsUsed = next + 10;
    }
    VmModule* m = zeroedModuleRecord(vm);
    if (!m) return nullptr;
    vmSetModuleSlot(vm, m, chosen);
    vm->newestChunkModule = chosen;
    return m;
}

VmModule* vmNewRamChunk(VmInstance* vm, std::uint32_t size) {
    // The 16 bytes are the chunk's own tag and index plus one object header.
    if (size + 16 > kRamChunkCapacity) return nullptr;
    VmModule* m = vmNewChunkModule(vm);
    if (!m) return nullptr;
    m->flags |= modflag::kRamChunk;
    std::uint32_t capacity = kRamChunkCapacity;
    void* buffer = vmTransientHeapAlloc(&vm->transient, capacity + 8, ttag::kChunkBuffer);
    if (!buffer) {
        const std::uint32_t largest = vmTransientLargestFree(&vm->transient);
        // When a full-size buffer isn't available, a smaller chunk is made from the largest free
        // block, provided the object fits. The test against 8 keeps the unsigned subtraction from
        // wrapping.
        if (largest > 8 && size + 16 < largest - 8) {
            capacity = largest - 8;
            buffer = vmTransientHeapAlloc(&vm->transient, capacity + 8, ttag::kChunkBuffer);
        }
    }
    if (!buffer) {
        m->flags = 0;  // no buffer to release
        vmRemoveModuleSlot(vm, m->moduleIndex);
        return nullptr;
    }
    vmInstallRamChunkBuffer(vm, m, buffer, capacity);
    return m;
}

// Ties a buffer of capacity + 8 bytes to its module. The index stored at offset 4 leads from a
// chunk address back to the module, for release as well as relocation; `used` starts at 8 to
// protect these two words. The capacity must fit in 16 bits.
void vmInstallRamChunkBuffer(VmInstance* vm, VmModule* m, void* buffer, std::uint32_t capacity) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    wrU32(bytes, kRamChunkTag);
    wrU32(bytes + 4, m->moduleIndex);
    vm->ramChunkTable[m->moduleIndex] = devAddr(bytes);
    m->recordAddress = devAddr(bytes);
    m->capacity = static_cast<std::uint16_t>(capacity);
    m->used = 8;
    m->serial = ++vm->chunkSerial;
    vm->ramChunkCapacityTotal += capacity;
}

// Finds room for an object whose handle is already taken: first the chunk used last, then the
// other unlocked RAM chunks, then a new chunk, if need be after reclaiming memory. Null means no
// room, and the caller still owns the handle.
std::uint8_t* vmAllocStorage(std::uint32_t* entry, VmInstance* vm, std::uint32_t size, ObjectRef ref, bool copy) {
    vmStressCollect(vm);
    vm->bytesSinceCollection += size;
    const std::uint32_t rounded = (size + 3u) & ~3u;
    // The largest size let through is 0xFFF4, which with its header makes 0xFFFC bytes, or 0x3FFF
    // words, all the 14-bit block size can hold. The second test catches a size near 2^32 that
    // wraps to 0 when rounded.
    if (rounded >= 0xFFF7 || rounded < size) return nullptr;
    const std::uint32_t handle = vmRefHandle(ref);
    std::uint8_t* data = nullptr;
    // A failed point finds no room in the chunks there are.
    if (!faultInjected(vm)) {
        VmModule* current = vmModuleTableGet(vm, vm->allocationChunk);
        if (usableRamChunk(current)) data = vmChunkAllocate(current, vm, entry, rounded, handle);
        for (VmModule* m = vmFirstSecondaryModule(vm); !data && m; m = vmModuleNextSecondary(vm, m))
            if (usableRamChunk(m)) data = vmChunkAllocate(m, vm, entry, rounded, handle);
    }
    if (!data) {
        VmModule* fresh = vmNewRamChunk(vm, rounded);
        if (!fresh && vmReclaimMemory(vm, rounded + 172, 14)) fresh = vmNewRamChunk(vm, rounded);
        if (fresh) data = vmChunkAllocate(fresh, vm, entry, rounded, handle);
    }
    if (data) {
        // Bytes and object count go to counters 0 and 1 for new objects, 4 and 5 for copies.
        const int base = copy ? 4 : 0;
        vm->memoryCounters[base] += size;
        vm->memoryCounters[base + 1] += 1;
    }
    return data;
}

// Only accounts the block as freed in its module; the space isn't reused here, and the handle
// entry stays for vmFreeHandle to recycle.
void vmReleaseStorage(std::uint32_t* entry, std::uint8_t, VmInstance* vm) {
    const std::uint32_t e = *entry;
    std::uint8_t* chunk = vmChunkAddress(vm, vmHandleChunkId(e));
    const std::uint32_t moduleIndex = rdU32(chunk + 4);
    if (moduleIndex < kFirstChunkModule) return;
    VmModule* m = vmModuleTableGet(vm, moduleIndex);
    if (!m) return;
    std::uint8_t* header = chunk + vmHandleEntryOffset(e) - 8;
    const std::uint32_t block = vmHeaderBlockBytes(header);
    m->freed = static_cast<std::uint16_t>(m->freed + block);
    // In this mode the data is wiped as well. The header stays, so its block size can still be
    // read.
    if (vmIsSecureOldObjects(vm)) {
        if (vmModuleFlag(m, modflag::kRamChunk))
            std::memset(header + 8, 0, block - 8);
        else
            vm->host->andRecord(nullptr, m->codeRecordHandle, vmHandleEntryOffset(e), block - 8);
    }
}

// Takes a module out of every structure that names it, then releases what it owns, its record
// last. Unlinking comes before the table entry is cleared because unlinkModule looks the record up
// there.
void vmRemoveModuleSlot(VmInstance* vm, std::uint32_t index) {
    VmModule* m = vmModuleTableGet(vm, index);
    if (!m) return;
    if (index >= kFirstChunkModule) {
        unlinkModule(vm, &vm->secondaryModuleList, index, &VmModule::secondaryLink);
    } else {
        unlinkModule(vm, &vm->mainModuleList, index, &VmModule::mainLink);
        if (m->nameBucket < 128) {
            unlinkModule(vm, &vm->moduleNameIndex[m->nameBucket], index, &VmModule::bucketLink);
        }
    }
    if (index < kFirstChunkModule) {
        // A code module's link table and call cache are its own blocks.
        vmModuleGiveBackSlotUses(vm, m);
        for (void* block : {static_cast<void*>(m->slotIndexes), static_cast<void*>(m->callCache)})
            if (block) vmTransientHeapFree(&vm->transient, block);
        m->slotIndexes = nullptr;
        m->callCache = nullptr;
        m->slotCount = m->slotCapacity = 0;
        m->callCacheBytes = 0;
    }
    vm->moduleTable[index] = nullptr;
    if (index < kFirstChunkModule) vmClearAssignableCache(vm);
    if (vmModuleFlag(m, modflag::kFlashChunk) && m->codeRecordHandle != 0) {
        vm->host->freeRecord(m->codeRecordHandle);
    } else if (vmModuleFlag(m, modflag::kRamChunk)) {
        void* buffer = devPtr(vm->ramChunkTable[index]);
        // Wiped before it is freed, since afterwards the heap may hand the buffer out again.
        if (buffer && vmIsSecureOldObjects(vm)) std::memset(buffer, 0, m->capacity + 8u);
        vmTransientHeapFree(&vm->transient, buffer);
        vm->ramChunkCapacityTotal -= m->capacity;
        vm->ramChunkTable[index] = 0;
    }
    if (vm->allocationChunk == index) vm->allocationChunk = 0;
    vmProfileTableRelease(vm, m);
    // The record may be recycled from here on, so `m` must not be used after this.
    releaseModuleRecord(vm, m);
}

void* vmTransientHeapAllocRetry(VmInstance* vm, std::uint32_t bytes, unsigned tag) {
    vmStressCollect(vm);
    void* p = vmTransientHeapAlloc(&vm->transient, bytes, tag);
    if (!p && vmReclaimMemory(vm, bytes, 0)) p = vmTransientHeapAlloc(&vm->transient, bytes, tag);
    return p;
}

// Allocates a new block and copies, so both exist for a moment. On failure the old block and
// `*variable` stay as they are. Bytes beyond the old contents are not cleared.
bool vmTransientHeapRealloc(VmInstance* vm, void** variable, std::uint32_t bytes, unsigned tag) {
    void* fresh = vmTransientHeapAlloc(&vm->transient, bytes, tag);
    if (!fresh && vmReclaimMemory(vm, bytes, 1)) fresh = vmTransientHeapAlloc(&vm->transient, bytes, tag);
    if (!fresh) return false;
    if (*variable) {
        const std::uint32_t header = vmTransientHeaderOf(*variable);
        // The payload is the block size less 4 bytes, and 4 less again for temporary tags: a block
        // of 44 holds 40 or 36. Copying the smaller of old and new size serves growing and
        // shrinking alike.
        std::uint32_t old = vmTransientBlockSize(header) - 4;
        const unsigned oldTag = vmTransientBlockTag(header);
        if (oldTag >= ttag::kFirstTemporary && oldTag <= ttag::kLastTemporary) old -= 4;
        std::memcpy(fresh, *variable, std::min(old, bytes));
        vmTransientHeapFree(&vm->transient, *variable);
    }
    *variable = fresh;
    return true;
}

// Repoints the owner of a transient block to its new address. True means the references were
// updated; false means no owner was matched or the move isn't possible, so the block must stay
// put. The old payload must still be readable, because owners are identified from its contents.
bool vmRelocateTransientBlock(VmInstance* vm, unsigned tag, std::uint8_t* oldPayload, std::uint8_t* newPayload) {
    if (tag == ttag::kFramePages) return vmRelocateFramePage(vm, oldPayload, newPayload);
    if (tag == ttag::kThreadRecord) return vmRelocateThreadRecord(vm, oldPayload, newPayload);
    if (tag == ttag::kStackBlock) return vmRelocateStackBlock(vm, oldPayload, newPayload);
    if (tag == ttag::kEventLogNode) return vmRelocateSnapshotNode(vm, oldPayload, newPayload);
    if (tag == ttag::kChunkBuffer) {
        const std::uint32_t index = rdU32(oldPayload + 4);
        // The stored index is believed only if the tag matches and the chunk table names this very
        // address. Handle entries hold index and offset, so none of them changes.
        if (rdU32(oldPayload) != kRamChunkTag || index >= vm->moduleSlots) return false;
        VmModule* m = vm->moduleTable[index];
        if (!m || vm->ramChunkTable[index] != devAddr(oldPayload)) return false;
        vm->ramChunkTable[index] = devAddr(newPayload);
        m->recordAddress = devAddr(newPayload);
        return true;
    }
    if (tag == ttag::kVtableCache) {
        if (vm->vtableCacheBlock != oldPayload) return false;
        // The cache sits aligned inside its block: a move by a distance that
        // would misalign it leaves the block where it is.
        const std::ptrdiff_t distance = newPayload - oldPayload;
        // With 8-byte pointers a move by 16 is accepted and one by 12 refused.
        if (distance % static_cast<std::ptrdiff_t>(alignof(const std::uint8_t*)) != 0) return false;
        vm->vtableCacheBlock = newPayload;
        vm->vtableCache = reinterpret_cast<const std::uint8_t**>(reinterpret_cast<std::uint8_t*>(vm->vtableCache) + distance);
        return true;
    }
    if (tag == ttag::kBreakpointTable || tag == ttag::kModuleText) {
        // These blocks don't say which module owns them, so all slots are searched.
        for (std::uint32_t i = 0; i < vm->moduleSlots; ++i) {
            VmModule* m = vm->moduleTable[i];
            if (!m) continue;
            if (tag == ttag::kBreakpointTable && m->breakpointRecords == oldPayload) {
                m->breakpointRecords = newPayload;
                return true;
            }
            if (tag == ttag::kModuleText && m->errorText == reinterpret_cast<const char*>(oldPayload)) {
                m->errorText = reinterpret_cast<const char*>(newPayload);
                return true;
            }
        }
        return false;
    }
    if (tag == ttag::kModuleRecord) {
        auto* m = reinterpret_cast<VmModule*>(oldPayload);
        // The cache is searched first: a cached record's moduleIndex is left over from its last
        // use, and that slot may belong to another module by now.
        for (std::uint32_t i = 0; i < vm->moduleRecordCacheCount; ++i)
            if (vm->moduleRecordCache[i] == m) {
                vm->moduleRecordCache[i] = reinterpret_cast<VmModule*>(newPayload);
                return true;
            }
        // The slot must point back at this record, otherwise its owner is unknown and it can't
        // move.
        if (m->moduleIndex >= vm->moduleSlots || vm->moduleTable[m->moduleIndex] != m) return false;
        vm->moduleTable[m->moduleIndex] = reinterpret_cast<VmModule*>(newPayload);
        // Threads and frames running a code module's methods hold its record.
        vmRepointModuleUsers(vm, m, reinterpret_cast<VmModule*>(newPayload));
        return true;
    }
    // Blocks with any other tag stay where they are.
    return false;
}

} // namespace tarnel::jvm
