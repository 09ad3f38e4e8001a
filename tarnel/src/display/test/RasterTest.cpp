// The raster routines, as tables of cases with the expected pixels written
// out or computed from the per-channel formulas.
#include "display/device/Raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tarnel::raster {
namespace {

// Pixels hold red, green and blue in 5, 6 and 5 bits, so white is 31, 63, 31; the blend results
// below are worked out per channel from these maxima.
constexpr std::uint16_t kWhite = 0xFFFF;
constexpr std::uint16_t kBlack = 0x0000;

// A raster with a guard pixel before and after it, so writes outside the
// rectangle show.
struct Canvas {
    // The two extra pixels are the guards at the front and back of the vector; base() and at()
    // both skip the front one, so (0, 0) is pixels[1].
    Canvas(std::uint32_t w, std::uint32_t h, std::uint16_t fill) : width(w), pixels(w * h + 2, fill) {}
    std::uint16_t* base() { return pixels.data() + 1; }
    std::uint16_t at(std::uint32_t x, std::uint32_t y) const { return pixels[1 + y * width + x]; }
    std::uint32_t width;
    std::vector<std::uint16_t> pixels;
};

TEST(RasterFill, FillsOnlyTheRectangleWhateverItsAlignment) {
    struct Case {
        std::uint32_t offset, width, height, stride;
    };
    // Offsets 1 and 2 start at an odd pixel (2 mod 4 bytes from the aligned
    // canvas base + 1); 40 x 1 takes two groups of sixteen and four pairs.
    for (Case c : {Case{1, 3, 1, 64}, Case{0, 40, 1, 64}, Case{2, 40, 1, 64}, Case{3, 17, 3, 20},
                   Case{0, 20, 3, 20}, Case{5, 0, 3, 20}, Case{5, 3, 0, 20}, Case{0, 1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.width << "x" << c.height << " /" << c.stride);
        // The buffer is longer than any case reaches, so a stray write past the rectangle lands in
        // the vector and is compared; the 17 x 3 case ends at pixel 3 + 2 * 20 + 16 = 59 of 150.
        std::vector<std::uint16_t> raster(c.stride * 4 + 70, 0x1234);
        // The colour argument is 32 bits wide with different halves; the pixels must take the low
        // half, 0xF81F.
        fillC16(raster.data(), c.stride, c.offset, c.width, c.height, 0xABCDF81F);
        for (std::uint32_t k = 0; k < raster.size(); ++k) {
            // For k below the offset this unsigned subtraction wraps to a huge value, so the k >=
            // c.offset test has to come first in the condition below.
            std::uint32_t rel = k - c.offset;
            bool inside = k >= c.offset && rel / c.stride < c.height && rel % c.stride < c.width;
            ASSERT_EQ(raster[k], inside ? 0xF81F : 0x1234) << "pixel " << k;
        }
    }
}

TEST(RasterInvert, ComplementsOnlyTheRectangle) {
    std::vector<std::uint16_t> raster(10 * 5);
    for (std::size_t k = 0; k < raster.size(); ++k) {
        // The largest product is 49 * 997 = 48853, which fits in 16 bits, so every pixel starts
        // with a different value.
        raster[k] = static_cast<std::uint16_t>(k * 997);
    }
    std::vector<std::uint16_t> before = raster;
    // Offset 11 with stride 10 is row 1, column 1, so the rectangle covers pixels 11-17, 21-27 and
    // 31-37.
    invertC16(raster.data(), 10, 11, 7, 3);
    for (std::uint32_t k = 0; k < raster.size(); ++k) {
        bool inside = k >= 11 && (k - 11) / 10 < 3 && (k - 11) % 10 < 7;
        // The operator ~ promotes to int and sets the upper bits, so the cast back to 16 bits is
        // needed for the comparison; pixel 11 goes from 0x2AD7 to 0xD528.
        EXPECT_EQ(raster[k], inside ? static_cast<std::uint16_t>(~before[k]) : before[k]) << k;
    }
}

// Values start at 1, so in a destination cleared to 0 a zero pixel means that nothing was copied
// there.
std::vector<std::uint16_t> numbered(std::size_t n) {
    std::vector<std::uint16_t> v(n);
    for (std::size_t k = 0; k < n; ++k) {
        v[k] = static_cast<std::uint16_t>(k + 1);
    }
    return v;
}

TEST(RasterCopy, OverlappingMovesKeepThePicture) {
    struct Case {
        const char* name;
        std::uint32_t srcOffset, dstOffset;
    };
    // Within one 20 x 20 raster, a 10 x 10 block moved by a row or a column
    // either way.
    for (Case c : {Case{"down", 22, 42}, Case{"up", 42, 22}, Case{"right", 22, 23}, Case{"left", 23, 22},
                   Case{"down-right", 22, 43}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> raster = numbered(400);
        const std::vector<std::uint16_t> original = raster;
        // Source and destination share pixels, so the copy order matters. For "down", pixel 62
        // must receive the original pixel 42, value 43; going from the top row down would already
        // have replaced that with 23. "up" and "left" need the opposite order to "down" and
        // "right".
        copyC16(raster.data(), 20, c.srcOffset, raster.data(), 20, c.dstOffset, 10, 10);
        for (std::uint32_t i = 0; i < 10; ++i) {
            for (std::uint32_t j = 0; j < 10; ++j) {
                ASSERT_EQ(raster[c.dstOffset + i * 20 + j], original[c.srcOffset + i * 20 + j]) << i << "," << j;
            }
        }
    }
}

TEST(RasterCopy, StridesDifferBetweenSourceAndDestination) {
    std::vector<std::uint16_t> src = numbered(5 * 4);
    std::vector<std::uint16_t> dst(8 * 4, 0);
    // Destination offset 9 at stride 8 is row 1, column 1. Source values 2, 3, 4 go to pixels 9-11
    // and 7, 8, 9 to pixels 17-19; comparing the whole vector also shows that the rest stays 0.
    copyC16(src.data(), 5, 1, dst.data(), 8, 9, 3, 2);
    std::vector<std::uint16_t> expected(32, 0);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            expected[9 + i * 8 + j] = src[1 + i * 5 + j];
        }
    }
    EXPECT_EQ(dst, expected);
}

TEST(RasterTransparentCopy, SkipsTheKeyAndKeepsOverlapOrder) {
    std::vector<std::uint16_t> src = {1, 0xF81F, 3, 0xF81F, 5, 6};
    std::vector<std::uint16_t> dst(6, 9);
    // The two key pixels, at 1 and 3, leave the 9 that was in the destination.
    transparentCopyC16(src.data(), 3, 0, dst.data(), 3, 0, 3, 2, 0xF81F);
    EXPECT_EQ(dst, (std::vector<std::uint16_t>{1, 9, 3, 9, 5, 6}));

    std::vector<std::uint16_t> raster = numbered(30);
    // The key goes into the second source row, which is also the first destination row. Its value,
    // 66, is outside the 1 to 30 of the other pixels, so nothing else is skipped.
    raster[11] = 0x0042;
    const std::vector<std::uint16_t> original = raster;
    transparentCopyC16(raster.data(), 10, 0, raster.data(), 10, 10, 10, 2, 0x0042);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(raster[10 + j], original[j]);
        // Pixel 21 keeps its own value, 22, because its source, pixel 11, held the key. If the
        // first row were moved before the second was read, the key would be lost and 21 would
        // become 2.
        EXPECT_EQ(raster[20 + j], j == 1 ? original[21] : original[10 + j]);
    }
}

