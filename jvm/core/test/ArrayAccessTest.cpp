// Element access, pins, windows and copying over contiguous and pieced arrays.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/VmTestSupport.h"

#include <cstring>
#include <numeric>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::VmTest;

// Checks element access on int arrays held either as one contiguous block or as a table of pieces.
// The fixture's intArray stores i * 3 + 1 at index i, and contents reads the elements back one by
// one through vmArrayElementPtr, so a test can compare values whatever the layout. The access
// functions take byte offsets, hence the factor 4 on indexes, while vmArrayCopy counts in
// elements. A positive mode is the piece size in bytes.
class ArrayTest : public VmTest {
protected:
    ObjectRef intArray(std::int32_t length, std::int32_t mode = 0) {
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, length, mode), status::kOk);
        for (std::int32_t i = 0; i < length; ++i) wrU32(vmArrayWritableElement(vm, a, 4u * i), std::uint32_t(i * 3 + 1));
        return a;
    }
    std::vector<std::uint32_t> contents(ObjectRef a) {
        std::vector<std::uint32_t> v(vmRefArrayLength(vm, a));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = rdU32(vmArrayElementPtr(vm, a, 4u * std::uint32_t(i)));
        return v;
    }
};

TEST_F(ArrayTest, RangeClipsToThePieceHoldingTheOffset) {
    const ObjectRef a = intArray(100, 64);  // 400 bytes in 7 pieces of 64 bytes
    struct Case {
        // Offset 10 leaves 64 - 10 = 54 bytes in piece 0. Offset 390 lies 6 bytes into piece 6,
        // which starts at 384, and the array's end cuts the count to 400 - 390 = 10. Offset 400 is
        // the end itself: still piece 6, with nothing left.
        std::uint32_t offset, relative, count, piece;
    } cases[] = {{0, 0, 64, 0}, {10, 10, 54, 0}, {64, 0, 64, 1}, {390, 6, 10, 6}, {400, 16, 0, 6}};
    const std::uint8_t* table = vmRefToAddress(vm, a);
    for (const Case& c : cases) {
        // The offset goes in relative to the array and comes back relative to the piece. No case
        // expects 99, so a count left unwritten fails.
        std::uint32_t offset = c.offset, count = 99;
        const ObjectRef block = vmArrayRange(vm, a, &offset, &count);
        EXPECT_EQ(offset, c.relative) << c.offset;
        EXPECT_EQ(count, c.count) << c.offset;
        EXPECT_EQ(block, vmPiecedArrayPiece(table, c.piece)) << c.offset;
    }
    // 384 / 64 would give piece 6, one past the last; the end must be reported as piece 5 with a
    // count of 0.
    const ObjectRef b = intArray(96, 64);  // 384 bytes: the end lies on a boundary
    std::uint32_t offset = 384, count = 99;
    EXPECT_EQ(vmArrayRange(vm, b, &offset, &count), vmPiecedArrayPiece(vmRefToAddress(vm, b), 5));
    EXPECT_EQ(count, 0u);
    // A contiguous array is its own block: the result is the array reference, and 40 - 8 = 32
    // bytes remain.
    const ObjectRef c = intArray(10);
    offset = 8;
    EXPECT_EQ(vmArrayRange(vm, c, &offset, &count), c);
    EXPECT_EQ(count, 32u);
}

TEST_F(ArrayTest, PinsDoNotNest) {
    const ObjectRef a = intArray(10);
    std::uint32_t count = 0;
    ObjectRef lock = 0, second = 0;
    // The last argument receives the reference to hand to vmArrayUnpinElements, here the array
    // itself because it is contiguous.
    std::uint8_t* p = vmArrayPinElements(vm, a, 4, &count, &lock);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(lock, a);
    // A second pin is refused while the first is held, even at another offset, and its lock stays
    // 0, so there is nothing to unpin.
    EXPECT_EQ(vmArrayPinElements(vm, a, 0, &count, &second), nullptr);
    EXPECT_EQ(second, 0u);
    vmArrayUnpinElements(vm, lock);
    EXPECT_NE(vmArrayPinElements(vm, a, 0, &count, &second), nullptr);
    vmArrayUnpinElements(vm, second);
}

