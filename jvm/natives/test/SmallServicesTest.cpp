// The one-line VM services over objects, old-object marks, loaded modules
// and the host: their answers for null, unknown handles and without a VM.
#include "jvm/natives/SmallServices.h"

#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/test/GraphHeap.h"
#include "jvm/natives/PersistenceServices.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

using test::GraphHeap;
using test::kFieldA;
using test::VmProgram;

class SmallServices : public ::testing::Test {
protected:
    SmallServices() : thread(vmCreateThread(heap.vm, 0)) {}
    const VmModule* module() const { return vmModuleTableGet(heap.vm, 1); }
    GraphHeap heap;
    VmThread* thread;
};

TEST_F(SmallServices, ObjectSizeIsTheInstanceWordsAndTheHeader) {
    EXPECT_EQ(vmObjectSizeBytes(thread, heap.node(1)), 4u * 4u + 8u);  // a, b, id, c
    EXPECT_EQ(vmObjectSizeBytes(thread, 0), 0u);
}

// A group member's relative reference is the one the group's own links use.
TEST_F(SmallServices, GroupMembersAreAddressedThroughTheHeadHandle) {
    std::vector<ObjectRef> nodes;
    for (std::uint32_t i = 0; i < 3; ++i) nodes.push_back(heap.persistableNode(i));
    heap.setRoot(0, nodes[0]);
    heap.set(nodes[0], kFieldA, nodes[1]);
    heap.set(nodes[1], kFieldA, nodes[2]);
    const ObjectRef loose = heap.node(9);
    ASSERT_EQ(vmGroupObject(heap.vm, nodes[0]), status::kOk);
    const ObjectRef linkToSecond = heap.get(nodes[0], kFieldA), linkToThird = heap.get(linkToSecond, kFieldA);
    ASSERT_NE(linkToSecond & 0x3FFF, 0u);
    struct Case {
        const char* what;
        ObjectRef object, expected;
    } cases[] = {
        {"the head", nodes[0], nodes[0]},
        {"the second member", nodes[1], linkToSecond},
        {"the third member", nodes[2], linkToThird},
        {"a relative reference", linkToSecond, linkToSecond},
        {"an object of no group", loose, loose},
        {"null", 0, 0},
    };
    for (const Case& c : cases) {
        const ObjectRef r = vmGroupRelativeRef(thread, c.object);
        EXPECT_EQ(r, c.expected) << c.what;
        if (c.object) {
            EXPECT_EQ(vmRefToAddress(heap.vm, r), vmRefToAddress(heap.vm, c.object)) << c.what;
        }
    }
}

TEST_F(SmallServices, AnObjectMadeAStringIsWritableAndMarked) {
    const ObjectRef n = heap.node(4);
    EXPECT_FALSE(vmObjectIsString(vmRefToHeader(heap.vm, n)));
    EXPECT_EQ(vmStringFor(thread, n, false), n);
    EXPECT_TRUE(vmObjectIsString(vmRefToHeader(heap.vm, n)));
    EXPECT_EQ(vmStringFor(thread, 0, false), 0u);
    // Interned, two empty byte arrays become the one empty string.
    const ObjectRef first = vmMakeByteArray(thread, heap.vm, nullptr, 0), second = vmMakeByteArray(thread, heap.vm, nullptr, 0);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, second);
    EXPECT_EQ(vmStringFor(thread, first, true), first);
    EXPECT_EQ(vmStringFor(thread, second, true), first);
    EXPECT_TRUE(vmObjectIsString(vmRefToHeader(heap.vm, second)));
    EXPECT_EQ(vmStringFor(thread, 0, true), 0u);
}

TEST_F(SmallServices, MarksRefuseNullAndReadTheOldObjectSet) {
    bool unmarked = true;
    EXPECT_EQ(vmObjectMarkSet(thread, 0), status::kNullPointer);
    EXPECT_EQ(vmObjectMarkClear(thread, 0), status::kNullPointer);
    EXPECT_EQ(vmObjectIsUnmarked(thread, 0, &unmarked), status::kNullPointer);
    EXPECT_FALSE(unmarked);
    // While the mode is off every object reads as unmarked.
    const ObjectRef n = heap.node(2);
    EXPECT_EQ(vmObjectIsUnmarked(thread, n, &unmarked), status::kOk);
    EXPECT_TRUE(unmarked);
    // A word that names no object is refused.
    EXPECT_EQ(vmObjectMarkSet(thread, vmMakeRef(4000, 0)), status::kIllegalArgument);
}

