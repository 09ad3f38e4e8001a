// Object groups: packing a reachable graph into one read-only flash record,
// the limits of a group, closed groups retired at once, open groups kept
// alive through their outward references, expansion back into RAM.
#include "jvm/core/Collector.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/test/GraphHeap.h"
#include "jvm/core/test/ReachabilityChecker.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm::test {
namespace {

// Masks off the flag bits that share the state byte, such as kFlashReferenced, so that comparisons
// see the kind alone.
std::uint8_t kindOf(const VmInstance* vm, ObjectRef r) { return vm->handles.states[vmRefHandle(r)] & hstate::kKindMask; }
// Resolves the reference anew on each call, so it works for RAM objects, flash objects and group
// members named by head and offset alike. Fields are four bytes wide.
std::uint32_t idOf(const GraphHeap& heap, ObjectRef r) { return rdU32(vmRefToAddress(heap.vm, r) + 4 * kFieldId); }

// A ring of `count` persistable nodes through field a, rooted at slot 0.
std::vector<ObjectRef> ring(GraphHeap& heap, std::uint32_t count) {
    // The count must be at least 1, because closing the ring takes the last node. A count of 1
    // gives a node that refers to itself.
    std::vector<ObjectRef> nodes;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each node is linked or rooted right after it is made, before the next allocation. A
        // collection during the build therefore finds every earlier node through slot 0.
        nodes.push_back(heap.persistableNode(i));
        if (i > 0) heap.set(nodes[i - 1], kFieldA, nodes[i]);
        if (i == 0) heap.setRoot(0, nodes[0]);
    }
    heap.set(nodes.back(), kFieldA, nodes[0]);
    return nodes;
}

// The ring refers to nothing outside itself, which makes the group closed: its head carries the
// kGroupHead bit and the members are retired by the grouping call itself, without a collection.
TEST(ObjectGroups, AClosedGroupIsReadInPlaceRefusesWritesAndIsRetiredAtOnce) {
    GraphHeap heap;
    const std::vector<ObjectRef> nodes = ring(heap, 3);
    ASSERT_EQ(vmGroupObject(heap.vm, nodes[0]), status::kOk);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kindOf(heap.vm, nodes[i]), hstate::kKindRetired);
        EXPECT_TRUE(vmObjectInReadOnlyGroup(vmRefToHeader(heap.vm, nodes[i])));
        EXPECT_EQ(idOf(heap, nodes[i]), i);
        // Members keep their own handles, so references from before the grouping still work; from
        // such a handle the head can be found.
        EXPECT_EQ(vmGroupHeadHandle(heap.vm, vmRefHandle(nodes[i])), vmRefHandle(nodes[0]));
    }
    EXPECT_TRUE(vmHeaderBit(vmRefToHeader(heap.vm, nodes[0]), hdr::kGroupHead));
    // Links inside the group name the head and a word offset, and lead to the same objects.
    const ObjectRef second = heap.get(nodes[0], kFieldA);
    // The low 14 bits of a reference are a word offset from the object that the handle names. Zero
    // would mean the head itself, so a link to another member must have a nonzero one.
    EXPECT_EQ(vmRefHandle(second), vmRefHandle(nodes[0]));
    EXPECT_NE(second & 0x3FFF, 0u);
    EXPECT_TRUE(vmIsValidRef(heap.vm, second));
    EXPECT_EQ(idOf(heap, second), 1u);
    // Two more steps from the second node pass the third and come back to the head, so the closing
    // link of the ring survived the packing too.
    EXPECT_EQ(idOf(heap, heap.get(heap.get(second, kFieldA), kFieldA)), 0u);
    // A write to a group member is refused with a null result, and the state flag tells the caller
    // that a group was the reason.
    EXPECT_EQ(vmMakeWritable(heap.vm, nodes[1]), nullptr);
    EXPECT_TRUE(vmStateFlag(heap.vm, vmstate::kGroupWriteRefused));
    // The record is an 8-byte record header and three 24-byte nodes, 80 bytes in all, counted here
    // because it was retired at once.
    EXPECT_EQ(heap.vm->looseRecordBytes, 8u + 3u * 24u);
    // Each kind of collection must leave the links inside the group readable and the handle table
    // consistent.
    for (std::uint32_t kind : {gckind::kYoung, gckind::kFull, gckind::kPersist}) {
        ASSERT_EQ(vmCollect(heap.vm, kind), status::kOk);
        EXPECT_EQ(idOf(heap, heap.get(nodes[0], kFieldA)), 1u);
        EXPECT_TRUE(vmHandleTableIsIntact(heap.vm));
    }
    // Grouping a member again does nothing.
    EXPECT_EQ(vmGroupObject(heap.vm, nodes[0]), status::kOk);
}

