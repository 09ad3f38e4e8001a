/*
 * Moves object chunks from RAM to flash and gathers the live objects of half-empty flash chunks
 * into new ones. The passes mark candidate modules with the visited flag, write live objects to
 * records and then re-point the objects' handles, so a handle names its old copy until the new one
 * is written. Flushing writes RAM chunks as they are, while restoring packs objects through a
 * staging buffer. Reserves of free records and bytes stop the flushes early, and the passes also
 * stop when an abort is requested.
 */
#include "jvm/core/FlashPasses.h"

#include "jvm/core/ChunkCompaction.h"
#include "jvm/core/Collector.h"
#include "jvm/core/FlashEdition.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr unsigned kStagingTag = 20;

std::uint32_t freeTransientBytes(const VmInstance* vm) { return vm->transient.size - vm->transient.used; }

// The flag is shared by the passes, so a mark left behind would count as a candidate in the next
// one.
void clearVisitedFlags(VmInstance* vm) {
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m))
        m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kVisited);
}

// Writes `bytes` into a fresh flash record (word 0 the flash chunk tag); 0
// when the host has no record.
std::uint32_t writeRecord(VmInstance* vm, std::uint8_t* bytes, std::uint32_t used) {
    // The record is obtained before the tag is changed, so when the host has none the buffer is
    // still as it was.
    const std::uint32_t record = vm->host->addRecord(used);
    if (record == 0) return 0;
    wrU32(bytes, kFlashChunkTag);
    vm->host->andRecord(bytes, record, 0, used);
    vmSetStateFlag(vm, vmstate::kFlashWritten);
    return record;
}

// Points the chunk module at its flash record.
void becomeFlashResident(VmInstance* vm, VmModule* m, std::uint32_t record) {
    m->flags = static_cast<std::uint16_t>((m->flags & ~(modflag::kRamChunk | modflag::kVisited)) | modflag::kFlashChunk);
    m->codeRecordHandle = record;
    m->recordAddress = vmFlashRecordAddress(vm, record);
}

} // namespace

bool vmFlashIsShort(const VmInstance* vm, std::uint32_t extra, bool halved) {
    // With a reserve of 10 records and extra 2, flash is short at 12 free records or fewer, or at
    // 6 when halved. Each extra record also asks for 1024 more bytes, and falling short of either
    // limit is enough.
    std::uint32_t records = vm->freeRecordReserve + extra;
    std::uint32_t bytes = vm->flashByteReserve + 1024 * extra;
    if (halved) {
        records /= 2;
        bytes /= 2;
    }
    return vm->host->freeRecords() <= records || vm->host->freeSpace() <= bytes;
}

void vmClearNewBits(VmInstance* vm) {
    // Handle 0 means no object, so the loop starts at 1.
    for (std::uint32_t h = 1; h < vm->handles.count; ++h)
        vm->handles.states[h] = static_cast<std::uint8_t>(vm->handles.states[h] & ~hstate::kNew);
    vmClearStateFlag(vm, vmstate::kFlashWritten);
}

