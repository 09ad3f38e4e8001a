/*
 * Lets native code steer the VM: start it, collect and measure memory, block and wake threads,
 * manage processes and ask who called. Most services first turn the calling thread into its VM
 * instance and check the flash edition, so the core functions they then call see current flash
 * pointers. Services that can run without a thread use the global instance and give null, zero or
 * an error status when there is no VM. The code here checks arguments, picks the flag, queue or
 * object word concerned, and converts the outcome. Strings and arrays newly made for the caller
 * are protected from collection before they are handed back.
 */
#include "jvm/natives/VmControl.h"

#include "jvm/core/Collector.h"
#include "jvm/core/CollectionPolicy.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/FrameWalks.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/Processes.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmServices.h"
#include "jvm/natives/NativeArrays.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

using status::kIllegalArgument;
using status::kIllegalThreadState;
constexpr std::uint32_t kRunActivity = 300001;
constexpr std::uint32_t kProcessNameChars = 128;

// Must come before anything that follows flash pointers of the instance. Some callers use it for
// the check alone and drop the result. Services that accept a null thread test it before coming
// here.
VmInstance* enter(VmThread* thread) {
    VmInstance* vm = vmThreadGetVm(thread);
    vmCheckFlashEdition(vm);
    return vm;
}

// The global instance with its flash pointers current; null without a VM.
VmInstance* enterGlobal() {
    VmInstance* vm = vmGlobalInstance();
    if (vm) vmCheckFlashEdition(vm);
    return vm;
}

// The status is kOk whatever the collection achieved; a caller that needs to know must measure
// free memory afterwards.
VmStatus collect(VmThread* thread, std::uint32_t kind) {
    vmCollect(enter(thread), kind);
    return status::kOk;
}

// Milliseconds (not negative) to ticks at the VM's rate, in 64 bits.
std::uint64_t ticksFor(const VmInstance* vm, std::int64_t ms) {
    return static_cast<std::uint64_t>(vmMillisToTicks(ms, vm->ticksPerSecond));
}

// The most ticks a wake time `ticks` from now can lie ahead without passing
// the tick counter's last value.
std::uint32_t ticksLeftOnTheClock(const VmInstance* vm) { return 0xFFFFFFFFu - vmHostTicks(vm); }

// A Java status becomes the thread's pending exception (0); others pass.
VmStatus pendingIfException(VmThread* thread, VmStatus s) {
    return vmIsJavaExceptionStatus(s) ? vmStatusToThrow(thread, s) : s;
}

// A new string of the text kept alive for the native; 0 when it cannot be made.
ObjectRef keptString(VmThread* thread, VmInstance* vm, const char* text, std::int32_t length) {
    const ObjectRef s = vmMakeStringFromText(thread, vm, text, length, false);
    if (s) vmPreventGC(vm, s);
    return s;
}

// The protected object may not be referenced from anywhere else yet. A zero reference passes
// through, so the result of a failed creation can be handed in directly.
ObjectRef kept(VmInstance* vm, ObjectRef object) {
    if (object) vmPreventGC(vm, object);
    return object;
}

// Words are four bytes, so word 1 lies at byte 4. The address is worked out anew at each call, so
// no raw pointer is held across a collection. The object must not be zero.
std::uint32_t objectWord(const VmInstance* vm, ObjectRef object, std::uint32_t word) {
    return rdU32(vmRefToAddress(vm, object) + 4 * word);
}

// Accepts the negative index an unknown process id yields and answers 0 for it, as for a process
// with no object bound. There is no upper bound test: other indexes must come from the process
// table itself.
ObjectRef processName(const VmInstance* vm, std::int32_t index) {
    if (index < 0) return 0;
    const ObjectRef object = vm->processTable[index].processObject;
    return object ? objectWord(vm, object, procword::kName) : 0;
}

} // namespace

// --- running ----------------------------------------------------------------------------

