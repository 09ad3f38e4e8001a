/*
 * Decides when garbage is collected and with which kind, and turns that into vmCollect calls with
 * chunk flushes around them. A failed allocation enters through vmReclaimMemory, which tries
 * stronger measures until a probe block fits; idle steps enter through idleStep, which deals with
 * low flash first and then goes by how long the device has been idle. The paths are linked by
 * state flags: kCollectionRequested and kCompactRequested hand work a reclaim left over to a later
 * idle step, and transientCompactionWanted makes such a step compact transient memory.
 */
#include "jvm/core/CollectionPolicy.h"

#include "jvm/core/Collector.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/ThreadPool.h"

namespace tarnel::jvm {

namespace {

constexpr unsigned kProbeTag = 20;
constexpr std::uint32_t kIdleCollectBytes = 0x8000;
constexpr std::uint32_t kGroupCopyBytes = 0x10000;
constexpr std::uint32_t kGroupCopyCount = 64;
constexpr std::uint32_t kQuarantineLimit = 64;
constexpr std::uint32_t kFreeHandleReserve = 500;

// A tick rate of zero falls back to 1000, so the divisions and time limits here always have a
// usable rate.
std::uint32_t second(const VmInstance* vm) { return vm->ticksPerSecond ? vm->ticksPerSecond : 1000; }

// Passing either limit is enough. vmCollect zeroes both counters once its persistent-object pass
// has run.
bool groupCopiesPiledUp(const VmInstance* vm) {
    return vm->collector.groupCopiedBytes > kGroupCopyBytes || vm->collector.groupCopiedCount > kGroupCopyCount;
}

bool ramIsShort(const VmInstance* vm) { return vm->transient.size - vm->transient.used < vm->ramFloor; }

// A margin callback that is not set counts as no shortage.
bool marginsShort(VmInstance* vm) {
    const CollectorState& c = vm->collector;
    return (c.flashMargin && c.flashMargin(vm, false) != 0) || (c.handleMargin && c.handleMargin(vm, false) != 0);
}

std::uint32_t freeTransientBytes(const VmInstance* vm) { return vm->transient.size - vm->transient.used; }

// Whether the request can now be met: a free handle for a handle request,
// else a transient block of the wanted size.
bool enoughMemory(VmInstance* vm, std::uint32_t bytes, std::uint32_t reason) {
    if (bytes == 0 && reason == 10) return vm->freeHandleHead != 0;
    if (static_cast<std::int32_t>(bytes) < 0) return false;
    // The probe is freed at once; it proves that one block of this size fits now, which a sum of
    // free bytes would not. Zero bytes with another reason probes with 4.
    void* probe = vmTransientHeapAlloc(&vm->transient, bytes ? bytes : 4, kProbeTag);
    if (!probe) return false;
    vmTransientHeapFree(&vm->transient, probe);
    return true;
}

void emptyModuleRecordCache(VmInstance* vm) {
    while (vm->moduleRecordCacheCount > 0) vmTransientHeapFree(&vm->transient, vm->moduleRecordCache[--vm->moduleRecordCacheCount]);
}

} // namespace

// True means that a reclaim ran, not that the request now fits, so the caller still has to retry
// and may fail again. False means nothing was attempted.
bool vmReclaimMemory(VmInstance* vm, std::uint32_t bytes, std::uint32_t reason) {
    if (!vmStateFlag(vm, vmstate::kStarted) || vmStateFlag(vm, vmstate::kCollectionDisabled) ||
        vm->collectionInhibitCount != 0)
        return false;
    char size[24];
    vmSizeText(bytes, size, sizeof size);
    vmPrintf(vm, "VM:+RP!w=%u,s=%s\n", reason, size);
    // An allocation that fails inside a reclaim's own collections ends here instead of recursing.
    if (vmStateFlag(vm, vmstate::kReclaiming)) return false;
    VmBusyScope busy(vm, 1);
    // Stays set when the young collection alone suffices, so that a later idle step runs the full
    // one; vmCollect clears it for the other kinds.
    vmSetStateFlag(vm, vmstate::kCollectionRequested);
    const std::uint32_t before = freeTransientBytes(vm);
    emptyModuleRecordCache(vm);
    CollectorState& c = vm->collector;
    const std::uint32_t now = vmHostTicks(vm);
    const std::uint32_t tps = second(vm);
    vmSetStateFlag(vm, vmstate::kReclaiming);
    bool enough = false;
    // The young collection is skipped if the last reclaim ended 4 s ago or less: at 1000 ticks a
    // second, 3000 ticks goes straight to the full one. It is also skipped after a flash write,
    // since vmCollect would then clear the new bits and find nothing young to free.
    if ((!c.reclaimedBefore || now - c.lastReclaimTick > 4 * tps) && !vmStateFlag(vm, vmstate::kFlashWritten)) {
        vmCollect(vm, gckind::kYoung);
        enough = enoughMemory(vm, bytes, reason);
    }
    if (!enough) {
        vmCollect(vm, gckind::kFull);
        enough = enoughMemory(vm, bytes, reason);
    }
    if (!enough && !(bytes == 0 && reason == 10)) {
        // Lets a long idle step choose a compacting collection, which clears the flag after its
        // flush.
        vmSetStateFlag(vm, vmstate::kCompactRequested);
        if (!vmStateFlag(vm, vmstate::kStartupPending)) {
            // Chunks go one at a time, oldest first, so no more is flushed than the request needs.
            while (!enough && vmFlushOldestRamChunk(vm) == status::kOk) {
                vmClearNewBits(vm);
                enough = enoughMemory(vm, bytes, reason);
            }
            if (!enough) vmFlushRamChunks(vm);
        }
    }
    vmClearStateFlag(vm, vmstate::kReclaiming);
    c.transientCompactionWanted = true;
    const std::uint32_t after = freeTransientBytes(vm);
    vmSizeText(after > before ? after - before : 0, size, sizeof size);
    vmPrintf(vm, "VM:-RP!s=%s\n", size);
    // Taken at the end, so the 4 s count from the finish of this reclaim.
    c.lastReclaimTick = vmHostTicks(vm);
    c.reclaimedBefore = true;
    return true;
}

// A full collection is tried first while fewer than 64 handles are quarantined, and its result
// stands if it failed or lowered the handles in use. Otherwise the persisting kind runs, because
// its persistent-object pass is what releases the quarantine.
VmStatus vmCollectForHandles(VmInstance* vm) {
    if (vm->quarantinedHandles < kQuarantineLimit) {
        const std::uint32_t before = vm->handlesInUse;
        const VmStatus s = vmCollect(vm, gckind::kFull);
        if (s != status::kOk || vm->handlesInUse < before) return s;
    }
    return vmCollect(vm, gckind::kPersist);
}

void vmSignalFlashLow(VmInstance* vm) {
    vm->flashLowSignalTick = vm->host->lastActivityTime ? vm->host->lastActivityTime() : vmHostTicks(vm);
    vm->host->signalFlashLow();
}

void vmDetectFlashLow(VmInstance* vm) {
    // A flash shortage takes precedence and clears kHandlesLow, so that vmHandleFlashLow picks the
    // flash collection and not the one for handles.
    if (vmFlashIsShort(vm, 0, false)) {
        vmSetStateFlag(vm, vmstate::kFlashLow);
        vmClearStateFlag(vm, vmstate::kHandlesLow);
        return;
    }
    if (vm->handles.count - vm->handlesInUse > kFreeHandleReserve) return;
    if (vmStateFlag(vm, vmstate::kFlashLow)) return;
    vmSetStateFlag(vm, vmstate::kFlashLow);
    vmSetStateFlag(vm, vmstate::kHandlesLow);
}

bool vmHandleFlashLow(VmInstance* vm) {
    if (!vmStateFlag(vm, vmstate::kFlashLow)) vmDetectFlashLow(vm);
    if (!vmStateFlag(vm, vmstate::kFlashLow)) return false;
    vmCheckFlashEdition(vm);
    // Remembered so that the flag is cleared afterwards only if this call set it.
    const bool active = vmStateFlag(vm, vmstate::kDeviceActive);
    vmSetStateFlag(vm, vmstate::kDeviceActive);  // not abandoned for a host message
    if (vmStateFlag(vm, vmstate::kHandlesLow))
        vmCollectForHandles(vm);
    else
        vmCollect(vm, gckind::kFlash);
    if (!active) vmClearStateFlag(vm, vmstate::kDeviceActive);
    // Cleared whatever the collection returned; a shortage that persists is detected afresh on the
    // next call.
    vmClearStateFlag(vm, vmstate::kFlashLow);
    vmClearStateFlag(vm, vmstate::kHandlesLow);
    vmSignalFlashLow(vm);
    return true;
}

VmStatus vmRequestCollection(VmInstance* vm) {
    return vmCollect(vm, groupCopiesPiledUp(vm) ? gckind::kPersist : gckind::kFull);
}

VmStatus vmCollectAndSecure(VmInstance* vm) {
    VmBusyScope busy(vm, 1);
    vmPollHook(vm);
    const VmStatus s = vmCollect(vm, gckind::kCompact, true);
    if (vm->host->secure) vm->host->secure(false);
    vmPollHook(vm);
    return s;
}

void vmStartupFlashCheck(VmInstance* vm) {
    if (vmHandleFlashLow(vm)) vmTraceValue(vm, "STGC", vmFlashIsShort(vm, 0, true) ? 1 : 0);
}

std::uint32_t vmFlashReserveFor(std::uint32_t bytes) {
    if (bytes <= 409599) return 409600;
    if (bytes >= 0xCC000) return 819200;
    // Rounds up to a multiple of 16384: 410000 becomes 425984, while 409600 is 25 times 16384 and
    // stays.
    return (bytes + 16383) & ~16383u;
}

void vmRaiseFlashReserve(VmInstance* vm) {
    const std::uint32_t reserve = vmFlashReserveFor((vm->transient.size - vm->transient.used) + vm->ramChunkCapacityTotal);
    // The reserve only grows here; a smaller result leaves it alone.
    if (reserve > vm->flashReserve) vm->flashReserve = reserve;
}

// Start with `*index` at 0; record 0 itself is not returned. At the end, or without a table, the
// outputs keep their values.
bool vmNextFlashRecord(VmInstance* vm, std::uint32_t* index, const std::uint8_t** record, std::uint32_t* size) {
    const std::uint32_t* table = vm->recordPointerTable;
    const std::uint32_t limit = vm->host->maxHandles();
    for (std::uint32_t i = *index + 1; table && i < limit; ++i) {
        if (table[i] == 0) continue;
        *index = i;
        *record = devPtr(table[i]);
        const std::int32_t n = vm->host->recordSize(i);
        *size = n > 0 ? static_cast<std::uint32_t>(n) : 0;
        return true;
    }
    return false;
}

void vmCompactTransient(VmInstance* vm) {
    if (!vm->collector.transientCompactionWanted) return;
    vmOutput(vm, "VM:+CR\n");
    const std::uint32_t start = vmHostTicks(vm);
    vmBalanceThreadPool(vm);
    vmTransientCompact(&vm->transient, vm);
    const std::uint32_t elapsed = vmHostTicks(vm) - start;
    // Hundredths of a second; the product is taken in 64 bits so that a long run does not
    // overflow.
    vmPrintf(vm, "VM:-CR=%u\n", static_cast<std::uint32_t>(std::uint64_t{elapsed} * 100 / second(vm)));
    vm->collector.transientCompactionWanted = false;
}

namespace {

VmStatus idleStep(VmInstance* vm, bool periodic) {
    vmTransientLeakCheck(&vm->transient, vm);
    // Handling low flash has already collected, so the step ends here, before thread ageing and
    // the counters.
    if (vmHandleFlashLow(vm)) return status::kOk;
    CollectorState& c = vm->collector;
    if (periodic) {
        vmAgeThreads(vm);
        c.idleTicks += 1;
        if (c.idleTicks % 151 == 0) {
            // A running average that gives the newest period one sixteenth: 1600 with a counter of
            // 3200 becomes (24000 + 3200) / 16 = 1700.
            c.groupBytesAverage = (c.groupBytesAverage * 15 + c.groupBytesCounter) / 16;
            c.groupBytesCounter = 0;
        }
    }
    if (!vmDeviceIsIdle(vm)) return status::kOk;
    VmBusyScope busy(vm, 0);
    const std::uint32_t downtime = vm->host->idleDowntime ? vm->host->idleDowntime() : 0;
    const std::uint32_t tps = second(vm);
    const bool allocated = vm->bytesSinceCollection > kIdleCollectBytes || vmStateFlag(vm, vmstate::kCollectionRequested);
    VmStatus s = status::kOk;
    // Below 20 s of idle time the only work is a full collection, from 5 s on and only after
    // enough allocation. A host that reports no downtime counts as 0 and stays in this branch.
    if (downtime < 20 * tps) {
        if (downtime >= 5 * tps && allocated) s = vmCollect(vm, gckind::kFull);
    } else if (!periodic && marginsShort(vm)) {
        if (vm->looseRecordBytes >= vm->looseRecordLimit) s = vmQuickPersistentPass(vm);
        vmSignalFlashLow(vm);
    } else if (vmStateFlag(vm, vmstate::kCompactRequested) || groupCopiesPiledUp(vm)) {
        s = vmCollect(vm, gckind::kCompact);
    } else if (allocated) {
        s = vmCollect(vm, gckind::kFull);
        // Flushes only if the collection succeeded and RAM is still short; the next branch,
        // entered because RAM is short, flushes regardless.
        if (s == status::kOk && ramIsShort(vm)) vmFlushRamChunks(vm);
    } else if (ramIsShort(vm)) {
        s = vmCollect(vm, gckind::kFull);
        vmFlushRamChunks(vm);
    } else if (periodic) {
        c.idleCleanupTicks += 1;
        const bool battery = vm->host->batteryOk && vm->host->batteryOk();
        // Before 180 such quiet steps, sectors are cleaned on every 16th and only if the host
        // reports the battery as good.
        if (c.idleCleanupTicks >= 180 || (battery && c.idleCleanupTicks % 16 == 0)) {
            if (vmCleanFlashSectors(vm)) vmOutput(vm, "VM:ICSF\n");
        }
    }
    vmCompactTransient(vm);
    return s;
}

} // namespace

VmStatus vmIdlePolicy(VmInstance* vm, bool periodic) {
    const VmStatus s = idleStep(vm, periodic);
    // Kept for vmCollectorPendingWork, which returns it when handles are not short.
    vm->collector.lastIdleResult = s;
    return s;
}

std::uint32_t vmCollectorPendingWork(const VmInstance* vm) {
    // Handles run low once fewer than the reserve are free (the flash-low
    // detection's test); the handles in use beyond that point are work the
    // collector has to do before anything else.
    const std::uint32_t count = vm->handles.count;
    // With 2000 handles the threshold is 1500, so 1620 in use give 120. A table of 500 or fewer
    // has threshold 0 instead of wrapping, and all its handles in use count.
    const std::uint32_t threshold = count > kFreeHandleReserve ? count - kFreeHandleReserve : 0;
    if (vm->handlesInUse > threshold) return vm->handlesInUse - threshold;
    return vm->collector.lastIdleResult;
}

} // namespace tarnel::jvm
