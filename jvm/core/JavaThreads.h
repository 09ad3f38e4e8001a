// JavaThreads: green threads, their rings and scheduling, and their stacks.
//
// Java threads are VmThread records named by index (1-127) in the instance's
// thread table; they move between the run ring (its head is the running
// thread), the sleep, event and idle rings and the timed-wait list, all linked
// by index. The next thread is chosen by priority credit: going once round the
// run ring, a thread with more credit than the best so far wins and the loser
// gains its priority in credit. Each thread keeps its locals and operand stack
// in one stack block: carved from the host's frame area while it has room,
// else a transient block (tag 11); a block grows up to 2560 slots.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kThreadPoolSize = 32;
inline constexpr std::uint32_t kMaxStackSlots = 2560;
inline constexpr std::uint32_t kFirstStackSlots = 64;
inline constexpr std::uint32_t kDefaultPriority = 5;

// Thread pool and frame area (the part of System Startup that sets them up).
VmStatus vmSetupThreads(VmInstance* vm);

// --- rings (by head word) ----------------------------------------------------------
void vmThreadQueueAppend(VmInstance* vm, std::uint32_t* head, VmThread* t);
void vmThreadQueueRemove(VmInstance* vm, std::uint32_t* head, VmThread* t);
bool vmThreadQueueRemoveIfPresent(VmInstance* vm, std::uint32_t* head, VmThread* t);
std::uint32_t vmThreadQueuePushFront(VmInstance* vm, std::uint32_t* head, VmThread* t);
inline void vmRunQueueAppend(VmInstance* vm, VmThread* t) { vmThreadQueueAppend(vm, &vm->currentThread, t); }
inline void vmRunQueueRemove(VmInstance* vm, VmThread* t) { vmThreadQueueRemove(vm, &vm->currentThread, t); }
inline void vmRunQueueMakeCurrent(VmInstance* vm, VmThread* t) { vmThreadQueuePushFront(vm, &vm->currentThread, t); }
void vmRunQueueAdvance(VmInstance* vm);
inline void vmSleepQueueAppend(VmInstance* vm, VmThread* t) { vmThreadQueueAppend(vm, &vm->sleepRing, t); }
inline void vmSleepQueueRemove(VmInstance* vm, VmThread* t) { vmThreadQueueRemove(vm, &vm->sleepRing, t); }
inline void vmIdleQueueAppend(VmInstance* vm, VmThread* t) { vmThreadQueueAppend(vm, &vm->idleRing, t); }
// The timed-wait list: a thread with a wake time `ticks` from now is put at
// its front; removing a thread that is not on it does nothing.
void vmTimedListAdd(VmInstance* vm, VmThread* t, std::uint32_t ticks);
void vmTimedListRemove(VmInstance* vm, VmThread* t);

// --- records -----------------------------------------------------------------------
std::uint32_t vmFreeThreadSlot(const VmInstance* vm);
inline bool vmThreadTableFull(const VmInstance* vm) { return vmFreeThreadSlot(vm) == kMaxThreads; }
VmThread* vmAllocThreadRecord(VmInstance* vm);
void vmFreeThreadRecord(VmInstance* vm, VmThread* t);
VmThread* vmCreateThread(VmInstance* vm, std::uint32_t processIndex);
// Creates a thread that starts at the given method: first stack block, a
// bottom frame returning into the VM's return stub, appended to the run ring.
VmThread* vmStartThreadAt(VmInstance* vm, std::uint32_t processIndex, VmModule* module, std::uint32_t codeOffset);
VmThread* vmKillThread(VmInstance* vm, VmThread* t);

// --- scheduling --------------------------------------------------------------------
VmThread* vmPickNextThread(VmInstance* vm);
VmStatus vmThreadYield(VmThread* t);
VmStatus vmThreadSleep(VmThread* t, std::uint32_t ticks);
std::uint32_t vmWakeDueThreads(VmInstance* vm);
void vmWakeThread(VmThread* t);
void vmThreadSetPriority(VmThread* t, std::uint32_t priority);
void vmThreadSetFlags(VmThread* t, std::uint32_t bits, bool set);
std::uint32_t vmThreadState(const VmThread* t);

// --- stacks ------------------------------------------------------------------------
std::uint32_t* vmAllocStackBlock(VmThread* t, std::uint32_t dataBytes);
void vmFreeStackBlock(VmThread* t, std::uint32_t* slots);
VmStatus vmEnsureStack(VmThread* t, std::uint32_t slots);
VmStatus vmGrowStack(VmThread* t, std::uint32_t slots);
void vmRebaseThreadStack(VmThread* t, std::uint32_t* oldBase, std::uint32_t* newBase, std::uint32_t used, std::uint32_t capacity);
// Owners of moving transient blocks: a thread record's table slot, a stack
// block's thread (its stack pointers and frames' locals).
bool vmRelocateThreadRecord(VmInstance* vm, std::uint8_t* oldPayload, std::uint8_t* newPayload);
bool vmRelocateStackBlock(VmInstance* vm, std::uint8_t* oldPayload, std::uint8_t* newPayload);
// Stack blocks that move: into the frame area when it has room for them; cut
// down to what the top method needs (lazy threads); the free slots cleared.
void vmMoveStackToFrameArea(VmThread* t);
void vmTrimStack(VmThread* t);
void vmClearFreeStack(VmThread* t);
VmFrame* vmThreadFrameAt(const VmThread* t, std::uint32_t depth);
// Pushes a frame whose caller position is the return stub: when the method
// at `codeOffset` returns, the thread runs thread_end. Null when no record.
VmFrame* vmPushBottomFrame(VmThread* t, std::uint32_t codeOffset);

} // namespace tarnel::jvm
