// The device formatter, the application debug line, the checksum words, the
// SHA-1 digest and the device value.
#include "common/src/DebugPrintf.h"

#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarnel::test {
namespace {

using Argument = std::variant<int, const char*>;

// Calls KovSprintf with the case's arguments in their own types.
template <typename... Ts>
std::int32_t sprintfWith(char* buffer, std::int32_t size, const char* format, const std::vector<Argument>& arguments,
                         Ts... taken) {
    // Moves the arguments from the run-time vector into the parameter pack, one for each level of
    // recursion, because a variadic call needs their types at compile time. The test on the pack's
    // size ends the instantiation at four, so a fifth argument in a case would be dropped
    // silently. The arguments {4, 7, 3, 7} take four steps and end in KovSprintf(buffer, size,
    // format, 4, 7, 3, 7).
    if constexpr (sizeof...(Ts) < 4) {
        if (sizeof...(Ts) < arguments.size()) {
            // The number of arguments already taken is the index of the next one, which keeps them
            // in order.
            const Argument& next = arguments[sizeof...(Ts)];
            if (std::holds_alternative<int>(next)) {
                return sprintfWith(buffer, size, format, arguments, taken..., std::get<int>(next));
            }
            return sprintfWith(buffer, size, format, arguments, taken..., std::get<const char*>(next));
        }
    }
    return KovSprintf(buffer, size, format, taken...);
}

// The size is what the formatter is told, not the size of the real buffer. It has to stay below
// the 32 bytes of expectFormats(), or there would be no filler left to show an overrun. A result
// of -1 means that the text and its NUL did not fit.
struct Case {
    const char* format;
    std::vector<Argument> arguments;
    std::int32_t size;
    std::string written;  // the characters before the NUL (or all of them)
    std::int32_t result;
};

void expectFormats(std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        char buffer[32];
        // The filler makes each byte written beyond the expected output visible.
        std::memset(buffer, '#', sizeof buffer);
        std::int32_t result = sprintfWith(buffer, c.size, c.format, c.arguments);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::string(buffer, c.written.size()), c.written);
        std::size_t end = c.written.size();
        // The NUL is expected only on success. Cut output fills the given size without one: "abcd"
        // fits a size of 5, but with a size of 4 all four bytes are text and the result is -1.
        if (result >= 0) {
            EXPECT_EQ(buffer[end++], '\0');
        }
        for (std::size_t i = end; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], '#') << "written past the output at " << i;
        }
    }
}

TEST(DebugPrintfTest, FormatsTheDeviceConversions) {
    // Typed as a string pointer, so that a null argument takes the string alternative of the
    // variant.
    const char* const none = nullptr;
    // In "%5.3d" the precision is applied first: 42 becomes 042, the sign makes it -042, and the
    // width adds one space. Some results belong to this formatter alone: "%05s" pads a string with
    // zeros, an unknown conversion such as "%q" prints its own letter, and a lone "%" at the end
    // prints nothing.
    const Case cases[] = {
        {"%5.3d", {-42}, 8, " -042", 5},
        {"%05d", {-42}, 16, "-0042", 5},
        {"%-5d", {42}, 16, "42   ", 5},
        {"%-05d", {42}, 16, "42   ", 5},
        {"%05s", {"ab"}, 16, "000ab", 5},
        {"%x", {255}, 16, "ff", 2},
        {"%X", {255}, 16, "FF", 2},
        {"%b", {5}, 16, "101", 3},
        {"%o", {8}, 16, "10", 2},
        {"%u", {-1}, 16, "4294967295", 10},
        {"%d", {INT_MIN}, 16, "-2147483648", 11},
        {"%c", {65}, 16, "A", 1},
        {"%.2s", {"abc"}, 16, "ab", 2},
        {"%s", {none}, 16, "", 0},
        {"%3s", {none}, 16, "   ", 3},
        {"%%", {}, 16, "%", 1},
        {"%q", {}, 16, "q", 1},
        {"%ld", {7}, 16, "7", 1},
        {"%*d|%.*d", {4, 7, 3, 7}, 16, "   7|007", 8},
        {"ab%", {}, 16, "ab", 2},
        {"abcd", {}, 5, "abcd", 4},
        {"abcd", {}, 4, "abcd", -1},
        {"%d", {12345}, 3, "123", -1},
        {"abcd", {}, 0, "", -1},
    };
    expectFormats(cases);
}

TEST(DebugPrintfTest, AWidthOrPrecisionBeyondTheLargestIntFillsTheBufferWithoutOverflow) {
    // 9999999999 is more than an int holds, so it has to be capped and not wrapped: the padding
    // then fills all 8 bytes and the result is -1. INT_MIN as a "*" width cannot be negated within
    // an int, and the value comes out unpadded.
    const Case cases[] = {
        {"%9999999999d", {1}, 8, "        ", -1},
        {"%.99999999999d", {1}, 8, "00000000", -1},
        {"%-2147483648s|", {"a"}, 4, "a   ", -1},
        {"%*d", {INT_MIN, 5}, 8, "5", 1},
        {"%*s", {INT_MIN, "ab"}, 8, "ab", 2},
    };
    expectFormats(cases);
}

class DebugLineTest : public testing::RecordingServicesFixture {};

