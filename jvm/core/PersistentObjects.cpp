/*
 * Writes RAM objects to flash and deletes flash records whose objects no handle points at any
 * more. A visit marks what is reachable from a root, packToFlash takes handles one by one from a
 * callback and packs them into chunks, and for persistent objects the store roots are committed
 * last. Those objects go to loose records, whose first word is a generation that the record passes
 * use to tell new from old. While persistence is deferred, requests are noted in the handle states
 * and served by one visit at the outermost end. Visits share the state in vm->collector, so each
 * vmBeginVisit needs its vmEndVisit.
 */
#include "jvm/core/PersistentObjects.h"

#include "jvm/core/ChunkCompaction.h"
#include "jvm/core/Collector.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/ObjectGroups.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

// Generations stay below this value. The chunk tags, such as 0xFFFF1111, lie above it, so the
// first word alone tells a tagged chunk from a loose record.
constexpr std::uint32_t kLooseGenerationLimit = 0xFFFF0000;
constexpr std::uint32_t kDeadPollInterval = 32;
constexpr std::uint32_t kRequestFlashCheckInterval = 128;
constexpr VmStatus kGenerationsExhausted = 16;

std::uint8_t storageKind(const VmInstance* vm, std::uint32_t h) { return vm->handles.states[h] & hstate::kKindMask; }

bool holdsStorage(const VmInstance* vm, std::uint32_t h) {
    const std::uint32_t e = vm->handles.entries[h];
    return !vmHandleEntryIsFree(e) && e != kHandleReserved;
}

// Objects to persist: not yet in a loose record, not read-only group members.
bool wantsPersisting(const VmInstance* vm, std::uint32_t h) {
    // The storage test comes first because the header lookup needs a real entry. Read-only group
    // members are left out since retireMarkedGroups handles their chunk as a whole.
    if (!holdsStorage(vm, h) || storageKind(vm, h) == hstate::kKindRetired) return false;
    const std::uint8_t* header = vmHandleObjectHeader(vm->handles.entries[h], vm, 0);
    return !vmObjectInReadOnlyGroup(header);
}

// Every flash group chunk whose head the visit marked goes to a loose record.
VmStatus retireMarkedGroups(VmInstance* vm) {
    for (VmModule* m = vmFirstSecondaryModule(vm); m;) {
        VmModule* next = vmModuleNextSecondary(vm, m);
        if (vmModuleFlag(m, modflag::kGroupChunk) && vmModuleFlag(m, modflag::kFlashChunk)) {
            const std::uint8_t* bytes = devPtr(vmFlashRecordAddress(vm, m->codeRecordHandle));
            const std::uint32_t head = bytes ? vmChunkHandle(bytes) : 0;
            if (head != 0 && head < vm->handles.count && vmIsMarkedHandle(vm, head)) {
                const VmStatus s = vmRetireGroupChunk(vm, m, false);
                if (s != status::kOk) return s;
            }
        }
        m = next;
    }
    return status::kOk;
}

// Writes one packed chunk to a new flash record and retires it at once.
VmStatus flushAndRetire(VmInstance* vm, VmModule* m) {
    // The record is taken before anything is written. Without one the chunk loses its group and
    // lock flags and stays an ordinary RAM chunk with the packed objects in it.
    const std::uint32_t record = vm->host->addRecord(m->used);
    if (record == 0) {
        m->flags = static_cast<std::uint16_t>(m->flags & ~(modflag::kGroupChunk | modflag::kLockedChunk));
        return status::kOutOfMemory;
    }
    // All ones is not below kLooseGenerationLimit, so a record that still holds this value is not
    // taken for a loose one and the passes keep it.
    wrU32(devPtr(vm->ramChunkTable[m->moduleIndex]), 0xFFFFFFFFu);  // the generation goes here
    VmStatus s = vmWriteChunkToFlash(m, vm, record);
    m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kLockedChunk);
    if (s == status::kOk && vmModuleTableGet(vm, m->moduleIndex) == m && vmModuleFlag(m, modflag::kFlashChunk))
        s = vmRetireGroupChunk(vm, m, false);
    return s;
}