// The parameter chooses who holds the outward reference: the root itself (false) or an inner
// member (true). An inner member is the harder case, as the collector must look through the whole
// group to find what it refers to.
class OpenGroups : public ::testing::TestWithParam<bool> {};

TEST_P(OpenGroups, AnOpenGroupMakesItsRootPersistentKeepsWhatItRefersToAndGoesWhenUnreachable) {
    const bool withInner = GetParam();  // `outside` named by a member that only the head names by offset
    GraphHeap heap;
    const ObjectRef root = heap.persistableNode(1);
    heap.setRoot(0, root);
    // `holder` is the node that will name `outside`; it stays the root unless an inner member is
    // put in between.
    ObjectRef holder = root;
    if (withInner) {
        holder = heap.persistableNode(2);
        heap.set(root, kFieldA, holder);
    }
    const ObjectRef outside = heap.persistableNode(3);
    vmSetHeaderBit(vmRefToHeader(heap.vm, outside), hdr::kNoGroup);  // never grouped: the group refers out to it
    heap.set(holder, kFieldB, outside);
    ASSERT_EQ(vmGroupObject(heap.vm, root), status::kOk);
    EXPECT_TRUE(vmObjectInReadOnlyGroup(vmRefToHeader(heap.vm, root)));
    // Unlike the head of a closed group, the root of an open group does not carry the kGroupHead
    // bit, though it does lie in a read-only group.
    EXPECT_FALSE(vmHeaderBit(vmRefToHeader(heap.vm, root), hdr::kGroupHead));
    EXPECT_EQ(kindOf(heap.vm, root), hstate::kKindRetired);
    EXPECT_EQ(kindOf(heap.vm, outside), hstate::kKindRetired);
    // A copy, not a reference to the list: the collections below must leave the same records in
    // the same order, which the later comparison checks.
    const std::vector<std::uint32_t> records = FakeHost::instance().persistList;
    ASSERT_EQ(records.size(), 2u);  // the group's record and the one of what it refers to
    for (std::uint32_t kind : {gckind::kYoung, gckind::kFull, gckind::kPersist}) {
        ASSERT_EQ(vmCollect(heap.vm, kind), status::kOk);
        ASSERT_TRUE(heap.alive(outside));
        const ObjectRef named = withInner ? heap.get(heap.get(root, kFieldA), kFieldB) : heap.get(root, kFieldB);
        EXPECT_EQ(idOf(heap, named), 3u);
        if (kind != gckind::kYoung) {  // young collections leave flash alone
            // Equality works both ways: a live handle that no root reaches would be a leak, a
            // reachable one that is not live would be a dangling reference.
            EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
        }
    }
    EXPECT_EQ(FakeHost::instance().persistList, records);
    // Slot 0 was the only root. With it cleared, one persistent collection has to release both the
    // group and the object kept alive through it, and empty the record list.
    heap.setRoot(0, 0);
    ASSERT_EQ(vmCollect(heap.vm, gckind::kPersist), status::kOk);
    EXPECT_FALSE(heap.alive(root));
    EXPECT_FALSE(heap.alive(outside));
    EXPECT_TRUE(FakeHost::instance().persistList.empty());
    EXPECT_TRUE(vmHandleTableIsIntact(heap.vm));
}

INSTANTIATE_TEST_SUITE_P(Members, OpenGroups, ::testing::Bool());

// A nonzero `nodes` selects the chain and tests the member limit; otherwise `intArrays` selects
// the array graph and tests the byte limit. `name` becomes part of the test's name, where gtest
// takes only letters, digits and underscores.
struct LimitCase {
    const char* name;
    std::uint32_t nodes;        // a chain of nodes
    std::uint32_t intArrays;    // or int arrays of 1000 elements under one object array
    VmStatus expected;
};

class ObjectGroupLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ObjectGroupLimits, GraphsBeyondTheGroupLimitsCannotBeGrouped) {
    const LimitCase& c = GetParam();
    GraphHeap heap(4u << 20, 8192);
    ObjectRef root = 0;
    if (c.nodes != 0) {
        // The chain grows at its front: each new node refers to the old root and then replaces it
        // in slot 0, so the whole chain stays reachable while it is built.
        for (std::uint32_t i = 0; i < c.nodes; ++i) {
            const ObjectRef n = heap.persistableNode(i);
            heap.set(n, kFieldA, root);
            root = n;
            heap.setRoot(0, root);
        }
    } else {
        ASSERT_EQ(vmAllocObjectArray(nullptr, heap.vm, &root, vmMakeClassRef(1, 0), 16, 0), status::kOk);
        // An object array gets this bit from its element class at allocation, so it is set by hand
        // here to make the array persistable whatever the class says.
        vmSetHeaderBit(vmRefToHeader(heap.vm, root), hdr::kPersistable);
        heap.setRoot(0, root);
        for (std::uint32_t i = 0; i < c.intArrays; ++i) {
            ObjectRef a = 0;
            ASSERT_EQ(vmAllocArray(nullptr, heap.vm, jtype::kInt, &a, 1000, 0), status::kOk);
            // Element offsets are in bytes, so 4 * 999 is the last of the 1000 ints. The value i +
            // 7 differs for each array, which shows a mix-up of arrays as well as lost data.
            wrU32(vmArrayWritableElement(heap.vm, a, 4 * 999), i + 7);
            // Storing the array at once makes it reachable before the next allocation. The root
            // has 16 elements, so no case may ask for more than 16 arrays.
            wrU32(vmArrayWritableElement(heap.vm, root, 4 * i), a);
        }
    }
    EXPECT_EQ(vmGroupObject(heap.vm, root), c.expected);
    // A refused grouping must leave the root as it was, outside any group.
    EXPECT_EQ(vmObjectInReadOnlyGroup(vmRefToHeader(heap.vm, root)), c.expected == status::kOk);
    if (c.expected != status::kOk) {
        EXPECT_NE(heap.output().find("VM:GRP!"), std::string::npos);
        // The class trace: the failure's status as its size, and the root's class or "array[]".
        const std::string grpi = heap.output().substr(heap.output().find("VM:GRPI "));
        EXPECT_EQ(grpi.substr(0, grpi.find('\n')).starts_with(c.nodes != 0 ? "VM:GRPI 15 " : "VM:GRPI 15 array[]"),
                  true)
            << grpi;
    }
    if (c.intArrays != 0) {  // the arrays read the same, flattened or not
        for (std::uint32_t i = 0; i < c.intArrays; ++i)
            EXPECT_EQ(rdU32(vmArrayElementPtr(heap.vm, rdU32(vmArrayElementPtr(heap.vm, root, 4 * i)), 4 * 999)), i + 7);
    }
    ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_TRUE(vmHandleTableIsIntact(heap.vm));
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
}

// The member limit is met exactly: 1024 nodes pass and 1025 do not. The byte limit is only
// bracketed: 14 arrays of 4000 bytes hold 56000 bytes of elements and pass, 16 hold 64000 and do
// not.
INSTANTIATE_TEST_SUITE_P(Cases, ObjectGroupLimits,
                         ::testing::Values(LimitCase{"nodes1024", 1024, 0, status::kOk},
                                           LimitCase{"nodes1025", 1025, 0, status::kGroupTooBig},
                                           LimitCase{"bytes56000", 0, 14, status::kOk},
                                           LimitCase{"bytes64000", 0, 16, status::kGroupTooBig}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectGroups, OnlyTheHeadExpandsIntoWritableCopiesWithTheirLinksKept) {
    GraphHeap heap;
    const std::vector<ObjectRef> nodes = ring(heap, 4);
    ASSERT_EQ(vmGroupObject(heap.vm, nodes[0]), status::kOk);
    ObjectRef out = 0;
    // Expansion takes the head only. A member is refused under its own handle, and in the next
    // line also when named by the head's handle and an offset.
    EXPECT_EQ(vmExpandGroup(heap.vm, nullptr, nodes[2], &out), status::kIllegalArgument);
    EXPECT_EQ(vmExpandGroup(heap.vm, nullptr, heap.get(nodes[0], kFieldA), &out), status::kIllegalArgument);
    // An object outside any group has nothing to expand, so the call succeeds and gives back the
    // same reference.
    const ObjectRef plain = heap.node(9);
    EXPECT_EQ(vmExpandGroup(heap.vm, nullptr, plain, &out), status::kOk);
    EXPECT_EQ(out, plain);

    ASSERT_EQ(vmExpandGroup(heap.vm, nullptr, nodes[0], &out), status::kOk);
    ASSERT_NE(out, nodes[0]);
    // The copies hang on `out` alone, so they get a root of their own; the group itself stays
    // rooted in slot 0.
    heap.setRoot(1, out);
    ObjectRef walk = out;
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(kindOf(heap.vm, walk), hstate::kKindRam);
        // A zero word offset means that each copy has a handle of its own again, no longer a place
        // behind the head.
        EXPECT_EQ(walk & 0x3FFF, 0u);
        EXPECT_FALSE(vmObjectInReadOnlyGroup(vmRefToHeader(heap.vm, walk)));
        EXPECT_EQ(idOf(heap, walk), i);
        walk = heap.get(walk, kFieldA);
    }
    // The copied ring closes on the copied head. Ending at the group's head instead would mean
    // that a link had not been translated.
    EXPECT_EQ(walk, out);
    // A write to the copy must not show in the group, which still reads 0 for the same field.
    heap.set(out, kFieldId, 77);
    EXPECT_EQ(idOf(heap, out), 77u);
    EXPECT_EQ(idOf(heap, nodes[0]), 0u);
    EXPECT_GT(heap.vm->collector.groupCopiedCount, 0u);
    ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_TRUE(vmHandleTableIsIntact(heap.vm));
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
}