VmStatus vmWriteChunkToFlash(VmModule* chunk, VmInstance* vm, std::uint32_t record) {
    // A chunk with nothing live is dropped without using flash: with 108 bytes used and 100 freed,
    // only the 8-byte header remains.
    if (chunk->used <= 8 || std::uint32_t{chunk->freed} + 8 >= chunk->used) {
        vmRemoveModuleSlot(vm, chunk->moduleIndex);
        return status::kOk;
    }
    std::uint8_t* bytes = devPtr(vm->ramChunkTable[chunk->moduleIndex]);
    // The high bit marks a RAM chunk's index in a handle entry, as opposed to a flash record's
    // handle.
    const std::uint32_t ramId = chunk->moduleIndex | 0x80000000u;
    // The live objects, found before the chunk's bytes change hands.
    std::uint32_t live[kRamChunkCapacity / 8];
    std::uint32_t liveCount = 0;
    vmForEachLiveObject(vm, chunk, bytes, chunk->used, [&](std::uint8_t* header, std::uint32_t) {
        live[liveCount++] = static_cast<std::uint32_t>(header - bytes);
    });
    const std::uint32_t used = chunk->used;
    if (record == 0) {
        record = writeRecord(vm, bytes, used);
        if (record == 0) {
            // The chunk stays in RAM, so it gets its RAM tag back and its handles remain valid.
            wrU32(bytes, kRamChunkTag);
            return status::kOutOfMemory;
        }
    } else {
        // A group record keeps its first word erased, for the generation it gets when retired.
        if (!vmModuleFlag(chunk, modflag::kGroupChunk)) wrU32(bytes, kFlashChunkTag);
        vm->host->andRecord(bytes, record, 0, used);
        vmSetStateFlag(vm, vmstate::kFlashWritten);
    }
    for (std::uint32_t i = 0; i < liveCount; ++i) {
        const std::uint32_t h = vmHeaderHandle(bytes + live[i]);
        // A handle that no longer points at this very copy is left alone; overwriting it would
        // bring back an outdated object.
        if (!vmHandlePointsAt(vm, h, ramId, live[i])) continue;
        // Offsets are the same in the record as in RAM, and the entry names the payload behind the
        // 8-byte object header: a header at 24 gives 32.
        vm->handles.entries[h] = vmMakeHandleEntry(record, live[i] + 8);
        std::uint8_t& s = vm->handles.states[h];
        s = static_cast<std::uint8_t>((s & ~(hstate::kKindMask | hstate::kNew)) | hstate::kKindFlashChunk);
    }
    // Has to come before the block is freed, after which it may belong to someone else.
    if (vmIsSecureOldObjects(vm)) std::memset(bytes, 0, chunk->capacity + 8u);
    vmTransientHeapFree(&vm->transient, bytes);
    vm->ramChunkTable[chunk->moduleIndex] = 0;
    // Uses the RAM capacity, which is replaced by the record's size further down, so the order
    // matters.
    vm->ramChunkCapacityTotal -= chunk->capacity;
    // Otherwise new objects would be allocated in the chunk just freed.
    if (vm->allocationChunk == chunk->moduleIndex) vm->allocationChunk = 0;
    becomeFlashResident(vm, chunk, record);
    chunk->capacity = static_cast<std::uint16_t>(used - 8);
    vmAdvancePointerEdition(vm);
    return status::kOk;
}

VmStatus vmFlushRamChunks(VmInstance* vm) {
    const bool outside = !vmStateFlag(vm, vmstate::kCollecting);
    vmOutput(vm, "VM:+RR\n");
    if (outside) vmTraceMemory(vm, "+RR", false);
    // The pass may start with as little as half the reserves, but after each chunk the full
    // reserves apply, so a start between the two limits can end after one chunk with kOutOfMemory.
    if (vmFlashIsShort(vm, 0, true)) return status::kOutOfMemory;
    vmMarkRamChunkCandidates(vm, true);
    VmStatus result = status::kOk;
    std::uint32_t flushed = 0;
    for (VmModule* m = vmFirstSecondaryModule(vm); m && result == status::kOk;) {
        // Fetched first because writing an empty chunk removes its module from the list.
        VmModule* next = vmModuleNextSecondary(vm, m);
        if (vmModuleIsVisited(m)) {
            const std::uint32_t capacity = m->capacity;
            result = vmWriteChunkToFlash(m, vm, 0);
            if (result != status::kOk) break;
            vmPollHook(vm);
            if (vmAbortRequested(vm, 3)) {
                result = status::kAbandoned;
                break;
            }
            flushed += capacity;
            // Limits one pass by the capacity of the chunks handled; reaching the limit still
            // counts as success.
            if (flushed >= kFlushBytesPerPass) break;
            if (vmFlashIsShort(vm, 0, false)) result = status::kOutOfMemory;
        }
        m = next;
    }
    clearVisitedFlags(vm);
    vmOutput(vm, "VM:-RR\n");
    if (outside) vmTraceMemory(vm, "-RR", false);
    // A quarter of the RAM that is free or held by chunks: 40000 free and 24000 in chunks give a
    // floor of 16000. It is left as it was when the pass fails.
    if (result == status::kOk) vm->ramFloor = (freeTransientBytes(vm) + vm->ramChunkCapacityTotal) / 4;
    vmClearNewBits(vm);
    // The freed chunks leave gaps in transient memory, which compaction can join.
    vm->collector.transientCompactionWanted = true;
    return result;
}