VmStatus vmRun(VmThread* thread, std::uint32_t start) {
    if (!thread) return status::kInternalError;
    VmInstance* vm = enter(thread);
    // The status block shows the run as the current activity meanwhile.
    VmStatusBlock& block = vmStatusBlock();
    // Saved and put back after the run, so a run started from within another activity leaves that
    // activity showing again.
    const std::uint32_t saved = block.activity;
    block.activity = kRunActivity;
    vmAddElapsedTime(vm, kStartupTimeMark, kStartupLinkCounter);
    // The start reference packs two halves: 0x00030012 asks for entry 0x12 of the module at table
    // index 3.
    const VmStatus result = vmRunThreads(vm, thread, vmModuleTableGet(vm, start >> 16), start & 0xFFFF);
    block.activity = saved;
    return result;
}

// Hands out the instance's own counters, not a copy, so later VM activity shows through the
// pointer. It reads RAM fields only and skips the flash edition check.
const std::uint32_t* vmStartupTimes() {
    const VmInstance* vm = vmGlobalInstance();
    return vm ? vm->timeCounters : nullptr;
}

// --- memory and collection ----------------------------------------------------------------

const MemoryStats* vmMemoryStats(VmThread* thread) {
    VmInstance* vm = thread ? enter(thread) : enterGlobal();
    return vm ? &vmGatherMemoryStats(vm) : nullptr;
}

VmStatus vmCollectKind0(VmThread* thread) { return collect(thread, gckind::kYoung); }
VmStatus vmCollectKind1(VmThread* thread) { return collect(thread, gckind::kFull); }
VmStatus vmCollectKind2(VmThread* thread) { return collect(thread, gckind::kPersist); }
VmStatus vmCollectKind3(VmThread* thread) { return collect(thread, gckind::kCompact); }

VmStatus vmCollectAndSecure(VmThread* thread) {
    // This picks the core overload that takes a VM instance; it is not a recursive call.
    vmCollectAndSecure(enter(thread));
    return status::kOk;
}

// The state is one flag, not a count: a single call with false undoes any number of earlier calls
// with true.
VmStatus vmSetCollectorFlag(VmThread* thread, bool on) {
    VmInstance* vm = enter(thread);
    if (on)
        vmSetStateFlag(vm, vmstate::kHourglassNesting);
    else
        vmClearStateFlag(vm, vmstate::kHourglassNesting);
    return status::kOk;
}

// Only leaves a mark in the VM state. Unlike the vmCollectKind functions, it does not call the
// collector itself.
VmStatus vmRequestCollectorFlag80(VmThread* thread) {
    vmSetStateFlag(enter(thread), vmstate::kCollectionRequested);
    return status::kOk;
}

void vmRequestCollectorFlag8(VmThread* thread) { vmSetStateFlag(enter(thread), vmstate::kWakeRequested); }

VmStatus vmReclaimRam(VmThread* thread) {
    VmInstance* vm = enter(thread);
    // A request that arrives while a flush is running returns kOk at once, so a flush that leads
    // back here cannot start a second one inside itself.
    if (vmStateFlag(vm, vmstate::kReclaiming)) return status::kOk;
    vmSetStateFlag(vm, vmstate::kReclaiming);
    vmFlushRamChunks(vm);
    vmClearStateFlag(vm, vmstate::kReclaiming);
    vmOutput(vm, "VM:-RR\n");
    return status::kOk;
}

// Needs no thread, only a VM. The full collection runs even while a reclaim is in progress; in
// that case just the flush is left out, under the same guard flag as in vmReclaimRam.
VmStatus vmCollectAll() {
    VmInstance* vm = enterGlobal();
    if (!vm) return kIllegalArgument;
    vmCollect(vm, gckind::kFull);
    if (!vmStateFlag(vm, vmstate::kReclaiming)) {
        vmSetStateFlag(vm, vmstate::kReclaiming);
        vmFlushRamChunks(vm);
        vmClearStateFlag(vm, vmstate::kReclaiming);
        vmOutput(vm, "VM:-RR\n");
    }
    // The host may leave this hook unset. It comes last, after the collection and the flush, and
    // runs even if the flush was skipped.
    if (vm->host->codeCrcCommit) vm->host->codeCrcCommit();
    return status::kOk;
}