TEST(RasterImageTransparent, CopiesWhereTheMaskBitIsSetFromTheEntryOffset) {
    // 40 pixels per row so the walk crosses into the next mask word; entry
    // offset 30 starts at bit 30 of word 0.
    const std::uint32_t width = 40;
    std::vector<std::uint16_t> src = numbered(width * 2);
    // Three words per row, lowest bit first. Row 0 selects entries 30, 32 and 34, which are pixels
    // 0, 2 and 4; row 1 selects entries 30, 31 and 63, which are pixels 0, 1 and 33.
    std::array<std::uint32_t, 6> mask = {0x40000000u, 0x00000005u, 0, 0xC0000000u, 0x80000000u, 0};
    // The invert word is XORed with the mask, so the second pass copies exactly the pixels that
    // the first one left at 0.
    for (std::uint32_t invert : {0u, 0xFFFFFFFFu}) {
        std::vector<std::uint16_t> dst(width * 2, 0);
        imageTransparentC16(src.data(), width, 0, dst.data(), width, 0, mask.data(), 3, 30, width, 2, invert);
        for (std::uint32_t i = 0; i < 2; ++i) {
            for (std::uint32_t j = 0; j < width; ++j) {
                std::uint32_t entry = 30 + j;
                bool bit = (((mask[i * 3 + entry / 32] ^ invert) >> (entry % 32)) & 1) != 0;
                ASSERT_EQ(dst[i * width + j], bit ? src[i * width + j] : 0) << invert << " " << i << "," << j;
            }
        }
    }
}

