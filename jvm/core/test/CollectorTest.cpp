// The collector: marking, the sweep of each kind, weak references, the
// abandon on a waiting host message, chunk compaction, seeded random graphs
// checked against an independent reachability walk, and assembled programs
// that allocate many times the heap.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ChunkCompaction.h"
#include "jvm/core/Collector.h"
#include "jvm/core/EventLogSnapshots.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/GraphHeap.h"
#include "jvm/core/test/ListPrograms.h"
#include "jvm/core/test/ReachabilityChecker.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// --- marking -------------------------------------------------------------------------------

TEST(CollectorMarking, AChainLongerThanTheRecursionIsMarkedWhole) {
    GraphHeap heap;
    ObjectRef head = 0;
    std::vector<ObjectRef> chain;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const ObjectRef n = heap.node(i);
        heap.set(n, kFieldA, head);
        head = n;
        heap.setRoot(0, head);
        chain.push_back(n);
    }
    vmBeginVisit(heap.vm, false, false, hstate::kMarked, 0);
    EXPECT_EQ(vmVisitRef(heap.vm, head), status::kOk);
    for (ObjectRef n : chain) EXPECT_TRUE(heap.vm->handles.states[vmRefHandle(n)] & hstate::kMarked);
    vmEndVisit(heap.vm);
    for (ObjectRef n : chain) EXPECT_FALSE(heap.vm->handles.states[vmRefHandle(n)] & hstate::kMarked);
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    for (ObjectRef n : chain) EXPECT_TRUE(heap.alive(n));
}

TEST(CollectorMarking, PendingReferencesBeyondTheStackAreFoundAgainByTheRescan) {
    // A deep spine whose far end fans out into 300 leaves: the leaves are
    // reached past the recursion limit, more than the mark stack holds.
    GraphHeap heap;
    ObjectRef head = 0;
    std::vector<ObjectRef> leaves;
    for (std::uint32_t i = 0; i < 300; ++i) {
        ObjectRef fan = heap.node(1000 + i);
        heap.set(fan, kFieldA, head);
        head = fan;
        heap.setRoot(1, head);
        ObjectRef leaf = heap.node(2000 + i);
        heap.set(fan, kFieldB, leaf);
        leaves.push_back(leaf);
    }
    ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    for (ObjectRef leaf : leaves) ASSERT_TRUE(heap.alive(leaf));
    for (std::uint32_t i = 0; i < 300; ++i) EXPECT_EQ(heap.get(leaves[i], kFieldId), 2000 + i);
}

TEST(CollectorMarking, GreyBitsAreSetWhenTheMarkStackIsFullAndTheRescanFindsThem) {
    // 28 nodes down to an array of 300 leaves: the leaves lie past the
    // recursion limit, three times more than the mark stack holds.
    GraphHeap heap;
    ObjectRef leaves = 0;
    ASSERT_EQ(vmAllocObjectArray(nullptr, heap.vm, &leaves, vmMakeClassRef(1, 0), 300, 0), status::kOk);
    heap.setRoot(4, leaves);
    for (std::uint32_t i = 0; i < 300; ++i) wrU32(vmArrayWritableElement(heap.vm, leaves, 4 * i), heap.node(5000 + i));
    ObjectRef head = heap.node(0);
    heap.set(head, kFieldB, leaves);
    heap.setRoot(1, head);
    heap.setRoot(4, 0);
    for (std::uint32_t i = 1; i < 28; ++i) {
        const ObjectRef n = heap.node(i);
        heap.set(n, kFieldA, head);
        head = n;
        heap.setRoot(1, head);
    }
    vmBeginVisit(heap.vm, false, false, hstate::kMarked, 0);
    EXPECT_GT(vmMarkRef(heap.vm, head, 0), 0u);
    EXPECT_EQ(heap.vm->collector.stackCount, kMarkStackSize);
    EXPECT_EQ(heap.vm->collector.pending, 300u);
    std::uint32_t grey = 0;
    for (std::uint32_t h = 1; h < heap.vm->handles.count; ++h) grey += (heap.vm->handles.states[h] & hstate::kGrey) ? 1 : 0;
    EXPECT_EQ(grey, 200u);
    EXPECT_EQ(vmVisitRef(heap.vm, head), status::kOk);
    EXPECT_EQ(heap.vm->collector.pending, 0u);
    vmEndVisit(heap.vm);
    for (std::uint32_t h = 1; h < heap.vm->handles.count; ++h) ASSERT_EQ(heap.vm->handles.states[h] & 3, 0) << h;
    ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    for (std::uint32_t i = 0; i < 300; ++i)
        EXPECT_EQ(heap.get(rdU32(vmArrayElementPtr(heap.vm, leaves, 4 * i)), kFieldId), 5000 + i);
}

