// Persistent objects: graphs packed into loose persistent records, deferred
// requests, and the persistent-object pass that deletes dead records.
#include "jvm/core/Collector.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/test/GraphHeap.h"
#include "jvm/core/test/ReachabilityChecker.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm::test {
namespace {

// The state byte also carries flags such as kFlashReferenced and kPersistRequested, so the kind
// has to be masked out before it is compared.
std::uint8_t storedKindOf(const VmInstance* vm, ObjectRef r) { return vm->handles.states[vmRefHandle(r)] & hstate::kKindMask; }
// Reads the id through the address the handle gives at this moment, so the same helper serves
// objects in RAM and in flash. Fields are four bytes each.
std::uint32_t storedIdOf(const GraphHeap& heap, ObjectRef r) { return rdU32(vmRefToAddress(heap.vm, r) + 4 * kFieldId); }
FakeHost& host() { return FakeHost::instance(); }

// A persistable node held by root slot `slot`.
ObjectRef rootedNode(GraphHeap& heap, std::uint32_t slot, std::uint32_t id) {
    const ObjectRef n = heap.persistableNode(id);
    heap.setRoot(slot, n);
    return n;
}

// The record number is the low 16 bits of the chunk id in the handle's entry. It has a meaning
// only while the object is stored in flash, so the tests take it after persisting or grouping.
std::uint32_t recordOf(const VmInstance* vm, ObjectRef r) { return vmHandleChunkId(vm->handles.entries[vmRefHandle(r)]) & 0xFFFF; }

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The two nodes refer to each other, so packing has to cope with a cycle and still store each
// object once. The records carry generations 1 and 2 in the order they were written.
TEST(PersistentObjects, AGraphGoesIntoLooseRecordsOnTheStoreListAndIsCopiedBackOnAWrite) {
    GraphHeap heap;
    const ObjectRef a = rootedNode(heap, 0, 1);
    const ObjectRef b = heap.persistableNode(2);
    heap.set(a, kFieldA, b);
    heap.set(b, kFieldA, a);
    ASSERT_EQ(vmMakePersistent(heap.vm, a, true), status::kOk);
    for (ObjectRef r : {a, b}) {
        EXPECT_EQ(storedKindOf(heap.vm, r), hstate::kKindRetired);
        EXPECT_TRUE(heap.vm->handles.states[vmRefHandle(r)] & hstate::kFlashReferenced);
    }
    ASSERT_EQ(host().persistList.size(), 2u);  // one object per loose record
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint8_t* record = host().record(host().persistList[i]);
        EXPECT_EQ(rdU32(record), i + 1);  // the record's store generation
        EXPECT_EQ(rdU32(record + 4), 0u);
    }
    // Follows the stored reference from a to b, which shows that references inside a packed object
    // still lead to the right object.
    EXPECT_EQ(storedIdOf(heap, heap.get(a, kFieldA)), 2u);
    // Only the written object leaves flash: b is copied to RAM with its new id, while a keeps its
    // record.
    heap.set(b, kFieldId, 20);  // copy-on-write
    EXPECT_EQ(storedKindOf(heap.vm, b), hstate::kKindRam);
    EXPECT_EQ(storedIdOf(heap, b), 20u);
    EXPECT_EQ(heap.vm->collector.groupCopiedCount, 1u);
    // Persisting again packs only what left its record.
    ASSERT_EQ(vmMakePersistent(heap.vm, a, true), status::kOk);
    // The two earlier records plus a new one for b make three. The old record of b stays on the
    // list, because removing dead records is the work of a later pass.
    EXPECT_EQ(host().persistList.size(), 3u);
    EXPECT_EQ(storedKindOf(heap.vm, b), hstate::kKindRetired);
    ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
    EXPECT_TRUE(vmHandleTableIsIntact(heap.vm));
}

// One combination of offending object and operation. The name becomes the suffix of the test's
// name.
struct OffenderCase {
    const char* name;
    bool weak;   // a weak reference, else an object of a class that is not persistable
    bool group;  // grouping, else making persistent
};

class NonPersistableGraphs : public ::testing::TestWithParam<OffenderCase> {};

