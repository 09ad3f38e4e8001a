/*
 * Checks a bounds-checked cursor over borrowed bytes, and size arithmetic that reports overflow
 * instead of wrapping. Plain reads advance the cursor, while the reads named At take an offset and
 * leave it in place. A cursor read that does not fit gives no value, does not move, and sets a
 * failure flag that stays until it is cleared.
 */
#include "platform/ByteReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace tarnel::platform {
namespace {

// Each byte is its offset plus one, so an expected value shows which offsets were read and in
// which order.
constexpr std::array<std::uint8_t, 16> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                                 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

TEST(ByteReader, ReadsLittleEndianFieldsInOrder) {
    ByteReader r{std::span(kBytes)};
    EXPECT_EQ(r.u8(), 0x01);
    // The cursor is at offset 1, where 02 03 read low byte first give 0x0302. The four reads use 1
    // + 2 + 4 + 8 = 15 bytes, leaving one.
    EXPECT_EQ(r.u16(), 0x0302);
    EXPECT_EQ(r.u32(), 0x07060504u);
    EXPECT_EQ(r.u64(), 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(r.position(), 15u);
    EXPECT_EQ(r.remaining(), 1u);
    EXPECT_TRUE(r.ok());
}

// Big-endian fields read the same bytes the other way round, at the cursor
// and at fixed offsets, and pass the end as the little-endian ones do.
TEST(ByteReader, ReadsBigEndianFields) {
    ByteReader r{std::span(kBytes)};
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16be(), 0x0203);
    EXPECT_EQ(r.u32be(), 0x04050607u);
    EXPECT_EQ(r.position(), 7u);
    // Offsets 14 and 12 are the last at which two and four bytes still fit into 16.
    EXPECT_EQ(r.u16beAt(14), 0x0F10);
    EXPECT_EQ(r.u32beAt(12), 0x0D0E0F10u);
    EXPECT_EQ(r.position(), 7u) << "fixed-offset reads leave the cursor";
    EXPECT_TRUE(r.ok());

    struct Case {
        std::size_t at;
        int width;
    };
    // Both cases end at 17, one byte past the table: 15 + 2 and 13 + 4.
    for (const Case c : {Case{15, 2}, Case{13, 4}}) {
        ByteReader past{std::span(kBytes)};
        ASSERT_TRUE(past.seek(c.at));
        EXPECT_FALSE(c.width == 2 ? past.u16be().has_value() : past.u32be().has_value()) << c.at;
        EXPECT_FALSE(c.width == 2 ? past.u16beAt(c.at).has_value() : past.u32beAt(c.at).has_value()) << c.at;
        EXPECT_EQ(past.position(), c.at);
        EXPECT_TRUE(past.failed());
    }
}

// Each read that passes the end by one byte answers nothing, keeps the
// cursor and marks the reader failed; the byte before the end stays readable.
TEST(ByteReader, ReadPastTheEndIsAnErrorValueAndKeepsTheCursor) {
    struct Case {
        std::size_t start;
        int width;
    };
    const Case cases[] = {{16, 1}, {15, 2}, {13, 4}, {9, 8}};
    for (const Case& c : cases) {
        ByteReader r{std::span(kBytes)};
        ASSERT_TRUE(r.seek(c.start));
        // Starts as true so that a width without a case in the switch fails the check below
        // instead of passing unnoticed.
        bool got = true;
        switch (c.width) {
        case 1: got = r.u8().has_value(); break;
        case 2: got = r.u16().has_value(); break;
        case 4: got = r.u32().has_value(); break;
        case 8: got = r.u64().has_value(); break;
        }
        EXPECT_FALSE(got) << "width " << c.width << " at " << c.start;
        EXPECT_EQ(r.position(), c.start);
        EXPECT_TRUE(r.failed());
    }
}

TEST(ByteReader, FailureIsStickyUntilCleared) {
    ByteReader r{std::span(kBytes).first(2)};
    EXPECT_FALSE(r.u32());
    // The failed u32 consumed nothing, so both bytes are still there. A successful read does not
    // reset the flag, so ok() speaks for the whole run of reads since the last clearError().
    EXPECT_EQ(r.u16(), 0x0201) << "later reads still answer their own value";
    EXPECT_TRUE(r.failed());
    r.clearError();
    EXPECT_TRUE(r.ok());
}

TEST(ByteReader, SpansSkipAndSeekStayInside) {
    ByteReader r{std::span(kBytes)};
    auto head = r.bytes(3);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size(), 3u);
    EXPECT_EQ((*head)[2], 0x03);
    EXPECT_EQ(head->data(), kBytes.data()) << "a span into the same memory";
    // 3 + 13 = 16 lands exactly on the end, which is no failure.
    EXPECT_TRUE(r.skip(13));
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.skip(1));
    EXPECT_FALSE(r.bytes(1));
    EXPECT_TRUE(r.seek(16)) << "the end itself is a place";
    EXPECT_FALSE(r.seek(17));
    EXPECT_EQ(r.position(), 16u);
    EXPECT_TRUE(r.bytes(0)) << "nothing at the end is still inside";
}

