/*
 * Checks the CRC-32, CRC-16 and CRC-24 update functions as raw register steps: the caller supplies
 * the starting register and does any final inversion. Fixed values over nine digits pin the
 * results, byte-at-a-time runs are compared with whole-buffer runs, and zlib serves as the
 * independent reference for CRC-32. Random inputs come from fixed seeds, so a failure repeats on
 * the next run.
 */
#include "jvm/crypto/Checksums.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace tarnel::jvm {
namespace {

// The array also holds a terminating zero, so callers pass a length of 9 to keep it out of the
// checksum.
const char kDigits[] = "123456789";

TEST(Checksums, KnownRegistersOverTheNineDigits) {
    EXPECT_EQ(crc32Update(0xFFFFFFFF, kDigits, 9), 0x340BC6D9u);
    EXPECT_EQ(~crc32Update(0xFFFFFFFF, kDigits, 9), 0xCBF43926u);
    EXPECT_EQ(crc16Update(0xFFFF, kDigits, 9), 0x6F91u);
    EXPECT_EQ(crc16Update(0, kDigits, 9), 0x2189u);
    EXPECT_EQ(crc24UpdateByte(0, 0x01), 0xFB4C86u);
    EXPECT_EQ(crc24Update(0xCE04B7, kDigits, 9), 0x02CF21u);
}

TEST(Checksums, LengthZeroOrNegativeLeavesTheRegister) {
    EXPECT_EQ(crc32Update(0x12345678, kDigits, 0), 0x12345678u);
    EXPECT_EQ(crc32Update(0x12345678, kDigits, -3), 0x12345678u);
    // The CRC-16 register is 16 bits wide, so even an empty run keeps only the low half:
    // 0x12345678 becomes 0x5678.
    EXPECT_EQ(crc16Update(0x12345678, kDigits, 0), 0x5678u);
    EXPECT_EQ(crc24Update(0xABCDEF, kDigits, -1), 0xABCDEFu);
}

TEST(Checksums, ByteAndRunFormsAgree) {
    std::uint32_t r32 = 0, r24 = 0;
    std::uint16_t r16 = 0;
    for (int i = 0; i < 9; ++i) {
        r32 = crc32UpdateByte(r32, static_cast<std::uint8_t>(kDigits[i]));
        r16 = crc16UpdateByte(r16, static_cast<std::uint8_t>(kDigits[i]));
        r24 = crc24UpdateByte(r24, static_cast<std::uint8_t>(kDigits[i]));
    }
    EXPECT_EQ(r32, crc32Update(0, kDigits, 9));
    EXPECT_EQ(r16, crc16Update(0, kDigits, 9));
    EXPECT_EQ(r24, crc24Update(0, kDigits, 9));
}

TEST(Checksums, Crc32MatchesZlibOnRandomData) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(4099);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (std::size_t n : {std::size_t{1}, std::size_t{63}, data.size()}) {
        // zlib inverts the register on entry and exit, so its start of 0 corresponds to 0xFFFFFFFF
        // here, and the result needs ~ before comparing.
        const uLong reference = crc32(0L, data.data(), static_cast<uInt>(n));
        EXPECT_EQ(~crc32Update(0xFFFFFFFF, data.data(), static_cast<std::int32_t>(n)), reference) << n;
    }
}

// Both forms (the folding one where the processor has it, the tables
// alone everywhere) against zlib at every alignment and every length around
// their steps, and a register carried across a split at any point.
TEST(Checksums, Crc32FormsMatchZlibAtEveryAlignmentLengthAndSplit) {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> data(400);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    using Form = std::uint32_t (*)(std::uint32_t, const void*, std::int32_t);
    for (const Form form : {Form{&crc32Update}, Form{&crc32UpdatePortable}}) {
        SCOPED_TRACE(form == &crc32Update ? "the processor's form" : "the portable form");
        // Sixteen consecutive starts cover every address remainder modulo 16, wherever the
        // vector's storage begins.
        for (std::size_t start = 0; start < 16; ++start)
            for (std::size_t n = 0; n + start <= 300; ++n) {
                const uLong reference = crc32(0L, data.data() + start, static_cast<uInt>(n));
                ASSERT_EQ(~form(0xFFFFFFFF, data.data() + start, static_cast<std::int32_t>(n)), reference)
                    << start << "+" << n;
            }
        const uLong whole = crc32(0L, data.data(), static_cast<uInt>(data.size()));
        for (std::size_t split = 0; split <= data.size(); ++split) {
            // The register passes to the second call uninverted; only the final result is
            // complemented. Splits at 0 and 400 make one of the two calls empty.
            const std::uint32_t first = form(0xFFFFFFFF, data.data(), static_cast<std::int32_t>(split));
            const std::uint32_t both = form(first, data.data() + split, static_cast<std::int32_t>(data.size() - split));
            ASSERT_EQ(~both, whole) << split;
        }
    }
}

} // namespace
} // namespace tarnel::jvm