// Writes one packed chunk to a new flash record, as an ordinary flash chunk.
VmStatus flushToFlashChunk(VmInstance* vm, VmModule* m) {
    const VmStatus s = vmWriteChunkToFlash(m, vm, 0);
    m->flags = static_cast<std::uint16_t>(m->flags & ~modflag::kLockedChunk);
    return s;
}

// Packs the given handles into flash: loose persistent records on the
// store's list, one object each (every object packed is then
// flash-referenced: its handle is quarantined when freed), or else ordinary
// flash chunks of at most 10240 bytes.
template <typename Next>
VmStatus packToFlash(VmInstance* vm, Next next, bool loose) {
    if (const VmStatus s = vmCheckProtectedContent(vm)) return s;
    // One handle is read ahead: when it does not fit, pending keeps it for the next chunk. The
    // callback answers 0 at the end, which is never an object's handle.
    std::uint32_t pending = next();
    while (pending != 0) {
        std::uint32_t handles[kPersistChunkBytes / 8];
        std::uint32_t n = 0, total = 0;
        for (; pending != 0; pending = next()) {
            const std::uint32_t need = 8 + vmPackedDataBytes(vm, pending, false);
            if (need > kPersistChunkBytes - 16) continue;  // larger than any record of the pass: stays where it is
            // A loose record holds one object: the store's load refuses
            // several objects in one record unless they form a read-only group.
            if (total + need > kPersistChunkBytes - 8 || (loose && n == 1)) break;
            handles[n++] = pending;
            total += need;
        }
        // Nothing was gathered only when the source ran dry on oversized objects: an object that
        // passes the first limit also fits the second in an empty chunk.
        if (n == 0) break;
        VmModule* m = vmNewPackingChunk(vm, total);
        if (!m) return status::kOutOfMemory;
        if (loose) m->flags |= modflag::kGroupChunk;
        for (std::uint32_t i = 0; i < n; ++i) {
            vmPackObject(vm, m, handles[i], false);
            if (loose) vm->handles.states[handles[i]] |= hstate::kFlashReferenced;
        }
        const VmStatus s = loose ? flushAndRetire(vm, m) : flushToFlashChunk(vm, m);
        if (s != status::kOk) return s;
    }
    return status::kOk;
}

// After a full sweep an object lives exactly when its handle still points
// at it; this answers where no flash chunk bitmap was kept.
bool recordHoldsLiveObject(const VmInstance* vm, std::uint32_t record, const std::uint8_t* bytes) {
    const std::int32_t size = vm->host->recordSize(record);
    // Objects start after the two header words. A block below 8 bytes is no valid object, and a
    // size of 0 would stall the walk, so it ends there.
    for (std::uint32_t pos = 8; size > 0 && pos + 8 <= static_cast<std::uint32_t>(size);) {
        const std::uint32_t block = vmHeaderBlockBytes(bytes + pos);
        if (block < 8) break;
        if (vmHandlePointsAt(vm, vmHeaderHandle(bytes + pos), record, pos)) return true;
        pos += block;
    }
    return false;
}

// RAM objects that may move to flash: not group members, not pinned for
// raw access.
bool movableRamObject(const VmInstance* vm, std::uint32_t h) {
    if (!holdsStorage(vm, h) || storageKind(vm, h) != hstate::kKindRam) return false;
    const std::uint8_t* header = vmHandleObjectHeader(vm->handles.entries[h], vm, 0);
    return header && !vmObjectInReadOnlyGroup(header) && !vmObjectIsPinned(header);
}

// Calls fn(handle) for every handle the running visit marked: its list, or
// the whole table when the list overflowed.
template <typename Fn>
void forEachVisited(VmInstance* vm, Fn fn) {
    const CollectorState& c = vm->collector;
    // The count goes on past the list size, so a larger value means the list is incomplete and the
    // marks must be searched instead.
    if (c.visitedCount <= kVisitedListSize) {
        for (std::uint32_t i = 0; i < c.visitedCount; ++i) fn(c.visited[i]);
        return;
    }
    for (std::uint32_t h = 1; h < vm->handles.count; ++h)
        if (vmIsMarkedHandle(vm, h)) fn(h);
}

void clearRequestedBits(VmInstance* vm) {
    for (std::uint32_t h = 1; h < vm->handles.count; ++h)
        vm->handles.states[h] = static_cast<std::uint8_t>(vm->handles.states[h] & ~hstate::kPersistRequested);
    vm->persistenceRequests = 0;
}

} // namespace

