// LockChecks: the lock-debugging options. With them on, the VM keeps per
// thread the monitors it holds and every ordered pair of monitors it has
// held nested; entering a monitor in the reverse order of a pair another
// thread made is fatal error 22, and waiting on a monitor while holding
// another is fatal error 21. Monitors are told apart by object reference and
// handle reuse counter, so a freed and reused handle does not match its old
// records.
#pragma once

#include "jvm/core/ObjectHeader.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;
struct VmThread;

// True when either lock-debugging option is on: the monitor operations then
// report to the functions below.
bool vmLockTrackingOn(const VmInstance* vm);

void vmNoteMonitorEnter(VmInstance* vm, VmThread* t, ObjectRef object);
void vmNoteMonitorExit(VmInstance* vm, VmThread* t, ObjectRef object);
void vmNoteWaitForLockDebugging(VmInstance* vm, VmThread* t, ObjectRef object);
// Ordered pairs the records hold, over all threads.
std::uint32_t vmLockPairCount(const VmInstance* vm);
// Gives back the records of the thread with this index (it ended, however it
// ended), so that the next thread given the index starts without any.
void vmLockTrackingThreadEnded(VmInstance* vm, std::uint32_t index);
// Gives every tracking record back to the host (the instance goes).
void vmLockTrackingRelease(VmInstance* vm);

} // namespace tarnel::jvm
