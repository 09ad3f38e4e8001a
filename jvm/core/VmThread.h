// VmThread: thread, frame, process and monitor records.
//
// Java threads are green threads of the VM's one host thread. Each is a
// VmThread record named by a thread index 1-127 (0 = none); links between
// threads are indexes, so a record can move by rewriting one thread-table
// entry. Each method activation is a VmFrame pointing into the thread's stack
// block; each application is a VmProcess entry of the instance; each locked
// object has a VmMonitor. These are in-memory records: the order and meaning
// of their fields are fixed, their widths are the host's.
#pragma once

#include "jvm/core/ObjectHeader.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;
struct VmModule;

namespace tflag {
inline constexpr std::uint32_t kAlive = 1u << 0;
inline constexpr std::uint32_t kSleeping = 1u << 1;
inline constexpr std::uint32_t kTimed = 1u << 2;
inline constexpr std::uint32_t kStarted = 1u << 3;
inline constexpr std::uint32_t kEnded = 1u << 4;
inline constexpr std::uint32_t kProcessCritical = 1u << 5;
inline constexpr std::uint32_t kPooled = 1u << 6;
inline constexpr std::uint32_t kIdleOnce = 1u << 7;
inline constexpr std::uint32_t kInterruptPending = 1u << 8;
inline constexpr std::uint32_t kInterruptedWaiting = 1u << 9;
inline constexpr std::uint32_t kUncounted = 1u << 10;  // left out of thread statistics
inline constexpr std::uint32_t kLazy = 1u << 11;
// The bottom frame's method has not begun: a static one's class is checked first.
inline constexpr std::uint32_t kEntryUnchecked = 1u << 12;
} // namespace tflag

struct VmFrame;

#pragma pack(push, 4)  // lives in transient memory, whose blocks are 4-byte aligned
struct VmThread {
    std::uint32_t* sp = nullptr;  // operand stack pointer handed to natives
    std::uint32_t flags = 0;
    std::uint32_t* stackTop = nullptr;  // one past the last used slot
    std::uint32_t* stackBase = nullptr;
    std::uint32_t* stackEnd = nullptr;
    VmFrame* topFrame = nullptr;
    VmInstance* vm = nullptr;
    ObjectRef pendingException = 0;
    std::uint32_t listNext = 0;
    std::uint32_t queueNext = 0;
    std::uint32_t queuePrev = 0;
    std::uint32_t savedCount = 0;
    std::uint32_t wakeTime = 0;
    std::uint32_t timedNext = 0;
    ObjectRef waitingOn = 0;
    ObjectRef blockedOn = 0;
    std::uint16_t priority = 0;
    std::uint16_t credit = 0;
    std::uint32_t budget = 0;
    ObjectRef key = 0;
    std::uint32_t processIndex = 0;
    VmModule* module = nullptr;
    std::uint16_t pc = 0;
    std::uint16_t index = 0;
    std::uint32_t eventArgument = 0;
    void* profilerPosition[2] = {};
    void* profilerPendingCalls[2] = {};
    std::uint64_t profilerAccumulators[5] = {};
    std::uint32_t profilerOpcode = 0;
    std::uint8_t profilerEvents[2] = {};
};
#pragma pack(pop)

#pragma pack(push, 4)  // lives in transient memory, whose blocks are 4-byte aligned
struct VmFrame {
    VmFrame* caller = nullptr;
    VmModule* module = nullptr;
    std::uint32_t* locals = nullptr;
    std::uint16_t pc = 0;  // 0 marks the bottom frame
    std::uint16_t methodOffset = 0;
    ObjectRef lockObject = 0;
    void* profilerCall = nullptr;
    void* profilerBody = nullptr;
    std::uint32_t profilerActive = 0;
};
#pragma pack(pop)

struct VmProcess {
    ObjectRef processObject = 0;
    std::int32_t processId = -1;
    std::uint32_t moduleIndex = 0;
    std::uint32_t heapBytes = 0;
    std::uint32_t heapLimit = 0x7FFFFFFF;
    std::uint16_t threadCount = 0;
    std::uint16_t threadLimit = 16;
};

#pragma pack(push, 4)  // lives in transient memory, whose blocks are 4-byte aligned
struct VmMonitor {
    std::uint32_t owner = 0;
    std::uint32_t waitQueue = 0;
    std::uint32_t entryQueue = 0;
    ObjectRef object = 0;
    VmMonitor* next = nullptr;
    std::uint32_t count = 0;
};
#pragma pack(pop)