TEST(RasterGlobalAlpha, BlendsWithTheEightBitFormula) {
    struct Case {
        std::uint32_t alpha;
        std::uint16_t colour, under, expected;
    };
    // Only the low eight bits of alpha count: 0x180 acts as 128 and 256 as 0. The weight is alpha
    // / 256, rounded down, so 255 gives 30, 62, 30 and not full white. With alpha 64, red over
    // blue gives red 31 * 64 / 256 = 7 and blue 31 * 192 / 256 = 23, which is 0x3817.
    for (Case c : {Case{128, kWhite, kBlack, 0x7BEF}, Case{255, kWhite, kBlack, 0xF7DE}, Case{0, kWhite, kBlack, 0},
                   Case{0x180, kWhite, kBlack, 0x7BEF}, Case{256, kWhite, 0x1234, 0x1234},
                   Case{64, 0xF800, 0x001F, 0x3817}}) {
        Canvas canvas(3, 2, c.under);
        // Offset 1 and size 2 x 2 cover columns 1 and 2 of both rows, so the last pixel blended is
        // right beside the back guard.
        globalAlphaBlendC16(canvas.base(), 3, 1, c.alpha, 2, 2, c.colour);
        EXPECT_EQ(canvas.at(1, 1), c.expected) << c.alpha;
        EXPECT_EQ(canvas.at(0, 0), c.under);
        EXPECT_EQ(canvas.pixels.front(), c.under);
        EXPECT_EQ(canvas.pixels.back(), c.under);
    }
}

TEST(RasterAlphaBlend, FourBitEntriesEightToAWord) {
    struct Case {
        std::uint32_t entry, invert;
        std::uint16_t expected;
    };
    // An entry weighs entry / 16, so even 15 is not opaque: white over black gives 29, 59, 29, or
    // 0xEF7D. Inverting flips the nibble before blending, which turns 15 into 0 and 0 into 15.
    for (Case c : {Case{15, 0, 0xEF7D}, Case{8, 0, 0x7BEF}, Case{15, 0xFFFFFFFF, kBlack}, Case{0, 0xFFFFFFFF, 0xEF7D},
                   Case{0, 0, kBlack}}) {
        // The entry sits at index 9: second word, second nibble.
        std::array<std::uint32_t, 2> mask = {0, c.entry << 4};
        std::uint16_t pixel = kBlack;
        alphaBlendC16(&pixel, 1, 0, mask.data(), 2, 9, 1, 1, kWhite, c.invert);
        EXPECT_EQ(pixel, c.expected) << c.entry << " " << c.invert;
    }
}

