// The Unicode 3.2 character data: the generated tables' shape, the telling
// rows and edge cases of properties, case mapping, decomposition and
// composition.
#include "jvm/graphics/UnicodeData.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

using namespace charcat;

// Checks the generated character tables directly, then the lookup functions built over them, with
// small case tables whose failures print the code point in hex. The range table holds only
// exclusive ends in rising order, so a code point belongs to the first range whose end lies above
// it. Decomposition and composition are tested apart on chosen rows and then against each other
// over the whole pair table.
TEST(UnicodeData, TablesHaveTheirShape) {
    EXPECT_EQ(unicode::kCharRanges[unicode::kRangeCount - 1].end, 0x10FFFEu);
    std::uint32_t singles = 0;
    // A zero second part marks a mapping to a single code point, such as 0x212B to 0xC5.
    for (const unicode::Decomposition& d : unicode::kDecompositions) singles += d.second == 0;
    EXPECT_EQ(singles, 382u);
    // Strictly rising ends mean that no range is empty and that the first end above a code point
    // is the right one; the same order on composites rules out duplicates.
    for (std::uint32_t i = 1; i < unicode::kRangeCount; ++i)
        ASSERT_LT(unicode::kCharRanges[i - 1].end, unicode::kCharRanges[i].end) << i;
    for (std::uint32_t i = 1; i < unicode::kDecompositionCount; ++i)
        ASSERT_LT(unicode::kDecompositions[i - 1].composite, unicode::kDecompositions[i].composite) << i;
}

TEST(UnicodeData, TellingRangesCarryTheirCodes) {
    struct Case {
        std::uint32_t first, last, code;
    } cases[] = {
        {0x41, 0x5A, 0x8020}, {0x61, 0x7A, 0x7FE0}, {0x100, 0x12F, 0x3C00}, {0x1C5, 0x1C5, 0xF07F},
        {0xB5, 0xB5, 0x42E7}, {0x20, 0x20, 0x1600},  {0x24, 0x24, 0x3600},
    };
    for (const Case& c : cases) {
        const unicode::CharRange* r = unicode::kCharRanges;
        while (r->end <= c.first) ++r;
        EXPECT_EQ(r->code, c.code) << std::hex << c.first;
        // Ends are exclusive, so the range holding 0x41 to 0x5A must end at 0x5B.
        EXPECT_EQ(r->end, c.last + 1) << std::hex << c.first;
        EXPECT_TRUE(c.first == 0 || r == unicode::kCharRanges || r[-1].end <= c.first);
    }
}

// Ranges have no stored start, so an unassigned gap takes the property of the range that follows
// it. 0x10FFFD is the last code point the table covers; 0x10FFFF and 0x110000 lie past its end and
// must come back as kCn.
TEST(UnicodeData, Categories) {
    struct Case {
        std::uint32_t cp, property;
    } cases[] = {
        {0x41, kLu},      {0x61, kLl},      {0x1C5, kLt},     {0x30, kNd},       {0x20, kZs},
        {0xA0, kZs},      {0x2028, kZl},    {0xD800, kCs},    {0xE000, kCo},     {0x110000, kCn},
        {0x10FFFF, kCn},  {0xAD, kPd},      {0x2C6, kSk},     {0x220, kLu},      {0x5F, kPc},
        {0x1D00, kLu},  /* unassigned: in the alternating range after it */ {0x2FF, kMn} /* a 4.0 character: unassigned here */,    {0xE0080, kCo},   {0x300, kMn},      {0x10FFFD, kCo},
    };
    for (const Case& c : cases) EXPECT_EQ(reCharProperties(c.cp), c.property) << std::hex << c.cp;
}

// Mappings are one code point to one and need not reverse: 0xDF stays itself, since its full
// uppercase is two letters, and 0x212A lowers to 0x6B, whose uppercase is the plain K. The trio
// 0x1C4 to 0x1C6 is where title case differs from upper case.
TEST(UnicodeData, CaseMappings) {
    struct Case {
        std::uint32_t cp, upper, lower, title;
    } cases[] = {
        {0xFF, 0x178, 0xFF, 0x178},     {0x131, 0x49, 0x131, 0x49},   {0xB5, 0x39C, 0xB5, 0x39C},
        {0xDF, 0xDF, 0xDF, 0xDF},       {0x130, 0x130, 0x69, 0x130},  {0x1C4, 0x1C4, 0x1C6, 0x1C5},
        {0x1C5, 0x1C4, 0x1C6, 0x1C5},   {0x1C6, 0x1C4, 0x1C6, 0x1C5}, {0x220, 0x220, 0x19E, 0x220},
        {0x212A, 0x212A, 0x6B, 0x212A}, {0x212B, 0x212B, 0xE5, 0x212B}, {0x101, 0x100, 0x101, 0x100},
        {0x345, 0x345, 0x345, 0x345},   {0x41, 0x41, 0x61, 0x41},     {0x10400, 0x10400, 0x10428, 0x10400},
    };
    for (const Case& c : cases) {
        std::uint32_t property, lower, upper, title, ccc;
        // The lookup returns lower before upper, while the case rows list upper first; swapped
        // arguments would still compile.
        reLookupCharProperties(c.cp, &property, &lower, &upper, &title, &ccc);
        EXPECT_EQ(upper, c.upper) << std::hex << c.cp;
        EXPECT_EQ(lower, c.lower) << std::hex << c.cp;
        EXPECT_EQ(title, c.title) << std::hex << c.cp;
        EXPECT_EQ(reToUpper(c.cp), c.upper) << std::hex << c.cp;
        EXPECT_EQ(reToLower(c.cp), c.lower) << std::hex << c.cp;
    }
    EXPECT_EQ(reCharInfo(0x300).combiningClass, 230u);
    EXPECT_EQ(reCharInfo(0x345).combiningClass, 240u);
}

