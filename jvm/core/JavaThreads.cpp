/*
 * Keeps the records, rings and stacks of the green threads. A new thread gets a record and a table
 * index, then a stack block, then a bottom frame, and only then joins the run ring. All rings
 * share one pair of links in the record, so a thread must leave its ring before it joins another;
 * the timed list has a link of its own. Stack blocks in the frame area lie end to end, and freeing
 * one moves those behind it, so a raw slot pointer may be stale after any stack is freed or
 * replaced.
 */
#include "jvm/core/JavaThreads.h"

#include "jvm/core/LockChecks.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectStorage.h"

#include <cstring>
#include <new>

namespace tarnel::jvm {

namespace {

// Stack block header: {u16 size in bytes with header, u16 flags, u32 owner index}.
constexpr std::uint16_t kStackFlags = 0x3C00;
// Decides how vmFreeStackBlock releases a block: with the bit the later blocks slide down over it,
// without it the block goes back to the transient heap. It shares the header's flag word with
// kStackFlags, so a block in the frame area starts out as 0x3C01.
constexpr std::uint16_t kInFrameArea = 1u << 0;
// Set by vmGrowStack on the block it made. The flag moves along when the block slides, because the
// header is moved with the slots.
constexpr std::uint16_t kMadeByGrowing = 1u << 1;

// Valid only for the first slot of a block, the address vmAllocStackBlock returned, not for a
// pointer into the middle of a stack.
std::uint8_t* blockHeader(std::uint32_t* slots) { return reinterpret_cast<std::uint8_t*>(slots) - 8; }

// Pool positions count from 1 so that 0 can end the free list: position 5 is threadPool[4]. They
// are not thread table indices.
VmThread* poolRecord(const VmInstance* vm, std::uint32_t i) { return i ? &vm->threadPool[i - 1] : nullptr; }
std::uint32_t poolIndexOf(const VmInstance* vm, const VmThread* t) {
    return static_cast<std::uint32_t>(t - vm->threadPool) + 1;
}

} // namespace

// Can run again on the same instance: the pool is allocated and constructed only once, but the
// free list is rebuilt and the frame area counted as empty every time, so no thread may still be
// using either.
VmStatus vmSetupThreads(VmInstance* vm) {
    if (!vm->threadPool) {
        void* p = vmTransientHeapAlloc(&vm->transient, kThreadPoolSize * sizeof(VmThread), ttag::kFixed);
        if (!p) return status::kOutOfMemory;
        vm->threadPool = static_cast<VmThread*>(p);
        for (std::uint32_t i = 0; i < kThreadPoolSize; ++i) new (&vm->threadPool[i]) VmThread();
    }
    // Each record is pushed at the front, so the list runs from 32 down to 1 and the first thread
    // gets pool record 32. While a record is free its listNext holds a pool position; in a live
    // thread the same field holds a thread index.
    vm->poolFreeHead = 0;
    for (std::uint32_t i = 1; i <= kThreadPoolSize; ++i) {
        VmThread* t = poolRecord(vm, i);
        t->flags = tflag::kPooled;
        t->listNext = vm->poolFreeHead;
        vm->poolFreeHead = i;
    }
    void* start = nullptr;
    void* end = nullptr;
    vm->host->staticArea(&start, &end);
    vm->frameAreaStart = static_cast<std::uint32_t*>(start);
    vm->frameAreaEnd = static_cast<std::uint32_t*>(end);
    vm->frameAreaUsed = 0;
    return status::kOk;
}

// --- rings ---------------------------------------------------------------------------

void vmThreadQueueAppend(VmInstance* vm, std::uint32_t* head, VmThread* t) {
    if (*head == 0) {
        t->queueNext = t->queuePrev = t->index;
        *head = t->index;
        return;
    }
    // The tail is the head's predecessor, so no walk is needed. Appending 7 to the ring 3, 5 links
    // it between 5 and 3, and the head stays 3.
    VmThread* first = vmThreadByIndex(vm, *head);
    VmThread* last = vmThreadByIndex(vm, first->queuePrev);
    t->queueNext = first->index;
    t->queuePrev = last->index;
    last->queueNext = t->index;
    first->queuePrev = t->index;
}

// The thread must be on the ring that `head` names: the links alone don't tell which ring it is
// on, and another ring's head would be left pointing at it. Afterwards it links to itself, like a
// ring of one.
void vmThreadQueueRemove(VmInstance* vm, std::uint32_t* head, VmThread* t) {
    if (t->queueNext == t->index) {
        if (*head == t->index) *head = 0;
    } else {
        vmThreadByIndex(vm, t->queuePrev)->queueNext = t->queueNext;
        vmThreadByIndex(vm, t->queueNext)->queuePrev = t->queuePrev;
        if (*head == t->index) *head = t->queueNext;
    }
    t->queueNext = t->queuePrev = t->index;
}

// For callers that don't know which ring holds the thread. It walks once round from the head and
// returns straight after the removal, as the links it was following have been reset by then.
bool vmThreadQueueRemoveIfPresent(VmInstance* vm, std::uint32_t* head, VmThread* t) {
    if (*head == 0) return false;
    std::uint32_t i = *head;
    do {
        if (i == t->index) {
            vmThreadQueueRemove(vm, head, t);
            return true;
        }
        i = vmThreadByIndex(vm, i)->queueNext;
    } while (i != *head);
    return false;
}

// Appending puts the thread just before the old head, so in a circle moving the head word back by
// one is enough to make it first. Returns the former head, 0 if the ring was empty.
std::uint32_t vmThreadQueuePushFront(VmInstance* vm, std::uint32_t* head, VmThread* t) {
    const std::uint32_t former = *head;
    vmThreadQueueAppend(vm, head, t);
    *head = t->index;
    return former;
}

// The thread must not be on the list yet: adding the first entry a second time would link it to
// itself and the list would never end. The list is not sorted by wake time, so vmWakeDueThreads
// looks at every entry.
void vmTimedListAdd(VmInstance* vm, VmThread* t, std::uint32_t ticks) {
    t->wakeTime = vmHostTicks(vm) + ticks;
    t->timedNext = vm->timedWaitList;
    vm->timedWaitList = t->index;
    t->flags |= tflag::kTimed;
}

void vmTimedListRemove(VmInstance* vm, VmThread* t) {
    if (!(t->flags & tflag::kTimed)) return;
    // `link` points at the word that names the current entry, either the list head or a
    // predecessor's timedNext, so the first entry needs no case of its own.
    std::uint32_t* link = &vm->timedWaitList;
    while (*link && *link != t->index) link = &vmThreadByIndex(vm, *link)->timedNext;
    if (*link) *link = t->timedNext;
    t->flags &= ~tflag::kTimed;
}

// Only the head word moves; the order of the ring stays as it is. With an empty ring nothing
// happens.
void vmRunQueueAdvance(VmInstance* vm) {
    if (VmThread* current = vmCurrentThreadRecord(vm)) vm->currentThread = current->queueNext;
}

// --- records -------------------------------------------------------------------------

std::uint32_t vmFreeThreadSlot(const VmInstance* vm) {
    // Index 0 is never given out, because 0 means "no thread" in ring heads and list links. A
    // result of kMaxThreads means the table is full.
    for (std::uint32_t i = 1; i < kMaxThreads; ++i)
        if (!vm->threadTable[i]) return i;
    return kMaxThreads;
}

VmThread* vmAllocThreadRecord(VmInstance* vm) {
    if (vm->poolFreeHead != 0) {
        VmThread* t = poolRecord(vm, vm->poolFreeHead);
        // The next free position has to be read before the record is reset, which wipes listNext.
        // The reset also clears the flags, so kPooled is set again for vmFreeThreadRecord to see.
        vm->poolFreeHead = t->listNext;
        *t = VmThread{};
        t->flags = tflag::kPooled;
        return t;
    }
    void* p = vmTransientHeapAlloc(&vm->transient, sizeof(VmThread), ttag::kThreadRecord);
    return p ? new (p) VmThread() : nullptr;
}

void vmFreeThreadRecord(VmInstance* vm, VmThread* t) {
    if (t->flags & tflag::kPooled) {
        t->listNext = vm->poolFreeHead;
        vm->poolFreeHead = poolIndexOf(vm, t);
    } else {
        vmTransientHeapFree(&vm->transient, t);
    }
}

// Null when the process is at its thread limit, the table is full, or no record can be had even
// after one attempt to reclaim memory. The new thread is on the thread list and counted in its
// process, but on no ring, and it has no stack yet.
VmThread* vmCreateThread(VmInstance* vm, std::uint32_t processIndex) {
    VmProcess* process = vmProcessEntry(vm, processIndex);
    const std::uint32_t index = vmFreeThreadSlot(vm);
    if (process->threadCount >= process->threadLimit || index == kMaxThreads) return nullptr;
    VmThread* t = vmAllocThreadRecord(vm);
    if (!t && vmReclaimMemory(vm, sizeof(VmThread), 13)) t = vmAllocThreadRecord(vm);
    if (t) {
        vmThreadInitRecord(t, vm, index, processIndex);
        t->queueNext = t->queuePrev = index;
        vmThreadSetPriority(t, kDefaultPriority);
        t->listNext = vm->threadList;
        vm->threadList = index;
        process->threadCount += 1;
    }
    vm->threadTable[index] = t;
    return t;
}

// The thread's stack must be in place already, since the frame's locals start at the current stack
// top. The code offset is kept in 16 bits.
VmFrame* vmPushBottomFrame(VmThread* t, std::uint32_t codeOffset) {
    VmInstance* vm = t->vm;
    VmFrame* f = vmTakeFrameRecord(vm, t->topFrame);
    if (!f) return nullptr;
    f->module = &vm->pseudoModule;
    f->pc = 0;
    f->methodOffset = static_cast<std::uint16_t>(codeOffset);
    f->locals = t->stackTop;
    t->topFrame = f;
    t->pc = static_cast<std::uint16_t>(codeOffset);
    // The method has no Java caller to have checked its class: the
    // interpreter checks it before the method's first instruction.
    t->flags |= tflag::kEntryUnchecked;
    return f;
}

VmThread* vmStartThreadAt(VmInstance* vm, std::uint32_t processIndex, VmModule* module, std::uint32_t codeOffset) {
    VmThread* t = vmCreateThread(vm, processIndex);
    if (!t) return nullptr;
    std::uint32_t* slots = vmAllocStackBlock(t, kFirstStackSlots * 4);
    // From here on a failure is undone by vmKillThread, which copes with a half-built thread: it
    // looks for it on the rings before unlinking, and skips a missing stack or frame.
    if (!slots) {
        vmKillThread(vm, t);
        return nullptr;
    }
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + kFirstStackSlots;
    t->module = module;
    if (!vmPushBottomFrame(t, codeOffset)) {
        vmKillThread(vm, t);
        return nullptr;
    }
    vmRunQueueAppend(vm, t);
    vmThreadSetFlags(t, tflag::kAlive | tflag::kStarted, true);
    return t;
}

// Returns the head of the run ring after the removal, null if no thread is left on it. The system
// thread is only taken off the rings and the timed list; its record, stack and table entry stay.
VmThread* vmKillThread(VmInstance* vm, VmThread* t) {
    vmThreadQueueRemoveIfPresent(vm, &vm->currentThread, t);
    vmThreadQueueRemoveIfPresent(vm, &vm->sleepRing, t);
    vmThreadQueueRemoveIfPresent(vm, &vm->eventRing, t);
    vmThreadQueueRemoveIfPresent(vm, &vm->idleRing, t);
    vmTimedListRemove(vm, t);
    if (t->index != vm->systemThread) {
        VmProcess* process = vmProcessEntry(vm, t->processIndex);
        if (process->threadCount) process->threadCount -= 1;
        vmThreadSetFlags(t, tflag::kAlive, false);
        for (VmFrame* f = t->topFrame; f;) f = vmReleaseFrameRecord(vm, f);
        // The thread list is linked by index and followed through the thread table, so the table
        // entry may be cleared only after this walk.
        std::uint32_t* link = &vm->threadList;
        while (*link && *link != t->index) link = &vmThreadByIndex(vm, *link)->listNext;
        if (*link) *link = t->listNext;
        if (t->stackBase) vmFreeStackBlock(t, t->stackBase);
        // Copied because the record is released before the table entry is cleared.
        const std::uint32_t index = t->index;
        vmLockTrackingThreadEnded(vm, index);
        vmFreeThreadRecord(vm, t);
        vm->threadTable[index] = nullptr;
    }
    return vmCurrentThreadRecord(vm);
}

// --- scheduling ----------------------------------------------------------------------

VmThread* vmPickNextThread(VmInstance* vm) {
    VmThread* current = vmCurrentThreadRecord(vm);
    if (!current) return nullptr;
    VmThread* best = current;
    // `a` is the best credit so far, and a tie keeps the earlier thread. Example: A (credit 50,
    // priority 5) is current, followed by B (60, 6) and C (55, 5). B beats A, which rises to 55; C
    // loses to B and rises to 60; B runs and keeps its 60. Waiting threads gain credit each round,
    // so low priorities get their turn too.
    std::uint16_t a = current->credit;
    for (VmThread* p = vmThreadQueueNext(current); p && p != current; p = vmThreadQueueNext(p)) {
        const std::uint16_t b = p->credit;
        if (b > a) {
            best->credit = static_cast<std::uint16_t>(a + best->priority);
            best = p;
            a = b;
        } else {
            p->credit = static_cast<std::uint16_t>(b + p->priority);
        }
    }
    // The ring is reordered only after the walk. The winner moves to the front and the others keep
    // their order: A, B, C becomes B, A, C.
    if (best != current) {
        vmRunQueueRemove(vm, best);
        vmRunQueueMakeCurrent(vm, best);
    }
    return best;
}

// Moves the thread to the tail of the run ring, so the next one becomes head; a lone thread stays
// head. It returns the same status as vmThreadSleep although the thread stays runnable.
VmStatus vmThreadYield(VmThread* t) {
    vmRunQueueRemove(t->vm, t);
    vmRunQueueAppend(t->vm, t);
    return status::kMonitorWait;
}

VmStatus vmThreadSleep(VmThread* t, std::uint32_t ticks) {
    VmInstance* vm = t->vm;
    // A pending interrupt is used up here, and the thread stays on the run ring without sleeping.
    if (t->flags & tflag::kInterruptPending) {
        t->flags &= ~tflag::kInterruptPending;
        return status::kInterrupted;
    }
    // Leaving the run ring comes first: both rings use the same links, and joining the sleep ring
    // first would overwrite them.
    vmRunQueueRemove(vm, t);
    vmSleepQueueAppend(vm, t);
    t->flags |= tflag::kSleeping;
    vmTimedListAdd(vm, t, ticks);
    return status::kMonitorWait;
}

// Works for a thread that isn't sleeping as well: the ring change is skipped, and only the timed
// list and a monitor wait are dealt with.
void vmWakeThread(VmThread* t) {
    VmInstance* vm = t->vm;
    if (t->flags & tflag::kSleeping) {
        vmSleepQueueRemove(vm, t);
        vmRunQueueAppend(vm, t);
        t->flags &= ~tflag::kSleeping;
    }
    vmTimedListRemove(vm, t);
    // A timed Object.wait that expired moves towards owning its monitor.
    if (t->waitingOn != 0)
        if (VmMonitor* m = vmMonitorFind(vm, t->waitingOn)) vmMonitorWakeWaiter(m, t);
}

// Returns the ticks until the next wake-up, or 0xFFFFFFFF when no timed thread remains. At time
// 100 with wake times 90, 130 and 120, the first is woken and the result is 20. A wake time equal
// to now counts as due.
std::uint32_t vmWakeDueThreads(VmInstance* vm) {
    const std::uint32_t now = vmHostTicks(vm);
    std::uint32_t minimum = 0xFFFFFFFF;
    for (VmThread* t = vmFirstTimedThread(vm); t;) {
        // Fetched before the wake, which takes `t` off the list.
        VmThread* next = vmThreadNextTimed(t);
        if (now < t->wakeTime) {
            if (t->wakeTime - now < minimum) minimum = t->wakeTime - now;
        } else {
            vmWakeThread(t);
        }
        t = next;
    }
    return minimum;
}

// Also restarts the credit, dropping what the thread had gathered: the default priority 5 gives
// 50.
void vmThreadSetPriority(VmThread* t, std::uint32_t priority) {
    t->priority = static_cast<std::uint16_t>(priority);
    t->credit = static_cast<std::uint16_t>(10 * priority);
}

void vmThreadSetFlags(VmThread* t, std::uint32_t bits, bool set) {
    // The Java thread object mirrors bits 0, 3 and 4 in its word 1.
    if (set)
        t->flags |= bits;
    else
        t->flags &= ~bits;
    // Key 0 means there is no Java object to update. If the object can't be made writable, the
    // record's flags have changed all the same and the mirror is left as it was.
    if (t->key != 0) {
        if (std::uint8_t* data = vmMakeWritable(t->vm, t->key)) {
            const std::uint32_t mirror = bits & (tflag::kAlive | tflag::kStarted | tflag::kEnded);
            wrU32(data + 4, set ? rdU32(data + 4) | mirror : rdU32(data + 4) & ~mirror);
        }
    }
}

// The first match wins, so the order of the tests matters: a thread that waits with a time limit
// and has an interrupt pending reports 2, not 5.
std::uint32_t vmThreadState(const VmThread* t) {
    if (!(t->flags & tflag::kAlive)) return 0;
    if (t->blockedOn) return 4;
    if (t->waitingOn) return 2;
    if (t->flags & tflag::kSleeping) return 3;
    if (t->flags & tflag::kInterruptPending) return 5;
    if (t->flags & tflag::kInterruptedWaiting) return 6;
    return 1;
}

// --- stacks --------------------------------------------------------------------------

std::uint32_t* vmAllocStackBlock(VmThread* t, std::uint32_t dataBytes) {
    VmInstance* vm = t->vm;
    const std::uint32_t size = dataBytes + 8;
    std::uint8_t* header = nullptr;
    std::uint16_t flags = kStackFlags;
    auto* begin = reinterpret_cast<std::uint8_t*>(vm->frameAreaStart);
    auto* end = reinterpret_cast<std::uint8_t*>(vm->frameAreaEnd);
    // The frame area is handed out from the front, with frameAreaUsed as the fill mark. The test
    // is strict, so a block that would fill the area exactly goes to the transient heap instead.
    if (begin && static_cast<std::size_t>(end - begin) > std::size_t{vm->frameAreaUsed} + size) {
        header = begin + vm->frameAreaUsed;
        flags |= kInFrameArea;
        vm->frameAreaUsed += size;
        if (vm->frameAreaUsed > vm->frameAreaHighWater) vm->frameAreaHighWater = vm->frameAreaUsed;
    } else {
        header = static_cast<std::uint8_t*>(vmTransientHeapAllocRetry(vm, size, ttag::kStackBlock));
        if (!header) return nullptr;
    }
    // The size includes the header and must fit 16 bits. The first stack takes 64 * 4 + 8 = 264
    // bytes, and the largest of 2560 slots takes 10248.
    wrU16(header, static_cast<std::uint16_t>(size));
    wrU16(header + 2, flags);
    wrU32(header + 4, t->index);
    return reinterpret_cast<std::uint32_t*>(header + 8);
}

void vmFreeStackBlock(VmThread* t, std::uint32_t* slots) {
    VmInstance* vm = t->vm;
    std::uint8_t* header = blockHeader(slots);
    // Read before the secure clearing, which wipes the header of a transient block.
    const std::uint32_t size = rdU16(header);
    const bool secure = vmIsSecureOldObjects(vm);
    if (!(rdU16(header + 2) & kInFrameArea)) {
        if (secure) std::memset(header, 0, size);
        vmTransientHeapFree(&vm->transient, header);
        return;
    }
    if (secure) std::memset(header + 8, 0, size - 8);
    auto* begin = reinterpret_cast<std::uint8_t*>(vm->frameAreaStart);
    std::uint8_t* usedEnd = begin + vm->frameAreaUsed;
    // Slide every later block down over the gap and re-point its owner.
    std::uint8_t* to = header;
    for (std::uint8_t* from = header + size; from < usedEnd;) {
        // Size and owner are read before the move, because a block larger than the gap overlaps
        // its own destination and its old header may be overwritten.
        const std::uint32_t blockSize = rdU16(from);
        VmThread* owner = vmThreadByIndex(vm, rdU32(from + 4));
        std::memmove(to, from, blockSize);
        // Only a block that is its owner's current stack is re-pointed. Callers that replace a
        // stack therefore rebase the thread to the new block before they free the old one.
        if (owner && owner->stackBase == reinterpret_cast<std::uint32_t*>(from + 8)) {
            const auto used = static_cast<std::uint32_t>(owner->stackTop - owner->stackBase);
            const auto capacity = static_cast<std::uint32_t>(owner->stackEnd - owner->stackBase);
            vmRebaseThreadStack(owner, owner->stackBase, reinterpret_cast<std::uint32_t*>(to + 8), used, capacity);
        }
        to += blockSize;
        from += blockSize;
    }
    vm->frameAreaUsed -= size;
}

// Adjusts pointers only; copying the slots is the caller's job. `oldBase` must be the base the
// frames' locals still point into, as each is carried over by its distance from it.
void vmRebaseThreadStack(VmThread* t, std::uint32_t* oldBase, std::uint32_t* newBase, std::uint32_t used, std::uint32_t capacity) {
    // A running native's argument pointer moves with the stack it points into.
    if (t->sp && oldBase && t->sp >= oldBase && t->sp <= oldBase + used) t->sp = newBase + (t->sp - oldBase);
    t->stackBase = newBase;
    t->stackTop = newBase + used;
    t->stackEnd = newBase + capacity;
    for (VmFrame* f = t->topFrame; f; f = f->caller)
        if (f->locals) f->locals = newBase + (f->locals - oldBase);
}

VmStatus vmEnsureStack(VmThread* t, std::uint32_t slots) {
    // The strict test keeps one slot spare: with 54 of 64 slots used, a request for 9 passes and a
    // request for 10 grows the stack.
    if (t->stackTop + slots < t->stackEnd) return status::kOk;
    return vmGrowStack(t, slots);
}

// Adds at least 32 slots to those in use: 54 used and 10 wanted gives 86. The limit applies to
// that raised figure, and running out of memory is reported as a stack overflow too. On failure
// the old stack stays in place.
VmStatus vmGrowStack(VmThread* t, std::uint32_t n) {
    if (n < 32) n = 32;
    const auto used = static_cast<std::uint32_t>(t->stackTop - t->stackBase);
    if (n + used > kMaxStackSlots) return status::kStackOverflow;
    std::uint32_t* fresh = vmAllocStackBlock(t, (n + used) * 4);
    if (!fresh) return status::kStackOverflow;
    // A thread that never had a stack has nothing to copy (and no base).
    if (used != 0) std::memcpy(fresh, t->stackBase, used * 4);
    if (vmIsSecureOldObjects(t->vm)) std::memset(fresh + used, 0, n * 4);
    std::uint32_t* old = t->stackBase;
    vmRebaseThreadStack(t, old, fresh, used, n + used);
    // The mark is written before the old block is freed, since that may move the new block and
    // leave `fresh` stale.
    wrU16(blockHeader(fresh) + 2, static_cast<std::uint16_t>(rdU16(blockHeader(fresh) + 2) | kMadeByGrowing));
    // Freeing a frame-area block slides the blocks behind it (the new one
    // too when it came from the frame area) and re-points their owners.
    if (old) vmFreeStackBlock(t, old);
    return status::kOk;
}

// Depth 0 is the running method's frame, and higher numbers go towards the callers. Null when the
// depth is beyond the last frame.
VmFrame* vmThreadFrameAt(const VmThread* t, std::uint32_t depth) {
    if (depth >= vmThreadFrameCount(t)) return nullptr;
    VmFrame* f = t->topFrame;
    while (depth-- > 0) f = f->caller;
    return f;
}

bool vmRelocateThreadRecord(VmInstance* vm, std::uint8_t* oldPayload, std::uint8_t* newPayload) {
    auto* t = reinterpret_cast<VmThread*>(oldPayload);
    // The index is checked before it is used on the table. False means the block is not the record
    // the table names, and nothing is changed.
    if (t->index == 0 || t->index >= kMaxThreads || vm->threadTable[t->index] != t) return false;
    // The table entry is all that needs changing for the rings and lists, as they name threads by
    // index.
    vm->threadTable[t->index] = reinterpret_cast<VmThread*>(newPayload);
    return true;
}

bool vmRelocateStackBlock(VmInstance* vm, std::uint8_t* oldPayload, std::uint8_t* newPayload) {
    // The owner comes from the old block's header, so the old copy must still be readable. The
    // payload starts at that header, and the slots follow 8 bytes later.
    const std::uint32_t index = rdU32(oldPayload + 4);
    VmThread* t = vmThreadByIndex(vm, index);
    auto* oldSlots = reinterpret_cast<std::uint32_t*>(oldPayload + 8);
    if (!t || t->stackBase != oldSlots) return false;
    auto* newSlots = reinterpret_cast<std::uint32_t*>(newPayload + 8);
    const auto used = static_cast<std::uint32_t>(t->stackTop - t->stackBase);
    const auto capacity = static_cast<std::uint32_t>(t->stackEnd - t->stackBase);
    if (t->sp >= t->stackBase && t->sp <= t->stackEnd) t->sp = newSlots + (t->sp - t->stackBase);
    vmRebaseThreadStack(t, oldSlots, newSlots, used, capacity);
    return true;
}

namespace {

constexpr std::uint16_t kTrimmed = 1u << 2;

// Replaces the thread's stack block by a new one of `slots` slots holding
// its first `keep` slots; null when no block could be had.
std::uint32_t* replaceStackBlock(VmThread* t, std::uint32_t slots, std::uint32_t keep) {
    // `keep` may exceed neither the old capacity nor `slots`. The old block is released last, so
    // for a moment both must fit.
    std::uint32_t* fresh = vmAllocStackBlock(t, slots * 4);
    if (!fresh) return nullptr;
    std::uint32_t* old = t->stackBase;
    const auto used = static_cast<std::uint32_t>(t->stackTop - t->stackBase);
    std::memcpy(fresh, old, keep * 4);
    vmRebaseThreadStack(t, old, fresh, used, slots);
    vmFreeStackBlock(t, old);  // a frame-area block slides the later ones down, this one too
    return t->stackBase;
}

} // namespace

// Does nothing without a stack or a frame area, or when the block is there already. The capacity
// stays the same and only the slots in use are copied.
void vmMoveStackToFrameArea(VmThread* t) {
    VmInstance* vm = t->vm;
    if (!t->stackBase || !vm->frameAreaStart) return;
    if (rdU16(blockHeader(t->stackBase) + 2) & kInFrameArea) return;
    const auto capacity = static_cast<std::uint32_t>(t->stackEnd - t->stackBase);
    const auto room = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(vm->frameAreaEnd) -
                                               reinterpret_cast<std::uint8_t*>(vm->frameAreaStart)) - vm->frameAreaUsed;
    if (room <= std::size_t{capacity} * 4) return;
    replaceStackBlock(t, capacity, static_cast<std::uint32_t>(t->stackTop - t->stackBase));
}

