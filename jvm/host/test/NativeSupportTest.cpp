/*
 * Exercises the services that native code uses on VM objects and memory: pinning and copying array
 * data, sized native blocks, untraced marking, the text buffer, tick conversion, the flash bitmap
 * and the busy scope. Apart from the tick conversion, which needs no VM, the tests run on the
 * VmTest fixture and read results from the VM's counters or the fake host's records. Calls that
 * hand something out are paired with their release, and the counters show whether the pair
 * balances.
 */
#include "jvm/host/NativeSupport.h"

#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/VmTestSupport.h"

#include <string>

namespace tarnel::jvm {
namespace {

using test::VmTest;

TEST_F(VmTest, PinningObjectDataDoesNotNest) {
    ObjectRef a = 0;
    ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 4, 0), status::kOk);
    const std::int32_t access = vmNativeAccessCount();
    std::uint8_t* p = vmPinObjectData(vm, a);
    EXPECT_EQ(p, vmRefToAddress(vm, a));
    EXPECT_EQ(vmPinObjectData(vm, a), nullptr);
    EXPECT_EQ(vmUnpinObjectData(vm, a), 0u);
    EXPECT_FALSE(vmObjectIsPinned(vmRefToHeader(vm, a)));
    EXPECT_EQ(vmUnpinObjectData(vm, a), 0u);  // clears even when not set
    // One pin succeeded but two unpins ran, and the unpin of an unpinned object still counts, so
    // the total ends one below its start.
    EXPECT_EQ(vmNativeAccessCount(), access - 1);
}

TEST_F(VmTest, ObjectCopyTakesATemporaryBlock) {
    ObjectRef a = 0;
    ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 4, 0), status::kOk);
    wrU32(vmRefToAddress(vm, a) + 8, 99);
    std::uint8_t* copy = nullptr;
    ASSERT_NE(vmCopyObjectData(vm, a, &copy), nullptr);
    EXPECT_EQ(rdU32(copy + 8), 99u);
    EXPECT_EQ(vm->transient.counts[ttag::kObjectCopy], 1u);
    vmFreeObjectCopy(vm, copy);
    // Freeing null is accepted and leaves the count of temporary blocks alone.
    vmFreeObjectCopy(vm, nullptr);
    EXPECT_EQ(vm->transient.counts[ttag::kObjectCopy], 0u);
}

TEST_F(VmTest, NativeMemoryCarriesASizePrefix) {
    const std::uint32_t before = vmNativeMemoryTotal();
    void* block = vmNativeAlloc(vm, 100, 7);
    ASSERT_NE(block, nullptr);
    // The host is asked for 100 + 4 bytes for the size prefix, while the running total counts only
    // the 100 requested.
    EXPECT_EQ(host().keyedSizes.back(), 104u);
    EXPECT_EQ(vmNativeMemoryTotal(), before + 100);
    vmNativeFreeKeyed(vm, block);
    EXPECT_EQ(vmNativeMemoryTotal(), before);
}

TEST_F(VmTest, UntracedMarkingReachesEveryPiece) {
    ObjectRef a = 0;
    // 300 elements make this a pieced array, whose pieces have headers of their own that need the
    // same marking.
    ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 300, 0), status::kOk);
    ASSERT_EQ(vmMarkUntraced(vm, a), status::kOk);
    const std::uint8_t* h = vmRefToHeader(vm, a);
    EXPECT_TRUE(vmObjectIsUntraced(h));
    EXPECT_FALSE(vmHeaderBit(h, hdr::kPersistable));
    for (std::uint32_t i = 0; i < vmPiecedArrayPieceCount(h + 8); ++i) {
        const std::uint8_t* piece = vmRefToHeader(vm, vmPiecedArrayPiece(h + 8, i));
        EXPECT_TRUE(vmObjectIsUntraced(piece));
        EXPECT_FALSE(vmHeaderBit(piece, hdr::kPersistable));
    }
}

TEST_F(VmTest, TextBufferKeepsAtMost127Characters) {
    EXPECT_EQ(vmTextRoom(vm), 127u);
    vmTextBufferAppend(vm, "abc");
    EXPECT_EQ(vmTextRoom(vm), 124u);
    // Only 124 of the 200 characters still fit; the later append finds no room and changes
    // nothing.
    vmTextBufferAppend(vm, std::string(200, 'x').c_str());
    EXPECT_EQ(std::string(vmTextBuffer(vm)).size(), 127u);
    vmTextBufferAppend(vm, "more");
    EXPECT_EQ(std::string(vmTextBuffer(vm)).size(), 127u);
}

TEST(NativeSupport, MillisToTicks) {
    // Fractions of a tick are dropped: 999 * 32768 / 1000 is 32735.232, giving 32735.
    struct Case {
        std::int64_t millis, perSecond, ticks;
    } cases[] = {{1500, 1000, 1500}, {1500, 32768, 49152}, {999, 32768, 32735}, {-1500, 1000, -1500}};
    for (const Case& c : cases) EXPECT_EQ(vmMillisToTicks(c.millis, c.perSecond), c.ticks);
}

TEST_F(VmTest, FlashRecordBitmap) {
    vmFlashBitmapClearAll(vm);
    EXPECT_FALSE(vmFlashBitmapTest(vm, 17));
    vmFlashBitmapSetAll(vm);
    EXPECT_TRUE(vmFlashBitmapTest(vm, 17));
    // Handles run below maxHandles, so this one answers false even with the whole bitmap set.
    EXPECT_FALSE(vmFlashBitmapTest(vm, vm->maxHandles));
}

TEST_F(VmTest, BusyScopeActsOnlyWhenOutermost) {
    {
        VmBusyScope outer(vm, 1);
        VmBusyScope inner(vm, 1);
    }
    EXPECT_EQ(host().hourglassOn, 1u);
    // With this flag up, the next outermost scope takes the host's nesting call instead, and the
    // flag is down again afterwards.
    vmSetStateFlag(vm, vmstate::kHourglassNesting);
    { VmBusyScope scope(vm, 1); }
    EXPECT_EQ(host().hourglassNest, 1u);
    EXPECT_FALSE(vmStateFlag(vm, vmstate::kHourglassNesting));
}

} // namespace
} // namespace tarnel::jvm
