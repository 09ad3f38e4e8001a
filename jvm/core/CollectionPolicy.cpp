// Memory reclaim: what an allocation that failed does before it retries.
#include "jvm/core/Collector.h"
#include "jvm/core/ObjectStorage.h"

namespace tarnel::jvm {

namespace {

constexpr unsigned kProbeTag = 20;

std::uint32_t freeTransientBytes(const VmInstance* vm) { return vm->transient.size - vm->transient.used; }

// Whether the request can now be met: a free handle for a handle request,
// else a transient block of the wanted size.
bool enoughMemory(VmInstance* vm, std::uint32_t bytes, std::uint32_t reason) {
    if (bytes == 0 && reason == 10) return vm->freeHandleHead != 0;
    if (static_cast<std::int32_t>(bytes) < 0) return false;
    void* probe = vmTransientHeapAlloc(&vm->transient, bytes ? bytes : 4, kProbeTag);
    if (!probe) return false;
    vmTransientHeapFree(&vm->transient, probe);
    return true;
}

void emptyModuleRecordCache(VmInstance* vm) {
    while (vm->moduleRecordCacheCount > 0) vmTransientHeapFree(&vm->transient, vm->moduleRecordCache[--vm->moduleRecordCacheCount]);
}

} // namespace

bool vmReclaimMemory(VmInstance* vm, std::uint32_t bytes, std::uint32_t reason) {
    if (!vmStateFlag(vm, vmstate::kStarted) || vmStateFlag(vm, vmstate::kCollectionDisabled) ||
        vm->collectionInhibitCount != 0)
        return false;
    char size[24];
    vmSizeText(bytes, size, sizeof size);
    vmPrintf(vm, "VM:+RP!w=%u,s=%s\n", reason, size);
    if (vmStateFlag(vm, vmstate::kReclaiming)) return false;
    VmBusyScope busy(vm, 1);
    vmSetStateFlag(vm, vmstate::kCollectionRequested);
    const std::uint32_t before = freeTransientBytes(vm);
    emptyModuleRecordCache(vm);
    CollectorState& c = vm->collector;
    const std::uint32_t now = vmHostTicks(vm);
    const std::uint32_t second = vm->ticksPerSecond ? vm->ticksPerSecond : 1000;
    vmSetStateFlag(vm, vmstate::kReclaiming);
    bool enough = false;
    if ((!c.reclaimedBefore || now - c.lastReclaimTick > 4 * second) && !vmStateFlag(vm, vmstate::kFlashWritten)) {
        vmCollect(vm, gckind::kYoung);
        enough = enoughMemory(vm, bytes, reason);
    }
    if (!enough) {
        vmCollect(vm, gckind::kFull);
        enough = enoughMemory(vm, bytes, reason);
    }
    vmClearStateFlag(vm, vmstate::kReclaiming);
    if (!enough && !(bytes == 0 && reason == 10)) vmSetStateFlag(vm, vmstate::kCompactRequested);
    const std::uint32_t after = freeTransientBytes(vm);
    vmSizeText(after > before ? after - before : 0, size, sizeof size);
    vmPrintf(vm, "VM:-RP!s=%s\n", size);
    c.lastReclaimTick = vmHostTicks(vm);
    c.reclaimedBefore = true;
    return true;
}

} // namespace tarnel::jvm