// --- sweeping ------------------------------------------------------------------------------

TEST(CollectorSweep, FullCollectionFreesExactlyTheUnreachable) {
    GraphHeap heap;
    const ObjectRef kept = heap.node(1);
    heap.setRoot(0, kept);
    // Pinned while they are made (a collection may run at any allocation), then dropped.
    const ObjectRef cycleA = heap.node(3);
    vmPreventGC(heap.vm, cycleA);
    const ObjectRef cycleB = heap.node(4);
    vmPreventGC(heap.vm, cycleB);
    const ObjectRef dropped = heap.node(2);
    vmPreventGCPop(heap.vm, cycleB);
    vmPreventGCPop(heap.vm, cycleA);
    heap.set(cycleA, kFieldA, cycleB);
    heap.set(cycleB, kFieldA, cycleA);
    const std::uint32_t inUse = heap.vm->handlesInUse;
    const std::uint32_t garbage = 3;
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_TRUE(heap.alive(kept));
    EXPECT_FALSE(heap.alive(dropped));
    EXPECT_FALSE(heap.alive(cycleA));
    EXPECT_FALSE(heap.alive(cycleB));
    EXPECT_EQ(heap.vm->handlesInUse, inUse - garbage);
    EXPECT_NE(heap.output().find("VM:+GC(F)\n"), std::string::npos);
    EXPECT_NE(heap.output().find("VM:-GCt=0,b=1,r=0,g=1\n"), std::string::npos);
}

TEST(CollectorSweep, YoungCollectionFreesOnlyNewRamObjects) {
    GraphHeap heap;
    // Built under pins (collections may run at any allocation), then left unreachable.
    const ObjectRef oldGarbage = heap.node(1);
    vmPreventGC(heap.vm, oldGarbage);
    heap.vm->handles.states[vmRefHandle(oldGarbage)] &= static_cast<std::uint8_t>(~hstate::kNew);
    const ObjectRef youngGarbage = heap.node(2);
    vmPreventGC(heap.vm, youngGarbage);
    const ObjectRef youngKeptByOld = heap.node(3);
    heap.set(oldGarbage, kFieldA, youngKeptByOld);
    // A constant-like object outside RAM: a handle whose storage kind is not RAM.
    const ObjectRef flashLike = heap.node(4);
    vmPreventGCPop(heap.vm, youngGarbage);
    vmPreventGCPop(heap.vm, oldGarbage);
    std::uint8_t& s = heap.vm->handles.states[vmRefHandle(flashLike)];
    s = static_cast<std::uint8_t>(s | hstate::kKindFlashChunk);
    EXPECT_EQ(vmCollect(heap.vm, gckind::kYoung), status::kOk);
    EXPECT_TRUE(heap.alive(oldGarbage));
    EXPECT_TRUE(heap.alive(youngKeptByOld));
    EXPECT_FALSE(heap.alive(youngGarbage));
    EXPECT_TRUE(heap.alive(flashLike));
    s = static_cast<std::uint8_t>(s & ~hstate::kKindMask);  // back to RAM, so the full sweep may release it
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_FALSE(heap.alive(oldGarbage));
    EXPECT_FALSE(heap.alive(youngKeptByOld));
}

TEST(CollectorSweep, WeakReferentIsClearedByAFullCollectionAndKeptByAYoungOne) {
    GraphHeap heap;
    const ObjectRef weak = heap.node(1);
    vmSetHeaderBit(vmRefToHeader(heap.vm, weak), hdr::kWeak);
    heap.setRoot(0, weak);
    const ObjectRef referent = heap.node(2);
    heap.set(weak, kFieldA, referent);  // a weak reference keeps its referent in its first word
    EXPECT_EQ(vmCollect(heap.vm, gckind::kYoung), status::kOk);
    EXPECT_TRUE(heap.alive(referent));
    EXPECT_EQ(heap.get(weak, kFieldA), referent);
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_FALSE(heap.alive(referent));
    EXPECT_EQ(heap.get(weak, kFieldA), 0u);
}

