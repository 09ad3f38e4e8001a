/*
 * Checks how version texts are parsed, printed and ordered. `assign` keeps the text as given and
 * splits it into components, with one count for what was parsed and another for what is
 * significant; `toText` prints from the components under its flags, and `compareVersions` ranks
 * two parsed versions. `setVersionFromWord` reaches the same state from a packed 32-bit word. Two
 * parameterised tables hold the rules for printing and ordering.
 */
#include "modcatalog/Libraries/LoaderLib/ModuleVersion.h"

#include <gtest/gtest.h>

#include <ostream>

namespace modcatalog {
namespace {

// `maximum` goes to `assign`, `count` and `flags` to `toText`. With -1 for both, all parsed
// components are printed, up to eight.
struct TextCase {
    const char* text;
    int maximum;
    int count;
    unsigned flags;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failure would show raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text << "_max" << c.maximum << "_flags" << c.flags; }

class VersionTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(VersionTextTest, PrintsAsTheCatalogueDoes) {
    const TextCase& c = GetParam();
    ModuleVersion v;
    v.assign(c.text, c.maximum);
    EXPECT_EQ(v.toText(c.count, c.flags), c.expected) << c.text;
    // The source text survives unchanged, even where the printed form is tidied: " 3 . 4" prints
    // as "3.4".
    EXPECT_EQ(v.text(), c.text);
}

// The maximum limits what counts as significant, not what is parsed: "1.2.3.4.5" with 3 prints
// "1.2.3", yet kUseParsedCount brings back all five. In mask form "4.2.1" with 2 gives ffff for
// each significant component and 0000 for the third. Dropping trailing zeros, or a count of 0,
// still leaves one component.
INSTANTIATE_TEST_SUITE_P(
    Forms, VersionTextTest,
    ::testing::Values(TextCase{"4.2.0.15", 4, -1, 0, "4.2.0.15"}, TextCase{"4.2.1b", -1, -1, 0, "4.2.1b"},
                      TextCase{"4.2.1b", -1, -1, ModuleVersion::kNoSuffixes, "4.2.1"},
                      TextCase{"1.2.3.4.5", 3, -1, 0, "1.2.3"},
                      TextCase{"1.2.3.4.5", 3, -1, ModuleVersion::kUseParsedCount, "1.2.3.4.5"},
                      TextCase{"0x8C000F03", -1, -1, 0, "8C00 0F03"},
                      TextCase{"0x8C000F03", -1, -1, ModuleVersion::kHexPrefix, "0x8C000F03"},
                      TextCase{"abc", -1, -1, 0, "abc"},
                      TextCase{"4.0.0.0", -1, -1, ModuleVersion::kDropTrailingZeros, "4"},
                      TextCase{"0.0.0.0", -1, -1, ModuleVersion::kDropTrailingZeros, "0"},
                      TextCase{"4.2.1", 2, -1, ModuleVersion::kMaskForm, "ffff.ffff.0000"},
                      TextCase{"1.2.3", -1, 9, 0, "1.2.3"}, TextCase{"7", -1, 0, 0, "7"},
                      TextCase{" 3 . 4", -1, -1, 0, "3.4"}, TextCase{"1.2.3.4.5.6.7.8.9", -1, -1, 0, "1.2.3.4.5.6.7.8"}));

TEST(ModuleVersion, CountsAndComponents) {
    ModuleVersion v;
    v.assign("1.2.3.4.5", 3);
    EXPECT_EQ(v.parsedCount(), 5);
    EXPECT_EQ(v.significantCount(), 3);
    // The same object is assigned again, so counts from the earlier text must not linger. The
    // hexadecimal word is split into two 16-bit halves.
    v.assign("0x8C000F03");
    EXPECT_TRUE(v.hexForm());
    EXPECT_EQ(v.component(0), 0x8C00);
    EXPECT_EQ(v.component(1), 0x0F03);
    EXPECT_EQ(v.parsedCount(), 2);
}

TEST(ModuleVersion, UpperCaseXIsNotHexadecimal) {
    ModuleVersion v;
    v.assign("0X12");
    EXPECT_FALSE(v.hexForm());
    ASSERT_EQ(v.parsedCount(), 1);
    EXPECT_EQ(v.component(0), 0);
    // The number ends at 'X', which becomes a letter suffix: X is the 24th letter. The 12 behind
    // it forms no component.
    EXPECT_EQ(v.suffix(0), 24);
}

TEST(ModuleVersion, NullTextEmptiesTextAndCounts) {
    ModuleVersion v;
    v.assign("1.2");
    v.assign(nullptr);
    EXPECT_EQ(v.parsedCount(), 0);
    EXPECT_EQ(v.significantCount(), 0);
    EXPECT_EQ(v.text(), "");
}

// Results are 0 for equal, 1 when b is higher, 2 when a is higher and 3 when the two differ but
// have no order.
struct CompareCase {
    const char* a;
    const char* b;
    int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.a << "_vs_" << c.b; }

class CompareVersionsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersionsTest, OrdersAsTheCatalogueDoes) {
    const CompareCase& c = GetParam();
    ModuleVersion a, b;
    a.assign(c.a);
    b.assign(c.b);
    EXPECT_EQ(compareVersions(a, b), c.expected) << c.a << " vs " << c.b;
}

INSTANTIATE_TEST_SUITE_P(Rules, CompareVersionsTest,
                         ::testing::Values(CompareCase{"4.2", "4.2.0.0", 0}, CompareCase{"4.2.0.1", "4.2", 2},
                                           CompareCase{"4.2", "4.2.0.1", 1}, CompareCase{"4.2.1", "4.2.1a", 1},
                                           CompareCase{"4.3", "4.2.9", 2}, CompareCase{"abc", "abc", 0},
                                           CompareCase{"abc", "abd", 3}, CompareCase{"0x10", "4.0", 1},
                                           CompareCase{"4.0", "0x10", 2}, CompareCase{"0x10", "abc", 2},
                                           CompareCase{"0x10", "0x10", 0}, CompareCase{"0x10", "0x11", 3}));

TEST(ModuleVersion, FromWord) {
    ModuleVersion v;
    // One byte per component: 01, 04, 35, 00 read as 1.4.53.0. The 2 limits only the significant
    // count, so `text` shows four components and `toText` two.
    setVersionFromWord(v, 0x01043500, 2);
    EXPECT_EQ(v.text(), "1.4.53.0");
    EXPECT_EQ(v.parsedCount(), 4);
    EXPECT_EQ(v.significantCount(), 2);
    EXPECT_EQ(v.toText(), "1.4");
}

} // namespace
} // namespace modcatalog
