// VmControl: the services through which the host layer runs the VM and
// natives reach its memory, collector, threads, monitors and processes.
//
// Each service takes the VM from the calling thread (or, where it takes no
// thread, uses the library's one VM instance), runs the flash edition check
// and forwards to one operation of the core. Services never raise by
// themselves: they answer a status, and where a Java exception status comes
// back from a monitor operation it is left pending on the thread (the native
// then returns 0). Without a VM, status services answer 19 and the others
// null, 0 or false.
//
// Time: milliseconds become host ticks as (ms / 1000) x rate + (ms mod 1000)
// x rate / 1000 in 64 bits. Wake times are 32-bit tick values, so a sleep
// lasts at most until the tick counter's last value; a wait whose ticks need
// more than 32 bits waits without limit.
//
// Threads are known to natives by their key, the Java thread object: its
// word 0 holds the time slice, word 1 the state bits (bit 0 alive, bit 4
// ended). Processes are known by their id.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

// --- running ----------------------------------------------------------------------------
// Runs the VM's threads from the method at (module index << 16 | code
// offset) until the VM stops; the VM's result status (19 without a thread).
VmStatus vmRun(VmThread* thread, std::uint32_t start);
// The VM's nine start-up time counters (VmInstance::timeCounters); null without a VM.
const std::uint32_t* vmStartupTimes();

// --- memory and collection ----------------------------------------------------------------
const MemoryStats* vmMemoryStats(VmThread* thread);
VmStatus vmCollectKind0(VmThread* thread);
VmStatus vmCollectKind1(VmThread* thread);
VmStatus vmCollectKind2(VmThread* thread);
VmStatus vmCollectKind3(VmThread* thread);
// A kind-3 collection inside a busy bracket, then the host secures free flash.
VmStatus vmCollectAndSecure(VmThread* thread);
VmStatus vmSetCollectorFlag(VmThread* thread, bool on);  // VM flags bit 16
VmStatus vmRequestCollectorFlag80(VmThread* thread);      // VM flags bit 7
void vmRequestCollectorFlag8(VmThread* thread);           // VM flags bit 3
// The RAM reclaim pass ("VM:+RR"/"VM:-RR"), unless one is running; 0.
VmStatus vmReclaimRam(VmThread* thread);
// Without a VM 60; otherwise a full collection, the RAM reclaim pass and the
// host's code-CRC commit; 0.
VmStatus vmCollectAll();
// A collection of kind 1, or of kind 2 when copies out of object groups
// have piled up past the collector's thresholds; 0.
VmStatus vmCollectNow(VmThread* thread);
// Takes the free-flash figure, then runs the storage collection when flash
// is short ("STGC"); 0.
VmStatus vmCollectIfDue(VmThread* thread);
// The collector's policy check as the host's event intake asks for it: the
// periodic idle step, or with `force` the whole check the run loop makes
// when the device idles. Thread records may move meanwhile: *thread becomes
// the thread's current record. Nothing without a thread.
void vmMaybeCollect(VmThread** thread, bool force);
// The host layer's flash and record-handle margins (0: none short, and
// before the host layer installs them); `second` asks for the relaxed figure.
std::uint32_t vmFlashHeadroom(VmThread* thread, bool second);
std::uint32_t vmHandleHeadroom(VmThread* thread, bool second);
// Zeroes the unused part of the frame area, the free stack of every thread
// and the spare bytes of every free transient block; 0.
VmStatus vmScrubFreeMemory(VmThread* thread);

// Flash figures: free flash plus the bytes copied out of object groups less
// the VM's reserve (never negative); the flash-low threshold is cleared when
// the figure falls below it.
std::uint32_t vmFreeFlashFigure(VmThread* thread);
std::uint32_t vmTotalFlashFigure(VmThread* thread);
std::uint32_t vmSvcFlashReserve(VmThread* thread);
// Whether size plus the reserve fits the free flash (collecting once when
// copied group bytes might free some).
bool vmHasFlashFor(VmThread* thread, std::uint32_t size);
// True when size is below the free figure (and for 0, which clears the
// threshold); otherwise the threshold becomes size, the host is asked to
// post its flash-low message, and false.
bool vmCheckFlashLow(VmThread* thread, std::uint32_t size);
bool vmFlashLowSet(VmThread* thread);