std::uint32_t vmFreeFlashFigure(VmThread* thread) {
    VmInstance* vm = enter(thread);
    // Bytes copied out of object groups count as free because a flash collection can bring them
    // back. The sum is signed and 64 bits wide so that a large reserve gives a negative figure
    // instead of wrapping: 1000 free, 200 copied and a reserve of 1500 give -300.
    const std::int64_t figure =
        std::int64_t{vm->host->freeSpace()} + vm->collector.groupCopiedBytes - std::int64_t{vm->flashReserve};
    if (figure < std::int64_t{vm->collector.flashLowTest}) vm->collector.flashLowTest = 0;
    // A negative figure is reported as 0 and one above 32 bits as 0xFFFFFFFF, so the -300 above
    // reaches the caller as 0.
    return figure > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(figure, 0xFFFFFFFF)) : 0;
}

VmStatus vmCollectNow(VmThread* thread) {
    vmRequestCollection(enter(thread));
    return status::kOk;
}

void vmMaybeCollect(VmThread** thread, bool force) {
    if (!thread || !*thread) return;
    VmInstance* vm = enter(*thread);
    // Taken before the idle policy runs, because the thread record may be somewhere else
    // afterwards. The caller's pointer is then replaced by a lookup of this index, so callers must
    // go on with the updated pointer and drop other copies of the old one.
    const std::uint32_t index = (*thread)->index;
    // The argument is inverted: force set to true reaches the policy as false.
    vmIdlePolicy(vm, !force);
    *thread = vmThreadByIndex(vm, index);
}

VmStatus vmCollectIfDue(VmThread* thread) {
    // The figure is not used here; the call is made for its effect on flashLowTest before the
    // check that follows.
    vmFreeFlashFigure(thread);
    vmStartupFlashCheck(enter(thread));
    return status::kOk;
}

std::uint32_t vmFlashHeadroom(VmThread* thread, bool second) {
    VmInstance* vm = enter(thread);
    // The margin function is optional. A result of 0 can therefore mean that none is installed as
    // well as that no room is left.
    return vm->collector.flashMargin ? vm->collector.flashMargin(vm, second) : 0;
}

std::uint32_t vmHandleHeadroom(VmThread* thread, bool second) {
    VmInstance* vm = enter(thread);
    return vm->collector.handleMargin ? vm->collector.handleMargin(vm, second) : 0;
}

VmStatus vmScrubFreeMemory(VmThread* thread) {
    VmInstance* vm = enter(thread);
    auto* begin = reinterpret_cast<std::uint8_t*>(vm->frameAreaStart);
    auto* end = reinterpret_cast<std::uint8_t*>(vm->frameAreaEnd);
    // The signed comparison skips a full area and keeps the size given to memset positive. In an
    // area of 4096 bytes with 1000 used, the last 3096 are cleared and the used front part stays
    // untouched.
    if (begin && end - begin > static_cast<std::ptrdiff_t>(vm->frameAreaUsed))
        std::memset(begin + vm->frameAreaUsed, 0, static_cast<std::size_t>(end - begin) - vm->frameAreaUsed);
    vmPollHook(vm);
    // Covers the unused stack of every thread in the VM's list, not just the caller's.
    for (VmThread* t = vmFirstThread(vm); t; t = vmThreadNext(t)) vmClearFreeStack(t);
    vmPollHook(vm);
    vmTransientClearFree(&vm->transient, vm);
    return status::kOk;
}

std::uint32_t vmTotalFlashFigure(VmThread* thread) { return enter(thread)->host->flashSize(); }

std::uint32_t vmSvcFlashReserve(VmThread* thread) { return vmFlashReserve(enter(thread)); }

