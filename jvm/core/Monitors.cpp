/*
 * Implements Java locking, waiting and notifying on monitor records found by object in hash
 * buckets. A thread is queued by its index, with 0 for none, and moves between the run queue, a
 * monitor's entry queue and its wait queue. Every release goes through one hand-over step, which
 * makes the next entrant the owner before it runs again. The thread-level functions at the end
 * look up the record, call the monitor operation and add lock tracking and the persistence scope.
 * Operations that would have to suspend a thread are refused during a nested interpreter run.
 */
#include "jvm/core/Monitors.h"

#include "jvm/core/JavaThreads.h"
#include "jvm/core/LockChecks.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/TransientHeap.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

// Only a record with no owner, count or queued thread may be recycled; a queued thread still
// relies on finding it by object.
bool isIdle(const VmMonitor* m) { return m->owner == 0 && m->waitQueue == 0 && m->entryQueue == 0 && m->count == 0; }

bool noSwitch(const VmInstance* vm) { return vm->nestedRunDepth != 0; }

// Hands a released monitor to the head of its entry queue, or frees it.
void handOver(VmInstance* vm, VmMonitor* m) {
    // Ownership passes directly, so no third thread can slip in between the release and the moment
    // the next one runs. A thread that waited at depth 3 gets count 3 back. Its saved count then
    // returns to 1, the depth that its next contended enter must start with, since vmMonitorEnter
    // does not set it.
    VmThread* next = vmThreadByIndex(vm, m->entryQueue);
    if (!next) {
        m->owner = 0;
        return;
    }
    vmThreadQueueRemove(vm, &m->entryQueue, next);
    next->blockedOn = 0;
    m->owner = next->index;
    m->count = next->savedCount;
    next->savedCount = 1;
    vmRunQueueAppend(vm, next);
}

void notifyOne(VmInstance* vm, VmMonitor* m) {
    // Moves the first waiter to the entry queue without waking it: the notifier still owns the
    // monitor, and the waiter runs only after a later hand-over. The timed list is cleared so that
    // its time-out can no longer fire.
    VmThread* w = vmThreadByIndex(vm, m->waitQueue);
    if (!w) return;
    vmThreadQueueRemove(vm, &m->waitQueue, w);
    w->waitingOn = 0;
    vmThreadQueueAppend(vm, &m->entryQueue, w);
    w->blockedOn = m->object;
    vmTimedListRemove(vm, w);
}

} // namespace

VmMonitor* vmMonitorFind(VmInstance* vm, ObjectRef object) {
    VmMonitor*& head = vm->monitorBuckets[vmMonitorBucketOf(object)];
    VmMonitor* previous = nullptr;
    for (VmMonitor* m = head; m; previous = m, m = m->next) {
        if (m->object != object) continue;
        // With a bucket A, B, C, finding C makes it C, A, B. A lookup can therefore reorder the
        // bucket, which matters to code that is walking it.
        if (previous) {  // move to the front of the bucket
            previous->next = m->next;
            m->next = head;
            head = m;
        }
        return m;
    }
    return nullptr;
}

// Does not look for an existing record, so the caller must have searched first or the object would
// get two. The sweep may recycle any idle record, so a pointer to an unowned, unqueued one must
// not be kept across this call.
VmMonitor* vmMonitorCreate(VmInstance* vm, ObjectRef object) {
    if (!vm->monitorFreeList) vmMonitorSweepIdle(vm);
    if (!vm->monitorFreeList) {
        // A block: one link word to the previous block, then the records.
        const std::uint32_t bytes = 8 + kMonitorsPerBlock * static_cast<std::uint32_t>(sizeof(VmMonitor));
        auto* block = static_cast<std::uint8_t*>(vmTransientHeapAllocRetry(vm, bytes, ttag::kFixed));
        if (!block) return nullptr;
        std::memcpy(block, &vm->monitorPages, sizeof(void*));  // transient blocks are only 4-byte aligned
        vm->monitorPages = block;
        auto* records = reinterpret_cast<VmMonitor*>(block + 8);
        for (std::uint32_t i = 0; i < kMonitorsPerBlock; ++i) {
            records[i] = VmMonitor{};
            // Chains the records in address order, the last one to whatever the free list already
            // holds.
            records[i].next = i + 1 < kMonitorsPerBlock ? &records[i + 1] : vm->monitorFreeList;
        }
        vm->monitorFreeList = records;
    }
    VmMonitor* m = vm->monitorFreeList;
    vm->monitorFreeList = m->next;
    *m = VmMonitor{};
    m->object = object;
    m->next = vm->monitorBuckets[vmMonitorBucketOf(object)];
    vm->monitorBuckets[vmMonitorBucketOf(object)] = m;
    return m;
}