VmStatus vmFlushOldestRamChunk(VmInstance* vm) {
    vmOutput(vm, "VM:+ROR\n");
    const std::uint32_t pinned = vmMarkRamChunkCandidates(vm, true);
    VmModule* oldest = nullptr;
    // The lowest serial number marks the oldest candidate.
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m))
        if (vmModuleIsVisited(m) && (!oldest || m->serial < oldest->serial)) oldest = m;
    // The choice is held in a pointer, so the marks can go before anything is written.
    clearVisitedFlags(vm);
    VmStatus result = status::kOk;
    std::uint32_t capacity = 0;
    if (vmAbortRequested(vm, 4))
        result = status::kAbandoned;
    else if (vmFlashIsShort(vm, 0, false) || !oldest)
        result = status::kOutOfMemory;
    else {
        // Read beforehand, since writing changes the module's capacity or removes the module.
        capacity = oldest->capacity;
        result = vmWriteChunkToFlash(oldest, vm, 0);
    }
    char size[24];
    vmSizeText(capacity, size, sizeof size);
    const VmThread* t = vmCurrentThreadRecord(vm);
    const VmModule* process = t ? vmModuleTableGet(vm, vm->processTable[t->processIndex % kMaxProcesses].moduleIndex) : nullptr;
    vmPrintf(vm, "VM:-RORs=%s,r=%u,f=%u,p=%s\n", size, result, pinned,
             process && process->dataSectionHeader ? vmModuleDisplayName(process) : "");
    return result;
}