// Has to run between vmBeginVisit and vmEndVisit, since it reads the offender, the list and the
// marks. Groups are retired first, then the remaining objects are packed, and the roots are saved
// only when both steps ended without an error.
VmStatus vmPersistVisited(VmInstance* vm) {
    const CollectorState& c = vm->collector;
    if (c.offender != 0) {
        vmReportNonPersistable(vm, c.offender);
        return status::kNonPersistable;
    }
    // The flag is cleared again only if it was clear before and every step succeeded, so an
    // earlier write by someone else stays recorded.
    const bool flashWrittenBefore = vmStateFlag(vm, vmstate::kFlashWritten);
    VmStatus s = retireMarkedGroups(vm);
    if (s != status::kOk) return s;
    if (c.visitedCount <= kVisitedListSize) {
        std::uint32_t i = 0;
        s = packToFlash(vm, [&]() -> std::uint32_t {
            while (i < c.visitedCount) {
                const std::uint32_t h = c.visited[i++];
                if (wantsPersisting(vm, h)) return h;
            }
            return 0;
        }, true);
    } else {
        std::uint32_t h = 1;
        s = packToFlash(vm, [&]() -> std::uint32_t {
            for (; h < vm->handles.count; ++h)
                if (vmIsMarkedHandle(vm, h) && wantsPersisting(vm, h)) return h++;
            return 0;
        }, true);
    }
    if (s != status::kOk) return s;
    s = vmCommitStoreRoots(vm);
    if (s == status::kOk && !flashWrittenBefore) vmClearStateFlag(vm, vmstate::kFlashWritten);
    return s;
}

// Without the secure flag or a content check there is nothing to do. When the check fails, host
// mode 0, also assumed without a securityMode hook, passes its status on and so stops the write;
// mode 2 accepts; any other mode reports to the host and goes on.
VmStatus vmCheckProtectedContent(VmInstance* vm) {
    if (!vmIsSecureOldObjects(vm) || !vm->collector.contentCheck) return status::kOk;
    const VmStatus s = vm->collector.contentCheck(vm);
    if (s == status::kOk) return s;
    const std::uint32_t mode = vm->host->securityMode ? vm->host->securityMode() : 0;
    if (mode == 2) return status::kOk;
    vmTraceProcess(vm, "PTCP", vmCurrentThreadRecord(vm));
    if (mode == 0) return s;
    if (vm->host->fatalError) vm->host->fatalError(s, "protected content written to flash", false);
    return status::kOk;
}

// Hands out the current number and adds one, so storeGeneration is the next unused one and records
// written since a pass are at or above the value noted then.
std::uint32_t vmStampStoreGeneration(VmInstance* vm) {
    std::uint32_t& g = vm->collector.storeGeneration;
    if (g >= kLooseGenerationLimit) vmFatalError(vm, kGenerationsExhausted, "persistent ids exhausted");
    return g++;
}

VmStatus vmCommitStoreRoots(VmInstance* vm) {
    return vm->collector.saveStoreRoots ? vm->collector.saveStoreRoots(vm) : status::kOk;
}

VmStatus vmCommitPersistentStore(VmInstance* vm) {
    if (vm->deferredPersistenceDepth != 0) {
        vmSetStateFlag(vm, vmstate::kDirtyBitsPending);
        return status::kOk;
    }
    const VmStatus s = vmPersistStoreRoot(vm);
    if (s != status::kOk) return s;
    return vm->collector.writeDirtyBits ? vm->collector.writeDirtyBits(vm) : status::kOk;
}