TEST(ObjectGroups, GroupBytesCountTheWholeRecordOfEachReachableGroup) {
    GraphHeap heap;
    const std::vector<ObjectRef> nodes = ring(heap, 5);
    ASSERT_EQ(vmGroupObject(heap.vm, nodes[0]), status::kOk);
    const ObjectRef holder = heap.node(50);
    heap.setRoot(1, holder);
    heap.set(holder, kFieldB, heap.get(heap.get(nodes[0], kFieldA), kFieldA));  // a member named through the head
    // One reference to an inner member is enough to count the whole record: 8 bytes of record
    // header and five nodes of 24, 128 bytes.
    EXPECT_EQ(vmGroupBytes(heap.vm, holder), 8u + 5u * 24u);
    EXPECT_EQ(vmGroupBytes(heap.vm, heap.node(51)), 0u);
}

// The hard test mode collects wherever the collector may run: also where
// grouping and persisting make their flash records and where expanding a
// group makes its chunk module, all of which reclaim memory when short.
TEST(ObjectGroups, HardTestModeCollectsAtFlashRecordAndChunkModuleCreation) {
    // `groupFirst` makes the setup group the ring before the stress mode is on, so that
    // collections during the setup are not taken for those of the step. The step itself is a plain
    // function pointer, so its lambda can capture nothing.
    struct Step {
        const char* what;
        bool groupFirst;
        VmStatus (*run)(VmInstance*, ObjectRef root);
    };
    const Step steps[] = {
        {"grouping", false, [](VmInstance* vm, ObjectRef root) { return vmGroupObject(vm, root); }},
        {"persisting", false, [](VmInstance* vm, ObjectRef root) { return vmMakePersistentRetry(vm, root, true); }},
        {"expanding a group", true,
         [](VmInstance* vm, ObjectRef root) {
             // The expanded head is dropped on return. Nothing roots the copies, so the final full
             // collection has to release them for the reachable and live sets to agree.
             ObjectRef out = 0;
             return vmExpandGroup(vm, nullptr, root, &out);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        GraphHeap heap;
        const std::vector<ObjectRef> nodes = ring(heap, 3);
        if (step.groupFirst) {
            ASSERT_EQ(vmGroupObject(heap.vm, nodes[0]), status::kOk);
        }
        heap.vm->collector.stress = true;
        // Only the difference counts, since the counter need not start at zero; it must grow by
        // one at least for the step to have reached a stress collection.
        const std::uint32_t before = heap.vm->collector.stressCounter;
        ASSERT_EQ(step.run(heap.vm, nodes[0]), status::kOk);
        EXPECT_GE(heap.vm->collector.stressCounter - before, 1u);
        heap.vm->collector.stress = false;
        EXPECT_TRUE(vmHandleTableIsIntact(heap.vm));
        ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
        EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
    }
}

} // namespace
} // namespace tarnel::jvm::test
