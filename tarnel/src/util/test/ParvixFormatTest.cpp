/*
 * Pins how scan() sorts a format string: integers only, one text, the general text path or
 * malformed. A table drives the classification, and a separate test measures how many characters a
 * single text may take.
 */
#include "ParvixFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

using Kind = ParvixFormat::Kind;

struct FormatCase {
    std::string format;
    Kind kind;
    // Compared only for Kind::Arguments; the 0 in rows of other kinds is not checked.
    std::size_t integers;
};

class ParvixFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ParvixFormatTest, ClassifiesTheFormat) {
    const FormatCase& c = GetParam();
    const ParvixFormat f = ParvixFormat::scan(c.format);
    EXPECT_EQ(f.kind(), c.kind) << c.format;
    if (c.kind == Kind::Arguments) {
        EXPECT_EQ(f.integers(), c.integers) << c.format;
    }
}

// At most five integers fit, and %[!x] after five %d would need a sixth. %hd and %hhx still count
// as integers, while %ld, %zu, %p and %f take the text path. A conversion cut off at the end makes
// the format Bad even after a %ld or %s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParvixFormatTest,
    ::testing::Values(
        FormatCase{"Thread creation error (%d)", Kind::Arguments, 1},
        FormatCase{"Creating %(ThreadId)", Kind::Arguments, 1},
        FormatCase{"Magic key: 0x%[!%02x], %(SPECIAL_KEYS)", Kind::Arguments, 1},
        FormatCase{"%c%u%x%X%08x", Kind::Arguments, 5},
        FormatCase{"%hd and %hhx", Kind::Arguments, 2},
        FormatCase{"100%% sure", Kind::Arguments, 0},
        FormatCase{"no conversion", Kind::Arguments, 0},
        FormatCase{"%d %d %d %d %d %d", Kind::TextPath, 0},
        FormatCase{"%d %d %d %d %d %[!x]", Kind::TextPath, 0},
        FormatCase{"Setting plastics zoom to %f", Kind::TextPath, 0},
        FormatCase{"%d then %s", Kind::TextPath, 0},
        FormatCase{"%s and %s", Kind::TextPath, 0},
        FormatCase{"%s then %d", Kind::TextPath, 0},
        FormatCase{"%ld", Kind::TextPath, 0},
        FormatCase{"%lld", Kind::TextPath, 0},
        FormatCase{"%zu", Kind::TextPath, 0},
        FormatCase{"%lu items", Kind::TextPath, 0},
        FormatCase{"%p", Kind::TextPath, 0},
        FormatCase{"%s", Kind::SingleText, 0},
        FormatCase{"Loading %s, 100%%", Kind::SingleText, 0},
        FormatCase{"%s" + std::string(64, '.'), Kind::SingleText, 0},
        FormatCase{"%s" + std::string(65, '.'), Kind::TextPath, 0},
        FormatCase{"ends with %", Kind::Bad, 0},
        FormatCase{"width then end %12", Kind::Bad, 0},
        FormatCase{"%ld then a bad %", Kind::Bad, 0},
        FormatCase{"bracket at end %(", Kind::Bad, 0},
        FormatCase{"%s then %[", Kind::Bad, 0}));

TEST(ParvixFormatRoomTest, SingleTextRoomIs67MinusFormatLength) {
    // The format counts as written, including its %s: 67 - 2 = 65. With 65 dots nothing would be
    // left, hence TextPath in the table above.
    EXPECT_EQ(ParvixFormat::scan("%s").textRoom(), 65u);
    EXPECT_EQ(ParvixFormat::scan("... %s").textRoom(), 61u);
    EXPECT_EQ(ParvixFormat::scan("%s" + std::string(64, '.')).textRoom(), 1u);
}

} // namespace
} // namespace tarnel