bool vmHasFlashFor(VmThread* thread, std::uint32_t size) {
    VmInstance* vm = enter(thread);
    // The comparison is strict: with 500 bytes free and a reserve of 100, a size of 399 fits and
    // 400 does not. Being a lambda, it reads the free space again when called after the
    // collection.
    const auto fits = [&] { return std::int64_t{size} + vm->flashReserve < std::int64_t{vm->host->freeSpace()}; };
    if (fits()) return true;
    // Flash held by copies out of object groups comes back with a flash collection.
    if (vm->collector.groupCopiedBytes <= vm->groupCopyBytesLimit) return false;
    // Reached only when the copied bytes exceed their limit, so a request that fails while little
    // could be won back does not cost a collection.
    vmCollect(vm, gckind::kFlash);
    return fits();
}

// Size 0 is a reset: it clears the remembered size and reports success without looking at the
// flash.
bool vmCheckFlashLow(VmThread* thread, std::uint32_t size) {
    VmInstance* vm = enter(thread);
    if (size == 0) {
        vm->collector.flashLowTest = 0;
        return true;
    }
    // A size equal to the figure already counts as low, and with a figure of 0 every other size
    // does.
    if (size < vmFreeFlashFigure(thread)) return true;
    // Stored before the core is asked to detect the condition, so the detection finds this size in
    // place. It stays set on return, which is what vmFlashLowSet reports.
    vm->collector.flashLowTest = size;
    vmDetectFlashLow(vm);  // the core notes the condition at once
    vm->host->signalFlashLow();
    return false;
}

bool vmFlashLowSet(VmThread* thread) { return enter(thread)->collector.flashLowTest != 0; }

// --- transient memory ---------------------------------------------------------------------

void* vmNativeMalloc(VmThread* thread, std::uint32_t size) {
    // With a thread the retrying allocator is used; without one the plain allocator works on the
    // global instance. The caller owns the block and gives it back through vmNativeFree.
    if (thread) return vmTransientHeapAllocRetry(enter(thread), size, ttag::kFirstTemporary);
    VmInstance* vm = enterGlobal();
    return vm ? vmTransientHeapAlloc(&vm->transient, size, ttag::kFirstTemporary) : nullptr;
}

// Differs from vmNativeMalloc in the tag, which marks the block as fixed instead of temporary, and
// in needing a thread.
void* vmTransientAllocFor(VmThread* thread, std::uint32_t size) {
    return vmTransientHeapAllocRetry(enter(thread), size, ttag::kFixed);
}

void* vmTransientAlloc(std::uint32_t size) {
    VmInstance* vm = enterGlobal();
    return vm ? vmTransientHeapAlloc(&vm->transient, size, ttag::kFixed) : nullptr;
}

VmStatus vmNativeFree(VmThread* thread, void* block) {
    // The instance is fetched without the flash edition check, as releasing a RAM block follows no
    // flash pointer. A null block or a missing VM is ignored and still gives kOk.
    VmInstance* vm = thread ? vmThreadGetVm(thread) : vmGlobalInstance();
    if (vm && block) vmTransientHeapFree(&vm->transient, block);
    return status::kOk;
}

void vmNativeFreeVoid(VmThread* thread, void* block) { vmNativeFree(thread, block); }

std::uint32_t vmTransientBytes() {
    const VmInstance* vm = vmGlobalInstance();
    return vm ? vm->transient.used : 0;
}

// --- threads and monitors -----------------------------------------------------------------

VmStatus vmYieldThread(VmThread* thread) {
    enter(thread);
    return vmThreadYield(thread);
}

// Does nothing without a VM or when the host has no yield function.
void vmHostYield() {
    const VmInstance* vm = vmGlobalInstance();
    if (vm && vm->host->yield) vm->host->yield();
}

VmStatus vmSleep(VmThread* thread, std::int64_t ms) {
    VmInstance* vm = enter(thread);
    if (ms < 0) return kIllegalArgument;
    // A time beyond the clock's range sleeps as long as the clock allows.
    const std::uint64_t ticks = std::min<std::uint64_t>(ticksFor(vm, ms), ticksLeftOnTheClock(vm));
    // The cast loses nothing, since the count was limited to what the 32-bit clock has left: at
    // tick 0xFFFFFF00 that is at most 255 ticks.
    return vmThreadSleep(thread, static_cast<std::uint32_t>(ticks));
}