// Printable here is not the same as "no control character": 0x7F counts as printable, while 0x85
// and the soft hyphen 0xAD do not.
TEST(UnicodeData, Printable) {
    for (std::uint32_t cp : {0x09u, 0x85u, 0xADu, 0x200Eu, 0x2028u}) EXPECT_FALSE(reIsPrintable(cp)) << std::hex << cp;
    for (std::uint32_t cp : {0x7Fu, 0xA0u, 0x41u, 0x4E00u}) EXPECT_TRUE(reIsPrintable(cp)) << std::hex << cp;
}

// One call undoes one level only: 0x1D5 gives 0xDC and 0x304, although 0xDC can be split again.
// Hangul syllables give all their parts at once. Without a decomposition the result is false, yet
// the code point itself is still written and counted as one.
TEST(UnicodeData, Decomposition) {
    struct Case {
        std::uint32_t cp;
        bool has;
        std::vector<std::uint32_t> parts;
    } cases[] = {
        {0xAC00, true, {0x1100, 0x1161}},         {0xAC01, true, {0x1100, 0x1161, 0x11A8}},
        {0xC0, true, {0x41, 0x300}},              {0x41, false, {0x41}},
        {0x1D5, true, {0xDC, 0x304}},             {0x212B, true, {0xC5}},
        {0x4E00, false, {0x4E00}},                {0x1D15E, false, {0x1D15E}},
    };
    for (const Case& c : cases) {
        std::uint32_t out[3] = {}, count = 0;
        EXPECT_EQ(reDecompose(c.cp, out, 3, &count), c.has) << std::hex << c.cp;
        ASSERT_EQ(count, c.parts.size()) << std::hex << c.cp;
        for (std::size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(out[i], c.parts[i]) << std::hex << c.cp;
    }
    std::uint32_t one = 0, count = 0;
    // The count reports the full length, 3, even when only one part fits, so a caller must not
    // read count entries without comparing it with its capacity.
    EXPECT_TRUE(reDecompose(0xAC01, &one, 1, &count));  // only within the capacity
    EXPECT_EQ(one, 0x1100u);
    EXPECT_EQ(count, 3u);
}

// When nothing composes, the result is false, the first code point is passed through and one is
// consumed, so a caller can always step on; empty input consumes nothing. Single mappings also run
// backwards, which turns a lone 0xC5 into 0x212B.
TEST(UnicodeData, Composition) {
    struct Case {
        std::vector<std::uint32_t> in;
        bool composes;
        std::uint32_t out, consumed;
    } cases[] = {
        {{0x1100, 0x1161, 0x11A8}, true, 0xAC01, 3}, {{0x1100, 0x1161}, true, 0xAC00, 2},
        {{0x41, 0x300}, true, 0xC0, 2},              {{0x41, 0x41}, false, 0x41, 1},
        {{0x1100, 0x41}, false, 0x1100, 1},          {{0xC5}, true, 0x212B, 1},
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The 99 shows that consumed is written even on failure and for empty input.
        std::uint32_t out = 0, consumed = 99;
        EXPECT_EQ(reCompose(&out, c.in.data(), static_cast<std::uint32_t>(c.in.size()), &consumed), c.composes);
        EXPECT_EQ(consumed, c.consumed);
        if (!c.in.empty()) {
            EXPECT_EQ(out, c.out);
        }
    }
}

// The round trip is judged by the parts, not by d.composite: whichever composite comes out must
// split into the same pair. Single mappings are skipped, having no pair to join.
TEST(UnicodeData, EveryPairDecompositionComposesBack) {
    for (const unicode::Decomposition& d : unicode::kDecompositions) {
        if (!d.second) continue;
        const std::uint32_t in[2] = {d.first, d.second};
        std::uint32_t out = 0, consumed = 0, parts[3] = {}, count = 0;
        ASSERT_TRUE(reCompose(&out, in, 2, &consumed)) << std::hex << d.composite;
        EXPECT_EQ(consumed, 2u);
        ASSERT_TRUE(reDecompose(out, parts, 3, &count));
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(parts[0], d.first);
        EXPECT_EQ(parts[1], d.second);
    }
}

} // namespace
} // namespace tarnel::jvm
