// Aging of threads and the balancing of the thread record pool.
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ThreadPool.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// Creates n threads and returns them in creation order. The limit of process entry 0 is raised to
// 100 first, so that a test can ask for more threads than the pool has records. A creation that
// fails is reported by EXPECT_NE but still pushed, so the vector keeps n entries.
std::vector<VmThread*> makeThreads(VmProgram& p, std::uint32_t n) {
    vmProcessEntry(p.vm, 0)->threadLimit = 100;
    std::vector<VmThread*> threads;
    for (std::uint32_t i = 0; i < n; ++i) {
        VmThread* t = vmCreateThread(p.vm, 0);
        EXPECT_NE(t, nullptr);
        threads.push_back(t);
    }
    return threads;
}

bool pooled(const VmThread* t) { return (t->flags & tflag::kPooled) != 0; }

// The first aging round marks an unused thread kIdleOnce and the second marks it kLazy, so the
// flags are checked between the two calls. Neither mark may reach thread 0, whose index is stored
// as systemThread.
TEST(ThreadPool, AThreadIdleForTwoRoundsIsLazyAndTheSystemThreadNever) {
    VmProgram p;
    const std::vector<VmThread*> t = makeThreads(p, 2);
    p.vm->systemThread = t[0]->index;
    vmAgeThreads(p.vm);
    EXPECT_TRUE(t[1]->flags & tflag::kIdleOnce);
    EXPECT_FALSE(t[1]->flags & tflag::kLazy);
    vmAgeThreads(p.vm);
    EXPECT_TRUE(t[1]->flags & tflag::kLazy);
    EXPECT_FALSE(t[0]->flags & (tflag::kIdleOnce | tflag::kLazy));
}

// The first kThreadPoolSize threads fill the pool, so the last two get transient records. Of the
// two pool records freed by the kills, balancing fills one and keeps the other in reserve.
TEST(ThreadPool, ActiveThreadsWithTransientRecordsComeIntoFreePoolRecords) {
    VmProgram p;
    std::vector<VmThread*> t = makeThreads(p, kThreadPoolSize + 2);
    ASSERT_FALSE(pooled(t[kThreadPoolSize]));
    vmKillThread(p.vm, t[3]);
    vmKillThread(p.vm, t[4]);  // two free pool records
    // Read before balancing, because the move gives the thread another record while its index
    // stays the same.
    const std::uint32_t index = t[kThreadPoolSize + 1]->index;  // the thread list's first: the newest
    // Earlier output is dropped so that the line searched for below must come from this balancing.
    FakeHost::instance().output.clear();
    vmBalanceThreadPool(p.vm);
    EXPECT_NE(FakeHost::instance().output.find("VM:TR2Iv=" + std::to_string(index) + "\n"), std::string::npos);
    VmThread* moved = vmThreadByIndex(p.vm, index);
    EXPECT_TRUE(pooled(moved));
    EXPECT_EQ(moved->index, index);
    EXPECT_FALSE(pooled(vmThreadByIndex(p.vm, t[kThreadPoolSize]->index)));  // one free record left: no more
}

// With the pool full and one thread outside it, balancing makes room by moving a pool thread out.
// The counter stands at 1, so record 2 is next; it belongs to the system thread and is passed
// over, and record 3 is given up.
TEST(ThreadPool, AFullPoolGivesUpTheRecordAtItsCounterButNeverTheSystemThreads) {
    VmProgram p;
    const std::vector<VmThread*> t = makeThreads(p, kThreadPoolSize + 1);
    // Entries count pool records from 1, so the thread in threadPool[2] is entry 3. The pointer
    // difference has a meaning just for records inside that array, hence the pooled() test before
    // it.
    std::vector<std::uint32_t> poolOwners(kThreadPoolSize + 1, 0);
    for (VmThread* thread : t)
        if (pooled(thread)) poolOwners[static_cast<std::size_t>(thread - p.vm->threadPool) + 1] = thread->index;
    p.vm->systemThread = poolOwners[2];  // the counter's next record holds the system thread
    p.vm->poolVictimCounter = 1;
    FakeHost::instance().output.clear();
    vmBalanceThreadPool(p.vm);
    EXPECT_NE(FakeHost::instance().output.find("VM:TI2Rv=" + std::to_string(poolOwners[3]) + "\n"), std::string::npos)
        << FakeHost::instance().output;
    EXPECT_FALSE(pooled(vmThreadByIndex(p.vm, poolOwners[3])));
    EXPECT_TRUE(pooled(vmThreadByIndex(p.vm, poolOwners[2])));
}

