// When collections run: memory reclaim, the idle policy, the flash-low
// handling, the flash reserve; and transient memory compaction re-pointing
// the owners of the blocks it moves.
#include "jvm/core/CollectionPolicy.h"
#include "jvm/core/Collector.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/test/GraphHeap.h"
#include "jvm/core/test/ReachabilityChecker.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm::test {
namespace {

// Drives the decisions on when to collect and checks them mainly through the log text the fake
// host gathers. A collection logs its kind as a letter, which ran looks for, so tests clear the
// output right before the call they judge. Handle counts, free flash records, clock ticks and idle
// downtime are set up by hand to reach each decision. The last test moves transient blocks and
// checks that the thread stack and the heap objects can still be reached.
bool ran(const std::string& out, char letter) { return out.find(std::string("VM:+GC(") + letter + ")") != std::string::npos; }

struct ReclaimCase {
    std::uint32_t secondsSinceLast;
    bool young;
};
class ReclaimYoungFirst : public ::testing::TestWithParam<ReclaimCase> {};

TEST_P(ReclaimYoungFirst, AReclaimSoonAfterTheLastSkipsTheYoungCollection) {
    GraphHeap heap;
    FakeHost& host = FakeHost::instance();
    // This first reclaim sets the moment from which the next one measures its distance.
    ASSERT_TRUE(vmReclaimMemory(heap.vm, 100, 14));
    // The host clock counts 1000 ticks to the second.
    host.ticks += GetParam().secondsSinceLast * 1000;
    host.output.clear();
    ASSERT_TRUE(vmReclaimMemory(heap.vm, 100, 14));
    EXPECT_EQ(ran(host.output, 'R'), GetParam().young) << host.output;
    EXPECT_NE(host.output.find("VM:+RP!w=14,s=100\n"), std::string::npos);
    EXPECT_NE(host.output.find("VM:-RP!s="), std::string::npos);
}
// The two cases bracket the limit: after 3 seconds the young collection is skipped, after 5 it
// runs.
INSTANTIATE_TEST_SUITE_P(Cases, ReclaimYoungFirst, ::testing::Values(ReclaimCase{3, false}, ReclaimCase{5, true}));

TEST(Reclaim, AHandleRequestIsMetByAnyFreeHandle) {
    GraphHeap heap(1u << 20, 600);
    for (int i = 0; i < 20; ++i) heap.node(static_cast<std::uint32_t>(i));  // garbage
    FakeHost::instance().output.clear();
    // A size of 0 asks for a handle rather than for bytes.
    ASSERT_TRUE(vmReclaimMemory(heap.vm, 0, 10));
    // The young collection freed handles: the full one was not needed.
    EXPECT_TRUE(ran(FakeHost::instance().output, 'R'));
    EXPECT_FALSE(ran(FakeHost::instance().output, 'F'));
}

TEST(Reclaim, NotBeforeSetUpNorWhileCollectionIsDisabledNorNested) {
    GraphHeap heap;
    // Each flag is put back before the next is changed, so every refusal has a single cause.
    vmSetStateFlag(heap.vm, vmstate::kCollectionDisabled);
    EXPECT_FALSE(vmReclaimMemory(heap.vm, 100, 14));
    vmClearStateFlag(heap.vm, vmstate::kCollectionDisabled);
    vmSetStateFlag(heap.vm, vmstate::kReclaiming);
    EXPECT_FALSE(vmReclaimMemory(heap.vm, 100, 14));
    vmClearStateFlag(heap.vm, vmstate::kReclaiming);
    vmClearStateFlag(heap.vm, vmstate::kStarted);
    EXPECT_FALSE(vmReclaimMemory(heap.vm, 100, 14));
}

TEST(FlashLow, FewFreeHandlesGiveAHandleCollectionNotAFlashOne) {
    GraphHeap heap(1u << 20, 1000);
    while (heap.vm->handles.count - heap.vm->handlesInUse > 499) {
        const ObjectRef n = heap.node(1);
        // Hanging each node on root 0 keeps it reachable; otherwise a collection could give the
        // handles back and the loop might not reach its end.
        heap.prepend(0, n);
    }
    // 499 is the first count below the 500 free handles at which the shortage begins.
    ASSERT_EQ(heap.vm->handles.count - heap.vm->handlesInUse, 499u);
    FakeHost::instance().output.clear();
    EXPECT_TRUE(vmHandleFlashLow(heap.vm));
    const std::string& out = FakeHost::instance().output;
    // Either of these kinds will do; the letter E checked below is the one a flash shortage gives.
    EXPECT_TRUE(ran(out, 'F') || ran(out, 'P')) << out;
    EXPECT_FALSE(ran(out, 'E'));
    EXPECT_FALSE(vmStateFlag(heap.vm, vmstate::kFlashLow));
}

// The pending work is the handles in use past the point where fewer than
// 500 remain free; short of that, what the last idle step gave.
TEST(PendingWork, HandlesBeyondTheReserveElseTheLastIdleResult) {
    GraphHeap heap(1u << 20, 1000);
    // A value other than kOk, so that an answer taken from the last idle step can be told from a
    // plain success.
    heap.vm->collector.lastIdleResult = status::kAbandoned;
    struct Case {
        std::uint32_t freeHandles, expected;
    } cases[] = {{502, status::kAbandoned}, {501, status::kAbandoned}, {500, status::kAbandoned}, {499, 1}, {495, 5}};
    std::uint32_t freeHandles = heap.vm->handles.count - heap.vm->handlesInUse;
    // The cases must run from many free handles to few, because the loop only uses handles up. At
    // 495 free the expected work is 500 - 495 = 5.
    for (const Case& c : cases) {
        ASSERT_GE(freeHandles, c.freeHandles);
        while (freeHandles > c.freeHandles) {
            heap.prepend(0, heap.node(1));
            // Counted afresh instead of decremented, since an allocation may run a collection that
            // changes the number.
            freeHandles = heap.vm->handles.count - heap.vm->handlesInUse;
        }
        EXPECT_EQ(vmCollectorPendingWork(heap.vm), c.expected) << c.freeHandles;
    }
}

TEST(PendingWork, AnIdleStepRecordsWhatItGave) {
    GraphHeap heap;
    // Preset to a different status, so the kOk read at the end must have been recorded by the idle
    // step.
    heap.vm->collector.lastIdleResult = status::kAbandoned;
    EXPECT_EQ(vmIdlePolicy(heap.vm, false), status::kOk);
    EXPECT_EQ(vmCollectorPendingWork(heap.vm), status::kOk);
}

TEST(FlashLow, ShortFlashGivesAFlashCollection) {
    GraphHeap heap;
    FakeHost::instance().freeRecordCount = 400;
    FakeHost::instance().output.clear();
    EXPECT_TRUE(vmHandleFlashLow(heap.vm));
    EXPECT_TRUE(ran(FakeHost::instance().output, 'E'));
    // With 3000 free records there is no shortage: the call returns false and logs nothing at all.
    FakeHost::instance().freeRecordCount = 3000;
    FakeHost::instance().output.clear();
    EXPECT_FALSE(vmHandleFlashLow(heap.vm));
    EXPECT_EQ(FakeHost::instance().output, "");
}

struct ReserveCase {
    std::uint32_t bytes, reserve;
};
class FlashReserve : public ::testing::TestWithParam<ReserveCase> {};
TEST_P(FlashReserve, RoundsToSixteenKilobytesWithinItsBounds) {
    EXPECT_EQ(vmFlashReserveFor(GetParam().bytes), GetParam().reserve);
}
// Sizes round up to whole blocks of 16384 bytes: 500000 becomes 31 blocks, 507904. Small sizes are
// raised to 25 blocks, 409600. The upper bound looks at the size before rounding: 835583 still
// rounds up to 51 blocks, 835584, while a size of 835584 gets 50 blocks, 819200.
INSTANTIATE_TEST_SUITE_P(Cases, FlashReserve,
                         ::testing::Values(ReserveCase{500000, 507904}, ReserveCase{900000, 819200},
                                           ReserveCase{100, 409600}, ReserveCase{409599, 409600},
                                           ReserveCase{835583, 835584}, ReserveCase{835584, 819200}));

// The downtime is in seconds and becomes ticks in the test; expected is the letter of the
// collection that should be logged.
struct IdleCase {
    std::uint32_t downtimeSeconds;
    std::uint32_t allocated;
    bool compactRequested;
    char expected;  // 0: no collection
};
class IdlePolicy : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdlePolicy, CollectsByDowntimeAllocationAndRequests) {
    GraphHeap heap;
    // Static because the host table takes a plain function pointer, and a lambda that captures
    // cannot become one.
    static std::uint32_t downtime;
    downtime = GetParam().downtimeSeconds * 1000;
    // A copy is changed, so the shared host's own table keeps its downtime function.
    HostInterface table = *FakeHost::instance().table();
    table.idleDowntime = []() { return downtime; };
    heap.vm->host = &table;
    heap.vm->bytesSinceCollection = GetParam().allocated;
    // Cleared so that only the inputs of the case can cause a collection.
    vmClearStateFlag(heap.vm, vmstate::kCollectionRequested);
    if (GetParam().compactRequested) vmSetStateFlag(heap.vm, vmstate::kCompactRequested);
    FakeHost::instance().output.clear();
    EXPECT_EQ(vmIdlePolicy(heap.vm, false), status::kOk);
    // The local table is destroyed before heap, so the VM must not point at it when heap is torn
    // down.
    heap.vm->host = FakeHost::instance().table();
    const std::string& out = FakeHost::instance().output;
    if (GetParam().expected == 0)
        EXPECT_EQ(out.find("VM:+GC("), std::string::npos) << out;
    else
        EXPECT_TRUE(ran(out, GetParam().expected)) << out;
}
// With 40000 bytes allocated, 4 seconds of downtime are too few and 6 are enough. With 1000 bytes,
// even 25 seconds give no collection unless compaction was requested, which gives kind T.
INSTANTIATE_TEST_SUITE_P(Cases, IdlePolicy,
                         ::testing::Values(IdleCase{4, 40000, false, 0}, IdleCase{6, 40000, false, 'F'},
                                           IdleCase{6, 1000, false, 0}, IdleCase{25, 1000, true, 'T'},
                                           IdleCase{25, 40000, false, 'F'}, IdleCase{25, 1000, false, 0}));