void vmTrimStack(VmThread* t) {
    VmInstance* vm = t->vm;
    if (!t->stackBase || !t->module || !t->module->codeBase || !t->topFrame) return;
    const MethodCounts counts = vmMethodCounts(vmMethodHeaderAt(vm, t->module, t->topFrame->methodOffset));
    const auto used = static_cast<std::uint32_t>(t->stackTop - t->stackBase);
    const auto capacity = static_cast<std::uint32_t>(t->stackEnd - t->stackBase);
    // The extra slot matches the strict test in vmEnsureStack. With 6 slots used, 3 locals and 4
    // stack slots the block gets 14, and a later request for those 7 still passes, as 6 + 7 < 14.
    const std::uint32_t c = used + counts.locals + counts.stack + 1;
    if (c >= capacity) return;
    // Copies all `c` slots, so values just above the stack top survive as well. They lie within
    // the old block because `c` is below its capacity.
    if (std::uint32_t* fresh = replaceStackBlock(t, c, c)) {
        std::uint8_t* header = blockHeader(fresh);
        wrU16(header + 2, static_cast<std::uint16_t>(rdU16(header + 2) | kTrimmed));
    }
}

// A thread without a stack, or with a full one, is left alone.
void vmClearFreeStack(VmThread* t) {
    if (t->stackTop && t->stackEnd > t->stackTop)
        std::memset(t->stackTop, 0, static_cast<std::size_t>(t->stackEnd - t->stackTop) * 4);
}

} // namespace tarnel::jvm
