// Thread records, rings, wake-ups and stack blocks.
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// Exercises thread bookkeeping by direct calls, with no bytecode run. Each test builds its own
// VmProgram, so pool, table and queue start fresh. Creating a thread, appending it to the run
// queue and giving it a stack block are separate steps, and a test takes just those it needs. The
// run queue is observed through currentThread, which holds a thread index, or 0 when nothing is
// runnable.
TEST(JavaThreads, PoolHandsOutRecord32FirstThenTransientRecords) {
    VmProgram p;
    VmThread* first = vmAllocThreadRecord(p.vm);
    EXPECT_EQ(first, &p.vm->threadPool[31]);
    EXPECT_TRUE(vmThreadInIramPool(first));
    std::vector<VmThread*> taken{first};
    // Starts at 1 because `first` already took a record; after this the pool is empty and the next
    // record must come from transient storage.
    for (std::uint32_t i = 1; i < kThreadPoolSize; ++i) taken.push_back(vmAllocThreadRecord(p.vm));
    VmThread* outside = vmAllocThreadRecord(p.vm);
    ASSERT_NE(outside, nullptr);
    EXPECT_FALSE(vmThreadInIramPool(outside));
    EXPECT_EQ(p.vm->transient.counts[ttag::kThreadRecord], 1u);
    vmFreeThreadRecord(p.vm, outside);
    vmFreeThreadRecord(p.vm, first);
    EXPECT_EQ(vmAllocThreadRecord(p.vm), first);
}

TEST(JavaThreads, TableHolds127ThreadsAndProcessesTheirLimit) {
    VmProgram p;
    VmProcess* process = vmProcessEntry(p.vm, 0);
    // Raised above 127 so that the full table, not the process limit, refuses the next thread.
    process->threadLimit = 200;
    for (std::uint32_t i = 1; i <= 127; ++i) ASSERT_NE(vmCreateThread(p.vm, 0), nullptr) << i;
    // With no slot left, the search answers kMaxThreads, which serves as the "none" value.
    EXPECT_EQ(vmFreeThreadSlot(p.vm), kMaxThreads);
    EXPECT_TRUE(vmThreadTableFull(p.vm));
    EXPECT_EQ(vmCreateThread(p.vm, 0), nullptr);
    EXPECT_EQ(process->threadCount, 127u);

    VmProgram q;
    for (std::uint32_t i = 0; i < 16; ++i) ASSERT_NE(vmCreateThread(q.vm, 0), nullptr);
    EXPECT_EQ(vmCreateThread(q.vm, 0), nullptr);  // the 17th of a process is refused
}

TEST(JavaThreads, RingsLinkByIndexAndKillLeavesThemAll) {
    VmProgram p;
    VmThread* a = vmCreateThread(p.vm, 0);
    VmThread* b = vmCreateThread(p.vm, 0);
    VmThread* c = vmCreateThread(p.vm, 0);
    for (VmThread* t : {a, b, c}) vmRunQueueAppend(p.vm, t);
    EXPECT_EQ(p.vm->currentThread, a->index);
    EXPECT_EQ(vmThreadQueueNext(c), a);
    vmRunQueueAdvance(p.vm);
    EXPECT_EQ(vmCurrentThreadRecord(p.vm), b);
    vmRunQueueMakeCurrent(p.vm, c);  // c was already in: take it out first as the loop does
    EXPECT_EQ(vmCurrentThreadRecord(p.vm), c);
    // Saved before the kill, since b's record must not be read afterwards.
    const std::uint32_t bIndex = b->index;
    vmKillThread(p.vm, b);
    EXPECT_EQ(vmThreadByIndex(p.vm, bIndex), nullptr);
    std::set<std::uint32_t> seen;
    VmThread* t = vmCurrentThreadRecord(p.vm);
    // Six steps go round the two remaining threads three times, so a leftover link to b would show
    // up.
    for (int i = 0; i < 6; ++i, t = vmThreadQueueNext(t)) seen.insert(t->index);
    EXPECT_EQ(seen.count(bIndex), 0u);
}

