/*
 * Checks the break engine against tables of expected boundaries for characters (kind 0), words (1)
 * and lines (2). The chain tests walk a whole text by feeding each answer back in, over an array
 * and then through a reader adapter, while the offset tests put a single question to a new engine.
 * The remaining tests cover class lookups, counted steps and the panic on cloning the reader
 * adapter. kReBreakDone ends a walk, and is also the answer expected for offsets outside the text
 * and for kinds without rules.
 */
#include "ReBreakIterator.h"

#include "ReEnvironment.h"
#include "UnitsReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tarnel::jvm;

namespace {

using Units = std::u16string;

// The result points into the string's own storage, so the string must outlive whatever reads
// through it.
const std::uint16_t* unitsOf(const Units& text) {
    return reinterpret_cast<const std::uint16_t*>(text.data());
}

// Every boundary after `from`, by repeated following().
template <class Engine>
std::vector<std::int32_t> forwardChain(Engine& engine, std::int32_t from) {
    std::vector<std::int32_t> out;
    for (std::int32_t at = engine.following(from); at != kReBreakDone; at = engine.following(at)) {
        out.push_back(at);
        // An engine that stopped advancing would loop for ever; leaving after 65 entries makes the
        // comparison with the expected list fail instead.
        if (out.size() > 64)
            break;
    }
    return out;
}

template <class Engine>
std::vector<std::int32_t> backwardChain(Engine& engine, std::int32_t from) {
    std::vector<std::int32_t> out;
    for (std::int32_t at = engine.preceding(from); at != kReBreakDone; at = engine.preceding(at)) {
        out.push_back(at);
        if (out.size() > 64)
            break;
    }
    return out;
}

Units marks(char16_t mark, int count) {
    return Units(std::size_t(count), mark);
}

// One text and its boundaries seen from both ends. The starting offset is in neither list: "ab cd"
// has forward {3, 5} and backward {3}, without the 5.
struct ChainCase {
    const char* name;
    int kind;
    Units text;
    std::vector<std::int32_t> forward; // following() from 0 onwards
    std::vector<std::int32_t> backward; // preceding() from the end onwards
};

class BreakChains : public ::testing::TestWithParam<ChainCase> {};

// Both ways of reading the text (over an array, and through a reader
// adapter) give the same boundaries.
TEST_P(BreakChains, FindsTheBoundaries) {
    const ChainCase& c = GetParam();
    auto length = std::int32_t(c.text.size());
    ReUtf16ArrayIterator array(reinterpret_cast<const std::uint16_t*>(c.text.data()), length);
    ReBreakEngine engine(&array, c.kind, nullptr);
    // One engine answers both walks, so the backward one starts from whatever state the forward
    // one left.
    EXPECT_EQ(forwardChain(engine, 0), c.forward);
    EXPECT_EQ(backwardChain(engine, length), c.backward);

    test::UnitsReader reader(unitsOf(c.text), length);
    ReBreakIterator iterator(&reader, c.kind, nullptr);
    EXPECT_EQ(forwardChain(iterator, 0), c.forward);
    EXPECT_EQ(backwardChain(iterator, length), c.backward);
}

const Units kHangul = u"\uD55C\uAD6D\uC5B4 \uD55C";

// Backward line walks stop before 0, whereas word and character walks end with it. In the case of
// thirteen marks, "a" and its marks fill units 0 to 13 and the blank is unit 14, so the break
// comes at 15 and the end at 16. A lone carriage return gives no line break, but CR LF gives one
// after both units, at 3.
INSTANTIATE_TEST_SUITE_P(Examples, BreakChains, ::testing::Values(
    // Lines.
    ChainCase{"line_words", 2, u"ab cd", {3, 5}, {3}},
    ChainCase{"line_spaces_before_bracket", 2, u"a  (b", {3, 5}, {3}},
    ChainCase{"line_hyphen", 2, u"x-y", {2, 3}, {2}},
    ChainCase{"line_solidus", 2, u"x/y", {2, 3}, {2}},
    ChainCase{"line_hyphen_digit", 2, u"x-1", {2, 3}, {2}},
    ChainCase{"line_brackets", 2, u"(a)", {3}, {}},
    ChainCase{"line_space_exclamation", 2, u"ab !", {4}, {}},
    ChainCase{"line_lone_cr", 2, u"A\rB", {3}, {}},
    ChainCase{"line_cr_lf", 2, u"A\r\nB", {3, 4}, {3}},
    ChainCase{"line_em_dash", 2, u"x\u2014y", {1, 2, 3}, {2, 1}},
    ChainCase{"line_hangul_syllables", 2, kHangul, {4, 5}, {4}},
    ChainCase{"line_soft_hyphen", 2, u"a\u00ADb", {2, 3}, {2}},
    ChainCase{"line_thirteen_marks", 2, u"a" + marks(u'\u0301', 13) + u" b", {15, 16}, {15}},
    ChainCase{"line_space_with_mark", 2, u" \u0301b", {2, 3}, {2}},
    // Words.
    ChainCase{"word_apostrophe", 1, u"don't go", {5, 6, 8}, {6, 5, 0}},
    ChainCase{"word_number", 1, u"1,000.5%", {8}, {0}},
    ChainCase{"word_abbreviation", 1, u"a.b", {3}, {0}},
    ChainCase{"word_full_stop_space", 1, u"a. b", {1, 2, 3, 4}, {3, 2, 1, 0}},
    ChainCase{"word_spaces_to_line_end", 1, u"x-ray  \r\nyes", {5, 9, 12}, {9, 5, 0}},
    ChainCase{"word_currency_and_decimal", 1, u"$5 and .5", {2, 3, 6, 7, 9}, {7, 6, 3, 2, 0}},
    // Characters.
    ChainCase{"char_combining_acute", 0, u"e\u0301x", {2, 3}, {2, 0}},
    ChainCase{"char_virama_conjunct", 0, u"\u0915\u094D\u0937a", {3, 4}, {3, 0}},
    ChainCase{"char_cr_lf", 0, u"\r\n", {1, 2}, {1, 0}},
    ChainCase{"char_hangul_jamo", 0, u"a\u1100\u1161\u11A8b", {1, 4, 5}, {4, 1, 0}},
    ChainCase{"char_twelve_marks", 0, u"a" + marks(u'\u0301', 12) + u"b", {13, 14}, {13, 0}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// `forward` picks following() or preceding(), and each case gets its own engine so that no earlier
// call can affect the answer.
struct OffsetCase {
    const char* name;
    int kind;
    Units text;
    bool forward;
    std::int32_t offset;
    std::int32_t expected;
};

class BreakOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(BreakOffsets, AnswersFromTheOffset) {
    const OffsetCase& c = GetParam();
    ReUtf16ArrayIterator array(reinterpret_cast<const std::uint16_t*>(c.text.data()), std::int32_t(c.text.size()));
    ReBreakEngine engine(&array, c.kind, nullptr);
    EXPECT_EQ(c.forward ? engine.following(c.offset) : engine.preceding(c.offset), c.expected);
}

// An offset need not be a boundary: in "a  (b" both 1 and 2 lead on to 3. One outside the text
// answers kReBreakDone even when boundaries lie in the asked direction, as with preceding(9) on
// five units.
INSTANTIATE_TEST_SUITE_P(Examples, BreakOffsets, ::testing::Values(
    OffsetCase{"line_following_0", 2, u"ab cd", true, 0, 3},
    OffsetCase{"line_following_3", 2, u"ab cd", true, 3, 5},
    OffsetCase{"line_following_end", 2, u"ab cd", true, 5, kReBreakDone},
    OffsetCase{"line_preceding_end", 2, u"ab cd", false, 5, 3},
    OffsetCase{"line_preceding_3", 2, u"ab cd", false, 3, kReBreakDone},
    OffsetCase{"line_inside_spaces_1", 2, u"a  (b", true, 1, 3},
    OffsetCase{"line_inside_spaces_2", 2, u"a  (b", true, 2, 3},
    OffsetCase{"line_beyond_end", 2, u"ab cd", false, 9, kReBreakDone},
    OffsetCase{"line_before_begin", 2, u"ab cd", false, -4, kReBreakDone},
    OffsetCase{"char_following_before_begin", 0, u"ab", true, -1, kReBreakDone},
    OffsetCase{"word_following_far_before_begin", 1, u"ab", true, -7, kReBreakDone},
    OffsetCase{"word_preceding_inside_leading_format_run", 1, u"\u200E\u200Eab", false, 1, 0},
    OffsetCase{"word_following_inside_leading_format_run", 1, u"\u200E\u200Eab", true, 1, 4},
    OffsetCase{"char_empty_following", 0, u"", true, 0, kReBreakDone},
    OffsetCase{"char_empty_preceding", 0, u"", false, 0, kReBreakDone},
    OffsetCase{"word_empty_following", 1, u"", true, 0, kReBreakDone},
    OffsetCase{"word_empty_preceding", 1, u"", false, 0, kReBreakDone},
    OffsetCase{"line_empty_following", 2, u"", true, 0, kReBreakDone},
    OffsetCase{"line_empty_preceding", 2, u"", false, 0, kReBreakDone},
    OffsetCase{"no_rules_following", 3, u"ab cd", true, 0, kReBreakDone},
    OffsetCase{"no_rules_preceding", 3, u"ab cd", false, 5, kReBreakDone},
    OffsetCase{"unknown_kind_following", 9, u"ab cd", true, 0, kReBreakDone},
    OffsetCase{"negative_kind_preceding", -1, u"ab cd", false, 5, kReBreakDone}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

// `unit` is wider than 16 bits so that 0x10000, just past the last UTF-16 unit, can be looked up
// too.
struct ClassCase {
    int kind;
    std::int32_t unit;
    std::int16_t cls;
};

// Spot checks at the edges of the class tables.
TEST(BreakClasses, EdgesOfTheRanges) {
    // Several pairs straddle a range edge: for kind 2, 0xAC00 is class 4 and 0xAC01 is class 27,
    // so a range that is off by one shows up.
    const ClassCase cases[] = {
        {2, 0x0020, 5}, {2, 0x0041, 17}, {2, 0xAC00, 4}, {2, 0xAC01, 27}, {2, 0xDC00, 27}, {2, 0xDC01, 29},
        {2, 0xE000, 29}, {2, 0xE001, 4}, {2, 0xFFFB, 3}, {2, 0xFFFC, 28}, {2, 0xFFFD, 29}, {2, 0xFFFF, 29},
        {2, 0x10000, 29}, {1, 0x0027, 17}, {1, 0x0041, 9}, {1, 0x00A0, 16}, {1, 0xFFFF, 20}, {1, 0x10000, 20},
        {0, 0x0000, 8}, {0, 0x094D, 9}, {0, 0x1100, 11}, {0, 0x0915, 14}, {0, 0xAC00, 15}, {0, 0xFFFF, 15},
    };
    for (const ClassCase& c : cases) {
        const ReBreakRules* rules = reBreakRules(c.kind);
        // The assertion leaves the test on null, before the next line dereferences the pointer.
        ASSERT_NE(rules, nullptr);
        EXPECT_EQ(reBreakClass(*rules, c.unit), c.cls) << "kind " << c.kind << " unit " << std::hex << c.unit;
    }
    EXPECT_EQ(reBreakRules(3)->rangeCount, 0);
    EXPECT_EQ(reBreakRules(4), nullptr);
}

// The calls build on each other, since steps start from the current place. With line boundaries at
// 0, 3, 6 and 8, next(2) goes from 0 by way of 3 to 6, and previous(1) goes back to 3. A count of
// zero or below gives kReBreakDone, as does a step past the end.
TEST(BreakSteps, NextAndPreviousCountSearches) {
    Units text = u"ab cd ef";
    ReUtf16ArrayIterator array(reinterpret_cast<const std::uint16_t*>(text.data()), std::int32_t(text.size()));
    ReBreakEngine engine(&array, 2, nullptr);
    EXPECT_EQ(engine.first(), 0);
    EXPECT_EQ(engine.next(2), 6);
    EXPECT_EQ(engine.current(), 6);
    EXPECT_EQ(engine.previous(1), 3);
    EXPECT_EQ(engine.next(0), kReBreakDone);
    EXPECT_EQ(engine.previous(-1), kReBreakDone);
    EXPECT_EQ(engine.last(), 8);
    EXPECT_EQ(engine.next(1), kReBreakDone);
}

// EXPECT_DEATH matches its pattern against stderr, so the panic's code and place must be written
// there.
int printPanic(int code, const char* file, int line) {
    std::fprintf(stderr, "library panic %d at %s:%d\n", code, file, line);
    return 0;
}

using BreakAdapterDeathTest = ::testing::Test;

TEST_F(BreakAdapterDeathTest, CloneOfTheReaderAdapterPanics) {
    // This style runs the test binary afresh for the dying child instead of only forking, which
    // copes better with other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Units text = u"ab";
    test::UnitsReader reader(unitsOf(text), 2);
    ReBreakIterator iterator(&reader, 2, nullptr);
    // The callback is set inside the statement because that runs in the child, which leaves the
    // parent's panic handling alone.
    EXPECT_DEATH(
        {
            reSetPanicCallback(printPanic);
            iterator.adapter().clone();
        },
        "library panic -2 at \\.\\./\\.\\./src/break_iterator/sl_break_iterator:2418");
}

} // namespace
