/*
 * Checks the small text functions through tables of input and expected result: number parsing with
 * signs, prefixes and units, whitespace stripping, prefix and suffix tests, comparison without
 * case, and packing of hex digits. Each table row runs as a test of its own, so one wrong row does
 * not hide the others.
 */
#include "util/TextHelpers.h"

#include "RecordingServices.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

struct NumberCase {
    const char* text;
    int value;
};

class ParseNumberAccepts : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberAccepts, GivesValue) {
    EXPECT_EQ(parseNumber(GetParam().text), GetParam().value) << GetParam().text;
}

// A minus counts once wherever it stands before the digits, so --5, 0-5 and 0x-5 all give -5. A
// leading zero does not mean octal. Units multiply after the base is applied: 0x10KB is 16 * 1024
// = 16384. Results below 2^32 wrap: 4194303K is 2^32 - 1024 and gives -1024. The lowest int is
// written as a subtraction because 2147483648 alone does not fit an int.
INSTANTIATE_TEST_SUITE_P(Table, ParseNumberAccepts,
                         ::testing::Values(NumberCase{"0", 0}, NumberCase{"0x1F", 31}, NumberCase{"0X1f", 31},
                                           NumberCase{"08", 8}, NumberCase{"10u", 10}, NumberCase{"4K", 4096},
                                           NumberCase{"4kb", 4096}, NumberCase{"3MB", 3145728},
                                           NumberCase{"3m", 3145728}, NumberCase{"0x10KB", 16384},
                                           NumberCase{"-5", -5}, NumberCase{"--5", -5}, NumberCase{"0-5", -5},
                                           NumberCase{"0x-5", -5}, NumberCase{"-2KB", -2048},
                                           NumberCase{"0xAB", 171},
                                           // The documented wraps into the sign bit.
                                           NumberCase{"4294967295", -1},
                                           NumberCase{"0x80000000", -2147483647 - 1},
                                           NumberCase{"2048M", -2147483647 - 1},
                                           NumberCase{"0xFFFFFFFF", -1}, NumberCase{"-0x80000000", -2147483647 - 1},
                                           NumberCase{"4194303K", -1024}));

class ParseNumberRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseNumberRejects, ThrowsBadNumber) {
    try {
        parseNumber(GetParam());
        FAIL() << "accepted " << GetParam();
    } catch (const BadNumberException& e) {
        EXPECT_EQ(e.getMessage(), std::string("The string \"") + GetParam() + "\" could not be parsed as a number.");
    }
}

// Hex digits need the 0x prefix, the u suffix must be lower case and cannot be followed by a unit,
// and B alone is no unit. The limit applies after multiplying: 4096M and 4194304K are both exactly
// 2^32.
INSTANTIATE_TEST_SUITE_P(Table, ParseNumberRejects,
                         ::testing::Values("1f", "10U", "10uKB", "5 ", "", "-", "0x", "KB", "5-", "5B", "12q",
                                           "x5", "1x5",
                                           // Beyond 32 bits: refused rather than silently wrong.
                                           "4294967296", "0x100000000", "99999999999", "4096M", "4194304K",
                                           "0xFFFFFFFFF"));

TEST(ParseNumber, StopsAtNulCharacter) {
    // The explicit length keeps the NUL and the letters after it in the string; they would
    // otherwise make it a bad number.
    EXPECT_EQ(parseNumber(std::string("12\0zz", 5)), 12);
}

struct StripCase {
    const char* text;
    bool fold;
    const char* result;
};

class StripWhitespace : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripWhitespace, Table) {
    EXPECT_EQ(stripWhitespace(GetParam().text, GetParam().fold), GetParam().result);
}

// Without folding, a carriage return is not stripped: in the first row it stops the trimming at
// the end and keeps the blank before it. With folding it counts as whitespace and goes, and inner
// runs shrink to one blank.
INSTANTIATE_TEST_SUITE_P(Table, StripWhitespace,
                         ::testing::Values(StripCase{"\t x  y \r\n", false, "x  y \r"},
                                           StripCase{"\t x  y \r\n", true, "x y"},
                                           StripCase{"  a \t\n b  ", true, "a b"},
                                           StripCase{" \t\n ", true, ""}, StripCase{" \t\n ", false, ""},
                                           StripCase{"", true, ""}, StripCase{"", false, ""},
                                           StripCase{"abc", true, "abc"}));

struct AffixCase {
    const char* text;
    const char* affix;
    bool caseSensitive;
    bool starts;
    bool ends;
};

class Affixes : public ::testing::TestWithParam<AffixCase> {};

TEST_P(Affixes, Table) {
    const AffixCase& c = GetParam();
    EXPECT_EQ(startsWith(c.text, c.affix, c.caseSensitive), c.starts);
    EXPECT_EQ(endsWith(c.text, c.affix, c.caseSensitive), c.ends);
}

// An affix longer than the text is no match, even if the text agrees as far as it goes.
INSTANTIATE_TEST_SUITE_P(Table, Affixes,
                         ::testing::Values(AffixCase{"Abc", "aB", false, true, false},
                                           AffixCase{"Abc", "aB", true, false, false},
                                           AffixCase{"A", "AB", false, false, false},
                                           AffixCase{"abC", "Bc", false, false, true},
                                           AffixCase{"abC", "bC", true, false, true},
                                           AffixCase{"abc", "", true, true, true}));

// The order of the arguments matters: K matches KB on its one letter, but KB does not match K.
TEST(EqualsIgnoreCase, ComparesOnlyTheFirstTextsLength) {
    EXPECT_TRUE(equalsIgnoreCase("K", "KB"));
    EXPECT_FALSE(equalsIgnoreCase("KB", "K"));
    EXPECT_TRUE(equalsIgnoreCase("mb", "MB"));
    EXPECT_TRUE(equalsIgnoreCase("", "anything"));
}

// The first digit of a pair becomes the low half of the byte, so 21 gives 0x12; an odd last digit
// gets a zero high half, so F gives 0x0F. A character that is no hex digit counts as 0. Lengths
// are given because the expected bytes can include NUL.
TEST(Nibbles, PackLowDigitFirst) {
    EXPECT_EQ(packNibbles(hexDigitsToNibbles("2143F")), std::string("\x12\x34\x0F", 3));
    EXPECT_EQ(packNibbles(hexDigitsToNibbles("")), "");
    EXPECT_EQ(hexDigitsToNibbles("0aFz"), std::string("\x00\x0A\x0F\x00", 4));
}

} // namespace
} // namespace tarnel