// --- transient memory ---------------------------------------------------------------------
// Natives' blocks (tag 19): with a thread one reclaim and retry when short.
void* vmNativeMalloc(VmThread* thread, std::uint32_t size);
void* vmTransientAllocFor(VmThread* thread, std::uint32_t size);  // tag 0, with retry
void* vmTransientAlloc(std::uint32_t size);                       // tag 0, no retry
VmStatus vmNativeFree(VmThread* thread, void* block);
void vmNativeFreeVoid(VmThread* thread, void* block);
std::uint32_t vmTransientBytes();

// --- threads and monitors -----------------------------------------------------------------
VmStatus vmYieldThread(VmThread* thread);  // 1: the native gives up the processor
// With a thread the VM's poll hook (inline: natives call it after every
// block of a stream); without one the host lets other tasks run.
void vmHostYield();
inline void vmNativeYield(VmThread* thread) {
    if (thread)
        vmPollHook(vmThreadGetVm(thread));
    else
        vmHostYield();
}
// 60 negative, 75 interrupted (cleared); otherwise the thread sleeps and 1.
VmStatus vmSleep(VmThread* thread, std::int64_t ms);
// 60 negative, 53 null object, 75 interrupted; ms 0 waits until notified.
// Otherwise the wait's status: 1, or 0 with its exception pending.
VmStatus vmWaitOnMonitor(VmThread* thread, ObjectRef object, std::int64_t ms);
VmStatus vmMonitorNotify(VmThread* thread, ObjectRef object);
VmStatus vmMonitorNotifyAll(VmThread* thread, ObjectRef object);
bool vmHoldsMonitor(VmThread* thread, ObjectRef object);
// 53 null; the thread leaves the run queue until the host delivers a device
// event for the object; 1.
VmStatus vmWaitForEvent(VmThread* thread, ObjectRef eventObject);
bool vmCancelEventWait(VmThread* thread);
// The thread leaves the run queue for the parked queue, whose threads run
// when no other thread can; 1.
VmStatus vmParkThread(VmThread* thread);
VmThread* vmThreadByKey(VmThread* thread, ObjectRef key);
std::uint32_t vmProcessThreadCount(VmThread* thread);
ObjectRef vmCurrentThreadKey(VmThread* thread);
// 53 null, 69 no thread has the key; otherwise the interrupt is noted by the
// target's state (sleepers and waiters are woken); 0.
VmStatus vmInterruptThread(VmThread* thread, ObjectRef key);
bool vmThreadObjectFlag0(VmThread* thread, ObjectRef key);
// 53 null key, 52 when the key cannot be written; 0.
VmStatus vmSetThreadSlice(VmThread* thread, ObjectRef key, std::uint32_t slice);
VmStatus vmSetThreadFlag20(VmThread* thread, bool on);
std::uint32_t vmNextSequenceNumber(VmThread* thread);
std::uint64_t vmUtcTime(VmThread* thread);
// 53 null; hands the event record back to the host (its message repost slot); 0.
VmStatus vmReleaseEvent(VmThread* thread, ObjectRef event);
// Adds n to the VM's counter word and clears its companion word.
void vmAdvanceCounter(VmThread* thread, std::uint32_t n);
VmStatus vmSetVmObject(VmThread* thread, ObjectRef object);
ObjectRef vmVmObject(VmThread* thread);

