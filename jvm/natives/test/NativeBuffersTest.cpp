// Copies between arrays and native memory, tagged item lookup, wipe records.
#include "jvm/natives/NativeBuffers.h"

#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/natives/NativeArrays.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tarnel::jvm {
namespace {

class NativeBuffers : public ::testing::Test {
protected:
    NativeBuffers() : thread(vmCreateThread(program.vm, 0)) {}
    // Members are initialised in declaration order, so program has to stay above thread, whose
    // initialiser reads program.vm.
    test::VmProgram program;
    VmThread* thread;
};

TEST_F(NativeBuffers, CopiesRunAcrossPieceBorders) {
    std::vector<std::uint8_t> bytes(5000);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
    const ObjectRef array = natNewByteArray(thread, bytes.data(), 5000);
    // An array in one block would make each copy below a single run, so the test stops here if the
    // array isn't split.
    ASSERT_FALSE(vmIsArrayContiguous(thread, array));
    std::vector<std::uint8_t> out(600, 0xEE);
    ASSERT_TRUE(natCopyFromArray(thread, array, 200, 600, out.data()));  // pieces at 256 and 512 in between
    EXPECT_EQ(out, std::vector<std::uint8_t>(bytes.begin() + 200, bytes.begin() + 800));

    std::vector<std::uint8_t> fresh(700, 0x5A);
    ASSERT_TRUE(natCopyToArray(thread, fresh.data(), 700, array, 4000));
    std::copy(fresh.begin(), fresh.end(), bytes.begin() + 4000);
    // Comparing the whole array also shows a write that strayed outside bytes 4000 to 4699.
    std::vector<std::uint8_t> all(5000);
    ASSERT_TRUE(natCopyFromArray(thread, array, 0, 5000, all.data()));
    EXPECT_EQ(all, bytes);
}

TEST_F(NativeBuffers, CopiesOutsideTheArrayFail) {
    std::vector<std::uint8_t> bytes(300, 1);
    const ObjectRef array = natNewByteArray(thread, bytes.data(), 300);
    std::vector<std::uint8_t> out(400);
    // A copy is accepted when offset and count are not negative and their sum is at most 300: 299
    // + 1 fits, 250 + 51 = 301 does not. 0x7FFFFFFF + 1 does not fit in 32 bits, so a plain signed
    // sum could not be used to refuse it.
    struct Case {
        std::int32_t offset, count;
        bool ok;
    } cases[] = {{0, 300, true}, {299, 1, true}, {300, 0, true}, {250, 51, false}, {300, 1, false},
                 {-1, 2, false},  {0, -1, false}, {0x7FFFFFFF, 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(natCopyFromArray(thread, array, c.offset, c.count, out.data()), c.ok) << c.offset << "+" << c.count;
        // The write puts back what the read just delivered, and both directions must give the same
        // verdict for each range.
        EXPECT_EQ(natCopyToArray(thread, out.data(), c.count, array, c.offset), c.ok) << c.offset << "+" << c.count;
    }
}

TEST_F(NativeBuffers, CopyOfNothingTouchesNothing) {
    std::uint8_t byte = 0;
    // With a count of zero even the null reference is accepted.
    EXPECT_TRUE(natCopyToArray(thread, &byte, 0, 0, 0));
    const ObjectRef array = natNewByteArray(thread, "abc", 3);
    std::uint32_t run = 0;
    ObjectRef lock = 0;
    ASSERT_NE(vmArrayLockRegion(thread, array, 0, &run, &lock), nullptr);  // pinned: a write would fail
    EXPECT_TRUE(natCopyToArray(thread, &byte, 0, array, 1));
    // The control case: one byte at the same place is refused, so the success above comes from the
    // zero count and not from a lock that blocks nothing.
    EXPECT_FALSE(natCopyToArray(thread, &byte, 1, array, 1));
    vmArrayUnlockRegion(thread, array, lock);
}

TEST(TaggedItems, LookupWalksWholeItemsOnly) {
    // {tag 5, 3 bytes + pad}, {tag 9, 2 bytes}, {tag 5, 1 byte + pad}, {tag 7, claims 200 bytes}
    const std::vector<std::uint8_t> buffer = {5, 0, 3, 0, 'a', 'b', 'c', 0, 9, 0, 2, 0, 'x', 'y',
                                              5, 0, 1, 0, 'z', 0, 7, 0, 200, 0, 1, 2, 3};
    // An item is a 16-bit tag and a 16-bit length, low byte first, then the data, padded to an
    // even size. The items start at 0, 8, 14 and 20, and n counts from zero among items with the
    // same tag, so tag 5 with n 1 is the one at 14.
    struct Case {
        std::uint32_t tag, n, length;
        int offset;  // -1: none
    } cases[] = {
        {5, 0, 27, 0},       {5, 1, 27, 14},  {9, 0, 27, 8},    {0x10009, 0, 27, 8},  // only the low 16 bits count
        {5, 2, 27, -1},      {7, 0, 27, -1},  // the last item runs past the buffer
        {5, 1, 18, -1},      {5, 1, 19, 14},  // the second tag-5 item ends at byte 19 (its pad may be cut)
        {9, 0, 10, -1},      {9, 0, 7, -1},   // a header cut by the end
        {5, 0, 0, -1},
    };
    for (const Case& c : cases) {
        const std::uint8_t* item = natFindTaggedItem(c.tag, c.n, buffer.data(), c.length);
        if (c.offset < 0)
            EXPECT_EQ(item, nullptr) << c.tag << "/" << c.n << "/" << c.length;
        else
            EXPECT_EQ(item, buffer.data() + c.offset) << c.tag << "/" << c.n << "/" << c.length;
    }
}

TEST(WipeRecords, ZeroTheCoveredBytesOnly) {
    std::uint8_t secret[12];
    std::fill(std::begin(secret), std::end(secret), 0xA5);
    WipeRecord record;
    wipeRecordInit(&record, secret + 2, 8);
    EXPECT_EQ(wipeRecordSize(&record), 8u);
    wipeRecordZero(&record);
    const std::vector<std::uint8_t> expected = {0xA5, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0xA5};
    EXPECT_EQ(std::vector<std::uint8_t>(std::begin(secret), std::end(secret)), expected);
    // A record that was never initialised covers no bytes, so wiping it is allowed and does
    // nothing.
    WipeRecord empty;
    wipeRecordZero(&empty);
    EXPECT_EQ(wipeRecordSize(&empty), 0u);
}

} // namespace
} // namespace tarnel::jvm