// The flag is set by hand instead of through two aging rounds. Three threads leave pool records
// free, so it is the lazy mark and not a shortage that moves the thread out.
TEST(ThreadPool, LazyPoolThreadsLeaveThePool) {
    VmProgram p;
    const std::vector<VmThread*> t = makeThreads(p, 3);
    const std::uint32_t index = t[1]->index;
    t[1]->flags |= tflag::kLazy;
    vmBalanceThreadPool(p.vm);
    EXPECT_FALSE(pooled(vmThreadByIndex(p.vm, index)));
    EXPECT_NE(FakeHost::instance().output.find("VM:TI2Rv=" + std::to_string(index) + "\n"), std::string::npos);
}

} // namespace
} // namespace tarnel::jvm::test

namespace tarnel::jvm::test {
namespace {

constexpr const char* kIdleProgram = R"(
module idle
class Main
  method m static locals 2 stack 3
    push_one
    return_word
  end
end
)";

// One live word is pushed first, so the new size comes to 7 words, and finding that word at the
// base afterwards shows that the contents survive the cut.
TEST(ThreadStacks, ALazyThreadsStackIsCutToWhatItsMethodNeeds) {
    VmProgram p;
    p.load(kIdleProgram);
    VmThread* t = p.start("Main.m");
    const std::uint32_t index = t->index;
    *t->stackTop++ = 7;
    const auto capacity = static_cast<std::uint32_t>(t->stackEnd - t->stackBase);
    t->flags |= tflag::kLazy;
    vmBalanceThreadPool(p.vm);
    // A lazy thread's record leaves the pool, so t is looked up again before its stack is read.
    t = vmThreadByIndex(p.vm, index);
    const std::uint32_t* base = t->stackBase;
    const std::uint32_t* end = t->stackEnd;
    EXPECT_LT(static_cast<std::uint32_t>(end - base), capacity);
    EXPECT_EQ(static_cast<std::uint32_t>(end - base), 1u + 2u + 3u + 1u);  // used + locals + stack + 1
    EXPECT_EQ(base[0], 7u);
}

TEST(ThreadStacks, AStackOutsideTheFrameAreaMovesInWhenThereIsRoom) {
    VmProgram p;
    p.load(kIdleProgram);
    VmInstance* vm = p.vm;
    // The fill mark is raised just while the thread starts and put back before balancing;
    // otherwise the area would still look full and the stack could not move in.
    const std::uint32_t used = vm->frameAreaUsed;
    vm->frameAreaUsed = FakeHost::instance().frameAreaBytes;  // no room: the stack comes from transient memory
    VmThread* t = p.start("Main.m");
    vm->frameAreaUsed = used;
    const std::uint32_t index = t->index;
    *t->stackTop++ = 99;
    const auto* start = reinterpret_cast<const std::uint8_t*>(vm->frameAreaStart);
    const auto* outside = reinterpret_cast<const std::uint8_t*>(static_cast<const std::uint32_t*>(t->stackBase));
    EXPECT_TRUE(outside < start || outside >= start + FakeHost::instance().frameAreaBytes);
    vmBalanceThreadPool(vm);
    t = vmThreadByIndex(vm, index);
    const auto* inside = reinterpret_cast<const std::uint8_t*>(static_cast<const std::uint32_t*>(t->stackBase));
    EXPECT_TRUE(inside >= start && inside < start + FakeHost::instance().frameAreaBytes);
    const std::uint32_t* base = t->stackBase;
    EXPECT_EQ(base[0], 99u);
    // Clearing starts above stackTop: the live word at base[0] stays and base[1], the first free
    // one, reads 0.
    vmClearFreeStack(t);
    EXPECT_EQ(base[0], 99u);
    EXPECT_EQ(base[1], 0u);
}

} // namespace
} // namespace tarnel::jvm::test