TEST_F(SmallServices, LinkedFlagsAndModuleNumbersOfLoadedModules) {
    const std::uint32_t code = module()->codeRecordHandle, data = module()->dataRecordHandle;
    std::uint8_t* codeBytes = VmProgram::host().record(code);
    std::uint8_t* dataBytes = VmProgram::host().record(data);
    ASSERT_NE(codeBytes, nullptr);
    ASSERT_NE(dataBytes, nullptr);
    struct Case {
        bool codeLinked, dataLinked;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        wrU16(codeBytes + 42, static_cast<std::uint16_t>((rdU16(codeBytes + 42) & ~8u) | (c.codeLinked ? 8u : 0u)));
        dataBytes[8] = static_cast<std::uint8_t>((dataBytes[8] & ~8u) | (c.dataLinked ? 8u : 0u));
        EXPECT_EQ(vmModuleCodeLinked(thread, code), c.codeLinked);
        EXPECT_EQ(vmModuleDataLinked(thread, code), c.dataLinked);
    }
    // A handle of no loaded module: the data record's, none, one never made.
    for (std::uint32_t other : {data, 0u, 4000u}) {
        EXPECT_FALSE(vmModuleCodeLinked(thread, other)) << other;
        EXPECT_FALSE(vmModuleDataLinked(thread, other)) << other;
        EXPECT_FALSE(vmModuleUnlinkedCode(thread, other).has_value()) << other;
        EXPECT_FALSE(vmModuleUnlinkedData(thread, other).has_value()) << other;
    }
    // The code record's module number, else its data record's.
    wrU32(codeBytes + 28, data);
    wrU32(codeBytes + 4, 3);
    wrU32(dataBytes + 4, 7);
    EXPECT_EQ(vmModuleNumberOfRecord(code), 3u);
    wrU32(codeBytes + 4, 0);
    EXPECT_EQ(vmModuleNumberOfRecord(code), 7u);
    wrU32(codeBytes + 28, 0xFFFFFFFF);
    EXPECT_EQ(vmModuleNumberOfRecord(code), 0u);
    EXPECT_EQ(vmModuleNumberOfRecord(0), 0u);
    EXPECT_EQ(vmModuleNumberOfRecord(4000), 0u);
}

TEST_F(SmallServices, HostActivityIsAskedOnlyWithoutTheFlag) {
    heap.vm->flashLowSignalTick = 5;  // the host's activity time (0) differs from it
    EXPECT_TRUE(vmHostActive(thread, false));
    EXPECT_FALSE(vmHostActive(thread, true));
    heap.vm->flashLowSignalTick = 0;
    EXPECT_FALSE(vmHostActive(thread, false));
}
// Marking sets the changed state; the first marked handle is found in
// handle order, and an empty walk closes the pass.
TEST_F(SmallServices, ChangedObjectsAreMarkedFoundAndCounted) {
    const ObjectRef low = heap.node(1), high = heap.node(7);
    ASSERT_LT(vmRefHandle(low), vmRefHandle(high));
    // No set yet: marking does nothing and nothing is found.
    EXPECT_EQ(vmMarkObjectChanged(thread, low), status::kOk);
    EXPECT_EQ(vmFirstChangedObject(thread), 0u);
    ASSERT_EQ(vmSetSecureOldObjects(thread, true), status::kOk);
    EXPECT_EQ(vmMarkObjectChanged(thread, 0), status::kOk);
    EXPECT_EQ(vmFirstChangedObject(thread), 0u);
    EXPECT_EQ(vmMarkObjectChanged(thread, high), status::kOk);
    EXPECT_EQ(vmMarkObjectChanged(thread, low), status::kOk);
    EXPECT_TRUE(vmStateFlag(heap.vm, vmstate::kOldObjectsChanged));
    EXPECT_EQ(vmFirstChangedObject(thread), vmRefHandle(low));
    // Neither object is stored in flash as a group member.
    EXPECT_EQ(vmCountChangedFlashObjects(thread, false), 0u);
    EXPECT_EQ(vmObjectMarkClear(thread, low), status::kOk);
    EXPECT_EQ(vmFirstChangedObject(thread), vmRefHandle(high));
    EXPECT_EQ(vmObjectMarkClear(thread, high), status::kOk);
    EXPECT_EQ(vmFirstChangedObject(thread), 0u);
    EXPECT_FALSE(vmStateFlag(heap.vm, vmstate::kOldObjectsChanged));
    // With the mode off again nothing is found.
    EXPECT_EQ(vmMarkObjectChanged(thread, low), status::kOk);
    ASSERT_EQ(vmSetSecureOldObjects(thread, false), status::kOk);
    EXPECT_EQ(vmFirstChangedObject(thread), 0u);
}

// Group members stored in flash are the counted kind; the count stops at
// the first when asked.
TEST_F(SmallServices, ChangedFlashObjectsAreTheStoredGroupMembers) {
    std::vector<ObjectRef> nodes;
    for (std::uint32_t i = 0; i < 3; ++i) nodes.push_back(heap.persistableNode(i));
    heap.setRoot(0, nodes[0]);
    heap.set(nodes[0], kFieldA, nodes[1]);
    heap.set(nodes[1], kFieldA, nodes[2]);
    ASSERT_EQ(vmGroupObject(heap.vm, nodes[0]), status::kOk);
    ASSERT_EQ(vmSetSecureOldObjects(thread, true), status::kOk);
    for (const ObjectRef n : nodes) EXPECT_EQ(vmMarkObjectChanged(thread, n), status::kOk);
    EXPECT_EQ(vmMarkObjectChanged(thread, heap.node(9)), status::kOk);
    EXPECT_EQ(vmCountChangedFlashObjects(thread, false), 3u);
    EXPECT_EQ(vmCountChangedFlashObjects(thread, true), 1u);
}

