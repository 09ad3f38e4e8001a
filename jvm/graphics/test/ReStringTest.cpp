#include "ReString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

TEST(ReString, Utf8DecodingTable) {
    struct Case { std::vector<std::uint8_t> bytes; ReStatus status; std::int32_t out; std::size_t consumed; };
    const Case cases[] = {
        {{0x41}, re::ok, 0x41, 1},
        {{0xC3, 0xA9}, re::ok, 0xE9, 2},
        {{0xC0, 0x80}, re::malformedUtf8, 0xFFFF, 2},             // overlong
        {{0xE2, 0x82}, re::endOfInput, -7, 2},                    // cut short: out untouched
        {{0xF8, 0x80, 0x80, 0x41}, re::malformedUtf8, 0xFFFF, 3}, // bad lead skips its continuations
        {{0x85, 0xA0}, re::ok, 0x160, 2},                         // a stray continuation leads two bytes
        {{0x80, 0x80}, re::malformedUtf8, 0xFFFF, 2},
        {{0xE2, 0x41}, re::malformedUtf8, 0xFFFF, 1},             // the bad continuation stays unread
        {{0xF4, 0x90, 0x80, 0x80}, re::malformedUtf8, 0xFFFF, 4}, // above U+10FFFF
        {{0xED, 0xA0, 0x80}, re::ok, 0xD800, 3},                  // encoded surrogates pass
        {{0xF0, 0x9F, 0x98, 0x80}, re::ok, 0x1F600, 4},
        {{}, re::endOfInput, -1, 0},
    };
    for (const Case& c : cases) {
        const std::uint8_t* cursor = c.bytes.data();
        std::int32_t out = -7;
        EXPECT_EQ(reUtf8Decode(cursor, c.bytes.data() + c.bytes.size(), out), c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(std::size_t(cursor - c.bytes.data()), c.consumed);
    }
}

TEST(ReString, Utf16ReadingAndUtf8Writing) {
    std::uint16_t pair[] = {0xD83D, 0xDE00};
    std::uint8_t out[8] = {};
    std::int32_t consumed = 0;
    EXPECT_EQ(reUtf16ToUtf8(pair, 2, out, 8, &consumed), 4);
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0xF0, 0x9F, 0x98, 0x80}));
    std::uint16_t lone[] = {0xD800};
    EXPECT_EQ(reUtf16ToUtf8(lone, 1, out, 8, nullptr), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), (std::vector<std::uint8_t>{0xED, 0xA0, 0x80}));
    // A code point that does not fit is not started.
    std::uint16_t text[] = {0x41, 0xE9};
    EXPECT_EQ(reUtf16ToUtf8(text, 2, out, 2, &consumed), 1);
    EXPECT_EQ(consumed, 1);
    const std::uint16_t* cursor = pair;
    std::int32_t c;
    EXPECT_EQ(reUtf16Next(cursor, pair + 1, c), re::ok);
    EXPECT_EQ(c, 0xD83D);  // the low half lies beyond the range
}

TEST(ReString, SharedStringsGrowShareAndRelease) {
    ReSharedString s;
    std::uint16_t five[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(s.replace(0, 0, five, 5, 2), re::ok);
    EXPECT_EQ(s.length(), 5);
    std::vector<std::uint8_t> more(28, 'x');
    const void* before = s.data();
    ASSERT_EQ(s.append(more.data(), 28, 1), re::ok);
    EXPECT_EQ(s.length(), 33);
    EXPECT_NE(s.data(), before);   // moved to a 64-unit buffer
    ReSharedString copy(s);
    EXPECT_EQ(copy.buffer()->references, 2);
    std::uint32_t wide[] = {'J'};
    ASSERT_EQ(copy.replace(0, 1, wide, 1, 4), re::ok);
    EXPECT_EQ(copy.data()[0], 'J');
    EXPECT_EQ(s.data()[0], 'h');   // the other keeps its text
    EXPECT_EQ(s.buffer()->references, 1);
    ASSERT_EQ(s.replace(0, s.length(), nullptr, 0, 2), re::ok);
    EXPECT_EQ(s.buffer(), nullptr);
    EXPECT_EQ(s.replace(0, 0, five, 1, 3), re::badWidth);
}

TEST(ReString, FixedStringsCutAtTheirCapacity) {
    ReFixedString s;
    std::vector<std::uint8_t> bytes(32, 'a');
    EXPECT_EQ(s.append(bytes.data(), 32, 1), re::ok);
    EXPECT_EQ(s.append(bytes.data(), 1, 1), re::cutToCapacity);
    EXPECT_EQ(s.length(), 32);
    std::uint8_t b = 'b';
    EXPECT_EQ(s.replace(0, 1, &b, 1, 1), re::ok);
    EXPECT_EQ(s.data()[0], 'b');
    EXPECT_EQ(s.data()[31], 'a');
}

TEST(ReString, ComparisonAcrossWidthsAndHash) {
    const char* abc = "abc";
    std::uint16_t upper[] = {'A', 'B', 'C'};
    std::uint16_t lower[] = {'a', 'b', 'c'};
    EXPECT_EQ(reCompareText(abc, abc + 3, 1, upper, upper + 3, 2), 32);
    EXPECT_EQ(reCompareText(abc, abc + 3, 1, lower, lower + 3, 2), 0);
    EXPECT_LT(reCompareText(abc, abc + 2, 1, lower, lower + 3, 2), 0);
    std::uint32_t wide[] = {'a', 'b', 'd'};
    EXPECT_EQ(reCompareText(lower, lower + 3, 2, wide, wide + 3, 4), -1);

    ReFixedString a;
    std::uint16_t A = 0x41;
    a.append(&A, 1, 2);
    EXPECT_EQ(a.hash(), 0x410u);
    ReSharedString a2;
    a2.append(&A, 1, 2);
    EXPECT_TRUE(a.equals(&a2));
    EXPECT_FALSE(a.equals(nullptr));
    char* text = a2.toUtf8();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "A");
    reFree(text);
}

} // namespace
} // namespace tarnel::jvm