VmMonitor* vmMonitorOfObject(VmInstance* vm, ObjectRef object) {
    VmMonitor* m = vmMonitorFind(vm, object);
    return m ? m : vmMonitorCreate(vm, object);
}

VmStatus vmMonitorEnter(VmMonitor* m, VmThread* t) {
    VmInstance* vm = t->vm;
    // Re-entry by the owner only deepens the count; each enter needs its own exit.
    if (m->owner == t->index) {
        m->count += 1;
        return status::kOk;
    }
    if (m->owner != 0) {
        // Refused before any queue is touched, so the thread stays runnable.
        if (noSwitch(vm)) return vmSetErrorReason(vm, kReasonContendedEnter);
        vmRunQueueRemove(vm, t);
        vmThreadQueueAppend(vm, &m->entryQueue, t);
        t->blockedOn = m->object;
        return status::kMonitorWait;
    }
    m->owner = t->index;
    m->count = 1;
    return status::kOk;
}

VmStatus vmMonitorExit(VmMonitor* m, VmThread* t) {
    if (m->owner != t->index) return status::kIllegalMonitorState;
    // Entering three times takes three exits: the count goes 3, 2, 1, 0, and only the last hands
    // the monitor over.
    if (--m->count == 0) handOver(t->vm, m);
    return status::kOk;
}

VmStatus vmMonitorWait(VmMonitor* m, VmThread* t, std::uint32_t ticks) {
    VmInstance* vm = t->vm;
    if (noSwitch(vm)) return vmSetErrorReason(vm, kReasonWait);
    if (m->owner != t->index) return status::kIllegalMonitorState;
    // The depth must be saved before the count is cleared, as hand-over restores it from here when
    // the thread gets the monitor back. The whole monitor is given up at once, whatever the depth.
    t->savedCount = m->count;
    m->count = 0;
    handOver(vm, m);
    vmRunQueueRemove(vm, t);
    vmThreadQueueAppend(vm, &m->waitQueue, t);
    t->waitingOn = m->object;
    if (ticks > 0) {
        vmTimedListAdd(vm, t, ticks);
    } else {
        // Zero ticks means no time-out: the thread is not put on the timed list and stays until it
        // is notified or woken.
        t->wakeTime = 0;
    }
    return status::kMonitorWait;
}

VmStatus vmMonitorNotify(VmMonitor* m, VmThread* t) {
    if (noSwitch(t->vm)) return vmSetErrorReason(t->vm, kReasonNotify);
    if (m->owner != t->index) return status::kIllegalMonitorState;
    notifyOne(t->vm, m);
    return status::kOk;
}

VmStatus vmMonitorNotifyAll(VmMonitor* m, VmThread* t) {
    if (noSwitch(t->vm)) return vmSetErrorReason(t->vm, kReasonNotifyAll);
    if (m->owner != t->index) return status::kIllegalMonitorState;
    while (m->waitQueue) notifyOne(t->vm, m);
    return status::kOk;
}

void vmMonitorWakeWaiter(VmMonitor* m, VmThread* t) {
    VmInstance* vm = t->vm;
    // A thread that a notify has already moved is no longer on the wait queue, and returning here
    // keeps it from being queued twice.
    if (!vmThreadQueueRemoveIfPresent(vm, &m->waitQueue, t)) return;
    t->waitingOn = 0;
    vmTimedListRemove(vm, t);
    vmThreadQueueAppend(vm, &m->entryQueue, t);
    t->blockedOn = m->object;
    // With no owner there is no exit to come that would hand the monitor over, so it is done now.
    if (m->owner == 0) handOver(vm, m);
}

void vmMonitorDropThread(VmMonitor* m, VmThread* t) {
    // Only the queues are changed; ownership and the thread's own fields stay as they are.
    vmThreadQueueRemoveIfPresent(t->vm, &m->entryQueue, t);
    vmThreadQueueRemoveIfPresent(t->vm, &m->waitQueue, t);
}

