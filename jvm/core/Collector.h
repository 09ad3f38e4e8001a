// Collector: the VM's mark-and-sweep garbage collector over the handle table.
//
// One collector in five kinds, named by the letter its traces print:
//   0 R  young: marks RAM objects only (objects in flash count as marked, old
//        RAM objects are roots) and frees unmarked objects that are still new;
//   1 F  full: marks everything and frees every unmarked handle;
//   2 P, 3 T, 4 E  as F, followed by the persistence and flash passes.
// The visit machinery (begin, visit, end) is shared with object groups and
// persistence. Marking is conservative where the layout cannot tell: thread
// stack slots and words of untraced arrays above 0x3FFF that are valid
// references keep their objects alive. A long pass is abandoned when the
// device is idle and a host message waits: the visit stops, the heap stays
// consistent and the collection answers status 12.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

namespace gckind {
inline constexpr std::uint32_t kYoung = 0, kFull = 1, kPersist = 2, kCompact = 3, kFlash = 4;
}

// Runs a collection of the kind; 0, or 12 when it was abandoned. Nothing
// happens (0) while a visit runs, while collection is disabled or inhibited.
VmStatus vmCollect(VmInstance* vm, std::uint32_t kind, bool restore = false);
inline VmStatus vmCollectYoung(VmInstance* vm) { return vmCollect(vm, gckind::kYoung); }
inline VmStatus vmCollectGarbage(VmInstance* vm) { return vmCollect(vm, gckind::kFull); }
inline VmStatus vmCollectGarbageFlash(VmInstance* vm) { return vmCollect(vm, gckind::kPersist); }
inline VmStatus vmCollectCompact(VmInstance* vm) { return vmCollect(vm, gckind::kCompact); }

// The word indexes of a plain object's reference fields (ending in 255),
// from its class's reference map; null when the class or its map is unknown.
const std::uint8_t* vmObjectReferenceMap(const VmInstance* vm, const std::uint8_t* header);

// Frees one object: its storage is accounted as dead in its chunk, then the
// handle is freed. Flushed chunks go once none of their objects lives.
void vmFreeObject(VmInstance* vm, std::uint32_t handle);

// --- visits --------------------------------------------------------------------------
void vmBeginVisit(VmInstance* vm, bool checkPersistable, bool countSizes, std::uint8_t markValue,
                  std::uint32_t groupRootHandle);
// Marks everything reachable from `root`; the retained size goes to `size`
// (when given). 12 when the visit was abandoned.
VmStatus vmVisitRef(VmInstance* vm, ObjectRef root, std::uint32_t* size = nullptr);
void vmEndVisit(VmInstance* vm);
std::uint32_t vmMarkRef(VmInstance* vm, ObjectRef ref, std::uint32_t depth);
std::uint32_t vmScanObject(VmInstance* vm, ObjectRef ref, std::uint32_t depth);
// Marks a word that may be a reference (stack slots, untraced arrays).
std::uint32_t vmMarkIfReference(VmInstance* vm, std::uint32_t word, std::uint32_t depth);
inline bool vmIsMarkedHandle(const VmInstance* vm, std::uint32_t handle) {
    return (vm->handles.states[handle] & vm->collector.markValue) != 0;
}

// Debugger support: a plain visit from a root that leaves its marks, and
// clearing them again.
VmStatus vmDebugMarkFrom(VmInstance* vm, ObjectRef root);
void vmDebugClearMarks(VmInstance* vm);

// True when the running pass must stop: the device is idle, half a second
// has passed since the pass started and a host message waits (asked at most
// every tenth of a second). Writes "VM:xGCw=<stage>".
bool vmAbortRequested(VmInstance* vm, std::uint32_t stage);
inline bool vmDeviceIsIdle(const VmInstance* vm) { return !vmStateFlag(vm, vmstate::kDeviceActive); }

// The thread roots: the Java object, the pending exception, conservative
// stack slots and the frames' lock objects. Returns the retained size.
std::uint32_t vmVisitThreadRoots(VmInstance* vm, VmThread* t);

// The hard test mode: every allocation point runs a collection first (in
// builds with TARNEL_VM_STRESS_GC, or when a test switched it on); kinds
// alternate 0 and 1 with a 2 now and then.
void vmStressCollectNow(VmInstance* vm, bool reclaimKinds = false);
inline void vmStressCollect(VmInstance* vm) {
#ifdef TARNEL_VM_STRESS_GC
    vmStressCollectNow(vm);
#else
    if (vm->collector.stress) [[unlikely]]
        vmStressCollectNow(vm);
#endif
}
// The same at a point where only the memory reclaim may collect: kinds 0
// and 1, never the persistent collection that the reclaim does not run.
inline void vmStressReclaim(VmInstance* vm) {
#ifdef TARNEL_VM_STRESS_GC
    vmStressCollectNow(vm, true);
#else
    if (vm->collector.stress) [[unlikely]]
        vmStressCollectNow(vm, true);
#endif
}

} // namespace tarnel::jvm