VmStatus vmWaitOnMonitor(VmThread* thread, ObjectRef object, std::int64_t ms) {
    VmInstance* vm = enter(thread);
    if (ms < 0) return kIllegalArgument;
    if (!object) return status::kNullPointer;
    // An interrupt that came before the wait ends it before it starts. The flag is cleared as it
    // is reported, so one interrupt stops one wait.
    if (thread->flags & tflag::kInterruptPending) {
        thread->flags &= ~tflag::kInterruptPending;
        return status::kInterrupted;
    }
    std::uint64_t ticks = 0;  // no limit
    if (ms > 0) {
        // Zero ticks means no limit here, so a short time that converts to 0 ticks is raised to 1;
        // otherwise a brief wait could become an endless one.
        ticks = std::max<std::uint64_t>(ticksFor(vm, ms), 1);
        // A count beyond 32 bits becomes a wait without limit, where vmSleep would shorten it. A
        // bare cast would be wrong: 0x100000005 would turn into a wait of 5 ticks.
        if (ticks > 0xFFFFFFFFu) ticks = 0;
        else ticks = std::min<std::uint64_t>(ticks, ticksLeftOnTheClock(vm));
    }
    return pendingIfException(thread, vmThreadWait(thread, object, static_cast<std::uint32_t>(ticks)));
}

VmStatus vmMonitorNotify(VmThread* thread, ObjectRef object) {
    enter(thread);
    if (!object) return status::kNullPointer;
    return pendingIfException(thread, vmThreadNotify(thread, object));
}

VmStatus vmMonitorNotifyAll(VmThread* thread, ObjectRef object) {
    enter(thread);
    if (!object) return status::kNullPointer;
    return pendingIfException(thread, vmThreadNotifyAll(thread, object));
}

bool vmHoldsMonitor(VmThread* thread, ObjectRef object) {
    VmInstance* vm = enter(thread);
    const VmMonitor* m = object ? vmMonitorFind(vm, object) : nullptr;
    // Owners are recorded by thread index, so indexes are compared, not pointers. An object
    // without a monitor is held by nobody.
    return m && m->owner == thread->index;
}

VmStatus vmWaitForEvent(VmThread* thread, ObjectRef eventObject) {
    VmInstance* vm = enter(thread);
    if (!eventObject) return status::kNullPointer;
    thread->eventArgument = eventObject;
    // The thread leaves the current queue before it joins the event ring, so it is never linked
    // into both. The event object was stored first, so it is in place once the thread is in the
    // ring.
    vmThreadQueueRemoveIfPresent(vm, &vm->currentThread, thread);
    vmThreadQueueAppend(vm, &vm->eventRing, thread);
    return status::kMonitorWait;
}

// Puts the thread in the idle queue and records no event object. vmCancelEventWait searches the
// event ring only, so it is not the way to wake a thread parked here.
VmStatus vmParkThread(VmThread* thread) {
    VmInstance* vm = enter(thread);
    vmThreadQueueRemoveIfPresent(vm, &vm->currentThread, thread);
    vmIdleQueueAppend(vm, thread);
    return status::kMonitorWait;
}

bool vmCancelEventWait(VmThread* thread) {
    VmInstance* vm = enter(thread);
    // The removal doubles as the test. A thread that is not in the ring is left alone, which keeps
    // it from being appended to the run queue a second time.
    if (!vmThreadQueueRemoveIfPresent(vm, &vm->eventRing, thread)) return false;
    vmRunQueueAppend(vm, thread);
    return true;
}

VmThread* vmThreadByKey(VmThread* thread, ObjectRef key) { return vmFindThreadByKey(enter(thread), key, -1); }

std::uint32_t vmProcessThreadCount(VmThread* thread) {
    return vmProcessEntry(enter(thread), thread->processIndex)->threadCount;
}