TEST(CollectorSweep, PinnedAndStackHeldObjectsSurvive) {
    GraphHeap heap;
    const ObjectRef pinned = heap.node(1);
    vmPreventGC(heap.vm, pinned);
    VmThread* t = vmCreateThread(heap.vm, 0);
    ASSERT_NE(t, nullptr);
    std::uint32_t* slots = vmAllocStackBlock(t, 16 * 4);
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + 16;
    const ObjectRef onStack = heap.node(2);
    *t->stackTop++ = 12345;  // an int that is no reference
    *t->stackTop++ = onStack;
    const ObjectRef aboveTop = heap.node(3);
    *t->stackTop = aboveTop;  // beyond the stack top: not a root
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_TRUE(heap.alive(pinned));
    EXPECT_TRUE(heap.alive(onStack));
    EXPECT_FALSE(heap.alive(aboveTop));
    vmPreventGCPop(heap.vm, pinned);
    vmKillThread(heap.vm, t);
}

TEST(CollectorSweep, MonitorRecordsOfDeadObjectsGoBackToTheFreeList) {
    GraphHeap heap;
    const ObjectRef dead = heap.node(1);
    ASSERT_NE(vmMonitorOfObject(heap.vm, dead), nullptr);
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(vmMonitorFind(heap.vm, dead), nullptr);
}

// --- abandon ---------------------------------------------------------------------------------

struct AbortCase {
    std::uint32_t messageAtTicks;
    VmStatus expected;
};

class CollectorAbort : public ::testing::TestWithParam<AbortCase> {};

TEST_P(CollectorAbort, AnIdleCollectionGivesWayToAHostMessageAfterHalfASecond) {
    GraphHeap heap(1u << 20, 8192);
    for (std::uint32_t i = 0; i < 3000; ++i) {  // enough marks for the poll inside marking
        const ObjectRef n = heap.node(i);
        heap.prepend(0, n);
    }
    FakeHost& host = FakeHost::instance();
    static std::uint32_t messageAt;
    messageAt = host.ticks + GetParam().messageAtTicks;
    HostInterface table = *host.table();
    // Every question of the clock moves it on by 100 ticks; a message waits from `messageAt` on.
    table.ticks = []() { return FakeHost::instance().ticks += 100; };
    table.peekMessage = [](bool) { return FakeHost::instance().ticks >= messageAt; };
    heap.vm->host = &table;
    const VmStatus s = vmCollect(heap.vm, gckind::kFull);
    heap.vm->host = host.table();
    EXPECT_EQ(s, GetParam().expected);
    if (s == status::kAbandoned) {
        EXPECT_NE(heap.output().find("VM:xGCw="), std::string::npos);
    }
    // Whatever happened, the marks are gone and the roots' objects are alive.
    for (std::uint32_t h = 1; h < heap.vm->handles.count; ++h) ASSERT_EQ(heap.vm->handles.states[h] & 3, 0);
    EXPECT_EQ(reachableHandles(heap.vm).size(), 3000u + 1u);
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
}

INSTANTIATE_TEST_SUITE_P(Cases, CollectorAbort,
                         ::testing::Values(AbortCase{100000, status::kOk}, AbortCase{400, status::kAbandoned},
                                           AbortCase{600, status::kAbandoned}));

TEST(CollectorAbortEdges, AMessageBeforeHalfASecondOnlyCountsOnceTheGraceIsOver) {
    // A message waiting from the start: nothing is abandoned while the pass
    // is younger than half a second, whatever it asks.
    GraphHeap heap;
    FakeHost& host = FakeHost::instance();
    HostInterface table = *host.table();
    table.peekMessage = [](bool) { return true; };
    heap.vm->host = &table;
    heap.vm->collector.startTick = heap.vm->collector.lastPollTick = host.ticks;
    host.ticks += 400;
    EXPECT_FALSE(vmAbortRequested(heap.vm, 19));
    host.ticks += 200;
    EXPECT_TRUE(vmAbortRequested(heap.vm, 19));
    vmClearStateFlag(heap.vm, vmstate::kAbortRequested);
    vmSetStateFlag(heap.vm, vmstate::kDeviceActive);  // never while the device is in use
    EXPECT_FALSE(vmAbortRequested(heap.vm, 19));
    heap.vm->host = host.table();
}

// --- compaction ------------------------------------------------------------------------------

