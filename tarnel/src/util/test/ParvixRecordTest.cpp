/*
 * Fixes the byte layout of records, stream entries and the file start. Records are built through
 * ParvixRecord's factories, then compared byte for byte or read back through its accessors;
 * appendEntry wraps them for the stream, and fromBytes accepts them again under length checks.
 * Multi-byte numbers are stored low byte first.
 */
#include "ParvixRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const ParvixRecord& r) {
    return Bytes(r.bytes().begin(), r.bytes().end());
}

// A header for file id 5, line 12: the low byte is the writer's to fill.
constexpr std::uint32_t kHeader = parvix::composeHeader(5, 12, 4);
// The line sits in bits 8 to 20 with the file id above it: 12 << 8 gives the 12, and 5 << 21 =
// 0xA00000 gives the 0xA0.
constexpr std::uint8_t kH1 = 12, kH2 = 0xA0, kH3 = 0x00; // bytes 1-3 of kHeader

struct ArgumentCase {
    const char* what;
    std::vector<std::uint32_t> values;
    Bytes expected; // the bytes after the length byte and the three header bytes
};

class ArgumentRecordTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentRecordTest, EncodesNarrowestWidthsAndReadsBack) {
    const ArgumentCase& c = GetParam();
    const ParvixRecord r = ParvixRecord::arguments(kHeader, c.values);
    Bytes expected = {static_cast<std::uint8_t>(4 + c.expected.size()), kH1, kH2, kH3};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(bytesOf(r), expected);
    EXPECT_EQ(r.fileId(), 5);
    EXPECT_EQ(r.line(), 12);
    EXPECT_EQ(r.argumentValues(c.values.size()), c.values);
}

