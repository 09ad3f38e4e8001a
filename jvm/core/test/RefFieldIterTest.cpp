// The walk over the reference-holding words of an object, which the
// collector's and the object-group code's passes share, and the change
// counter that tells it and the natives that objects have moved.
#include "jvm/core/ArrayResize.h"
#include "jvm/core/ChunkCompaction.h"
#include "jvm/core/Collector.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/test/GraphHeap.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm::test {
namespace {

// The byte offsets, from the object's data, of the words the walk gives.
std::vector<std::uint32_t> walk(VmInstance* vm, ObjectRef object) {
    std::uint8_t* header = vmRefToHeader(vm, object);
    RefFieldIter it;
    vmRefFieldIterInit(&it, vm, header);
    std::vector<std::uint32_t> offsets;
    for (std::uint8_t* word = vmRefFieldIterNext(&it); word; word = vmRefFieldIterNext(&it))
        offsets.push_back(static_cast<std::uint32_t>(word - (header + 8)));
    return offsets;
}

std::vector<std::uint32_t> wordOffsets(std::uint32_t from, std::uint32_t count) {
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < count; ++i) offsets.push_back(from + 4 * i);
    return offsets;
}

TEST(RefFieldIter, APlainObjectGivesTheFieldsOfItsClasssReferenceMap) {
    GraphHeap heap;
    const ObjectRef node = heap.node(1);
    EXPECT_EQ(walk(heap.vm, node), (std::vector<std::uint32_t>{4 * kFieldA, 4 * kFieldB, 4 * kFieldC}));
}

struct ArrayCase {
    const char* name;
    std::uint32_t type;  // jtype, kObject for an object array
    std::int32_t length;
    bool untraced;
    std::vector<std::uint32_t> expected;
};

class RefFieldIterArrays : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(RefFieldIterArrays, ArraysGiveTheirReferenceElementsOrTheirPieceTable) {
    const ArrayCase& c = GetParam();
    GraphHeap heap;
    ObjectRef array = 0;
    if (c.type == jtype::kObject)
        ASSERT_EQ(vmAllocObjectArray(nullptr, heap.vm, &array, vmMakeClassRef(1, 0), c.length, 0), status::kOk);
    else
        ASSERT_EQ(vmAllocArray(nullptr, heap.vm, c.type, &array, c.length, 0), status::kOk);
    if (c.untraced) vmSetHeaderBit(vmRefToHeader(heap.vm, array), hdr::kUntraced);
    EXPECT_EQ(walk(heap.vm, array), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RefFieldIterArrays,
    ::testing::Values(ArrayCase{"objects", jtype::kObject, 5, false, wordOffsets(0, 5)},
                      ArrayCase{"untracedObjects", jtype::kObject, 5, true, {}},
                      ArrayCase{"ints", jtype::kInt, 5, false, {}},
                      ArrayCase{"emptyObjects", jtype::kObject, 0, false, {}},
                      // 2000 references in 256-byte pieces: the 32 entries of the piece table,
                      // which starts behind the table's three words
                      ArrayCase{"piecedObjects", jtype::kObject, 2000, false, wordOffsets(12, 32)},
                      // 8000 bytes in 256-byte pieces: the pieces, not their bytes
                      ArrayCase{"piecedBytes", jtype::kByte, 8000, false, wordOffsets(12, 32)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefFieldIter, MemoryThatMovedDuringTheWalkIsFatal32) {
    GraphHeap heap;
    const ObjectRef node = heap.node(1);
    RefFieldIter it;
    vmRefFieldIterInit(&it, heap.vm, vmRefToHeader(heap.vm, node));
    ASSERT_NE(vmRefFieldIterNext(&it), nullptr);
    // A collection merges and compacts chunks: objects may have moved.
    const std::uint32_t before = heap.vm->changeCounter;
    ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    ASSERT_NE(heap.vm->changeCounter, before);
    try {
        vmRefFieldIterNext(&it);
        FAIL() << "no fatal error";
    } catch (const VmFatalError& e) {
        EXPECT_EQ(e.code(), status::kIterationMoved);
    }
}

// Every pass that moves objects advances the change counter (and its second
// cell, which designates the counter itself at set-up: 2 per move); a write
// to an object already in RAM moves nothing and advances nothing.
TEST(PointerEdition, CopyOnWriteMergesAndFlushesAdvanceTheChangeCounter) {
    GraphHeap heap;
    VmInstance* vm = heap.vm;
    std::vector<ObjectRef> nodes;
    for (std::uint32_t i = 0; i < 100; ++i) {
        nodes.push_back(heap.node(i));
        heap.prepend(0, nodes.back());
    }
    std::uint32_t counter = vm->changeCounter;
    heap.set(nodes[7], kFieldB, nodes[8]);  // in RAM
    EXPECT_EQ(vm->changeCounter, counter);

    ASSERT_EQ(vmFlushRamChunks(vm), status::kOk);  // chunks written to flash
    EXPECT_GT(vm->changeCounter, counter);
    counter = vm->changeCounter;

    heap.set(nodes[7], kFieldC, nodes[9]);  // copied back into RAM
    EXPECT_GE(vm->changeCounter, counter + 2);  // more in the hard test mode, which collects at the copy
    counter = vm->changeCounter;
    heap.set(nodes[7], kFieldC, nodes[10]);  // in RAM again
    EXPECT_EQ(vm->changeCounter, counter);

    vmMergeRamChunks(vm, true);
    EXPECT_EQ(vm->changeCounter, counter + 2);
    EXPECT_EQ(heap.get(nodes[7], kFieldC), nodes[10]);
}

} // namespace
} // namespace tarnel::jvm::test
