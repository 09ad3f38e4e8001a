// Arrays that change length or layout under the same reference.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ArrayResize.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/VmTestSupport.h"

#include <vector>

namespace tarnel::jvm {
namespace {

using test::VmTest;

// Checks that an int array can change its length or its piece size while callers keep the same
// reference. The local intArray stores 1000 + i at index i, so a kept element can't be mistaken
// for a zeroed one. The accessors take element indexes and look the address up again on each call,
// which matters because a resize may replace the storage behind the reference.
std::uint32_t intAt(VmInstance* vm, ObjectRef a, std::uint32_t i) { return rdU32(vmArrayElementPtr(vm, a, 4 * i)); }
void setInt(VmInstance* vm, ObjectRef a, std::uint32_t i, std::uint32_t v) { wrU32(vmArrayWritableElement(vm, a, 4 * i), v); }

ObjectRef intArray(VmInstance* vm, std::int32_t length, std::int32_t mode) {
    ObjectRef a = 0;
    EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, length, mode), status::kOk);
    for (std::int32_t i = 0; i < length; ++i) setInt(vm, a, static_cast<std::uint32_t>(i), 1000u + static_cast<std::uint32_t>(i));
    return a;
}

struct LengthCase {
    std::int32_t from, mode, to;
    bool contiguousAfter;
};

class ArrayLengthChange : public VmTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ArrayLengthChange, KeepsTheReferenceAndTheKeptElementsAndZeroesTheNewOnes) {
    const LengthCase c = GetParam();
    const ObjectRef a = intArray(vm, c.from, c.mode);
    // Taken after the array exists, so a difference later can come only from the resize.
    const std::uint32_t inUse = vm->handlesInUse;
    ASSERT_EQ(vmArrayChangeLength(nullptr, vm, a, c.to), status::kOk);
    EXPECT_EQ(vmRefArrayLength(vm, a), static_cast<std::uint32_t>(c.to));
    EXPECT_EQ(vmObjectIsContiguous(vmRefToHeader(vm, a)), c.contiguousAfter);
    for (std::int32_t i = 0; i < c.to; ++i) {
        const auto k = static_cast<std::uint32_t>(i);
        // One condition serves both directions: when shrinking, each index checked is below the
        // old length, and when growing, the rest must read 0.
        EXPECT_EQ(intAt(vm, a, k), i < c.from ? 1000u + k : 0u) << i;
    }
    // The replaced storage went with its handle; pieces are counted as handles.
    if (c.contiguousAfter && c.mode < 0) {
        EXPECT_EQ(vm->handlesInUse, inUse);
    }
}

// In the last two cases 200 ints are 800 bytes and still need four pieces, and 2000 ints are 8000
// bytes, or 32 pieces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayLengthChange,
    ::testing::Values(LengthCase{10, -1, 70, false},   // 280 bytes: pieced in 256-byte pieces
                      LengthCase{10, -1, 60, true},    // 240 bytes: stays contiguous
                      LengthCase{10, -1, 0, true},
                      LengthCase{300, 256, 400, false},  // growing a pieced array adds zeroed pieces
                      LengthCase{300, 256, 40, true},    // shrinking to one piece makes it contiguous
                      LengthCase{300, 256, 200, false}, LengthCase{10, 256, 2000, false}));

TEST_F(VmTest, GrowingAfterShrinkingReadsZeroInsideTheOldLastPiece) {
    const ObjectRef a = intArray(vm, 200, 256);  // 64 elements per piece
    // Length 150 ends inside piece 2, which holds indexes 128 to 191. The slots for 150 to 191
    // still belong to the array's storage, so growing back must not bring their old values into
    // view.
    ASSERT_EQ(vmArrayChangeLength(nullptr, vm, a, 150), status::kOk);
    ASSERT_EQ(vmArrayChangeLength(nullptr, vm, a, 200), status::kOk);
    for (std::uint32_t i = 0; i < 200; ++i) EXPECT_EQ(intAt(vm, a, i), i < 150 ? 1000u + i : 0u) << i;
}

TEST_F(VmTest, ResizingChecksLengthAndGroupMembership) {
    const ObjectRef a = intArray(vm, 5, -1);
    EXPECT_EQ(vmArrayChangeLength(nullptr, vm, a, -1), status::kNegativeArraySize);
    EXPECT_EQ(vmArrayChangeLength(nullptr, vm, a, 131072), status::kOutOfMemory);
    // Asking for the current length succeeds; the two refused calls before it left the array
    // usable.
    EXPECT_EQ(vmArrayChangeLength(nullptr, vm, a, 5), status::kOk);
    // The group bit is set straight in the header, after the calls that must succeed, because from
    // here on both resizing and repiecing are refused.
    vmSetHeaderBit(vmRefToHeader(vm, a), hdr::kReadOnlyGroup);
    EXPECT_EQ(vmArrayChangeLength(nullptr, vm, a, 6), status::kGroupReadOnly);
    EXPECT_EQ(vmArrayRepiece(nullptr, vm, a, 16), status::kGroupReadOnly);
}

TEST_F(VmTest, RepieceTakesPowerOfTwoPiecesUpTo4096Bytes) {
    const ObjectRef a = intArray(vm, 3000, 0);
    // The piece size is given in elements: 1025 ints are 4100 bytes, just over the limit.
    EXPECT_EQ(vmArrayRepiece(nullptr, vm, a, 1025), kStatusBadPieceSize);
    EXPECT_EQ(vmArrayRepiece(nullptr, vm, a, 0), kStatusBadPieceSize);
    // 100 is not a power of two and is rounded up to 128 elements, or 512 bytes.
    ASSERT_EQ(vmArrayRepiece(nullptr, vm, a, 100), status::kOk);
    EXPECT_EQ(vmArrayElementsPerPiece(vm, a), 128u);
    // A stride of 97 against 128 elements per piece makes the samples fall at different positions
    // within the pieces.
    for (std::uint32_t i = 0; i < 3000; i += 97) EXPECT_EQ(intAt(vm, a, i), 1000u + i);
}

TEST_F(VmTest, MultiArraysRefuseTooManyDimensionsAndNegativeLengths) {
    // Each length is 1, so the number of dimensions is the reason for the refusal, not the memory
    // asked for.
    std::vector<std::int32_t> lengths(33, 1);
    ObjectRef out = 0;
    EXPECT_EQ(vmAllocPrimitiveMultiArray(nullptr, vm, &out, 33, lengths.data(), 33, jtype::kInt), status::kOutOfMemory);
    const std::int32_t negative[2] = {2, -1};
    EXPECT_EQ(vmAllocPrimitiveMultiArray(nullptr, vm, &out, 2, negative, 2, jtype::kInt), status::kNegativeArraySize);
    const std::int32_t square[2] = {3, 4};
    ASSERT_EQ(vmAllocPrimitiveMultiArray(nullptr, vm, &out, 2, square, 2, jtype::kInt), status::kOk);
    EXPECT_TRUE(vmRefIsArrayOf(vm, out, jtype::kInt, 2));
}

} // namespace
} // namespace tarnel::jvm