TEST(RasterImageAlphaBlend, BlendsTheSourcePixel) {
    std::array<std::uint16_t, 2> src = {kWhite, 0xF800};
    std::array<std::uint16_t, 2> dst = {kBlack, 0x001F};
    std::uint32_t mask = 0x8F; // entry 0 = 15, entry 1 = 8
    imageAlphaBlendC16(src.data(), 2, 0, dst.data(), 2, 0, &mask, 1, 0, 2, 1, 0);
    EXPECT_EQ(dst[0], 0xEF7D);
    // Entry 8 is one half: red 31 * 8 / 16 and the remaining blue 31 * 8 / 16 both round down to
    // 15.
    EXPECT_EQ(dst[1], (15u << 11) | 15u);
}

TEST(RasterComponentAlpha, EachChannelTakesItsOwnAlpha) {
    struct Case {
        std::uint32_t entry;
        std::uint16_t expected;
    };
    // White over black: 0x00F blends blue only, 0x0F0 green only, 0xF00 red
    // only; bits 12-15 are unused.
    for (Case c : {Case{0x00F, 0x001D}, Case{0x0F0, 0x0760}, Case{0xF00, 0xE800}, Case{0xF000, kBlack}}) {
        // Entries are 16 bits, two to a word, so index 3 is the upper half of the second word.
        std::array<std::uint32_t, 2> mask = {0, c.entry << 16};
        std::uint16_t pixel = kBlack;
        componentAlphaBlend(&pixel, 1, 0, mask.data(), 2, 3, 1, 1, kWhite, 0);
        EXPECT_EQ(pixel, c.expected) << std::hex << c.entry;
    }
}

TEST(RasterZeroSize, NoMemberWritesAPixel) {
    std::vector<std::uint16_t> raster(16, 0x5555);
    // Source, colours and transparent key all differ from 0x5555 or from each other where it
    // matters, and the masks are all ones, so a pixel written by mistake would change the raster.
    std::vector<std::uint16_t> src(16, 0x1111);
    std::uint32_t mask[4] = {~0u, ~0u, ~0u, ~0u};
    std::uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (auto [w, h] : {std::pair{0u, 3u}, std::pair{3u, 0u}}) {
        fillC16(raster.data(), 4, 0, w, h, 0);
        invertC16(raster.data(), 4, 0, w, h);
        copyC16(src.data(), 4, 0, raster.data(), 4, 0, w, h);
        transparentCopyC16(src.data(), 4, 0, raster.data(), 4, 0, w, h, 0);
        imageTransparentC16(src.data(), 4, 0, raster.data(), 4, 0, mask, 1, 0, w, h, 0);
        globalAlphaBlendC16(raster.data(), 4, 0, 128, w, h, 0);
        alphaBlendC16(raster.data(), 4, 0, mask, 1, 0, w, h, 0, 0);
        imageAlphaBlendC16(src.data(), 4, 0, raster.data(), 4, 0, mask, 1, 0, w, h, 0);
        componentAlphaBlend(raster.data(), 4, 0, mask, 1, 0, w, h, 0, 0);
        convertMonochromeToColour(bits, 1, 0, raster.data(), 4, 0, w, h, 0, 0, 1);
        convertMonochromeToColour(bits, 1, 0, raster.data(), 4, 0, w, h, 0, 0, 0);
    }
    EXPECT_EQ(raster, std::vector<std::uint16_t>(16, 0x5555));

    std::vector<std::uint8_t> out(6, 0xEE);
    // With width 0 the transpose still clears the destination rows: 3 rows of 2 bytes go from 0xEE
    // to 0.
    monochromeTranspose(bits, 1, out.data(), 2, 0, 3);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}));
}

