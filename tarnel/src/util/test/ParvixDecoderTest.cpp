/*
 * Checks the path from raw log bytes to readable text. The fixture's helpers append encoded
 * entries to one byte stream, add() teaches the decoder formats, and texts() parses the whole
 * stream and renders it, so a format must be registered before texts() is called. Further suites
 * hand damaged bytes straight to readEntries and readFile and expect BadParvixDataException.
 */
#include "ParvixDecoder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarnel {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kFile = 7;

class ParvixDecoderTest : public ::testing::Test {
protected:
    // Knows two enumeration members; a placeholder whose value yields nullopt prints the plain
    // number, as ThreadId 4 does below.
    ParvixDecoderTest()
        : decoder_([](const std::string& type, int value) -> std::optional<std::string> {
              if (type == "ThreadId" && value == 19)
                  return "EVENT_THREAD";
              if (type == "SPECIAL_KEYS" && value == 27)
                  return "ESCAPE";
              return std::nullopt;
          }) {}

    void add(int line, const std::string& format) { decoder_.addSource(kFile, line, format); }
    void entry(int line, std::vector<std::uint32_t> values) {
        parvix::appendEntry(stream_, tick_++, ParvixRecord::arguments(parvix::composeHeader(kFile, line, 4), values));
    }
    void textEntry(int fileId, int line, const std::string& text) {
        parvix::appendEntry(stream_, tick_++, ParvixRecord::text(parvix::composeHeader(fileId, line, 5), text));
    }
    std::vector<std::string> texts() const { return decoder_.texts(ParvixDecoder::readEntries(stream_)); }

    ParvixDecoder decoder_;
    Bytes stream_;
    // Starts at the lead byte's own value, so the first entry begins 66 00 66 00 00 00 and a
    // reader that searched for leads inside the tick would split it wrongly.
    std::uint32_t tick_ = 0x66;
};

TEST_F(ParvixDecoderTest, RendersArgumentRecordsWithTheirFormats) {
    add(10, "Creating %(ThreadId)");
    // One value feeds both conversions: %[!%02x] prints 27 as 1b without using it up, and
    // %(SPECIAL_KEYS) then names the same 27.
    add(11, "Magic key: 0x%[!%02x], %(SPECIAL_KEYS)");
    add(12, "%08x|%5d|%c|%u%%");
    add(13, "No arguments");
    entry(10, {19});
    entry(10, {4});
    entry(11, {27});
    entry(12, {0xBEEF, static_cast<std::uint32_t>(-42), 'Q', 4000000000u});
    entry(13, {});
    const std::vector<std::string> expected = {"Creating EVENT_THREAD", "Creating 4", "Magic key: 0x1b, ESCAPE",
                                               "0000beef|  -42|Q|4000000000%", "No arguments"};
    EXPECT_EQ(texts(), expected);
}

TEST_F(ParvixDecoderTest, JoinsContinuationPieces) {
    add(20, "%s");
    add(21, "Loading %s");
    // The first two lengths fill their rooms exactly: 67 minus the format length leaves 65 for
    // "%s" and 61 for "... %s". After a full piece the next one is joined with nothing between.
    const std::string first(65, 'a'), second(61, 'b'), third(24, 'c');
    textEntry(kFile, 20, first);
    textEntry(parvix::kOwnFileId, 412, second);
    textEntry(parvix::kOwnFileId, 412, third);
    // A piece shorter than its room ended at a line feed.
    textEntry(kFile, 21, "line one");
    // "Loading %s" has room for 57 characters and "line one" takes 8, so a line feed goes between
    // the pieces.
    textEntry(parvix::kOwnFileId, 412, "line two");
    const std::vector<std::string> expected = {first + second + third, "Loading line one\nline two"};
    EXPECT_EQ(texts(), expected);
}

TEST_F(ParvixDecoderTest, SeparatesSynchronisationEntriesFromRecords) {
    Bytes file = parvix::fileStart(1234);
    parvix::appendEntry(file, 9, ParvixRecord::session({0x01000000, "me", "Jan  1 2027", "10:00:00"}));
    const auto entries = ParvixDecoder::readFile(file);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_FALSE(entries[0].record);
    EXPECT_EQ(entries[0].tick, parvix::kMagic);
    EXPECT_EQ(entries[1].tick, 1234u);
    EXPECT_FALSE(entries[2].record);
    ASSERT_TRUE(entries[3].record);
    EXPECT_EQ(decoder_.render(9, *entries[3].record).text, "session 01000000 me Jan  1 2027 10:00");
    EXPECT_TRUE(decoder_.texts(entries).empty());
}