TEST(CollectorCompaction, SurvivorsSlideDownAndEmptiedChunksAreReturned) {
    GraphHeap heap;
    std::vector<ObjectRef> kept;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        const ObjectRef n = heap.node(i);
        if (i % 10 == 0) {
            heap.prepend(2, n);
            kept.push_back(n);
        }
    }
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(heap.vm->ramChunkCapacityTotal, kRamChunkCapacity);  // 300 survivors fit one chunk
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(heap.get(kept[i], kFieldId), 10 * i);
        EXPECT_EQ(heap.get(kept[i], kFieldA), i ? kept[i - 1] : 0u);
    }
    for (VmModule* m = vmFirstSecondaryModule(heap.vm); m; m = vmModuleNextSecondary(heap.vm, m)) EXPECT_EQ(m->freed, 0);
}

// An event-log snapshot whose position array Java code dropped without
// releasing it goes with the array, its record given back; one whose array
// lives stays. Both the full and the young sweep see it.
TEST(CollectorSweep, SnapshotArraysLeakUntilRestart) {
    for (std::uint32_t kind : {gckind::kFull, gckind::kYoung}) {
        SCOPED_TRACE(kind);
        GraphHeap heap;
        VmInstance* vm = heap.vm;
        void* keptNode = vmNewSnapshotNode(vm);
        void* droppedNode = vmNewSnapshotNode(vm);
        ASSERT_NE(keptNode, nullptr);
        ASSERT_NE(droppedNode, nullptr);
        const std::uint8_t bytes[16] = {};
        const std::uint32_t keptRecord = FakeHost::instance().addRecord(bytes, sizeof bytes);
        const std::uint32_t droppedRecord = FakeHost::instance().addRecord(bytes, sizeof bytes);
        ObjectRef kept = 0, dropped = 0;
        ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &kept, 4, 0), status::kOk);
        heap.setRoot(0, kept);
        ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &dropped, 4, 0), status::kOk);  // no root holds it
        vmHoldSnapshot(vm, keptNode, keptRecord, kept);
        vmHoldSnapshot(vm, droppedNode, droppedRecord, dropped);
        ASSERT_EQ(vmSnapshotCount(vm), 2u);
        EXPECT_EQ(vmCollect(vm, kind), status::kOk);
        EXPECT_EQ(vmSnapshotCount(vm), 1u);
        EXPECT_TRUE(vmIsSnapshotRecord(vm, keptRecord));
        EXPECT_FALSE(vmIsSnapshotRecord(vm, droppedRecord));
        EXPECT_TRUE(vm->host->recordExists(keptRecord));
        EXPECT_FALSE(vm->host->recordExists(droppedRecord));
        EXPECT_EQ(vmDropSnapshot(vm, kept), keptRecord);
    }
}

TEST(CollectorCompaction, AChunkHoldingAPinnedArrayIsNeitherCompactedNorMerged) {
    GraphHeap heap;
    for (std::uint32_t i = 0; i < 50; ++i) {  // garbage below it, once its root is dropped
        const ObjectRef n = heap.node(i);
        heap.prepend(4, n);
    }
    ObjectRef array = 0;
    ASSERT_EQ(vmAllocArray(nullptr, heap.vm, jtype::kInt, &array, 10, 0), status::kOk);
    heap.setRoot(3, array);
    heap.setRoot(4, 0);
    std::uint32_t count = 40;
    ObjectRef lock = 0;
    std::uint8_t* elements = vmArrayPinElements(heap.vm, array, 0, &count, &lock);
    ASSERT_NE(elements, nullptr);
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(vmArrayElementPtr(heap.vm, array, 0), elements);
    vmArrayUnpinElements(heap.vm, lock);
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_NE(vmArrayElementPtr(heap.vm, array, 0), elements);
}

// --- random graphs against the independent checker ------------------------------------------------

