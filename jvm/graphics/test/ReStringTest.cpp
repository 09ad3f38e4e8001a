/*
 * Checks conversion between UTF-8 and UTF-16, the shared and the fixed-capacity string, and text
 * comparison. Texts are passed as a pointer with a unit width of 1, 2 or 4 bytes, meaning UTF-8,
 * UTF-16 or UTF-32, and the strings store them as 16-bit units. Malformed UTF-8 turns into 0xFFFF,
 * a value the comparison then treats like any other. Comparison gives the difference between the
 * first two characters that differ, with -1 in place of a character where a text has ended, so the
 * tables expect exact numbers and not just signs.
 */
#include "ReString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

TEST(ReString, Utf8DecodingTable) {
    struct Case { std::vector<std::uint8_t> bytes; ReStatus status; std::int32_t out; std::size_t consumed; };
    // Most values follow from the payload bits. 0x85, 0xA0 gives (5 << 6) | 0x20 = 0x160, and
    // 0xF4, 0x90, 0x80, 0x80 gives 0x110000, one above the last code point.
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
        // A start value that no case decodes to, so the cut sequence can show that `out` was not
        // written; the empty input does write it, with -1.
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
    // A lone surrogate is written as three bytes, the same ones the decoding table above accepts,
    // so it survives a round trip.
    EXPECT_EQ(reUtf16ToUtf8(lone, 1, out, 8, nullptr), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), (std::vector<std::uint8_t>{0xED, 0xA0, 0x80}));
    // A code point that does not fit is not started.
    std::uint16_t text[] = {0x41, 0xE9};
    // The first letter takes one byte and the second needs two, but only one is left. Both counts
    // stop at 1, so a caller can go on from there.
    EXPECT_EQ(reUtf16ToUtf8(text, 2, out, 2, &consumed), 1);
    EXPECT_EQ(consumed, 1);
    const std::uint16_t* cursor = pair;
    std::int32_t c;
    // The range ends after the first unit, so the high half comes back on its own, with an ok
    // status.
    EXPECT_EQ(reUtf16Next(cursor, pair + 1, c), re::ok);
    EXPECT_EQ(c, 0xD83D);  // the low half lies beyond the range
}

TEST(ReString, SharedStringsGrowShareAndRelease) {
    ReSharedString s;
    std::uint16_t five[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(s.replace(0, 0, five, 5, 2), re::ok);
    EXPECT_EQ(s.length(), 5);
    std::vector<std::uint8_t> more(28, 'x');
    // Kept only to compare addresses; the append may release the buffer it points to.
    const void* before = s.data();
    ASSERT_EQ(s.append(more.data(), 28, 1), re::ok);
    EXPECT_EQ(s.length(), 33);
    EXPECT_NE(s.data(), before);   // moved to a 64-unit buffer
    ReSharedString copy(s);
    EXPECT_EQ(copy.buffer()->references, 2);
    std::uint32_t wide[] = {'J'};
    // Writing to a string whose buffer is shared first gives it a buffer of its own, which is why
    // the count of the other falls back to 1.
    ASSERT_EQ(copy.replace(0, 1, wide, 1, 4), re::ok);
    EXPECT_EQ(copy.data()[0], 'J');
    EXPECT_EQ(s.data()[0], 'h');   // the other keeps its text
    EXPECT_EQ(s.buffer()->references, 1);
    // Replacing the whole text with nothing drops the buffer altogether, so the pointer is null
    // and not an empty buffer.
    ASSERT_EQ(s.replace(0, s.length(), nullptr, 0, 2), re::ok);
    EXPECT_EQ(s.buffer(), nullptr);
    EXPECT_EQ(s.replace(0, 0, five, 1, 3), re::badWidth);
}

TEST(ReString, FixedStringsCutAtTheirCapacity) {
    ReFixedString s;
    std::vector<std::uint8_t> bytes(32, 'a');
    EXPECT_EQ(s.append(bytes.data(), 32, 1), re::ok);
    // The string is full at 32 units. The extra one is dropped and reported, and the text stays as
    // it was.
    EXPECT_EQ(s.append(bytes.data(), 1, 1), re::cutToCapacity);
    EXPECT_EQ(s.length(), 32);
    std::uint8_t b = 'b';
    // One unit for one keeps the length at 32, so a full string can still be edited.
    EXPECT_EQ(s.replace(0, 1, &b, 1, 1), re::ok);
    EXPECT_EQ(s.data()[0], 'b');
    EXPECT_EQ(s.data()[31], 'a');
}

TEST(ReString, ComparisonAcrossWidthsAndHash) {
    const char* abc = "abc";
    std::uint16_t upper[] = {'A', 'B', 'C'};
    std::uint16_t lower[] = {'a', 'b', 'c'};
    // 'a' - 'A' is 97 - 65 = 32: the result is a distance, not just a sign.
    EXPECT_EQ(reCompareText(abc, abc + 3, 1, upper, upper + 3, 2, false), 32);
    EXPECT_EQ(reCompareText(abc, abc + 3, 1, lower, lower + 3, 2, false), 0);
    // The shorter text ends first, and its end sorts below any character.
    EXPECT_LT(reCompareText(abc, abc + 2, 1, lower, lower + 3, 2, false), 0);
    std::uint32_t wide[] = {'a', 'b', 'd'};
    EXPECT_EQ(reCompareText(lower, lower + 3, 2, wide, wide + 3, 4, false), -1);

    ReFixedString a;
    std::uint16_t A = 0x41;
    a.append(&A, 1, 2);
    // A single unit 0x41 hashes to sixteen times its value.
    EXPECT_EQ(a.hash(), 0x410u);
    ReSharedString a2;
    a2.append(&A, 1, 2);
    EXPECT_TRUE(a.equals(&a2));
    EXPECT_FALSE(a.equals(nullptr));
    char* text = a2.toUtf8();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "A");
    // toUtf8 hands over a buffer that the caller has to release through the library.
    reFree(text);
}