// The estimate takes the average, or the counter while the average is 0,
// and keeps every bit of a 64-bit result.
TEST_F(SmallServices, ScaledEstimateOfTheGroupBytesWord) {
    struct Case {
        std::uint32_t average, counter;
        std::uint64_t expected;
    } cases[] = {
        {0, 0, 0},
        {0, 151, 360},
        {302, 151, 720},
        {1, 0, 2},  // (1440 + 75) / 151 = 10, x 256 / 1024 = 2
        {0xFFFFFFFF, 0, 10239657127ull},
    };
    for (const Case& c : cases) {
        heap.vm->collector.groupBytesAverage = c.average;
        heap.vm->collector.groupBytesCounter = c.counter;
        EXPECT_EQ(vmScaledEstimate(), c.expected) << c.average << " " << c.counter;
    }
}

// Each thread counts as pooled or not, and as lazy or busy; a thread left
// out of statistics counts nowhere.
TEST_F(SmallServices, ThreadCountsSplitByPoolAndLaziness) {
    struct Case {
        bool pooled;
        std::uint32_t flags;
    } cases[] = {
        {true, 0}, {true, tflag::kLazy}, {true, tflag::kUncounted},
        {false, tflag::kLazy}, {false, 0}, {false, 0}, {false, tflag::kUncounted},
    };
    thread->flags |= tflag::kUncounted;  // the fixture's own thread
    // Records come from the internal-RAM pool while it has free ones; the
    // others are made while it seems empty (the pooled cases come first).
    std::uint32_t poolFree = 0;
    for (const Case& c : cases) {
        if (!c.pooled && heap.vm->poolFreeHead) {
            poolFree = heap.vm->poolFreeHead;
            heap.vm->poolFreeHead = 0;
        }
        VmThread* t = vmCreateThread(heap.vm, 0);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(vmThreadInIramPool(t), c.pooled);
        t->flags |= c.flags;
    }
    if (poolFree) heap.vm->poolFreeHead = poolFree;
    const ThreadCounts n = vmThreadCounts();
    EXPECT_EQ(n.iram, 2u);
    EXPECT_EQ(n.other, 3u);
    EXPECT_EQ(n.lazy, 2u);
    EXPECT_EQ(n.busy, 3u);
    EXPECT_EQ(n.busyOther, 2u);
}

// Each slot reads its own word of its own table; a slot beyond the code
// modules' tables reads 0.
TEST_F(SmallServices, ModuleStatisticsAreReadBySlot) {
    heap.vm->moduleStatA[1] = 11;
    heap.vm->moduleStatB[1] = 21;
    heap.vm->moduleStatA[512] = 12;
    heap.vm->moduleStatB[512] = 22;
    heap.vm->statWord = 0x5A5A;
    struct Case {
        std::uint32_t slot, a, b;
    } cases[] = {{0, 0, 0}, {1, 11, 21}, {2, 0, 0}, {512, 12, 22}, {513, 0, 0}, {0xFFFFFFFF, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(vmModuleStatA(c.slot), c.a) << c.slot;
        EXPECT_EQ(vmModuleStatB(c.slot), c.b) << c.slot;
    }
    EXPECT_EQ(vmStatWord(), 0x5A5Au);
}

TEST_F(SmallServices, CollectorBacklogIsTheCoresPendingWork) {
    heap.vm->collector.lastIdleResult = status::kAbandoned;
    EXPECT_EQ(vmCollectorBacklog(), status::kAbandoned);
    const std::uint32_t inUse = heap.vm->handlesInUse;
    heap.vm->handlesInUse = heap.vm->handles.count - 498;  // two beyond the low-handle point
    EXPECT_EQ(vmCollectorBacklog(), 2u);
    heap.vm->handlesInUse = inUse;
}

TEST(SmallServicesWithoutAVm, AnswerNothing) {
    VmProgram program;
    vmForgetInstance();
    EXPECT_EQ(vmModuleNumberOfRecord(1), 0u);
    for (std::uint32_t slot : {0u, 1u, 513u}) {
        EXPECT_EQ(vmModuleStatA(slot), 0u) << slot;
        EXPECT_EQ(vmModuleStatB(slot), 0u) << slot;
    }
    EXPECT_EQ(vmStatWord(), 0u);
    EXPECT_EQ(vmCollectorBacklog(), 0u);
    EXPECT_EQ(vmScaledEstimate(), 0u);
    const ThreadCounts n = vmThreadCounts();
    EXPECT_EQ(n.iram + n.other + n.lazy + n.busy + n.busyOther, 0u);
    char text[8] = "x";
    vmSvcEventLogText(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    vmSvcEventLogText(0, text, 0);  // no room: nothing written
}

} // namespace
} // namespace tarnel::jvm