TEST(JavaThreads, SleepWakeAndInterrupts) {
    VmProgram p;
    VmThread* t = vmCreateThread(p.vm, 0);
    vmRunQueueAppend(p.vm, t);
    EXPECT_EQ(vmWakeDueThreads(p.vm), 0xFFFFFFFFu);
    VmProgram::host().ticks = 1000;
    EXPECT_EQ(vmThreadSleep(t, 50), status::kMonitorWait);
    EXPECT_EQ(vmThreadState(t), 0u);  // not alive: never started
    EXPECT_EQ(p.vm->currentThread, 0u);
    // Answers the ticks until the next sleeper is due: 1000 + 50 - 1000 = 50. With no sleeper left
    // it answers 0xFFFFFFFF.
    EXPECT_EQ(vmWakeDueThreads(p.vm), 50u);
    VmProgram::host().ticks = 1050;  // due exactly now
    EXPECT_EQ(vmWakeDueThreads(p.vm), 0xFFFFFFFFu);
    EXPECT_EQ(p.vm->currentThread, t->index);
    EXPECT_EQ(t->flags & (tflag::kSleeping | tflag::kTimed), 0u);
    t->flags |= tflag::kInterruptPending;
    EXPECT_EQ(vmThreadSleep(t, 50), 75u);  // InterruptedException, still runnable
    EXPECT_EQ(p.vm->currentThread, t->index);
}

TEST(JavaThreads, FreeingAFrameAreaBlockSlidesTheOthersDown) {
    VmProgram p;
    VmThread* t[3];
    for (VmThread*& x : t) {
        x = vmCreateThread(p.vm, 0);
        std::uint32_t* slots = vmAllocStackBlock(x, 64 * 4);
        x->stackBase = x->stackTop = slots;
        x->stackEnd = slots + 64;
        *x->stackTop++ = x->index;
        // Pushed after the index is stored, so the frame's locals point at stackBase + 1, a
        // pointer into the block that must be moved with it.
        vmPushBottomFrame(x, 0);
    }
    // Kept as a plain copy because freeing the first block rewrites t[1]->stackBase.
    std::uint32_t* secondBase = t[1]->stackBase;
    vmFreeStackBlock(t[0], t[0]->stackBase);
    EXPECT_EQ(t[1]->stackBase + 0, reinterpret_cast<std::uint32_t*>(p.vm->frameAreaStart) + 2);  // behind its header
    EXPECT_LT(t[1]->stackBase + 0, secondBase);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(t[i]->stackBase[0], t[i]->index);
        EXPECT_EQ(t[i]->stackTop + 0, t[i]->stackBase + 1);
        EXPECT_EQ(t[i]->stackEnd + 0, t[i]->stackBase + 64);
        EXPECT_EQ(t[i]->topFrame->locals + 0, t[i]->stackBase + 1);
    }
    // Two blocks remain, each 64 slots of 4 bytes plus an 8-byte header: 2 * 264 = 528.
    EXPECT_EQ(p.vm->frameAreaUsed, 2u * (64 * 4 + 8));
}

TEST(JavaThreads, StackGrowthStopsAt2560Slots) {
    VmProgram p;
    VmThread* t = vmCreateThread(p.vm, 0);
    std::uint32_t* slots = vmAllocStackBlock(t, 64 * 4);
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + 64;
    t->stackTop += 60;
    // 60 + 2 = 62 fits in the 64 slots; the next request needs 70 and forces growth.
    EXPECT_EQ(vmEnsureStack(t, 2), status::kOk);
    EXPECT_EQ(vmEnsureStack(t, 10), status::kOk);  // grew by at least 32
    EXPECT_GE(t->stackEnd - t->stackBase, 60 + 32);
    EXPECT_EQ(t->stackTop - t->stackBase, 60);
    // Moves only the top, to bring the limit within reach. The 5 slots asked for would fit at
    // 2555, but the minimum growth of 32 does not.
    t->stackTop = t->stackBase + 2550;
    EXPECT_EQ(vmGrowStack(t, 5), status::kStackOverflow);  // asks for 32: 2582 > 2560
}

} // namespace
} // namespace tarnel::jvm::test