TEST_F(ArrayTest, WholeArrayWindowsOfPiecedArraysCopyAndCommit) {
    // 1200 bytes spread over 64-byte pieces have no single address, so the window has to be a
    // copy.
    const ObjectRef a = intArray(300, 64);  // pieced
    ArrayElementsHandle handle;
    std::uint8_t* w = vmArrayElements(vm, a, &handle);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(handle.copy, nullptr);
    EXPECT_EQ(rdU32(w + 4 * 299), 299u * 3 + 1);
    // This changes only the copy; the array sees the 7 once the commit has written it back.
    wrU32(w + 4 * 200, 7);
    EXPECT_EQ(vmArrayCommitElements(vm, a, w, handle), status::kOk);
    EXPECT_EQ(contents(a)[200], 7u);
    const ObjectRef b = intArray(10);  // contiguous: pinned in place
    w = vmArrayElements(vm, b, &handle);
    EXPECT_EQ(handle.copy, nullptr);
    EXPECT_EQ(w, vmRefToAddress(vm, b));
    EXPECT_TRUE(vmObjectIsPinned(vmRefToHeader(vm, b)));
    EXPECT_EQ(vmArrayCommitElements(vm, b, w, handle), status::kOk);
    // For a window pinned in place the commit has no elements to write back, but it is still
    // needed to end the pin.
    EXPECT_FALSE(vmObjectIsPinned(vmRefToHeader(vm, b)));
    vmTransientLeakCheck(&vm->transient, vm);
}

// The source start si, the destination start di and the count n are in elements; pieceMode goes to
// intArray as its mode.
struct CopyCase {
    std::int32_t length, pieceMode, si, di, n;
};

class ArrayCopyTest : public ArrayTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(ArrayCopyTest, OverlappingCopyEqualsACopyThroughATemporary) {
    const CopyCase c = GetParam();
    const ObjectRef a = intArray(c.length, c.pieceMode);
    std::vector<std::uint32_t> expected = contents(a);
    // The source range is saved first because copying forward inside one vector goes wrong when
    // the destination lies above the source: with si 0, di 1 and n 9, element 0 would spread over
    // the whole range.
    const std::vector<std::uint32_t> temp(expected.begin() + c.si, expected.begin() + c.si + c.n);
    std::copy(temp.begin(), temp.end(), expected.begin() + c.di);
    ASSERT_EQ(vmArrayCopy(nullptr, vm, a, c.si, a, c.di, c.n, false), status::kOk);
    EXPECT_EQ(contents(a), expected);
}

// The cases shift up and down, by one element and by more, in short and long arrays. In the two
// 64-byte-piece cases, with 16 ints to a piece, indexes 3 and 150 sit at positions 3 and 6 of
// their pieces, so source and destination meet piece boundaries at different moments. The last
// case copies nothing.
INSTANTIATE_TEST_SUITE_P(Overlaps, ArrayCopyTest,
                         ::testing::Values(CopyCase{10, 0, 0, 1, 9}, CopyCase{10, 0, 1, 0, 9},
                                           CopyCase{1200, 0, 0, 1, 1199}, CopyCase{1200, 0, 5, 0, 1190},
                                           CopyCase{1200, 0, 10, 77, 1000}, CopyCase{300, 64, 3, 150, 140},
                                           CopyCase{300, 64, 150, 3, 140}, CopyCase{10, 0, 4, 4, 0}));

TEST_F(ArrayTest, CopyBetweenArraysOfDifferentLayouts) {
    const ObjectRef src = intArray(300, 256);
    const ObjectRef dst = intArray(50);
    // With 64 ints to a piece, indexes 250 to 255 come from piece 3 and 256 to 299 from piece 4,
    // so the copy crosses one boundary on the source side only.
    ASSERT_EQ(vmArrayCopy(nullptr, vm, src, 250, dst, 0, 50, false), status::kOk);
    const std::vector<std::uint32_t> d = contents(dst);
    for (std::uint32_t i = 0; i < 50; ++i) EXPECT_EQ(d[i], (250 + i) * 3 + 1);
}