VmStatus vmMakePersistent(VmInstance* vm, ObjectRef root, bool immediate) {
    if (root == 0) return status::kOk;
    const std::uint32_t h = vmRefHandle(root);
    if (storageKind(vm, h) == hstate::kKindRetired && vmObjectInReadOnlyGroup(vmRefToHeader(vm, root))) return status::kOk;
    if (!immediate && vm->deferredPersistenceDepth != 0) {
        std::uint8_t& s = vm->handles.states[h];
        if (s & hstate::kPersistRequested) return status::kOk;
        const std::uint32_t count = ++vm->persistenceRequests;
        // The flash question is asked on every 128th request only (128, 256 and so on), as the
        // remainder is tested first. In either case a collection runs and its status is the
        // answer.
        if (count > kDeferredRequestLimit ||
            (count % kRequestFlashCheckInterval == 0 && vmFlashIsShort(vm, count, false))) {
            vmTraceValue(vm, "FLPC", count);
            return vmCollect(vm, 2);
        }
        s |= hstate::kPersistRequested;
        return status::kOk;
    }
    VmPin pin(vm, root);
    vmBeginVisit(vm, true, false, hstate::kMarked, 0);
    VmStatus s = vmVisitRef(vm, root);
    // Asked after the marking and before the writing, so an abandoned call never reaches the
    // writing step.
    if (s == status::kOk && vmAbortRequested(vm, 0)) s = status::kAbandoned;
    if (s == status::kOk) s = vmPersistVisited(vm);
    vmEndVisit(vm);
    return s;
}

VmStatus vmMakePersistentRetry(VmInstance* vm, ObjectRef root, bool immediate) {
    return vmRetryAfterReclaim(vm, 8, [&] { return vmMakePersistent(vm, root, immediate); });
}

// Passes immediate, so the root is written even while persistence is deferred.
VmStatus vmPersistStoreRoot(VmInstance* vm) {
    VmBusyScope busy(vm, vmDeviceIsIdle(vm) ? 0 : 1);
    return vmMakePersistent(vm, vm->collector.storeRoot, true);
}

void vmBeginDeferredPersistence(VmInstance* vm) {
    if (vm->deferredPersistenceDepth++ == 0) vm->persistenceRequests = 0;
}

// Two nested begins need two ends: the first lowers the depth from 2 to 1 and returns, the second
// does the work. An end without a begin does nothing.
VmStatus vmEndDeferredPersistence(VmInstance* vm) {
    if (vm->deferredPersistenceDepth == 0) return status::kOk;
    if (--vm->deferredPersistenceDepth != 0) return status::kOk;
    // All requested objects are visited in one go, so an object reachable from several of them is
    // packed once. The request bits must survive the attempt, since a retry reads them again.
    auto attempt = [vm]() {
        vmBeginVisit(vm, true, false, hstate::kMarked, 0);
        VmStatus s = status::kOk;
        for (std::uint32_t h = 1; h < vm->handles.count && s == status::kOk; ++h)
            if (holdsStorage(vm, h) && (vm->handles.states[h] & hstate::kPersistRequested)) s = vmVisitRef(vm, vmMakeRef(h, 0));
        if (s == status::kOk) s = vmPersistVisited(vm);
        vmEndVisit(vm);
        return s;
    };
    VmStatus s = vmRetryAfterReclaim(vm, 6, attempt);
    // Cleared after a failure too, so the next deferral starts without old requests.
    clearRequestedBits(vm);
    // After a failure the pending flag stays set for a later end.
    if (s == status::kOk && vmStateFlag(vm, vmstate::kDirtyBitsPending)) {
        vmClearStateFlag(vm, vmstate::kDirtyBitsPending);
        if (vm->collector.writeDirtyBits) s = vm->collector.writeDirtyBits(vm);
    }
    return s;
}

