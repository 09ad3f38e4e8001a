// ThreadDiagnostics: what developers see of the VM's threads.
//
// Logged stacks (an event-log entry of a thread's code positions under a
// label), the deadlock test over the wait-for chain of monitors, the thread
// dump (one logged stack per thread, then the monitor owners and the owner
// found on a deadlock cycle) and the warm-start check of a thread record.
#pragma once

#include "jvm/core/ObjectHeader.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;
struct VmThread;
struct VmMonitor;

// Adds an event-log entry (traceback source, level 0) of the thread's code
// positions with `label` as its text; nothing when they do not fit 1024 bytes.
void vmLogStack(VmThread* t, const char* label);

// The next object of the wait-for chain: the object that the owner of
// `object`'s monitor is blocked on, else the one it waits on without a
// time-out; 0 when a monitor, owner or object is missing.
ObjectRef vmWaitChainNext(const VmInstance* vm, VmMonitor* const* buckets, ObjectRef object);
// True when the thread is blocked on a monitor whose wait-for chain loops.
bool vmThreadIsDeadlocked(const VmThread* t);

// Logs every thread's stack, the owner of every owned monitor ("THMNx=")
// and the owner found on a deadlock cycle ("THDL", 0 for none).
void vmDumpThreads(VmInstance* vm);

// The warm-start sanity check of one thread record.
bool vmCheckThreadRecord(const VmThread* t, const VmInstance* vm);

} // namespace tarnel::jvm
