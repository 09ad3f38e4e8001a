// The flash and handle margins behind the flash-low signal.
#include "jvm/host/FlashMargins.h"

#include "jvm/core/test/VmTestSupport.h"

namespace tarnel::jvm {
namespace {

using test::VmTest;

// The reserve is 1000 flash records, so 900 free ones leave a margin of 100. With the second
// reserve the limit is 800, which 900 meets. The 50 copied groups count as if they were free: 1000
// - (900 + 50) = 50.
TEST_F(VmTest, HandleMarginCountsMissingFlashRecordsFirst) {
    host().freeRecordCount = 900;
    EXPECT_EQ(vmHandleMargin(vm, false), 100u);
    EXPECT_EQ(vmHandleMargin(vm, true), 0u);  // the second reserve asks 200 fewer: then free handles count
    vm->collector.groupCopiedCount = 50;  // copies made since the last persistent pass are owed already
    EXPECT_EQ(vmHandleMargin(vm, false), 50u);
}

TEST_F(VmTest, HandleMarginThenCountsFreeHandles) {
    SetUpVm(test::FakeHostConfig{4u << 20, 800, 1000});
    // More than the 1000 records of the reserve, so the record check finds nothing missing and the
    // handle count decides.
    host().freeRecordCount = 3000;
    const std::uint32_t freeHandles = vm->handles.count - vm->handlesInUse;
    // The expected value is an unsigned difference that would wrap to a huge number if 1000 or
    // more handles were free.
    ASSERT_LT(freeHandles, 1000u);
    EXPECT_EQ(vmHandleMargin(vm, false), 1000u - freeHandles);
    EXPECT_NE(host().output.find("VM:GRONv=" + std::to_string(1000u - freeHandles) + "\n"), std::string::npos);
}

TEST_F(VmTest, FlashMarginIsTheShortfallBelowTheReserve) {
    vm->flashReserve = 409600;
    host().freeFlashBytes = 300000;
    EXPECT_EQ(vmFlashMargin(vm, false), 109600u);
    // The second reserve is 0xC800, or 51200, bytes lower, which leaves 58400 of the shortfall.
    EXPECT_EQ(vmFlashMargin(vm, true), 109600u - 0xC800u);
    vm->collector.groupCopiedBytes = 600;
    EXPECT_EQ(vmFlashMargin(vm, false), 109000u);
    host().freeFlashBytes = 500000;
    EXPECT_EQ(vmFlashMargin(vm, false), 0u);
}

TEST_F(VmTest, AFlashMarginBelowZeroClearsTheTestAmount) {
    vm->flashReserve = 409600;
    host().freeFlashBytes = 300000;
    host().freeRecordCount = 3000;
    vmSetFlashLowTest(vm, 5000);
    EXPECT_EQ(vmFlashLowTest(vm), 5000u);  // flash was short: the amount stays
    // The test amount raises the shortfall: 409600 + 5000 - 300000 = 114600. With 500000 bytes
    // free the same sum is negative, so asking for the margin answers 0 and also resets the
    // amount.
    EXPECT_EQ(vmFlashMargin(vm, false), 114600u);
    host().freeFlashBytes = 500000;
    EXPECT_EQ(vmFlashMargin(vm, false), 0u);
    EXPECT_EQ(vmFlashLowTest(vm), 0u);
}

TEST_F(VmTest, ATestAmountWithoutAnyShortfallIsDropped) {
    vm->flashReserve = 409600;
    host().freeFlashBytes = 8u << 20;
    host().freeRecordCount = 3000;
    vm->maxHandles = vm->handles.count;
    while (vm->handles.count - vm->handlesInUse > 1000) ASSERT_NE(vmNewHandle(vm, nullptr), 0u);
    // Flash exceeds the reserve by far more than 100 bytes, so the amount cannot produce a
    // shortfall and is dropped while being set, without a separate margin query.
    vmSetFlashLowTest(vm, 100);
    EXPECT_EQ(vmFlashLowTest(vm), 0u);
}

TEST_F(VmTest, FlashForASizeLeavesTheReserve) {
    vm->flashReserve = 409600;
    host().freeFlashBytes = 500000;
    // What remains must be more than the reserve, not equal to it: 500000 - 90399 = 409601 passes,
    // while 90400 leaves exactly 409600 and fails.
    EXPECT_TRUE(vmHasFlashForSize(vm, 90399));
    EXPECT_FALSE(vmHasFlashForSize(vm, 90400));
}

TEST_F(VmTest, GroupBytesEstimateScalesTheIdleAverage) {
    vm->collector.groupBytesCounter = 151;
    EXPECT_EQ(vmGroupBytesEstimate(vm), 360u);
    // Twice 151 with the counter unchanged, and the estimate doubles from 360 to 720.
    vm->collector.groupBytesAverage = 302;
    EXPECT_EQ(vmGroupBytesEstimate(vm), 720u);
}

} // namespace
} // namespace tarnel::jvm