// Walks the record list and deletes dead loose records in runs. For live A, dead B and C, live D,
// the range (A, C) is deleted when D is reached: the first value is the last live record before
// the run, or 0 at the head of the list. Because a run is deleted only from a live record or after
// the walk, nextRecord is never asked about a deleted one.
VmStatus vmPersistentObjectPass(VmInstance* vm) {
    vmOutput(vm, "VM:+PPO\n");
    const std::uint32_t start = vmHostTicks(vm);
    const std::uint32_t db = vm->host->persistDb();
    std::uint32_t seen = 0, dead = 0, deadBytes = 0, runs = 0, kept = 0;
    std::uint32_t runAfter = 0, runLast = 0, lastLive = 0;
    bool inRun = false;
    VmStatus result = status::kOk;
    auto endRun = [&]() {
        if (!inRun) return;
        vm->host->deleteRecordRange(db, runAfter, runLast);
        runs += 1;
        inRun = false;
    };
    for (std::uint32_t r = vm->host->firstRecord(db); r != 0; r = vm->host->nextRecord(db, r)) {
        const std::uint8_t* bytes = devPtr(vmFlashRecordAddress(vm, r));
        if (++seen > vm->handles.count) {
            // The list does not end: report it and give the status, so that
            // the quarantined handles stay where they are.
            char detail[64];
            std::snprintf(detail, sizeof detail, "infinite loop in PPO phase of GC %x", bytes ? rdU32(bytes) : 0u);
            if (vm->host->fatalError) vm->host->fatalError(status::kPersistentLoop, detail, false);
            // Drops the open run: nothing more is deleted from a list that does not end, though
            // earlier runs are gone already.
            inRun = false;
            result = status::kPersistentLoop;
            break;
        }
        // A record without an address gets 0 and 1, which fail the loose test, so it counts as
        // live and is kept.
        const std::uint32_t w0 = bytes ? rdU32(bytes) : 0, w1 = bytes ? rdU32(bytes + 4) : 1;
        const bool loose = w0 != 0 && w0 < kLooseGenerationLimit && w1 == 0;
        // A clear bitmap bit does not condemn a record: the handles are asked last, and one that
        // points into it keeps it. The range test guards the bitmap. A loose record has non-null
        // bytes, which recordHoldsLiveObject relies on.
        const bool live = !loose || (vm->flashRecordBitmap && r < vm->maxHandles && vmBitTest(vm->flashRecordBitmap, r)) ||
                          recordHoldsLiveObject(vm, r, bytes);
        if (live) {
            if (inRun) {
                endRun();
                kept += 1;
            }
            lastLive = r;
            continue;
        }
        if (!inRun) {
            runAfter = lastLive;
            inRun = true;
        }
        runLast = r;
        dead += 1;
        const std::int32_t size = vm->host->recordSize(r);
        deadBytes += size > 0 ? static_cast<std::uint32_t>(size) : 0;
        if (dead % kDeadPollInterval == 0) vmPollHook(vm);
        // Records already in the open run were found dead, so they are still deleted after the
        // break.
        if (vmAbortRequested(vm, 5)) {
            result = status::kAbandoned;
            break;
        }
    }
    endRun();
    char size[16];
    vmSizeText(deadBytes, size, sizeof size);
    char line[128];
    std::snprintf(line, sizeof line, "VM:-PPOc=%u,n=%u,s=%s,r=%u\n", dead, seen, size, result);
    vmOutput(vm, line);
    // Leaves ppoGeneration as it was, so the next quick pass covers the same generations again.
    if (result != status::kOk) return result;
    std::snprintf(line, sizeof line, "VM:PPOt=%u,g=%u,p=%u\n", vmHostTicks(vm) - start, runs, kept);
    vmOutput(vm, line);
    vm->collector.ppoGeneration = vm->collector.storeGeneration;
    return status::kOk;
}

