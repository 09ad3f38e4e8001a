// Monitors: every Java object can be locked; the VM keeps a monitor record
// only for objects that are or were locked.
//
// Records live in a 128-bucket hash table of the instance (by handle, moved
// to the front on use), come from blocks of 128 (a fixed transient block
// each, chained through the block's first word) and go back to the free list
// when a sweep finds them idle. A thread that must wait for a monitor leaves
// the run ring and the interpreter answers 1; on release the monitor is
// handed directly to the head of the entry queue, with that thread's saved
// recursion count, so a resumed thread already owns it. Object.wait keeps
// the waiter on the monitor's wait queue until a notify moves it to the
// entry queue (or its time-out or an interrupt does).
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kMonitorsPerBlock = 128;

// VMError reasons of monitor operations that would need a thread switch
// while switching is impossible (a nested interpreter run).
inline constexpr std::uint8_t kReasonContendedEnter = 9;
inline constexpr std::uint8_t kReasonWait = 10;
inline constexpr std::uint8_t kReasonNotify = 11;
inline constexpr std::uint8_t kReasonNotifyAll = 12;

VmMonitor* vmMonitorFind(VmInstance* vm, ObjectRef object);
VmMonitor* vmMonitorCreate(VmInstance* vm, ObjectRef object);
// Finds or creates the record of an object; null when no record can be made.
VmMonitor* vmMonitorOfObject(VmInstance* vm, ObjectRef object);

VmStatus vmMonitorEnter(VmMonitor* m, VmThread* t);
VmStatus vmMonitorExit(VmMonitor* m, VmThread* t);
VmStatus vmMonitorWait(VmMonitor* m, VmThread* t, std::uint32_t ticks);
VmStatus vmMonitorNotify(VmMonitor* m, VmThread* t);
VmStatus vmMonitorNotifyAll(VmMonitor* m, VmThread* t);
void vmMonitorWakeWaiter(VmMonitor* m, VmThread* t);
void vmMonitorDropThread(VmMonitor* m, VmThread* t);
void vmMonitorSweepIdle(VmInstance* vm);
void vmMonitorFreeBlocks(VmInstance* vm);

// Thread-level entry points (null objects are the caller's to refuse).
VmStatus vmThreadEnterMonitor(VmThread* t, ObjectRef object);
VmStatus vmThreadExitMonitor(VmThread* t, ObjectRef object);
VmStatus vmThreadWait(VmThread* t, ObjectRef object, std::uint32_t ticks);
VmStatus vmThreadNotify(VmThread* t, ObjectRef object);
VmStatus vmThreadNotifyAll(VmThread* t, ObjectRef object);
// Notify-all, then exit: what the end of a static initialiser does.
VmStatus vmThreadNotifyAllAndExit(VmThread* t, ObjectRef object);

} // namespace tarnel::jvm