TEST(RasterMonochromeToColour, ColumnsAndRowsFromABitOffset) {
    constexpr std::uint16_t on = 0x0F0F;
    // Both colours are nonzero, so a pixel drawn as off can be told from one never written.
    constexpr std::uint16_t off = 0xF0F0;
    // Direction 1, height 9, stride 2: line 0 (0xFF, 0x01) fills column 0,
    // line 1 (0x05, 0x00) gives rows 0 and 2 of column 1.
    const std::uint8_t columns[] = {0xFF, 0x01, 0x05, 0x00};
    std::vector<std::uint16_t> dst(2 * 9, 0);
    // Nine rows need a second byte per line: row 8 comes from bit 0 of that byte, set for column 0
    // and clear for column 1.
    convertMonochromeToColour(columns, 2, 0, dst.data(), 2, 0, 2, 9, on, off, 1);
    for (int r = 0; r < 9; ++r) {
        EXPECT_EQ(dst[r * 2], on) << r;
        EXPECT_EQ(dst[r * 2 + 1], r == 0 || r == 2 ? on : off) << r;
    }

    // Direction 0 from bit offset 5: row bits are 5, 6, 7 of byte 0, then bit
    // 0 of byte 1.
    const std::uint8_t rows[] = {0xA0, 0x01, 0x40, 0x00};
    std::vector<std::uint16_t> out(10, 0);
    // The destination starts at pixel 1 with stride 5, so pixels 0 and 5 must stay 0. In the
    // second row only bit 6 of 0x40 is set, giving off, on, off, off.
    convertMonochromeToColour(rows, 2, 5, out.data(), 5, 1, 4, 2, on, off, 0);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0, on, off, on, on, 0, off, on, off, off}));

    std::vector<std::uint16_t> untouched(4, 7);
    // A direction other than 0 or 1 draws nothing.
    convertMonochromeToColour(rows, 2, 0, untouched.data(), 2, 0, 2, 2, on, off, 2);
    EXPECT_EQ(untouched, std::vector<std::uint16_t>(4, 7));
}

TEST(RasterTranspose, BandsOfEightAndTheIncompleteLastBand) {
    // Height 9, width 10: column i has rows (i % 9) and, for even i, row 8.
    // The second band's byte also has bits for rows 9..15, never written.
    const std::uint32_t width = 10, height = 9, srcStride = 2, dstStride = 3;
    std::vector<std::uint8_t> src(width * srcStride, 0);
    for (std::uint32_t i = 0; i < width; ++i) {
        std::uint32_t r = i % 9;
        // Each source line is one column of the picture, and its byte r / 8 holds the band of
        // eight rows; column 9 wraps to row 0.
        src[i * srcStride + r / 8] |= static_cast<std::uint8_t>(1u << (r % 8));
        if (i % 2 == 0) {
            src[i * srcStride + 1] |= 0xFF;
        }
    }
    // Two spare rows follow the picture to catch writes past the height.
    std::vector<std::uint8_t> dst(dstStride * (height + 2), 0xEE);
    monochromeTranspose(src.data(), srcStride, dst.data(), dstStride, width, height);
    for (std::uint32_t r = 0; r < height; ++r) {
        // The loop covers all 24 bits of a destination row, so bits 10 to 23, beyond the width,
        // must have been cleared from the 0xEE fill. Row 0 has columns 0 and 9 set, which is bytes
        // 0x01, 0x02, 0x00.
        for (std::uint32_t i = 0; i < dstStride * 8; ++i) {
            bool expected = i < width && (i % 9 == r || (r == 8 && i % 2 == 0));
            bool bit = (dst[r * dstStride + i / 8] >> (i % 8)) & 1;
            ASSERT_EQ(bit, expected) << "row " << r << " column " << i;
        }
    }
    for (std::uint32_t k = dstStride * height; k < dst.size(); ++k) {
        EXPECT_EQ(dst[k], 0xEE) << "beyond the height, byte " << k;
    }
}

} // namespace
} // namespace tarnel::raster