ObjectRef vmCurrentThreadKey(VmThread* thread) {
    enter(thread);
    return thread->key;
}

// The way to interrupt depends on what the target is doing. In the states that wake it, the flag
// is set first, so the thread finds it as soon as it runs again.
VmStatus vmInterruptThread(VmThread* thread, ObjectRef key) {
    VmInstance* vm = enter(thread);
    if (!key) return status::kNullPointer;
    VmThread* target = vmFindThreadByKey(vm, key, -1);
    if (!target) return kIllegalThreadState;
    switch (vmThreadState(target)) {
    case 2:  // waiting on an object: woken towards its monitor
        target->flags |= tflag::kInterruptedWaiting;
        vmWakeThread(target);
        break;
    case 3:  // sleeping
        target->flags |= tflag::kInterruptPending;
        vmWakeThread(target);
        break;
    // This state gets neither a flag nor a wake, yet the caller still receives kOk.
    case 6: break;
    // The target is not blocked in a wait or sleep handled above, so the interrupt is only
    // remembered; a later vmWaitOnMonitor by that thread consumes it.
    default: target->flags |= tflag::kInterruptPending; break;
    }
    return status::kOk;
}

bool vmThreadObjectFlag0(VmThread* thread, ObjectRef key) {
    VmInstance* vm = enter(thread);
    // The key is tested first because objectWord must not be given a zero reference.
    return key && (objectWord(vm, key, 1) & 1u) != 0;
}

VmStatus vmSetThreadSlice(VmThread* thread, ObjectRef key, std::uint32_t slice) {
    VmInstance* vm = enter(thread);
    if (!key) return status::kNullPointer;
    // The object may not be writable where it lies, so the write goes through the address returned
    // here and not through one worked out earlier.
    std::uint8_t* data = vmMakeWritable(vm, key);
    if (!data) return status::kOutOfMemory;
    wrU32(data, slice);
    // The value is kept in word 0 of the Java object in any case. A key without a VM thread is no
    // error; with one, the running thread is changed as well.
    if (VmThread* t = vmFindThreadByKey(vm, key, -1)) vmThreadSetPriority(t, slice);
    return status::kOk;
}

VmStatus vmSetThreadFlag20(VmThread* thread, bool on) {
    enter(thread);
    if (on)
        thread->flags |= tflag::kProcessCritical;
    else
        thread->flags &= ~tflag::kProcessCritical;
    return status::kOk;
}

// The counter is raised before it is read, so the number returned is also the one stored.
std::uint32_t vmNextSequenceNumber(VmThread* thread) { return ++enter(thread)->serviceSerial; }

std::uint64_t vmUtcTime(VmThread* thread) { return enter(thread)->host->utcTime(); }

VmStatus vmReleaseEvent(VmThread* thread, ObjectRef event) {
    VmInstance* vm = enter(thread);
    if (!event) return status::kNullPointer;
    vm->host->repostMessage(thread, event);
    return status::kOk;
}

void vmAdvanceCounter(VmThread* thread, std::uint32_t n) {
    VmInstance* vm = enter(thread);
    vm->advancedCounter[0] += n;
    vm->advancedCounter[1] = 0;
}

VmStatus vmSetVmObject(VmThread* thread, ObjectRef object) {
    VmInstance* vm = enter(thread);
    // Zero is refused, so a root once registered can be replaced here but not removed.
    if (!object) return status::kNullPointer;
    vm->registeredRoot = object;
    return status::kOk;
}

ObjectRef vmVmObject(VmThread* thread) { return enter(thread)->registeredRoot; }

// --- processes ----------------------------------------------------------------------------

VmStatus vmCreateProcess(VmThread* thread, ObjectRef processObject, ObjectRef key) {
    VmInstance* vm = enter(thread);
    if (!processObject || !key) return status::kNullPointer;
    return vmProcessCreate(vm, thread, processObject, key);
}