TEST_F(ParvixDecoderTest, RendersMemoryAsHexadecimalBytes) {
    decoder_.addMemorySource(kFile, 30);
    const std::uint8_t block[] = {0x00, 0x66, 0xFF};
    parvix::appendEntry(stream_, 1, ParvixRecord::memory(parvix::composeHeader(kFile, 30, 5), block, 3));
    parvix::appendEntry(stream_, 1, ParvixRecord::memory(parvix::composeHeader(0, 0, 5), block, 2));
    const std::vector<std::string> expected = {"00 66 ff", "00 66"};
    EXPECT_EQ(texts(), expected);
}

TEST_F(ParvixDecoderTest, UnknownSourceIsAnError) {
    // texts() refuses a record with an unregistered source, whereas dump() prints its payload
    // bytes after a question mark.
    entry(99, {1});
    EXPECT_THROW(texts(), BadParvixDataException);
}

TEST_F(ParvixDecoderTest, SourcesFromTextAndDumpOfEveryRecord) {
    // The # line, the blank line and the carriage return must leave no trace; the format "memory"
    // makes 7:41 a memory source.
    std::istringstream sources("# id line format\n7 40 Value %u\r\n\n7 41 memory\n");
    decoder_.addSources(sources);
    parvix::appendEntry(stream_, 5, ParvixRecord::arguments(parvix::composeHeader(kFile, 40, 4),
                                                            std::vector<std::uint32_t>{300}));
    const std::uint8_t block[] = {0xAB};
    parvix::appendEntry(stream_, 6, ParvixRecord::memory(parvix::composeHeader(kFile, 41, 5), block, 1));
    parvix::appendEntry(stream_, 7, ParvixRecord::arguments(parvix::composeHeader(9, 3, 4),
                                                            std::vector<std::uint32_t>{1, 2}));
    parvix::appendSyncEntry(stream_, 8);
    std::ostringstream out;
    decoder_.dump(ParvixDecoder::readEntries(stream_), out);
    // Source 9:3 is unknown, so its payload shows raw: 05 holds two one-byte width codes (binary
    // 01 01), followed by 1 and 2. The synchronisation entry at tick 8 prints no line.
    EXPECT_EQ(out.str(), "5 7:40 Value 300\n6 7:41 ab\n7 9:3 ? 05 01 02\n");
}

TEST_F(ParvixDecoderTest, MalformedSourceLinesAreRefused) {
    for (const char* bad : {"seven 40 x", "7", "7x40 y", "7 forty y"}) {
        std::istringstream in(bad);
        EXPECT_THROW(decoder_.addSources(in), BadParvixDataException) << bad;
    }
}

struct BadStream {
    const char* what;
    Bytes bytes;
};

class ParvixDecoderBadStreamTest : public ::testing::TestWithParam<BadStream> {};

TEST_P(ParvixDecoderBadStreamTest, IsRefused) {
    EXPECT_THROW(ParvixDecoder::readEntries(GetParam().bytes), BadParvixDataException);
}

// An entry is 66 00, four tick bytes, then a record whose length byte counts itself and three
// header bytes. That length must lie between 4 and 84, so 3 and 85 fail. Inside a record 0x66 must
// be followed by a second 0x66; 66 00 there would be a new lead.
INSTANTIATE_TEST_SUITE_P(Cases, ParvixDecoderBadStreamTest,
                         ::testing::Values(BadStream{"noLead", {0x00, 0x00, 1, 2, 3, 4}},
                                           BadStream{"tickCutOff", {0x66, 0x00, 1, 2}},
                                           BadStream{"recordCutOff", {0x66, 0x00, 1, 2, 3, 4, 5, 0, 0}},
                                           BadStream{"lengthTooSmall", {0x66, 0x00, 1, 2, 3, 4, 3, 0, 0}},
                                           BadStream{"lengthTooLarge", {0x66, 0x00, 1, 2, 3, 4, 85}},
                                           BadStream{"loneEscape", {0x66, 0x00, 1, 2, 3, 4, 5, 0, 0, 0, 0x66, 0x00}},
                                           BadStream{"escapeAtEnd", {0x66, 0x00, 1, 2, 3, 4, 5, 0, 0, 0, 0x66}}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(ParvixDecoderFileTest, FileWithoutMagicIsRefused) {
    EXPECT_THROW(ParvixDecoder::readFile(Bytes{1, 2, 3}), BadParvixDataException);
    EXPECT_THROW(ParvixDecoder::readFile(Bytes{0xE2, 0x82, 0x4A, 0x2E}), BadParvixDataException);
    EXPECT_TRUE(ParvixDecoder::readFile(Bytes{0xE2, 0x82, 0x4A, 0x2D}).empty());
}

} // namespace
} // namespace tarnel