TEST_F(ArrayTest, CopyFailuresHaveJavasStatuses) {
    const ObjectRef ints = intArray(10);
    ObjectRef longs = 0;
    ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kLong, &longs, 10, 0), status::kOk);
    const ObjectRef text = vmMakeStringFromText(nullptr, vm, "abcdef", -1, false);
    ObjectRef bytes = 0;
    ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kByte, &bytes, 10, 0), status::kOk);
    // The strings flag lets a string be the source of a copy into a byte array, but not the
    // destination. Start 5 with count 6 ends at 11, past length 10; 0x7FFFFFFF + 2 would overflow
    // 32 bits and must still be refused. A start equal to the length is accepted when the count is
    // 0.
    struct Case {
        ObjectRef s;
        std::int32_t si;
        ObjectRef d;
        std::int32_t di, n;
        bool strings;
        VmStatus expected;
    } cases[] = {
        {0, 0, ints, 0, 1, false, status::kNullPointer},
        {ints, 0, 0, 0, 1, false, status::kNullPointer},
        {ints, 0, longs, 0, 1, false, status::kArrayStore},
        {text, 0, bytes, 0, 3, false, status::kArrayStore},
        {text, 0, bytes, 0, 3, true, status::kOk},
        {bytes, 0, text, 0, 3, true, status::kArrayStore},
        {ints, -1, ints, 0, 1, false, status::kArrayIndex},
        {ints, 0, ints, 0, -1, false, status::kArrayIndex},
        {ints, 5, ints, 0, 6, false, status::kArrayIndex},
        {ints, 0, ints, 0x7FFFFFFF, 2, false, status::kArrayIndex},
        {ints, 10, ints, 10, 0, false, status::kOk},
    };
    for (const Case& c : cases) EXPECT_EQ(vmArrayCopy(nullptr, vm, c.s, c.si, c.d, c.di, c.n, c.strings), c.expected);
}

TEST_F(ArrayTest, ReferenceCopyStopsAtAnElementThatFailsTheStoreCheck) {
    installClasses({{1, 40, 0}, {1, 41, 0}});
    ObjectRef src = 0, dst = 0;
    ASSERT_EQ(vmAllocObjectArray(nullptr, vm, &src, vmMakeClassRef(1, 0), 4, 0), status::kOk);
    ASSERT_EQ(vmAllocObjectArray(nullptr, vm, &dst, vmMakeClassRef(1, 0), 4, 0), status::kOk);
    const ObjectRef good = vmAllocObject(nullptr, vm, vmMakeClassRef(1, 0), false);
    const ObjectRef bad = vmAllocObject(nullptr, vm, vmMakeClassRef(1, 1), false);
    // Index 3 holds a storable object behind the bad one, which shows whether the copy went on
    // after the failure.
    const ObjectRef values[4] = {good, 0, bad, good};
    for (std::uint32_t i = 0; i < 4; ++i) wrU32(vmArrayWritableElement(vm, src, 4 * i), values[i]);
    EXPECT_EQ(vmArrayCopy(nullptr, vm, src, 0, dst, 0, 4, false), status::kArrayStore);
    // Elements stored before the failing one stay in the destination; byte offsets 8 and 12 below
    // are indexes 2 and 3, which remain null.
    EXPECT_EQ(rdU32(vmArrayElementPtr(vm, dst, 0)), good);
    EXPECT_EQ(rdU32(vmArrayElementPtr(vm, dst, 8)), 0u);
    EXPECT_EQ(rdU32(vmArrayElementPtr(vm, dst, 12)), 0u);
}

TEST_F(ArrayTest, ArrayRefTest) {
    const ObjectRef a = intArray(3);
    EXPECT_TRUE(vmIsArrayRef(vm, a));
    // A string counts as an array reference too; the null reference does not.
    EXPECT_TRUE(vmIsArrayRef(vm, vmMakeStringFromText(nullptr, vm, "x", -1, false)));
    EXPECT_FALSE(vmIsArrayRef(vm, 0));
}

} // namespace
} // namespace tarnel::jvm