void vmMonitorSweepIdle(VmInstance* vm) {
    // Records are packed to 4 bytes: links are followed by value, never through
    // a pointer to a record's link field.
    for (VmMonitor*& head : vm->monitorBuckets) {
        VmMonitor* previous = nullptr;
        for (VmMonitor* m = head; m;) {
            // The link is read first because freeing the record reuses it for the free list. In a
            // chain idle A, busy B, idle C, the head becomes B and then B's link becomes null.
            VmMonitor* next = m->next;
            if (isIdle(m)) {
                if (previous)
                    previous->next = next;
                else
                    head = next;
                m->next = vm->monitorFreeList;
                vm->monitorFreeList = m;
            } else {
                previous = m;
            }
            m = next;
        }
    }
}

void vmMonitorFreeBlocks(VmInstance* vm) {
    for (void* block = vm->monitorPages; block;) {
        void* previous = nullptr;
        // The link lies inside the block, so it must be copied out before the block is freed.
        std::memcpy(&previous, block, sizeof(void*));
        vmTransientHeapFree(&vm->transient, block);
        block = previous;
    }
    vm->monitorPages = nullptr;
    vm->monitorFreeList = nullptr;
    // Every record lived in those blocks, so the buckets and the free list would otherwise point
    // into freed memory.
    for (VmMonitor*& head : vm->monitorBuckets) head = nullptr;
}

VmStatus vmThreadEnterMonitor(VmThread* t, ObjectRef object) {
    if (vmLockTrackingOn(t->vm)) vmNoteMonitorEnter(t->vm, t, object);
    VmMonitor* m = vmMonitorOfObject(t->vm, object);
    const VmStatus s = m ? vmMonitorEnter(m, t) : status::kOutOfMemory;
    // Holding the persistent-store lock defers persistence to its release
    // (a contender opens its scope now: it owns the monitor when it runs again).
    if ((s == status::kOk || s == status::kMonitorWait) && object != 0 && object == t->vm->persistenceLock)
        vmBeginDeferredPersistence(t->vm);
    return s;
}

namespace {

// An operation on the monitor of an object that must have been locked before:
// without a record the thread cannot own it.
template <typename... A>
VmStatus onLockedMonitor(VmThread* t, ObjectRef object, VmStatus (*op)(VmMonitor*, VmThread*, A...), A... args) {
    VmMonitor* m = vmMonitorFind(t->vm, object);
    return m ? op(m, t, args...) : status::kIllegalMonitorState;
}

} // namespace

VmStatus vmThreadExitMonitor(VmThread* t, ObjectRef object) {
    const VmStatus s = onLockedMonitor(t, object, vmMonitorExit);
    if (s == status::kOk && vmLockTrackingOn(t->vm)) vmNoteMonitorExit(t->vm, t, object);
    // Each successful exit closes one scope, matching the one opened by each enter, recursive ones
    // included. The status of closing it becomes the result.
    if (s == status::kOk && object != 0 && object == t->vm->persistenceLock) return vmEndDeferredPersistence(t->vm);
    return s;
}

VmStatus vmThreadWait(VmThread* t, ObjectRef object, std::uint32_t ticks) {
    if (t->vm->optionFlags & vmoption::kDebugWaits) vmNoteWaitForLockDebugging(t->vm, t, object);
    return onLockedMonitor(t, object, vmMonitorWait, ticks);
}

VmStatus vmThreadNotify(VmThread* t, ObjectRef object) { return onLockedMonitor(t, object, vmMonitorNotify); }

VmStatus vmThreadNotifyAll(VmThread* t, ObjectRef object) { return onLockedMonitor(t, object, vmMonitorNotifyAll); }

VmStatus vmThreadNotifyAllAndExit(VmThread* t, ObjectRef object) {
    VmMonitor* m = vmMonitorFind(t->vm, object);
    if (!m) return status::kIllegalMonitorState;
    // Repeats the notify loop instead of calling vmMonitorNotifyAll, whose refusal in a nested run
    // would leave the monitor locked.
    if (m->owner != t->index) return status::kIllegalMonitorState;
    while (m->waitQueue) notifyOne(t->vm, m);
    const VmStatus s = vmMonitorExit(m, t);
    if (s == status::kOk && vmLockTrackingOn(t->vm)) vmNoteMonitorExit(t->vm, t, object);
    return s;
}

} // namespace tarnel::jvm