VmStatus vmRestoreFlashChunks(VmInstance* vm, bool all) {
    if (vm->host->freeSpace() < kRestoreFlashFloor) {
        vmOutput(vm, "VM:RSFx\n");
        return status::kOutOfMemory;
    }
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m)) {
        m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kVisited);
        if (vmModuleFlag(m, modflag::kRamChunk) || vmModuleFlag(m, modflag::kLockedChunk) || vmModuleIsListed(m) ||
            !vmModuleFlag(m, modflag::kFlashChunk) || vmModuleFlag(m, modflag::kGroupChunk))
            continue;
        // Normally more than an eighth must be free: a chunk of 8000 bytes qualifies above 1000
        // freed. With all set, one freed byte is enough.
        if (all ? m->freed > 0 : m->freed > m->capacity / 8u) vmModuleSetVisited(m);
    }
    vmOutput(vm, "VM:+RSF\n");
    VmStatus result = status::kOk;
    auto* staging = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, kFlashChunkBytes, kStagingTag));
    if (!staging) result = status::kOutOfMemory;
    // Live objects of the candidates, in module order, into records of at most 10240 bytes.
    std::uint32_t fill = 8;
    std::uint32_t moved[kFlashChunkBytes / 8];
    std::uint32_t movedCount = 0;
    auto flush = [&]() -> VmStatus {
        // A fill of 8 means only the header is there, so no record is spent on it.
        if (fill == 8) return status::kOk;
        const std::uint32_t record = writeRecord(vm, staging, fill);
        if (record == 0) return status::kOutOfMemory;
        VmModule* m = vmNewChunkModule(vm);
        if (!m) {
            // Without a module nothing would refer to the record, so it is given back; the handles
            // have not been touched yet and still name the old copies.
            vm->host->freeRecord(record);
            return status::kOutOfMemory;
        }
        becomeFlashResident(vm, m, record);
        m->used = static_cast<std::uint16_t>(fill);
        m->capacity = static_cast<std::uint16_t>(fill - 8);
        m->serial = ++vm->chunkSerial;
        // The record was written with the module index word erased; write it now.
        std::uint8_t index[4];
        wrU32(index, m->moduleIndex);
        vm->host->andRecord(index, record, 4, 4);
        for (std::uint32_t i = 0; i < movedCount; ++i) {
            const std::uint32_t h = vmHeaderHandle(staging + moved[i]);
            std::uint32_t* entry = &vm->handles.entries[h];
            // The old entry is copied so that its storage can be released while the table's own
            // entry is set to the new record.
            std::uint32_t old = *entry;
            vmReleaseStorage(&old, hstate::kKindFlashChunk, vm);
            *entry = vmMakeHandleEntry(record, moved[i] + 8);
        }
        fill = 8;
        movedCount = 0;
        return status::kOk;
    };
    // Flash writes can only clear bits, so the word is written as all ones and takes the module
    // index later, when it is known.
    if (staging) wrU32(staging + 4, 0xFFFFFFFF);
    // Modules created by flush may land in slots this loop still reaches; they do not carry the
    // visited flag and are passed over.
    for (std::uint32_t i = kFirstChunkModule; i < vm->moduleSlotsUsed && result == status::kOk; ++i) {
        VmModule* m = vmModuleTableGet(vm, i);
        if (!m || !vmModuleIsVisited(m)) continue;
        std::uint8_t* bytes = devPtr(m->recordAddress);
        vmForEachLiveObject(vm, m, bytes, m->used, [&](std::uint8_t* header, std::uint32_t) {
            if (result != status::kOk) return;
            const std::uint32_t block = vmHeaderBlockBytes(header);
            // Objects are not split: with 10000 bytes filled, a block of 300 would exceed 10240,
            // so the buffer is written out first.
            if (fill + block > kFlashChunkBytes) {
                result = flush();
                if (result == status::kOk && vmAbortRequested(vm, 1)) result = status::kAbandoned;
                if (result != status::kOk) return;
                wrU32(staging + 4, 0xFFFFFFFF);
            }
            std::memcpy(staging + fill, header, block);
            moved[movedCount++] = fill;
            fill += block;
        });
        // Only a provisional mark, because the chunk's last objects may still be in the staging
        // buffer and their handles change with the next flush.
        if (result == status::kOk) vmModuleMarkForRemoval(m);
    }
    if (result == status::kOk) result = flush();
    if (staging) vmTransientHeapFree(&vm->transient, staging);
    // Candidates whose objects all moved go; the others keep what stayed.
    for (std::uint32_t i = kFirstChunkModule; i < vm->moduleSlotsUsed; ++i) {
        VmModule* m = vmModuleTableGet(vm, i);
        // Whether the chunk may go is decided by its freed bytes: with 5008 used it must have 5000
        // freed. If the last flush failed, its objects are still counted and it stays.
        if (m && vmModuleIsMarkedForRemoval(m) && std::uint32_t{m->freed} + 8 >= m->used) vmRemoveModuleSlot(vm, i);
        else if (m) m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kMarkedForRemoval);
    }
    if (result == status::kAbandoned) vmOutput(vm, "VM:RSFi\n");
    vmOutput(vm, "VM:-RSF\n");
    clearVisitedFlags(vm);
    return result;
}

bool vmCleanFlashSectors(VmInstance* vm) {
    vm->collector.idleCleanupTicks = 0;
    vmOutput(vm, "VM:+CSF\n");
    bool any = false;
    // Cleans at most five sectors per call and checks for an abort after each, so a waiting
    // request is held up by one sector at most.
    for (int i = 0; i < 5 && vm->host->cleanOneSector(); ++i) {
        any = true;
        vmOutput(vm, "VM:CSF\n");
        if (vmAbortRequested(vm, 2)) break;
    }
    vmOutput(vm, "VM:-CSF\n");
    // Cleaning can move records, so cached addresses are renewed before the caller uses them
    // again.
    vmCheckFlashEdition(vm);
    return any;
}

} // namespace tarnel::jvm