class RandomGraphs : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RandomGraphs, SurvivorsOfEveryCollectionAreExactlyTheReachable) {
    std::mt19937 rng(GetParam());
    GraphHeap heap(512u << 10, 2048);
    std::map<std::uint32_t, std::uint32_t> ids;  // handle -> the id written into the node
    std::uint32_t nextId = 1;
    auto pick = [&](const std::set<std::uint32_t>& from) -> ObjectRef {
        if (from.empty()) return 0;
        auto it = from.begin();
        std::advance(it, rng() % from.size());
        return vmMakeRef(*it, 0);
    };
    // Nodes by their class (a handle of a dead node may name an array piece by now).
    const std::uint32_t nodeClass = vmObjectClassId(vmRefToHeader(heap.vm, heap.node(0)));
    auto isNode = [&](std::uint32_t h) {
        const std::uint8_t* header = vmRefToHeader(heap.vm, vmMakeRef(h, 0));
        return !vmHeaderBit(header, hdr::kArray | hdr::kPiece) && vmObjectClassId(header) == nodeClass;
    };
    auto nodes = [&]() {
        std::set<std::uint32_t> out;
        for (std::uint32_t h : reachableHandles(heap.vm))
            if (ids.count(h) && isNode(h)) out.insert(h);
        return out;
    };
    for (int step = 0; step < 3000; ++step) {
        // Reachability changes only by the writes below: what the step picks from stays alive.
        const std::set<std::uint32_t> reachable = nodes();
        const std::uint32_t op = rng() % 10;
        if (op < 4) {
            const ObjectRef n = heap.node(nextId);
            if (n == 0) continue;  // out of memory: the program drops it
            ids[vmRefHandle(n)] = nextId++;  // a handle freed and taken again names the new node
            const ObjectRef parent = pick(reachable);
            if (parent && rng() % 2)
                heap.set(parent, kRefFields[rng() % 3], n);
            else
                heap.setRoot(rng() % 16, n);
        } else if (op < 7) {
            const ObjectRef from = pick(reachable), to = pick(reachable);
            if (from) heap.set(from, kRefFields[rng() % 3], to);
        } else if (op < 9) {
            if (rng() % 3 == 0)
                heap.setRoot(rng() % 16, 0);
            else if (const ObjectRef from = pick(reachable); from != 0)
                heap.set(from, kRefFields[rng() % 3], 0);
        } else {
            ObjectRef array = 0;  // arrays of every layout hang off the roots now and then
            if (vmAllocArray(nullptr, heap.vm, rng() % 2 ? jtype::kInt : jtype::kByte, &array,
                             static_cast<std::int32_t>(rng() % 6000), 0) == status::kOk) {
                ids.erase(vmRefHandle(array));  // no longer a node's handle
                heap.setRoot(rng() % 16, array);
            }
        }
        if (step % 150 == 149) {
            const std::uint32_t kind = rng() % 2;
            const std::set<std::uint32_t> before = reachableHandles(heap.vm);
            ASSERT_EQ(vmCollect(heap.vm, kind), status::kOk);
            const std::set<std::uint32_t> after = liveHandles(heap.vm);
            for (std::uint32_t h : before) {
                ASSERT_TRUE(after.count(h)) << "reachable handle " << h << " freed by kind " << kind;
            }
            if (kind == gckind::kFull) {
                ASSERT_EQ(after, before) << "step " << step;
            }
            for (auto it = ids.begin(); it != ids.end();) {
                if (!after.count(it->first) || !isNode(it->first)) {
                    it = ids.erase(it);
                    continue;
                }
                ASSERT_EQ(heap.get(vmMakeRef(it->first, 0), kFieldId), it->second);
                ++it;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomGraphs, ::testing::Values(1u, 2u, 3u, 17u, 4242u));

// --- programs that allocate many times the heap --------------------------------------------

TEST(CollectorPrograms, ListsManyTimesTheHeapRunToTheEnd) {
    VmProgram p(FakeHostConfig{384u << 10, 2048, 1000});
    p.load(listProgram(500, false));
    std::uint64_t result = 0;
    ASSERT_EQ(p.call("Main.lists", {200}, &result), status::kThreadFinished);
    EXPECT_EQ(result & 0xFFFFFFFF, 125250u);
    EXPECT_GT(p.vm->collector.collections[gckind::kFull] + p.vm->collector.collections[gckind::kYoung], 0u);
}

TEST(CollectorPrograms, ArraysOfEveryLayoutManyTimesTheHeapRunToTheEnd) {
    VmProgram p(FakeHostConfig{384u << 10, 2048, 1000});
    p.load(listProgram(500, false));
    std::uint64_t result = 0;
    ASSERT_EQ(p.call("Main.arrays", {400}, &result), status::kThreadFinished);
    EXPECT_EQ(result & 0xFFFFFFFF, 997u % 9000u);
}

} // namespace
} // namespace tarnel::jvm::test