// Finds superseded records from generations, without tracing references. With ppoGeneration 40 and
// storeGeneration 43, the handles in records 40 to 42 are marked, and an older record counts as
// superseded when all its handles are marked. The mark bits are borrowed from the collector and
// cleared before and after, so no visit may be open.
VmStatus vmQuickPersistentPass(VmInstance* vm) {
    CollectorState& c = vm->collector;
    if (c.storeGeneration == c.ppoGeneration) return status::kOk;
    VmBusyScope busy(vm, 0);
    vmOutput(vm, "VM:+GC(QP)\n");
    constexpr auto kClear = static_cast<std::uint8_t>(~(hstate::kMarked | hstate::kGrey));
    auto clearMarks = [vm]() {
        for (std::uint32_t h = 1; h < vm->handles.count; ++h) vm->handles.states[h] &= kClear;
    };
    clearMarks();
    vm->looseRecordBytes = 0;
    const std::uint32_t start = vmHostTicks(vm);
    // All ones means that every record counts as live until the second loop clears its bit. The
    // size is rounded up to whole words: 1000 handles give 32 words, 128 bytes.
    if (vm->flashRecordBitmap) std::memset(vm->flashRecordBitmap, 0xFF, (vm->maxHandles + 31) / 32 * 4);
    const std::uint32_t db = vm->host->persistDb();
    auto looseGeneration = [vm](std::uint32_t r, const std::uint8_t* bytes) -> std::uint32_t {
        if (!bytes || vm->host->recordSize(r) <= 8) return 0;
        const std::uint32_t w0 = rdU32(bytes), w1 = rdU32(bytes + 4);
        return w0 != 0 && w0 < kLooseGenerationLimit && w1 == 0 ? w0 : 0;
    };
    auto forEachObject = [vm](std::uint32_t r, const std::uint8_t* bytes, auto fn) {
        const auto size = static_cast<std::uint32_t>(vm->host->recordSize(r));
        for (std::uint32_t pos = 8; pos + 8 <= size;) {
            const std::uint32_t block = vmHeaderBlockBytes(bytes + pos);
            if (block < 8) break;
            fn(vmHeaderHandle(bytes + pos), block);
            pos += block;
        }
    };
    // The handles of the objects written since the last pass.
    std::uint32_t seen = 0;
    for (std::uint32_t r = vm->host->firstRecord(db); r != 0 && ++seen <= vm->handles.count; r = vm->host->nextRecord(db, r)) {
        const std::uint8_t* bytes = devPtr(vmFlashRecordAddress(vm, r));
        const std::uint32_t g = looseGeneration(r, bytes);
        if (g == 0 || g < c.ppoGeneration) continue;
        // Both loops rely on rising generations in the list, since each breaks at the first one
        // past its range. Counting records in the loop condition ends a list that runs in a
        // circle.
        if (g >= c.storeGeneration) break;
        forEachObject(r, bytes, [vm](std::uint32_t h, std::uint32_t) {
            if (h != 0 && h < vm->handles.count) vm->handles.states[h] |= hstate::kMarked;
        });
    }
    // Older records all of whose objects were written again are superseded.
    seen = 0;
    for (std::uint32_t r = vm->host->firstRecord(db); r != 0 && ++seen <= vm->handles.count; r = vm->host->nextRecord(db, r)) {
        const std::uint8_t* bytes = devPtr(vmFlashRecordAddress(vm, r));
        const std::uint32_t g = looseGeneration(r, bytes);
        if (g == 0) continue;
        if (g >= c.ppoGeneration) break;
        std::uint32_t objectBytes = 0;
        bool superseded = true;
        forEachObject(r, bytes, [&](std::uint32_t h, std::uint32_t block) {
            objectBytes += block;
            // Blocks with handle 0 do not count. A handle beyond the table cannot be marked, so it
            // keeps the record.
            if (h != 0 && (h >= vm->handles.count || !(vm->handles.states[h] & hstate::kMarked))) superseded = false;
        });
        if (!superseded) continue;
        // Only withdraws the assumption that the record is live; vmPersistentObjectPass then asks
        // the handles.
        if (vm->flashRecordBitmap && r < vm->maxHandles) vm->flashRecordBitmap[r >> 5] &= ~(1u << (r & 31));
        c.groupCopiedBytes -= objectBytes < c.groupCopiedBytes ? objectBytes : c.groupCopiedBytes;
    }
    clearMarks();
    const VmStatus s = vmPersistentObjectPass(vm);
    // Widened to 64 bits because ticks times 100 can exceed 32 bits. 250 ticks at 1000 per second
    // give 25.
    const std::uint32_t hundredths = static_cast<std::uint32_t>(std::uint64_t{vmHostTicks(vm) - start} * 100 /
                                                                (vm->ticksPerSecond ? vm->ticksPerSecond : 1000));
    char line[64];
    std::snprintf(line, sizeof line, "VM:-GCt=%u,r=%u\n", hundredths, s);
    vmOutput(vm, line);
    return s;
}