TEST(TransientCompaction, MovedStacksAndChunkBuffersAreRepointed) {
    GraphHeap heap;
    VmInstance* vm = heap.vm;
    // A hole in front of a thread's stack block and a RAM chunk's buffer.
    void* hole = vmTransientHeapAlloc(&vm->transient, 20000, ttag::kVmTable);
    ASSERT_NE(hole, nullptr);
    VmThread* t = vmCreateThread(vm, 0);
    ASSERT_NE(t, nullptr);
    vm->frameAreaUsed = FakeHost::instance().frameAreaBytes;  // the frame area is full: stacks come from transient memory
    // The size is in bytes: 64 slots of 4 bytes each, which matches stackEnd below.
    std::uint32_t* slots = vmAllocStackBlock(t, 64 * 4);
    ASSERT_NE(slots, nullptr);
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + 64;
    // No root is set for this node; the stack slot it is pushed to below is what keeps it alive.
    const ObjectRef kept = heap.node(77);
    *t->stackTop++ = 5;
    *t->stackTop++ = kept;
    for (int i = 0; i < 500; ++i) heap.node(static_cast<std::uint32_t>(i));  // a chunk of its own
    // Freed only now, after the stack block and the chunk buffers were allocated, so that the gap
    // lies in front of them and compaction has something to move.
    vmTransientHeapFree(&vm->transient, hole);
    const std::uint32_t* oldBase = t->stackBase;
    vm->collector.transientCompactionWanted = true;
    FakeHost::instance().output.clear();
    vmCompactTransient(vm);
    EXPECT_NE(FakeHost::instance().output.find("VM:+CR\nVM:-CR="), std::string::npos);
    t = vmThreadByIndex(vm, t->index);
    const std::uint32_t* base = t->stackBase;  // packed record: read by value
    const std::uint32_t* top = t->stackTop;
    EXPECT_NE(base, oldBase);
    // The top must move by the same distance as the base, keeping the two pushed slots between
    // them.
    EXPECT_EQ(top - base, 2);
    EXPECT_EQ(base[1], kept);
    EXPECT_EQ(heap.get(kept, kFieldId), 77u);
    EXPECT_TRUE(vmTransientCheck(&vm->transient, nullptr));
    EXPECT_TRUE(vmTransientCheckOwners(&vm->transient, vm));
    // A full collection after the move shows that the roots are read from the new stack block: a
    // stale base or top would lose the kept node.
    ASSERT_EQ(vmCollect(vm, gckind::kFull), status::kOk);
    EXPECT_EQ(heap.get(kept, kFieldId), 77u);
    EXPECT_EQ(reachableHandles(vm), liveHandles(vm));
    vmKillThread(vm, t);
}

} // namespace
} // namespace tarnel::jvm::test