// --- thread accessors --------------------------------------------------------------
inline VmInstance* vmThreadGetVm(const VmThread* t) { return t->vm; }
inline std::uint32_t* vmThreadStackPointer(const VmThread* t) { return t->sp; }
inline std::uint32_t* vmThreadStackSlot(const VmThread* t, std::uint32_t n) { return t->stackTop - n; }
inline void vmThreadAdjustStackTop(VmThread* t, std::int32_t n) { t->stackTop += n; }
inline ObjectRef vmThreadPendingException(const VmThread* t) { return t->pendingException; }
inline void vmThreadSetPendingException(VmThread* t, ObjectRef r) { t->pendingException = r; }
VmThread* vmThreadNext(const VmThread* t);
VmThread* vmPoolThreadNext(const VmThread* t);
VmThread* vmThreadQueueNext(const VmThread* t);
VmThread* vmThreadNextTimed(const VmThread* t);
inline void vmThreadSetNextTimed(VmThread* t, const VmThread* next) { t->timedNext = next ? next->index : 0; }
inline ObjectRef vmThreadWaitingOn(const VmThread* t) { return t->waitingOn; }
inline ObjectRef vmThreadBlockedOn(const VmThread* t) { return t->blockedOn; }
inline ObjectRef vmThreadKey(const VmThread* t) { return t->key; }
inline std::uint32_t vmThreadProcessIndex(const VmThread* t) { return t->processIndex; }
inline VmModule* vmThreadModule(const VmThread* t) { return t->module; }
inline std::uint16_t vmThreadPc(const VmThread* t) { return t->pc; }
inline void vmThreadSetPc(VmThread* t, std::uint16_t pc) { t->pc = pc; }
inline std::uint32_t vmThreadIndex(const VmThread* t) { return t ? t->index : 0; }
inline std::uint32_t vmThreadIndexOf(const VmThread* t) { return vmThreadIndex(t); }
inline bool vmThreadInIramPool(const VmThread* t) { return (t->flags & tflag::kPooled) != 0; }
inline void vmThreadSetInIramPool(VmThread* t) { t->flags |= tflag::kPooled; }
inline bool vmThreadIsLazy(const VmThread* t) { return (t->flags & tflag::kLazy) != 0; }
inline bool vmThreadIsEnded(const VmThread* t) { return (t->flags & tflag::kEnded) != 0; }
VmModule* vmThreadProcessModule(const VmThread* t);
// Sets index, process index and owning instance of a fresh record.
void vmThreadInitRecord(VmThread* t, VmInstance* vm, std::uint32_t index, std::uint32_t processIndex);

// --- frame accessors ---------------------------------------------------------------
inline VmModule* vmFrameModule(const VmFrame* f) { return f->module; }
inline std::uint32_t* vmFrameLocals(const VmFrame* f) { return f->locals; }
inline std::uint16_t vmFramePc(const VmFrame* f) { return f->pc; }
inline std::uint16_t vmFrameMethodOffset(const VmFrame* f) { return f->methodOffset; }
inline ObjectRef vmFrameLockObject(const VmFrame* f) { return f->lockObject; }
inline void vmFrameSetLockObject(VmFrame* f, ObjectRef r) { f->lockObject = r; }
// Takes a frame record from the instance's free list (a new page of 100 when
// empty); null when no page can be had.
VmFrame* vmTakeFrameRecord(VmInstance* vm, VmFrame* caller);
// Pushes the record back on the free list and returns its caller.
VmFrame* vmReleaseFrameRecord(VmInstance* vm, VmFrame* f);
// Re-points everything that points into a frame page that moves.
bool vmRelocateFramePage(VmInstance* vm, std::uint8_t* oldPayload, std::uint8_t* newPayload);
// Re-points every thread's and every frame's module pointer from a module
// record that moves to its new place.
void vmRepointModuleUsers(VmInstance* vm, const VmModule* from, VmModule* to);
// Frames up to and including the bottom frame (pc 0).
std::uint32_t vmThreadFrameCount(const VmThread* t);

// --- process accessors -------------------------------------------------------------
VmProcess* vmProcessEntry(VmInstance* vm, std::uint32_t i);
inline std::uint32_t vmProcessHeapUsed(const VmProcess* p) { return p->heapBytes; }
inline void vmProcessSetHeapLimit(VmProcess* p, std::uint32_t limit) { p->heapLimit = limit; }
inline void vmProcessSetWord22(VmProcess* p, std::uint16_t limit) { p->threadLimit = limit; }
inline void vmProcessInitEntry(VmProcess* p) { *p = VmProcess{}; }

// --- monitor accessors -------------------------------------------------------------
inline std::uint32_t vmMonitorOwner(const VmMonitor* m) { return m->owner; }
inline ObjectRef vmMonitorObject(const VmMonitor* m) { return m->object; }
inline std::uint32_t vmMonitorWaitQueue(const VmMonitor* m) { return m->waitQueue; }
inline VmMonitor* vmMonitorNext(const VmMonitor* m) { return m->next; }
inline std::uint32_t vmMonitorBucketOf(ObjectRef r) { return vmRefHandle(r) & 127; }

} // namespace tarnel::jvm