// --- processes ----------------------------------------------------------------------------
// 53 null, 73 thread table full, 74 all 47 entries taken, 60 no thread for the key; 0.
VmStatus vmCreateProcess(VmThread* thread, ObjectRef processObject, ObjectRef key);
// 60 unknown id; otherwise the process ends (the caller survives to be
// dropped by the scheduler when it is one of its threads) and 2.
VmStatus vmKillProcess(VmThread* thread, std::int32_t processId);
// The name string of a process (word 4 of its object); 0 when none.
ObjectRef vmProcessNameOfThread(VmThread* thread, ObjectRef key);
ObjectRef vmProcessNameById(VmThread* thread, std::int32_t processId);
// 53 null; binds the object to the process of the key's thread and stores a
// new string of its module's display name in the object's word 4; 52 when
// the key has no thread or the string or the object cannot be had; 0.
VmStatus vmBindProcessObject(VmThread* thread, ObjectRef processObject, ObjectRef key);
// A new thread of the process starting at (module index << 16 | code
// offset), made runnable; null without a VM or process, or when none can be made.
VmThread* vmStartThreadAt(std::int32_t processId, std::uint32_t methodRef);
std::int32_t vmThreadProcessId(VmThread* thread);
VmStatus vmSetProcessWord(VmThread* thread, std::uint16_t value);
// A process's quota and the part of it used (its budget and the budget in
// use): 60 / -1 for an unknown id.
VmStatus vmSetProcessTimeQuota(VmThread* thread, std::int32_t processId, std::int32_t quota);
std::int32_t vmProcessTimeConsumed(VmThread* thread, std::int32_t processId);
// Whether the module of the caller's process forbids its process to end
// itself (flag bit 1 of its module record).
bool vmProcessMayNotExit(VmThread* thread);

// --- starting Java code (ProcessServices.cpp: these find modules and
// methods through the host layer's module table) -----------------------------------
// Starts the thread of the key at its class's run method in the caller's
// process: 53 null key, 60 a key of no thread class; 69 when the key
// object's word 1 has bit 0 or bit 4 set or its thread has started; 73
// when the thread table or the process has no room, else 52 when no record
// can be made; 0.
VmStatus vmStartThread(VmThread* thread, ObjectRef key);
// The same in the process of that id; 60 for an unknown id.
VmStatus vmStartThreadInProcess(VmThread* thread, std::int32_t processId, ObjectRef key);
// 60 unknown id. Loads the named module (and its siblings) and makes it the
// process's module, then the host commits the code checksum; on failure the
// process ends and `*error` is a new string of the VM text buffer's
// message, or "Error loading module '<name>' <status text>." when it holds
// none. 52 when that string cannot be made; otherwise 0.
VmStatus vmLoadProcessModule(VmThread* thread, std::int32_t processId, std::uint32_t flags, const char* name,
                             ObjectRef* error);
// Starts the key's thread (made in the process when it has none) at entry
// point 0 or 1 of the process's module with the argument as its one
// parameter. False for an entry above 1, an unknown id, a thread that has
// started, or when nothing can be made; an entry point without a method
// ends the process's threads and gives false.
bool vmRunProcessEntry(VmThread* thread, std::int32_t processId, ObjectRef key, ObjectRef argument,
                       std::uint32_t entry);

// --- call stack and copies -------------------------------------------------------------
std::uint32_t vmCallerModuleHandle(VmThread* thread, bool skipSame, bool skipSiblings);
ObjectRef vmCallerModuleName(VmThread* thread, bool skipSame, bool skipSiblings);
ObjectRef vmCallerModuleHandles(VmThread* thread);
ObjectRef vmCallerClasses(VmThread* thread);
// The code record handle of the module defining the object's class, or the
// class a class object (word 0 its class reference) stands for; 0 for null
// or a class of no loaded module.
std::uint32_t vmObjectModuleHandle(VmThread* thread, ObjectRef object);
std::uint32_t vmClassObjectModuleHandle(VmThread* thread, ObjectRef classObject);
// A new byte array (char for 2-byte elements) with the source's elements in
// `*copy`; 53 null source, 52 when it cannot be made; 0.
VmStatus vmCopyArray(VmThread* thread, ObjectRef source, ObjectRef* copy);

} // namespace tarnel::jvm