TEST_F(DebugLineTest, ALongLineKeepsItsFirstFortyCharacters) {
    // Neighbouring characters differ, so the comparison finds a cut that is off by one: the 40th
    // character is 'n' and the first one dropped is 'o'.
    std::string fifty;
    for (int i = 0; i < 50; ++i) {
        fifty += static_cast<char>('a' + i % 26);
    }
    KovDebugPrintf("%s", fifty.c_str());
    KovDebugPrintf("x=%d", 5);
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    // The limit applies to the application's own text; the "App: '" prefix and the closing quote
    // come on top of it.
    EXPECT_EQ(entries[0].text, "App: '" + fifty.substr(0, 40) + "'");
    EXPECT_EQ(entries[0].file, "common/src/debugprintf");
    EXPECT_EQ(entries[0].level, 0);
    EXPECT_EQ(entries[1].text, "App: 'x=5'");
}

TEST(ChecksumTest, TheDwordIsTheComplementOfTheOnesComplementSum) {
    // The sum is 1 + 2 = 3, and its complement is 0xFFFFFFFC.
    alignas(4) std::uint32_t data[2] = {1, 2};
    std::uint32_t slot = 0x12345678;  // outside the data: does not count
    EXPECT_EQ(WriteChecksumDword(data, 8, &slot), 0xFFFFFFFCu);
    EXPECT_EQ(slot, 0xFFFFFFFCu);
    // An end-around carry, and a trailing partial word (little-endian).
    alignas(4) std::uint8_t carried[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01};
    // The second word is the two bytes 02 01, that is 0x0102. Added to 0xFFFFFFFF it gives 0x101
    // and a carry, and the carry added back makes 0x0102.
    EXPECT_EQ(WriteChecksumDword(carried, 6, &slot), ~(0x00000000u + 0x0102u));
}

TEST(ChecksumTest, ABlockVerifiesAfterItsSlotIsWrittenAndNotAfterAChange) {
    alignas(4) std::uint8_t block[8] = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD};
    // The slot is the block's second word, so its old content must stay out of the sum. If it
    // counted, the second write below would store another value and the block would no longer
    // verify.
    auto* slot = reinterpret_cast<std::uint32_t*>(block + 4);
    WriteChecksumDword(block, 8, slot);
    EXPECT_EQ(VerifyChecksumDword(block, 8, slot), 1u);
    // Written again over its own checksum, the block still verifies.
    WriteChecksumDword(block, 8, slot);
    EXPECT_EQ(VerifyChecksumDword(block, 8, slot), 1u);
    // Only the four bytes outside the slot are changed. The second flip restores the byte, so each
    // round tests a single changed bit.
    for (int i = 0; i < 4; ++i) {
        block[i] ^= 0x01;
        EXPECT_EQ(VerifyChecksumDword(block, 8, slot), 0u) << "byte " << i;
        block[i] ^= 0x01;
    }
}

TEST(ChecksumTest, MisalignedOrMissingDataIsRefused) {
    alignas(4) std::uint8_t block[12] = {};
    std::uint32_t slot = 0;
    // Starts at 7 so that the last check can show that the refused write left it alone.
    std::uint16_t word = 7;
    EXPECT_EQ(VerifyChecksumDword(block + 1, 8, &slot), 0u);
    EXPECT_EQ(VerifyChecksumWord(block + 1, 8, &word), 0u);
    EXPECT_EQ(WriteChecksumDword(nullptr, 8, &slot), 0u);
    EXPECT_EQ(WriteChecksumDword(block, 8, nullptr), 0u);
    EXPECT_EQ(VerifyChecksumDword(block, 8, nullptr), 0u);
    EXPECT_EQ(VerifyChecksumWord(nullptr, 8, &word), 0u);
    EXPECT_EQ(WriteChecksumWord(nullptr, 8, &word), 0u);
    EXPECT_EQ(word, 7u);
}

TEST(ChecksumTest, TheChecksumWordIsAlwaysZero) {
    alignas(4) std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The data is not zero and yet zero is the only word accepted: 0xBEEF fails, the write
    // replaces it with 0, and then the block verifies.
    std::uint16_t word = 0xBEEF;
    EXPECT_EQ(VerifyChecksumWord(block, 8, &word), 0u);
    EXPECT_EQ(WriteChecksumWord(block, 8, &word), 0u);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(VerifyChecksumWord(block, 8, &word), 1u);
}

TEST(DigestTest, TheDigestOfAbcIsTheStandardOne) {
    std::uint8_t digest[20] = {};
    // The length of 3 leaves out the literal's NUL, which would change the digest.
    ASSERT_EQ(KovSHA1Hash("abc", 3, digest), 1u);
    const std::uint8_t expected[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                       0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
    EXPECT_EQ(std::memcmp(digest, expected, 20), 0);
}

TEST(DigestTest, MissingDataANegativeLengthOrNoOutputGiveZero) {
    std::uint8_t digest[20] = {};
    EXPECT_EQ(KovSHA1Hash(nullptr, 3, digest), 0u);
    EXPECT_EQ(KovSHA1Hash("abc", -1, digest), 0u);
    EXPECT_EQ(KovSHA1Hash("abc", 3, nullptr), 0u);
    // The buffer is still all zero, so none of the refused calls wrote a part of a digest.
    EXPECT_EQ(std::count(std::begin(digest), std::end(digest), 0), 20);
}

TEST(DigestTest, TheDeviceValueIsFixed) {
    std::uint8_t first[16] = {}, second[16] = {};
    KovGetDeviceRandomNumber(first);
    KovGetDeviceRandomNumber(second);
    EXPECT_EQ(std::memcmp(first, second, 16), 0);
    // Both buffers start as zeros, so the comparison above would also hold if nothing were
    // written; this check rules that out.
    EXPECT_NE(std::count(std::begin(first), std::end(first), 0), 16);
    KovGetDeviceRandomNumber(nullptr);  // writes nothing
}

} // namespace
} // namespace tarnel::test