VmStatus vmKillProcess(VmThread* thread, std::int32_t processId) {
    VmInstance* vm = enter(thread);
    const std::int32_t index = vmProcessIndexById(vm, processId);
    if (index < 0) return kIllegalArgument;
    // The caller may belong to the process being ended, so its thread is not touched after this
    // call.
    vmProcessKill(vm, static_cast<std::uint32_t>(index), thread);
    return 2;  // the natives make it 0 unless the caller ended its own process
}

ObjectRef vmProcessNameOfThread(VmThread* thread, ObjectRef key) {
    VmInstance* vm = enter(thread);
    const VmThread* t = vmFindThreadByKey(vm, key, -1);
    return t ? processName(vm, static_cast<std::int32_t>(t->processIndex)) : 0;
}

ObjectRef vmProcessNameById(VmThread* thread, std::int32_t processId) {
    VmInstance* vm = enter(thread);
    // An unknown id gives a negative index, which processName turns into 0.
    return processName(vm, vmProcessIndexById(vm, processId));
}

VmStatus vmBindProcessObject(VmThread* thread, ObjectRef processObject, ObjectRef key) {
    VmInstance* vm = enter(thread);
    if (!processObject || !key) return status::kNullPointer;
    const VmThread* t = vmFindThreadByKey(vm, key, -1);
    if (!t) return status::kOutOfMemory;
    VmProcess* p = vmProcessEntry(vm, t->processIndex);
    // Bound before the name is made; the binding stands even if a later step returns kOutOfMemory.
    p->processObject = processObject;
    const VmModule* module = vmModuleTableGet(vm, p->moduleIndex);
    const char* name = module ? vmModuleDisplayName(module) : "";
    // A name longer than 128 characters is cut there, and no more than that is read. A process
    // without a module, or a module without a display name, gets an empty string.
    const auto length = static_cast<std::int32_t>(strnlen(name ? name : "", kProcessNameChars));
    const ObjectRef text = keptString(thread, vm, name ? name : "", length);
    if (!text) return status::kOutOfMemory;
    // Asked for after the string exists: making the string can move objects, and an address taken
    // before could be stale.
    std::uint8_t* data = vmMakeWritable(vm, processObject);
    if (!data) return status::kOutOfMemory;
    wrU32(data + 4 * procword::kName, text);
    return status::kOk;
}

VmThread* vmStartThreadAt(std::int32_t processId, std::uint32_t methodRef) {
    VmInstance* vm = enterGlobal();
    if (!vm) return nullptr;
    const std::int32_t index = vmProcessIndexById(vm, processId);
    VmModule* module = vmModuleTableGet(vm, methodRef >> 16);
    // Both lookups can fail, so they are tested together before the index is made unsigned. The
    // method reference is split as in vmRun, high half for the module.
    if (index < 0 || !module) return nullptr;
    return vmStartThreadAt(vm, static_cast<std::uint32_t>(index), module, methodRef & 0xFFFF);
}

std::int32_t vmThreadProcessId(VmThread* thread) { return vmProcessEntry(enter(thread), thread->processIndex)->processId; }

VmStatus vmSetProcessWord(VmThread* thread, std::uint16_t value) {
    vmProcessSetWord22(vmProcessEntry(enter(thread), thread->processIndex), value);
    return status::kOk;
}

VmStatus vmSetProcessTimeQuota(VmThread* thread, std::int32_t processId, std::int32_t quota) {
    VmInstance* vm = enter(thread);
    const std::int32_t index = vmProcessIndexById(vm, processId);
    if (index < 0) return kIllegalArgument;
    // The value goes into heapLimit, beside the heapBytes that vmProcessTimeConsumed reads. It is
    // stored as unsigned, so -1 becomes 0xFFFFFFFF.
    vmProcessEntry(vm, static_cast<std::uint32_t>(index))->heapLimit = static_cast<std::uint32_t>(quota);
    return status::kOk;
}

std::int32_t vmProcessTimeConsumed(VmThread* thread, std::int32_t processId) {
    VmInstance* vm = enter(thread);
    const std::int32_t index = vmProcessIndexById(vm, processId);
    // An unknown process id gives -1 instead of a status.
    return index < 0 ? -1 : static_cast<std::int32_t>(vmProcessEntry(vm, static_cast<std::uint32_t>(index))->heapBytes);
}

