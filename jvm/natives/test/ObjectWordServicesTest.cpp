// The one-line services over an object's words and the VM state word: the
// array hash of word 1, word 3 read and written, state bit 25 and the
// host's reset-activity slot; their answers for null, dead references,
// short objects and without a VM.
#include "jvm/natives/SmallServices.h"

#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/test/GraphHeap.h"
#include "jvm/natives/ObjectServices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::GraphHeap;
using test::kFieldB;
using test::kFieldC;
using test::VmProgram;

class ObjectWordServices : public ::testing::Test {
protected:
    ObjectWordServices() : thread(vmCreateThread(heap.vm, 0)) {}
    ObjectRef bytes(std::vector<std::uint8_t> b) {
        return vmMakeByteArray(thread, heap.vm, b.data(), static_cast<std::uint32_t>(b.size()));
    }
    GraphHeap heap;
    VmThread* thread;
};

TEST_F(ObjectWordServices, ArrayHashOfWordOne) {
    const ObjectRef holder = heap.node(1);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> array;
        std::uint32_t expected;
    } cases[] = {
        // h = 1 x 31 + 2 = 33; 2 XOR 33 = 35.
        {"the two bytes 1, 2", {1, 2}, 35},
        {"an empty array", {}, 0},
        // Bytes count unsigned: h = 255, 1 XOR 255 = 254.
        {"one byte 0xFF", {0xFF}, 254},
        // h = ((1 x 31 + 2) x 31 + 3) = 1026; 3 XOR 1026 = 1025.
        {"three bytes 1, 2, 3", {1, 2, 3}, 1025},
    };
    for (const Case& c : cases) {
        const ObjectRef a = bytes(c.array);
        ASSERT_NE(a, 0u) << c.what;
        heap.set(holder, kFieldB, a);
        EXPECT_EQ(vmArrayHash(thread, holder), c.expected) << c.what;
    }
}

TEST_F(ObjectWordServices, ArrayHashIsZeroWithoutAnArrayInWordOne) {
    const ObjectRef holder = heap.node(2), other = heap.node(3);
    struct Case {
        const char* what;
        ObjectRef object;
        ObjectRef wordOne;
    } cases[] = {
        {"null", 0, 0},
        {"word 1 null", holder, 0},
        {"word 1 an object", holder, other},
        {"word 1 a dead reference", holder, vmMakeRef(4000, 0)},
        {"a dead reference", vmMakeRef(4001, 0), 0},
    };
    for (const Case& c : cases) {
        if (c.object == holder) heap.set(holder, kFieldB, c.wordOne);
        EXPECT_EQ(vmArrayHash(thread, c.object), 0u) << c.what;
    }
}

TEST_F(ObjectWordServices, WordThreeIsReadAndWritten) {
    const ObjectRef n = heap.node(4), value = heap.node(5);
    EXPECT_EQ(vmObjectWord3(thread, n), 0u);
    EXPECT_EQ(vmSetObjectWord3(thread, n, value), status::kOk);
    EXPECT_EQ(vmObjectWord3(thread, n), value);
    EXPECT_EQ(heap.get(n, kFieldC), value);  // the node's word 3 is field c
    EXPECT_EQ(vmIdentity(0xDEADBEEF), 0xDEADBEEFu);
}

// Word 3 of an object of fewer than four words lies outside it: nothing is
// read or written there.
TEST_F(ObjectWordServices, WordThreeOutsideTheObjectIsRefused) {
    const ObjectRef shortArray = bytes({9, 9});  // a byte array's instance is shorter than four words
    struct Case {
        const char* what;
        ObjectRef object;
        VmStatus expected;
    } cases[] = {
        {"null", 0, status::kNullPointer},
        {"a dead reference", vmMakeRef(4002, 0), status::kIllegalArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vmSetObjectWord3(thread, c.object, 7), c.expected) << c.what;
        EXPECT_EQ(vmObjectWord3(thread, c.object), 0u) << c.what;
    }
    ASSERT_LT(vmInstanceWords(thread, shortArray), 4u);
    EXPECT_EQ(vmSetObjectWord3(thread, shortArray, 7), status::kIllegalArgument);
    EXPECT_EQ(vmObjectWord3(thread, shortArray), 0u);
}

TEST_F(ObjectWordServices, StateBit25IsSetAndCleared) {
    vmSetStateBit25(true);
    EXPECT_NE(heap.vm->stateFlags & (1u << 25), 0u);
    const std::uint32_t others = heap.vm->stateFlags & ~(1u << 25);
    vmSetStateBit25(false);
    EXPECT_EQ(heap.vm->stateFlags, others);
}

TEST(ObjectWordServicesWithoutAVm, DoNothing) {
    VmProgram program;
    vmForgetInstance();
    vmSetStateBit25(true);
    vmResetActivity();
    SUCCEED();
}

} // namespace
} // namespace tarnel::jvm