// The root itself could be persisted, so a refusal has to come from the object it refers to.
// Nothing may be half done: the root stays in RAM and no record is written. The output must
// contain the NPOE trace.
TEST_P(NonPersistableGraphs, AGraphWithAWeakReferenceOrAPlainObjectGives72AndStaysInRam) {
    const OffenderCase& c = GetParam();
    GraphHeap heap;
    const ObjectRef root = rootedNode(heap, 0, 1);
    const ObjectRef bad = c.weak ? heap.persistableNode(2) : heap.node(2);
    // The weak bit is set on a node of a persistable class, so the weak reference is the sole
    // reason for the refusal in this case.
    if (c.weak) vmSetHeaderBit(vmRefToHeader(heap.vm, bad), hdr::kWeak);
    heap.set(root, kFieldB, bad);
    EXPECT_EQ(c.group ? vmGroupObject(heap.vm, root) : vmMakePersistent(heap.vm, root, true), status::kNonPersistable);
    EXPECT_EQ(storedKindOf(heap.vm, root), hstate::kKindRam);
    EXPECT_NE(heap.output().find("NPOE"), std::string::npos);
    EXPECT_TRUE(host().persistList.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NonPersistableGraphs,
                         ::testing::Values(OffenderCase{"weakPersist", true, false}, OffenderCase{"plainPersist", false, false},
                                           OffenderCase{"weakGroup", true, true}, OffenderCase{"plainGroup", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds 2049 nodes, makes two requests for each of the first 2048 and then one for the last. Up
// to the limit the requests are just counted and the objects stay in RAM; the one beyond it
// triggers the collection, which brings the count back to 0.
TEST(PersistentObjects, TheRequestAfter2048DistinctDeferredOnesStartsAPersistingCollection) {
    GraphHeap heap(2u << 20, 8192);
    vmBeginDeferredPersistence(heap.vm);
    std::vector<ObjectRef> nodes;
    for (std::uint32_t i = 0; i < kDeferredRequestLimit + 1; ++i) {
        const ObjectRef n = heap.persistableNode(i);
        // Every node is linked into the list under root slot 0. The nodes vector is not a root, so
        // without this a collection could reclaim them.
        heap.prepend(0, n);
        nodes.push_back(n);
    }
    for (std::uint32_t i = 0; i < kDeferredRequestLimit; ++i) {
        ASSERT_EQ(vmMakePersistent(heap.vm, nodes[i], false), status::kOk);
        // A second request for the same object succeeds but must not raise the count, or the limit
        // would be reached after 1024 objects.
        ASSERT_EQ(vmMakePersistent(heap.vm, nodes[i], false), status::kOk);  // counted once
    }
    EXPECT_EQ(heap.vm->persistenceRequests, kDeferredRequestLimit);
    EXPECT_EQ(count(heap.output(), "VM:FLPCv="), 0u);
    EXPECT_EQ(storedKindOf(heap.vm, nodes[0]), hstate::kKindRam);
    // The collections traced so far are counted first, so the check below sees just the one
    // started by the last request.
    const std::size_t collections = count(heap.output(), "VM:+GC(P)");
    EXPECT_EQ(vmMakePersistent(heap.vm, nodes.back(), false), status::kOk);
    EXPECT_NE(heap.output().find("VM:FLPCv=2049"), std::string::npos);
    EXPECT_EQ(count(heap.output(), "VM:+GC(P)"), collections + 1);
    EXPECT_EQ(heap.vm->persistenceRequests, 0u);
}

// Two scopes are open when a is requested. Closing the inner one changes nothing, and closing the
// outer one persists a and clears its request flag. Node b is reachable and persistable but was
// never requested, so it must stay in RAM.
TEST(PersistentObjects, EndingTheOutermostDeferredScopePersistsTheRequestedObjects) {
    GraphHeap heap;
    const ObjectRef a = rootedNode(heap, 0, 1);
    const ObjectRef b = rootedNode(heap, 1, 2);
    vmBeginDeferredPersistence(heap.vm);
    vmBeginDeferredPersistence(heap.vm);
    ASSERT_EQ(vmMakePersistent(heap.vm, a, false), status::kOk);
    ASSERT_EQ(vmEndDeferredPersistence(heap.vm), status::kOk);
    EXPECT_EQ(storedKindOf(heap.vm, a), hstate::kKindRam);
    ASSERT_EQ(vmEndDeferredPersistence(heap.vm), status::kOk);
    EXPECT_EQ(storedKindOf(heap.vm, a), hstate::kKindRetired);
    EXPECT_EQ(storedKindOf(heap.vm, b), hstate::kKindRam);
    EXPECT_FALSE(heap.vm->handles.states[vmRefHandle(a)] & hstate::kPersistRequested);
}

// Four records, each persisted alone; the first stays reachable.
struct FourRecords {
    GraphHeap heap;
    std::vector<ObjectRef> nodes;
    std::vector<std::uint32_t> records;
    // Each node is persisted on its own, which gives it a record of its own. The roots of the last
    // three are dropped only after all four are stored, so the records are written while their
    // objects are still live and become dead afterwards.
    FourRecords() {
        for (std::uint32_t i = 0; i < 4; ++i) {
            nodes.push_back(heap.persistableNode(i));
            heap.setRoot(i, nodes[i]);
            // A constructor cannot use the ASSERT macros, since they return from the function, so
            // a failure here is reported and the construction goes on.
            EXPECT_EQ(vmMakePersistent(heap.vm, nodes[i], true), status::kOk);
            records.push_back(recordOf(heap.vm, nodes[i]));
        }
        for (std::uint32_t i = 1; i < 4; ++i) heap.setRoot(i, 0);
    }
};

// Deletion takes two steps. The full collection finds three dead objects and holds their handles
// in quarantine while the records stay on the list; the persisting collection then deletes the
// records and releases the handles.
TEST(PersistentObjectPass, ARunOfThreeDeadRecordsGoesInOneRangeDeletionAndTheHandlesAreReleased) {
    FourRecords f;
    ASSERT_EQ(host().persistList, f.records);
    ASSERT_EQ(vmCollect(f.heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(host().persistList.size(), 4u);  // only a persisting collection runs the pass
    EXPECT_EQ(f.heap.vm->quarantinedHandles, 3u);
    ASSERT_EQ(vmCollect(f.heap.vm, gckind::kPersist), status::kOk);
    ASSERT_EQ(host().rangeDeletions.size(), 1u);
    // The range starts at the record before the run, which survives, and ends at the last deleted
    // one. Here it is the pair of records 0 and 3, and records 1, 2 and 3 go.
    EXPECT_EQ(host().rangeDeletions[0], std::make_pair(f.records[0], f.records[3]));
    EXPECT_EQ(host().persistList, std::vector<std::uint32_t>{f.records[0]});
    EXPECT_NE(f.heap.output().find("VM:-PPOc=3,n=4,"), std::string::npos);
    EXPECT_EQ(f.heap.vm->quarantinedHandles, 0u);
    EXPECT_EQ(storedIdOf(f.heap, f.nodes[0]), 0u);
    EXPECT_TRUE(vmHandleTableIsIntact(f.heap.vm));
}

// A damaged list must not cause any deletion. The pass reports the loop as fatal and returns its
// status, and a later persisting collection still finishes with kOk but leaves the three handles
// in quarantine, because their records were not removed.
TEST(PersistentObjectPass, AStoreListThatDoesNotEndIsFatalAndKeepsTheQuarantine) {
    FourRecords f;
    ASSERT_EQ(vmCollect(f.heap.vm, gckind::kFull), status::kOk);
    // The list is overwritten after the full collection, so the three handles are already in
    // quarantine when the pass meets the loop.
    host().persistList = {f.records[1], f.records[1]};  // the record after it is itself
    EXPECT_EQ(vmPersistentObjectPass(f.heap.vm), status::kPersistentLoop);
    ASSERT_FALSE(host().fatals.empty());
    EXPECT_EQ(host().fatals.back().code, status::kPersistentLoop);
    EXPECT_TRUE(host().rangeDeletions.empty());
    ASSERT_EQ(vmCollect(f.heap.vm, gckind::kPersist), status::kOk);
    EXPECT_EQ(f.heap.vm->quarantinedHandles, 3u);
}

TEST(QuickPersistentPass, WithoutANewGenerationItDoesNothingAndWritesNoTrace) {
    GraphHeap heap;
    EXPECT_EQ(vmQuickPersistentPass(heap.vm), status::kOk);
    EXPECT_EQ(heap.output().find("GC(QP)"), std::string::npos);
    EXPECT_EQ(heap.output().find("PPO"), std::string::npos);
}

// The quick pass has to remove the outdated record of a and keep that of b, although b was stored
// before the last pass. Persisting a again provides the new generation without which the quick
// pass would do nothing.
TEST(QuickPersistentPass, ARecordWhoseObjectsWereAllWrittenAgainIsDeleted) {
    GraphHeap heap;
    const ObjectRef a = rootedNode(heap, 0, 1);
    const ObjectRef b = rootedNode(heap, 1, 2);
    ASSERT_EQ(vmMakePersistent(heap.vm, a, true), status::kOk);
    ASSERT_EQ(vmMakePersistent(heap.vm, b, true), status::kOk);
    ASSERT_EQ(vmCollect(heap.vm, gckind::kPersist), status::kOk);  // a pass: the generation it saw is old now
    const std::vector<std::uint32_t> first = host().persistList;
    ASSERT_EQ(first.size(), 2u);
    heap.set(a, kFieldId, 10);  // a moves to RAM and into a newer record
    ASSERT_EQ(vmMakePersistent(heap.vm, a, true), status::kOk);
    ASSERT_EQ(host().persistList.size(), 3u);
    EXPECT_EQ(vmQuickPersistentPass(heap.vm), status::kOk);
    EXPECT_NE(heap.output().find("VM:+GC(QP)"), std::string::npos);
    // The first of the old records is gone, the second is kept, and the new record of a follows
    // it.
    EXPECT_EQ(host().persistList, (std::vector<std::uint32_t>{first[1], recordOf(heap.vm, a)}));
    EXPECT_EQ(storedIdOf(heap, a), 10u);
    EXPECT_EQ(storedIdOf(heap, b), 2u);
    EXPECT_EQ(heap.vm->looseRecordBytes, 0u);
    // A second quick pass finds no new generation.
    const std::size_t length = heap.output().size();
    // The output must not grow by a single character, which shows that the pass returned before
    // writing any trace.
    EXPECT_EQ(vmQuickPersistentPass(heap.vm), status::kOk);
    EXPECT_EQ(heap.output().size(), length);
}

// What the store's write-backs saw, through hooks like the host layer's.
struct StoreWrites {
    // The hooks are lambdas without captures, so they can store what they see only in statics.
    // These outlive a single test, which is why the constructor empties them.
    static inline std::vector<std::uint32_t> savedGenerations;
    static inline std::vector<ObjectRef> savedRoots;
    static inline std::vector<std::uint32_t> dirtyBitWrites;
    // Installs both hooks on the given VM. They return kOk so that the commit continues, and they
    // copy the generation and root at the moment of the call, since later steps may change them.
    explicit StoreWrites(VmInstance* vm) {
        savedGenerations.clear();
        savedRoots.clear();
        dirtyBitWrites.clear();
        vm->collector.saveStoreRoots = [](VmInstance* v) {
            savedGenerations.push_back(v->collector.storeGeneration);
            savedRoots.push_back(v->collector.storeRoot);
            return status::kOk;
        };
        vm->collector.writeDirtyBits = [](VmInstance* v) {
            dirtyBitWrites.push_back(v->collector.storeGeneration);
            return status::kOk;
        };
    }
};

// The 700 nodes hang in one list from root slot 0, so a single request stores them all. The
// records carry 1 to 700, and the one commit saves 701.
TEST(StoreCommit, RecordsOfOnePersistingCarryRisingGenerationsAndTheCommitWritesTheNextOne) {
    GraphHeap heap(2u << 20, 8192);
    StoreWrites writes(heap.vm);
    for (std::uint32_t i = 0; i < 700; ++i) heap.prepend(0, heap.persistableNode(i));
    ASSERT_EQ(vmMakePersistent(heap.vm, heap.root(0), true), status::kOk);
    const std::vector<std::uint32_t>& list = host().persistList;
    ASSERT_EQ(list.size(), 700u);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(rdU32(host().record(list[i])), i + 1) << i;
    // One commit, after the last record, with the generation after it: a
    // restart that finds this generation loads every record, and one that
    // finds an older generation passes over records of a commit cut short.
    EXPECT_EQ(StoreWrites::savedGenerations, std::vector<std::uint32_t>{static_cast<std::uint32_t>(list.size() + 1)});
    EXPECT_EQ(heap.vm->collector.storeGeneration, list.size() + 1);
}

// Grouping commits by itself, without a separate call. The group's record is stamped 1, and the
// commit saves generation 2 together with the current store root.
TEST(StoreCommit, AClosedGroupCommitsItsLooseRecordAndTheStoreRootIsWrittenWithIt) {
    GraphHeap heap;
    StoreWrites writes(heap.vm);
    const ObjectRef root = rootedNode(heap, 0, 1);
    vmSetStoreRoot(heap.vm, root);
    ASSERT_EQ(vmGroupObject(heap.vm, root), status::kOk);
    ASSERT_EQ(host().persistList.size(), 1u);
    EXPECT_EQ(rdU32(host().record(host().persistList[0])), 1u);
    EXPECT_EQ(StoreWrites::savedGenerations, std::vector<std::uint32_t>{2});
    EXPECT_EQ(StoreWrites::savedRoots, std::vector<ObjectRef>{root});
}

// Runs the same commit with no, one and two open scopes. Inside a scope the write is only marked
// as pending; it happens once, when the last scope closes, and the pending mark is then cleared.
TEST(StoreCommit, InsideADeferredScopeTheDirtyBitsWaitForItsEnd) {
    struct Case {
        const char* name;
        std::uint32_t scopes;  // deferred scopes open around the commit
    } cases[] = {{"no scope", 0}, {"one scope", 1}, {"nested scopes", 2}};
    for (const Case& c : cases) {
        GraphHeap heap;
        StoreWrites writes(heap.vm);
        const ObjectRef root = rootedNode(heap, 0, 1);
        vmSetStoreRoot(heap.vm, root);
        for (std::uint32_t i = 0; i < c.scopes; ++i) vmBeginDeferredPersistence(heap.vm);
        ASSERT_EQ(vmCommitPersistentStore(heap.vm), status::kOk) << c.name;
        if (c.scopes == 0) {
            // At once: the store root goes to flash and the bits are written stamped after it.
            EXPECT_EQ(storedKindOf(heap.vm, root), hstate::kKindRetired) << c.name;
            // Storing the root uses generation 1, so the dirty bits are written with 2.
            EXPECT_EQ(StoreWrites::dirtyBitWrites, std::vector<std::uint32_t>{2}) << c.name;
            continue;
        }
        EXPECT_TRUE(vmStateFlag(heap.vm, vmstate::kDirtyBitsPending)) << c.name;
        EXPECT_TRUE(StoreWrites::dirtyBitWrites.empty()) << c.name;
        // Closes all scopes but the outermost. With one scope the loop does not run, with two it
        // runs once, and the bits must still be unwritten afterwards.
        for (std::uint32_t i = c.scopes; i > 1; --i) ASSERT_EQ(vmEndDeferredPersistence(heap.vm), status::kOk);
        EXPECT_TRUE(StoreWrites::dirtyBitWrites.empty()) << c.name;
        ASSERT_EQ(vmEndDeferredPersistence(heap.vm), status::kOk) << c.name;
        EXPECT_FALSE(vmStateFlag(heap.vm, vmstate::kDirtyBitsPending)) << c.name;
        EXPECT_EQ(StoreWrites::dirtyBitWrites.size(), 1u) << c.name;
    }
}

// The counter is set by hand, because reaching this value by writing records would take billions
// of them. The persisting call must end in a fatal error with code 16 instead of storing a record.
TEST(StoreCommit, AGenerationPastTheLastIsFatal16) {
    GraphHeap heap;
    const ObjectRef root = rootedNode(heap, 0, 1);
    heap.vm->collector.storeGeneration = 0xFFFF0000;
    EXPECT_THROW(vmMakePersistent(heap.vm, root, true), VmFatalError);
    ASSERT_FALSE(host().fatals.empty());
    EXPECT_EQ(host().fatals.back().code, 16u);
}

// The flash space expected for one object stored alone: its packed data and 8 more bytes.
std::uint32_t blockOf(const GraphHeap& heap, ObjectRef r) { return 8 + vmPackedDataBytes(heap.vm, vmRefHandle(r), false); }

// The nodes form a cycle, so the size must count each of them once, and starting from either one
// reaches both: a is used to move the graph to flash and b to bring it back. The node under root
// slot 1 is not part of the graph and must not move.
TEST(GraphServices, AGraphMovesToFlashChunksAndBackIntoRam) {
    GraphHeap heap;
    const ObjectRef a = rootedNode(heap, 0, 1);
    const ObjectRef b = heap.node(2);
    heap.set(a, kFieldA, b);
    heap.set(b, kFieldA, a);
    const ObjectRef outside = rootedNode(heap, 1, 3);
    EXPECT_EQ(vmReachableFlashBytes(heap.vm, a), blockOf(heap, a) + blockOf(heap, b));
    ASSERT_EQ(vmMoveGraphToFlash(heap.vm, a), status::kOk);
    EXPECT_EQ(storedKindOf(heap.vm, a), hstate::kKindFlashChunk);
    EXPECT_EQ(storedKindOf(heap.vm, b), hstate::kKindFlashChunk);
    EXPECT_EQ(storedKindOf(heap.vm, outside), hstate::kKindRam);
    EXPECT_TRUE(host().persistList.empty());  // ordinary flash chunks, not the store's
    EXPECT_EQ(storedIdOf(heap, heap.get(a, kFieldA)), 2u);
    ASSERT_EQ(vmMakeGraphWritable(heap.vm, b), status::kOk);
    EXPECT_EQ(storedKindOf(heap.vm, a), hstate::kKindRam);
    EXPECT_EQ(storedKindOf(heap.vm, b), hstate::kKindRam);
    // Collections must be possible again once the graph is writable. The full collection that
    // follows then confirms that the table holds exactly the reachable handles.
    EXPECT_FALSE(vmStateFlag(heap.vm, vmstate::kCollectionDisabled));
    ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
    EXPECT_TRUE(vmHandleTableIsIntact(heap.vm));
}

// Head and member share one group record, and the holder refers to both. The record is thus
// reached twice, but its size may enter the sum only once.
TEST(GraphServices, AGroupRecordCountsWholeOnceAndCannotBeMadeWritable) {
    GraphHeap heap;
    const ObjectRef head = rootedNode(heap, 0, 1);
    const ObjectRef member = heap.persistableNode(2);
    heap.set(head, kFieldA, member);
    ASSERT_EQ(vmGroupObject(heap.vm, head), status::kOk);
    const std::uint32_t record = recordOf(heap.vm, head);
    // The host's record size includes 8 bytes that the service does not count, so they are taken
    // off before the comparison.
    const std::uint32_t recordBytes = host().recordSizes[record] - 8;
    const ObjectRef holder = rootedNode(heap, 1, 3);
    heap.set(holder, kFieldA, head);
    heap.set(holder, kFieldB, heap.get(head, kFieldA));
    EXPECT_EQ(vmReachableFlashBytes(heap.vm, holder), blockOf(heap, holder) + recordBytes);
    // A graph that contains a grouped object is refused with the out-of-memory status. The two
    // flags checked next must be clear after the failure too, or later writes and collections
    // would be affected.
    EXPECT_EQ(vmMakeGraphWritable(heap.vm, holder), status::kOutOfMemory);
    EXPECT_FALSE(vmStateFlag(heap.vm, vmstate::kGroupWriteRefused));
    EXPECT_FALSE(vmStateFlag(heap.vm, vmstate::kCollectionDisabled));
    ASSERT_EQ(vmMoveGraphToFlash(heap.vm, holder), status::kOk);
    EXPECT_EQ(storedKindOf(heap.vm, holder), hstate::kKindFlashChunk);
    EXPECT_EQ(recordOf(heap.vm, head), record);  // the group stays where it is
}

// One transient allocation of the step fails: memory is reclaimed for the
// shortfall it left and the step is tried again.
TEST(StoreCommit, AFailedAllocationIsRetriedAfterReclaimingItsShortfall) {
    // The trace differs because the failing allocation does: the group case asks the reclaim for
    // 2, the persist case for 8.
    struct Case {
        const char* name;
        bool group;
        const char* reclaim;  // the first reclaim's trace
    } cases[] = {{"group", true, "VM:+RP!w=2,"}, {"persist", false, "VM:+RP!w=8,"}};
    for (const Case& c : cases) {
        GraphHeap heap;
        const ObjectRef root = rootedNode(heap, 0, 1);
        heap.set(root, kFieldA, heap.persistableNode(2));
        vmSetStateFlag(heap.vm, vmstate::kStarted);
        // Static because the hook below captures nothing. It is set to 1 again for each case,
        // since the previous run has counted it down.
        static int failures;
        failures = 1;
        // Returns true on the first allocation, when the counter is 1, and false on every later
        // one in the step, when it is 0 or less.
        heap.vm->transient.faultHook = [] { return failures-- > 0; };
        // vmGroupObject retries on its own, whereas persisting is retried by the separate
        // vmMakePersistentRetry.
        const VmStatus s = c.group ? vmGroupObject(heap.vm, root) : vmMakePersistentRetry(heap.vm, root, true);
        heap.vm->transient.faultHook = nullptr;
        EXPECT_EQ(s, status::kOk) << c.name;
        EXPECT_NE(heap.output().find(c.reclaim), std::string::npos) << c.name;
        EXPECT_EQ(storedKindOf(heap.vm, root), hstate::kKindRetired) << c.name;
        EXPECT_TRUE(vmHandleTableIsIntact(heap.vm)) << c.name;
    }
}

// In secure-old-objects mode a scan that finds protected content leaves the
// decision to the host's security mode.
TEST(StoreCommit, ProtectedContentIsRefusedOrReportedByTheSecurityMode) {
    // One security mode and what must follow from it. Mode 0 refuses with status 76 and leaves a
    // trace; mode 1 packs the object but traces and reports a fatal error; mode 2 packs it without
    // either.
    struct Case {
        std::uint32_t mode;
        bool group;
        VmStatus result;
        bool traced, fatal, packed;
    } cases[] = {
        {0, false, 76, true, false, false}, {0, true, 76, true, false, false}, {1, false, 0, true, true, true},
        {2, false, 0, false, false, true},  {2, true, 0, false, false, true},
    };
    for (const Case& c : cases) {
        GraphHeap heap;
        const ObjectRef root = rootedNode(heap, 0, 1);
        static std::uint32_t mode;
        mode = c.mode;
        // The mode is changed in a copy of the host table, so the original table stays as it was
        // for the other tests.
        HostInterface table = *heap.vm->host;
        table.securityMode = [] { return mode; };
        const HostInterface* original = heap.vm->host;
        heap.vm->host = &table;
        heap.vm->optionFlags |= vmoption::kSecureOldObjects;
        // The check is replaced by one that always reports 76, so no object with protected content
        // has to be built.
        heap.vm->collector.contentCheck = [](VmInstance*) -> VmStatus { return 76; };
        // The number of fatal errors is taken before the call, because the host may already hold
        // some from elsewhere. Below, the last code is read only if the number has grown.
        const std::size_t fatals = host().fatals.size();
        const VmStatus s = c.group ? vmGroupObject(heap.vm, root) : vmMakePersistent(heap.vm, root, true);
        // The copied table is declared after the heap and is therefore destroyed before it.
        // Restoring the pointer here keeps the VM from holding the address of a dead table while
        // the heap is torn down.
        heap.vm->host = original;
        const std::string what = "mode " + std::to_string(c.mode) + (c.group ? " group" : " persist");
        EXPECT_EQ(s, c.result) << what;
        EXPECT_EQ(heap.output().find("VM:PTCPv=") != std::string::npos, c.traced) << what;
        EXPECT_EQ(host().fatals.size() > fatals && host().fatals.back().code == 76u, c.fatal) << what;
        EXPECT_EQ(storedKindOf(heap.vm, root) == hstate::kKindRetired, c.packed) << what;
    }
}

} // namespace
} // namespace tarnel::jvm::test