bool vmProcessMayNotExit(VmThread* thread) {
    VmInstance* vm = enter(thread);
    const VmModule* m = vmModuleTableGet(vm, vmProcessEntry(vm, thread->processIndex)->moduleIndex);
    // The answer is bit 1 of the 16-bit value at byte 42 of the module record. The record address
    // is tested first, as a module without a record has no bytes to read.
    return m && m->recordAddress && (rdU16(vmModuleRecordBytes(m) + 42) & 2u) != 0;
}

// --- call stack and copies -------------------------------------------------------------

std::uint32_t vmCallerModuleHandle(VmThread* thread, bool skipSame, bool skipSiblings) {
    enter(thread);
    return vmCallingModuleHandle(thread, skipSame, skipSiblings);
}

ObjectRef vmCallerModuleName(VmThread* thread, bool skipSame, bool skipSiblings) {
    VmInstance* vm = enter(thread);
    const char* name = vmCallingModuleName(thread, skipSame, skipSiblings);
    return name ? keptString(thread, vm, name, -1) : 0;
}

ObjectRef vmCallerModuleHandles(VmThread* thread) {
    VmInstance* vm = enter(thread);
    return kept(vm, vmCallingModuleHandles(thread));
}

ObjectRef vmCallerClasses(VmThread* thread) {
    VmInstance* vm = enter(thread);
    return kept(vm, vmClassContext(thread));
}

namespace {
// The high half of a class reference is its module's table index, so 0x00050007 leads to module 5.
// No class or no such module gives 0.
std::uint32_t moduleHandleOf(const VmInstance* vm, ClassRef cls) {
    const VmModule* m = cls == kNoClass ? nullptr : vmModuleTableGet(vm, cls >> 16);
    return m ? m->codeRecordHandle : 0;
}
} // namespace

// Takes the class from the object's header, so it answers for the module that defines the object's
// class.
std::uint32_t vmObjectModuleHandle(VmThread* thread, ObjectRef object) {
    VmInstance* vm = enter(thread);
    return object ? moduleHandleOf(vm, vmObjectClassRef(vmRefToHeader(vm, object), vm)) : 0;
}

std::uint32_t vmClassObjectModuleHandle(VmThread* thread, ObjectRef classObject) {
    VmInstance* vm = enter(thread);
    // A class object stands for another class, whose reference is its word 0; its own header would
    // lead to the module of the class of class objects.
    return classObject ? moduleHandleOf(vm, objectWord(vm, classObject, 0)) : 0;
}

VmStatus vmCopyArray(VmThread* thread, ObjectRef source, ObjectRef* copy) {
    VmInstance* vm = enter(thread);
    *copy = 0;
    if (!source) return status::kNullPointer;
    const std::uint32_t length = vmRefArrayLength(vm, source);
    // Two-byte elements are copied into a char array, so a short array comes back as chars.
    // Everything else is tried as bytes.
    const std::uint32_t type = vmElementSizeShift(vmRefToHeader(vm, source)) == 1 ? jtype::kChar : jtype::kByte;
    ObjectRef array = 0;
    if (vmAllocArray(thread, vm, type, &array, static_cast<std::int32_t>(length), 0) != status::kOk) return status::kOutOfMemory;
    vmPreventGC(vm, array);
    // The windows are opened after the allocation, which may have moved the source.
    ArrayWindow from(thread, source, false), to(thread, array, false);
    // Turns away element sizes other than one or two bytes: an int array has shift 2, but the byte
    // array made for it has shift 0. Here and on a failed copy, the caller's result stays 0.
    if (from.elementShift() != to.elementShift()) return status::kOutOfMemory;
    if (const VmStatus s = from.copyTo(0, to, 0, length)) return s;
    *copy = array;
    return status::kOk;
}

} // namespace tarnel::jvm