// A lone value has no width byte: the record length tells its size, and 0 takes no bytes. With
// more values, a first byte holds two-bit codes from the low end (0, 1, 2, 3 for 0, 1, 2, 4
// bytes), so 0 and 300 give binary 1000. It has room for four codes, so the fourth and fifth
// values share the wider one: 4 and 70000 both take four bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentRecordTest,
    ::testing::Values(
        ArgumentCase{"none", {}, {}},
        ArgumentCase{"zero", {0}, {}},
        ArgumentCase{"oneByte", {3}, {0x03}},
        ArgumentCase{"twoBytes", {300}, {0x2C, 0x01}},
        ArgumentCase{"fourBytes", {65536}, {0x00, 0x00, 0x01, 0x00}},
        ArgumentCase{"zeroAnd300", {0, 300}, {0b1000, 0x2C, 0x01}},
        ArgumentCase{"threeWidths", {255, 65535, 0xFFFFFFFF}, {0b111001, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        ArgumentCase{"fourZeros", {0, 0, 0, 0}, {0x00}},
        ArgumentCase{"fiveShareLastWidth",
                     {1, 2, 3, 4, 70000},
                     {0b11010101, 1, 2, 3, 4, 0, 0, 0, 0x70, 0x11, 0x01, 0x00}},
        ArgumentCase{"fiveLastTwoZero", {1, 0, 0, 0, 0}, {0b01, 1}},
        ArgumentCase{"fiveFourthLarger", {0, 0, 0, 300, 1}, {0b10000000, 0x2C, 0x01, 0x01, 0x00}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ParvixRecordTest, MoreThanFiveArgumentsAreRefused) {
    const std::vector<std::uint32_t> six(6, 1);
    EXPECT_THROW(ParvixRecord::arguments(kHeader, six), BadParvixDataException);
}

TEST(ParvixRecordTest, ArgumentRecordThatDoesNotFitItsCountIsRefused) {
    const std::vector<std::uint32_t> values = {1, 2};
    const ParvixRecord r = ParvixRecord::arguments(kHeader, values);
    // The payload is 05 01 02: too much for no argument, not a width that a single one can have,
    // and six exceeds the limit of five.
    EXPECT_THROW(r.argumentValues(0), BadParvixDataException);
    EXPECT_THROW(r.argumentValues(1), BadParvixDataException);
    EXPECT_THROW(r.argumentValues(6), BadParvixDataException);
    // Unused width codes are 0, so a reader expecting more arguments sees zeros.
    EXPECT_EQ(r.argumentValues(3), (std::vector<std::uint32_t>{1, 2, 0}));
}

TEST(ParvixRecordTest, HeaderKeepsLow13BitsOfLineAnd11BitsOfId) {
    // 9000 - 8192 = 808, and 0x801 loses its top bit, so larger numbers come back as smaller ones.
    EXPECT_EQ(parvix::headerLine(parvix::composeHeader(1, 9000, 4)), 808);
    EXPECT_EQ(parvix::headerFileId(parvix::composeHeader(0x801, 1, 4)), 1);
    EXPECT_EQ(parvix::composeHeader(0, 32, 40), parvix::kSessionHeader);
}

TEST(ParvixRecordTest, TextRecordKeepsFirst67Characters) {
    const std::string text(80, 'a');
    const ParvixRecord r = ParvixRecord::text(kHeader, text);
    EXPECT_EQ(r.length(), 71u);
    EXPECT_EQ(std::string(r.payload().begin(), r.payload().end()), std::string(67, 'a'));
}

TEST(ParvixRecordTest, MemoryRecordKeepsFirst80Bytes) {
    std::uint8_t block[100];
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<std::uint8_t>(i);
    const ParvixRecord r = ParvixRecord::memory(parvix::composeHeader(0, 0, 5), block, sizeof block);
    EXPECT_EQ(r.length(), 84u);
    EXPECT_EQ(r.payload()[79], 79);
    // A null block yields a bare four-byte header, despite the size of 10.
    EXPECT_EQ(ParvixRecord::memory(kHeader, nullptr, 10).length(), 4u);
}

TEST(ParvixRecordTest, SessionRecordLayout) {
    parvix::BuildInfo info{0x01020304, "a-very-long-user", "Dec 17 2026", "18:57:39"};
    const Bytes b = bytesOf(ParvixRecord::session(info));
    // The user gets ten bytes, the date twelve and the time eight, padded with zeros; a user cut
    // to ten characters has no terminator. With the ten bytes before them that makes 40, the
    // leading 0x28.
    const Bytes expected = {0x28, 0x20, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x03, 0xC0,
                            'a', '-', 'v', 'e', 'r', 'y', '-', 'l', 'o', 'n',
                            'D', 'e', 'c', ' ', '1', '7', ' ', '2', '0', '2', '6', 0,
                            '1', '8', ':', '5', '7', 0, 0, 0};
    EXPECT_EQ(b, expected);
    info.user = "bob";
    const Bytes shortUser = bytesOf(ParvixRecord::session(info));
    EXPECT_EQ(Bytes(shortUser.begin() + 10, shortUser.begin() + 20),
              (Bytes{'b', 'o', 'b', 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ParvixRecordTest, EntryDoublesRecordBytes0x66ButNotTickBytes) {
    const std::vector<std::uint32_t> values = {102};
    const ParvixRecord r = ParvixRecord::arguments(kHeader, values);
    Bytes out;
    parvix::appendEntry(out, 0x00660066, r);
    // The tick has a fixed size and stays undoubled. The length remains 5 although the payload
    // 0x66 takes two bytes, because it counts the record before doubling.
    const Bytes expected = {0x66, 0x00, 0x66, 0x00, 0x66, 0x00, 5, kH1, kH2, kH3, 0x66, 0x66};
    EXPECT_EQ(out, expected);
}

TEST(ParvixRecordTest, FileStartsWithMagicAndThreeSynchronisationEntries) {
    const Bytes expected = {0xE2, 0x82, 0x4A, 0x2D, 0x66, 0x00, 0xE2, 0x82, 0x4A, 0x2D, 0x66,
                            0x00, 0x78, 0x56, 0x34, 0x12, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(parvix::fileStart(0x12345678), expected);
    EXPECT_EQ(expected.size(), parvix::kFileStartLength);
}

TEST(ParvixRecordTest, FromBytesChecksTheLengthByte) {
    const Bytes good = {5, 0, 0, 0, 9};
    EXPECT_EQ(ParvixRecord::fromBytes(good).argumentValues(1), std::vector<std::uint32_t>{9});
    // 3 matches its size but is less than a header, 6 claims one byte too many, and the
    // parentheses in Bytes(85, 85) make 85 bytes of value 85, one above the largest record.
    for (const Bytes& bad : {Bytes{}, Bytes{3, 0, 0}, Bytes{6, 0, 0, 0, 9}, Bytes(85, 85)})
        EXPECT_THROW(ParvixRecord::fromBytes(bad), BadParvixDataException);
}

TEST(ParvixRecordTest, OwnMessagesTableHasTheFixedLines) {
    ASSERT_NE(parvix::findOwnMessage(412), nullptr);
    EXPECT_STREQ(parvix::findOwnMessage(412)->format, "... %s");
    EXPECT_STREQ(parvix::findOwnMessage(113)->format, "Logging disabled by call to KovParvixLogging");
    EXPECT_EQ(parvix::findOwnMessage(100), nullptr);
    EXPECT_EQ(parvix::textLineForLevel(1), parvix::OwnLine::TextLevel1);
    EXPECT_EQ(parvix::textLineForLevel(2), parvix::OwnLine::TextLevel2);
    // Level 7 has no line of its own and falls back to that of level 0.
    EXPECT_EQ(parvix::textLineForLevel(7), parvix::OwnLine::TextLevel0);
}

} // namespace
} // namespace tarnel