// Folding maps each code point through its simple lower-case mapping on its
// own: one-to-one pairs fold together, while characters whose case mapping
// is not one-to-one (dotless i, long s, final sigma, sharp s) keep their
// distance from the letters a full case fold would give them.
TEST(ReString, FoldedComparisonTable) {
    struct Case {
        const char* name;
        std::u32string first, second;
        std::int32_t folded, exact;
    };
    // The two results may come from different places. For "ab" and "ABC" the exact one is 'a' -
    // 'A' = 32 at once, while folding matches two letters and then meets the end: -1 - 'c' = -100.
    const Case cases[] = {
        {"ascii", U"abc", U"ABC", 0, 32},
        {"prefix", U"ab", U"ABC", -1 - 'c', 32},
        {"kelvin sign and k", U"\u212A", U"k", 0, 0x212A - 'k'},
        {"kelvin sign and K", U"\u212A", U"K", 0, 0x212A - 'K'},
        {"angstrom sign and a ring", U"\u212B", U"\u00E5", 0, 0x212B - 0xE5},
        {"angstrom sign and A ring", U"\u212B", U"\u00C5", 0, 0x212B - 0xC5},
        {"dotted capital I and i", U"\u0130", U"i", 0, 0x130 - 'i'},
        {"dotless i and I", U"\u0131", U"I", 0x131 - 'i', 0x131 - 'I'},
        {"long s and s", U"\u017F", U"S", 0x17F - 's', 0x17F - 'S'},
        {"final sigma and capital sigma", U"\u03C2", U"\u03A3", 0x3C2 - 0x3C3, 0x3C2 - 0x3A3},
        {"sharp s and ss", U"stra\u00DFe", U"STRASSE", 0xDF - 's', 's' - 'S'},
        {"title case digraph", U"\u01C5", U"\u01C4", 0, 1},
        {"greek words", U"\u039B\u039F\u0393\u039F\u03A3", U"\u03BB\u03BF\u03B3\u03BF\u03C3", 0,
         0x39B - 0x3BB},
        {"no case", U"1+\u4E2D", U"1+\u4E2D", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first text as UTF-32, the second as UTF-16 and as UTF-8.
        const std::u16string utf16(c.second.begin(), c.second.end());
        // The UTF-16 copy above takes one unit per code point, which works only because the second
        // texts stay below U+10000. Four bytes per code point is the most UTF-8 can need; utf8Size
        // is the part really written.
        std::vector<std::uint8_t> utf8(4 * c.second.size());
        const auto utf8Size = reUtf16ToUtf8(reinterpret_cast<const std::uint16_t*>(utf16.data()),
                                            std::int32_t(utf16.size()), utf8.data(), std::int32_t(utf8.size()), nullptr);
        const char32_t* a = c.first.data();
        const char32_t* aEnd = a + c.first.size();
        EXPECT_EQ(reCompareText(a, aEnd, 4, utf16.data(), utf16.data() + utf16.size(), 2, true), c.folded);
        EXPECT_EQ(reCompareText(a, aEnd, 4, utf16.data(), utf16.data() + utf16.size(), 2, false), c.exact);
        EXPECT_EQ(reCompareText(a, aEnd, 4, utf8.data(), utf8.data() + utf8Size, 1, true), c.folded);

        ReSharedString first, second;
        ASSERT_EQ(first.append(a, std::int32_t(c.first.size()), 4), re::ok);
        ASSERT_EQ(second.append(utf16.data(), std::int32_t(utf16.size()), 2), re::ok);
        EXPECT_EQ(first.compare(second, true), c.folded);
        EXPECT_EQ(first.compare(second, false), c.exact);
        // Equality is the exact comparison, so texts that differ only in case are not equal.
        EXPECT_EQ(first.equals(&second), c.exact == 0);
    }
}

// The end of a text and malformed UTF-8 are not letters: folding leaves
// them as they are.
TEST(ReString, FoldingKeepsEndAndReplacementMarks) {
    // This decodes to 0xFFFF, the same value as the single unit below, so the two compare equal.
    const std::uint8_t overlong[] = {0xC0, 0x80};
    const std::uint16_t replacement[] = {0xFFFF};
    EXPECT_EQ(reCompareText(overlong, overlong + 2, 1, replacement, replacement + 1, 2, true), 0);
    const std::uint16_t k[] = {'K'};
    // The empty text contributes -1, unfolded, while 'K' folds to 'k': -1 - 107 = -108.
    EXPECT_EQ(reCompareText(k, k, 2, k, k + 1, 2, true), -1 - 'k');
}

} // namespace
} // namespace tarnel::jvm