TEST(ByteReader, FixedOffsetReadsDoNotMoveTheCursor) {
    ByteReader r{std::span(kBytes)};
    EXPECT_EQ(r.u32At(12), 0x100F0E0Du);
    EXPECT_EQ(r.u16At(0), 0x0201);
    EXPECT_EQ(r.position(), 0u);
    EXPECT_FALSE(r.u32At(13));
    EXPECT_FALSE(r.u8At(std::numeric_limits<std::size_t>::max()));
    // The maximum plus 2 wraps to 1, which a plain test of offset + count against the size would
    // accept. The next line has the same sum with the large value as the count.
    EXPECT_FALSE(r.bytesAt(std::numeric_limits<std::size_t>::max(), 2)) << "offset + count wraps";
    EXPECT_FALSE(r.bytesAt(2, std::numeric_limits<std::size_t>::max()));
}

TEST(ByteReader, SubReaderIsBoundedByItsPart) {
    ByteReader r{std::span(kBytes)};
    auto part = r.sub(4, 4);
    ASSERT_TRUE(part);
    // The part covers offsets 4 to 7, bytes 05 to 08, and counts from its own start.
    EXPECT_EQ(part->u32(), 0x08070605u);
    EXPECT_FALSE(part->u8()) << "the part ends where it was cut";
    // 10 + 7 = 17 is one more than the parent holds.
    EXPECT_FALSE(r.sub(10, 7));
}

TEST(ByteReader, CStringNeedsItsTerminatorInside) {
    const std::uint8_t text[] = {'a', 'b', 0, 'c', 'd'};
    ByteReader r(text, sizeof text);
    EXPECT_EQ(r.cStringAt(0), "ab");
    // Offset 2 is the terminator itself: an empty string, which differs from no string at all.
    EXPECT_EQ(r.cStringAt(2), "");
    EXPECT_FALSE(r.cStringAt(3)) << "unterminated inside the span";
    EXPECT_FALSE(r.cStringAt(5));
}

TEST(ByteReader, EmptyAndNullSpansReadNothing) {
    // A null pointer makes the reader empty whatever length comes with it, so the 10 is never used
    // to read memory.
    ByteReader none(nullptr, 10);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.u8());
    ByteReader empty;
    EXPECT_TRUE(empty.atEnd());
    EXPECT_FALSE(empty.u16());
}

TEST(CheckedSize, ProductsReportOverflow) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(checkedSize(640u, 480u, 4u), 640u * 480u * 4u);
    EXPECT_EQ(checkedSize(std::size_t(0), kMax), 0u);
    // Half the maximum plus one, doubled, is the first product that no longer fits and would wrap
    // to 0.
    EXPECT_FALSE(checkedSize(kMax / 2 + 1, std::size_t(2)));
    // With a 64-bit size the first two factors still fit, as 2^64 - 2^33 + 1; it is the final
    // doubling that overflows. Checking only width times height would miss it.
    EXPECT_FALSE(checkedSize(std::uint32_t(0xFFFFFFFF), std::uint32_t(0xFFFFFFFF), std::uint32_t(2)))
        << "w*h*bpp of 32-bit fields";
    EXPECT_EQ(checkedMul<std::uint32_t>(0x10000, 0xFFFF), 0xFFFF0000u);
    EXPECT_FALSE(checkedMul<std::uint32_t>(0x10000, 0x10000));
}

TEST(CheckedSize, SumsAndRangesReportOverflow) {
    EXPECT_EQ(checkedAdd<std::uint32_t>(0xFFFFFFFE, 1), 0xFFFFFFFFu);
    EXPECT_FALSE(checkedAdd<std::uint32_t>(0xFFFFFFFF, 1));
    EXPECT_TRUE(fitsWithin<std::uint64_t>(12, 4, 16));
    EXPECT_FALSE(fitsWithin<std::uint64_t>(13, 4, 16));
    // An offset past the end is refused even for a length of 0; offset and length are both held to
    // the limit.
    EXPECT_FALSE(fitsWithin<std::uint64_t>(17, 0, 16));
    EXPECT_FALSE(fitsWithin<std::uint32_t>(8, 0xFFFFFFFC, 16)) << "offset + length wraps to 4";
}

} // namespace
} // namespace tarnel::platform