// Packs nothing: it sums what packing would take per object, and for a read-only group the blocks
// of its whole record, once, however many members are reached.
std::uint32_t vmReachableFlashBytes(VmInstance* vm, ObjectRef root) {
    if (vmRefHandle(root) == 0) return 0;
    vmBeginVisit(vm, false, false, hstate::kMarked, 0);
    vmVisitRef(vm, root);
    std::uint32_t sum = 0;
    std::vector<std::uint32_t> groups;  // the group records counted already
    forEachVisited(vm, [&](std::uint32_t h) {
        if (!holdsStorage(vm, h)) return;
        const std::uint8_t* header = vmHandleObjectHeader(vm->handles.entries[h], vm, 0);
        if (!header) return;
        if (!vmObjectInReadOnlyGroup(header)) {
            sum += 8 + vmPackedDataBytes(vm, h, false);
            return;
        }
        const std::uint32_t record = vmHandleChunkId(vm->handles.entries[h]) & 0xFFFF;
        if (std::find(groups.begin(), groups.end(), record) != groups.end()) return;
        groups.push_back(record);
        const std::uint8_t* bytes = devPtr(vmFlashRecordAddress(vm, record));
        const std::int32_t size = vm->host->recordSize(record);
        for (std::uint32_t pos = 8; bytes && size > 0 && pos + 8 <= static_cast<std::uint32_t>(size);) {
            const std::uint32_t block = vmHeaderBlockBytes(bytes + pos);
            if (block < 8) break;
            sum += block;
            pos += block;
        }
    });
    vmEndVisit(vm);
    return sum;
}

// Tries to make every reachable object writable in RAM. An attempt leaves its visit open on all
// paths, because after a failure its marks tell the graph from the rest, which is then moved to
// flash. Only then does the visit end, the chunks are merged and a second attempt opens a new
// visit, closed below.
VmStatus vmMakeGraphWritable(VmInstance* vm, ObjectRef root) {
    if (vmRefHandle(root) == 0) return status::kOk;
    VmPin pin(vm, root);
    const bool disabled = vmStateFlag(vm, vmstate::kCollectionDisabled);
    const bool refusedBefore = vmStateFlag(vm, vmstate::kGroupWriteRefused);
    vmSetStateFlag(vm, vmstate::kCollectionDisabled);
    auto attempt = [vm, root]() {
        vmBeginVisit(vm, false, false, hstate::kMarked, 0);
        vmVisitRef(vm, root);
        // Only the list is worked through here, so a graph that overflows it is refused as a
        // whole.
        if (vm->collector.visitedCount > kVisitedListSize) return status::kOutOfMemory;
        for (std::uint32_t i = 0; i < vm->collector.visitedCount; ++i) {
            const std::uint32_t h = vm->collector.visited[i];
            if (holdsStorage(vm, h) && !vmMakeWritable(vm, vmMakeRef(h, 0))) return status::kOutOfMemory;
        }
        return status::kOk;
    };
    VmStatus s = attempt();
    if (s != status::kOk) {
        // Room in RAM: what lies outside the graph goes to flash, then the
        // RAM chunks are merged, and the graph is tried once more.
        std::uint32_t h = 1;
        // The status is not used: the second attempt shows whether enough room was won.
        packToFlash(vm, [&]() -> std::uint32_t {
            for (; h < vm->handles.count; ++h)
                if (!vmIsMarkedHandle(vm, h) && movableRamObject(vm, h)) return h++;
            return 0;
        }, false);
        vmEndVisit(vm);
        vmMergeRamChunks(vm, true);
        s = attempt();
    }
    vmEndVisit(vm);
    if (!disabled) vmClearStateFlag(vm, vmstate::kCollectionDisabled);
    // A read-only group member is only refused here, not raised.
    if (!refusedBefore) vmClearStateFlag(vm, vmstate::kGroupWriteRefused);
    return s;
}

VmStatus vmMoveGraphToFlash(VmInstance* vm, ObjectRef root) {
    if (vmRefHandle(root) == 0) return status::kOk;
    VmPin pin(vm, root);
    vmBeginVisit(vm, false, false, hstate::kMarked, 0);
    vmVisitRef(vm, root);
    std::vector<std::uint32_t> reached;
    // The handles are copied out first, so the choice is settled before packing changes where the
    // objects lie.
    forEachVisited(vm, [&](std::uint32_t h) {
        if (movableRamObject(vm, h)) reached.push_back(h);
    });
    std::size_t i = 0;
    // Ordinary flash chunks and not loose records, so the objects move without being marked as
    // flash-referenced.
    const VmStatus s = packToFlash(vm, [&]() -> std::uint32_t { return i < reached.size() ? reached[i++] : 0; }, false);
    vmEndVisit(vm);
    return s;
}

} // namespace tarnel::jvm
