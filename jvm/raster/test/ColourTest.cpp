#include "jvm/raster/Blitter.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/SpanOps.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

TEST(Colour, ConversionsOfKnownColours) {
    struct Case {
        std::uint32_t rgb, rgb565, grey, light;
    } cases[] = {
        {0xFFFFFF, 0xFFFF, 255, ~0u},
        {0x000000, 0x0000, 0, 0},
        {0xFF0000, 0xF800, 84, 0},
        {0x00FF00, 0x07E0, 85, 0},
        {0x808080, 0x8410, 128, ~0u},  // 384 > 376
        {0x7D7D7D, 0x7BEF, 125, 0},    // 375
        {0x123456, 0x11AA, 52, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rgb);
        EXPECT_EQ(rgbToRgb565(c.rgb), c.rgb565);
        EXPECT_EQ(rgbToGrey(c.rgb), c.grey);
        EXPECT_EQ(isLightColour(c.rgb), c.light);
    }
    EXPECT_EQ(rgb565ToRgb(0xF800), 0xFF0000u);
    EXPECT_EQ(rgb565ToRgb(0x8410), 0x848284u);
    EXPECT_EQ(greyToRgb(0x42), 0x424242u);
    EXPECT_EQ(rgbNoAlpha(0x80FF00FFu), 0xFF00FFu);
}

TEST(Colour, LerpEndsAndMiddle) {
    EXPECT_EQ(lerpRgb565(0, 0x1234, 0xFFFF), 0x1234u);
    EXPECT_EQ(lerpRgb565(65536, 0x1234, 0xFFFF), 0xFFFFu);
    EXPECT_EQ(lerpRgb565(32768, 0x0000, 0xFFFF), (15u << 11) | (31u << 5) | 15u);
}

TEST(SpanBlitterParts, ShiftedWordCopyRealignsAndPrimesWithTheFirstWord) {
    const std::uint32_t src[] = {0x89ABCDEF, 0x01234567, 0xFFFFFFFF};
    std::uint32_t out[2] = {};
    shiftedWordCopy(src, out, 2, 8, 0, 0);
    EXPECT_EQ(out[0], 0x6789ABCDu);
    EXPECT_EQ(out[1], 0xFF012345u);
    shiftedWordCopy(src, out, 2, 0, 0, 0);
    EXPECT_EQ(out[0], src[0]);
    EXPECT_EQ(out[1], src[1]);
}

TEST(SpanBlitterParts, ConvertersExistOnlyForEqualDepthsAndMonoExpansion) {
    EXPECT_EQ(spanConverterFor(16, 16), &shiftedWordCopy);
    EXPECT_EQ(spanConverterFor(1, 16), &expandMonoTo16);
    EXPECT_EQ(spanConverterFor(1, 2), &expandMonoTo2);
    EXPECT_EQ(spanConverterFor(1, 4), &expandMonoTo4);
    EXPECT_EQ(spanConverterFor(2, 16), nullptr);
    EXPECT_EQ(spanConverterFor(16, 1), nullptr);
}

TEST(SpanBlitterParts, MonoExpansionTo16PutsBitZeroFirst) {
    const std::uint32_t src[] = {0b101, 0};
    std::uint32_t out[16] = {};
    expandMonoTo16(src, out, 1, 0, 0x0000, 0xFFFF);
    EXPECT_EQ(out[0], 0xFFFF0000u);  // pixel 0 set (black), pixel 1 clear
    EXPECT_EQ(out[1], 0xFFFF0000u);
    EXPECT_EQ(out[2], 0xFFFFFFFFu);
}

TEST(SpanBlitterParts, FormatSpanBlitterMakesArgbOfEachDepth) {
    struct Case {
        std::uint32_t format;
        std::uint32_t word;
        std::uint32_t first, second;
    } cases[] = {
        {1, 0b10, 0xFFFFFFFF, 0xFF000000},          // 1 = black
        {2, 0b0011, 0xFF000000, 0xFFFFFFFF},        // level 3 black, 0 white
        {2, 0b0110, 0xFF555555, 0xFFAAAAAA},        // levels 2 and 1, inverted and widened
        {197, 0x0000F800, 0xFFFF0000, 0xFF000000},  // red, black
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        FormatSpanBlitter b(c.format, 0, false);
        const std::uint32_t s[] = {c.word, 0};
        std::uint32_t d[2] = {};
        b.spanOp(s, nullptr, d, 2);
        EXPECT_EQ(d[0], c.first);
        EXPECT_EQ(d[1], c.second);
    }
    FormatSpanBlitter withAlpha(197, 1, true);
    const std::uint32_t s[] = {0xFFFFFFFF, 0}, a[] = {0b01, 0};
    std::uint32_t d[2] = {};
    withAlpha.spanOp(s, a, d, 2);
    EXPECT_EQ(d[0], 0xFFFFFFFFu);
    EXPECT_EQ(d[1], 0x00FFFFFFu);
}

TEST(SpanOps, Blends) {
    // A nibble alpha of 0x0F blends the first pixel fully and keeps the second.
    const std::uint32_t s[] = {0xFFFFFFFF};
    std::uint32_t d[] = {0x12341234};
    const std::uint8_t nib[] = {0x0F};
    blendNibble16Span(s, nib, d, 1);
    EXPECT_EQ(d[0] & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(d[0] >> 16, 0x1234u);
    // A global alpha of 0 keeps the destination.
    std::uint32_t d2[] = {0x12345678};
    const std::uint8_t full[] = {0xFF};
    blendAlpha4Span(s, full, d2, 1, 0);
    EXPECT_EQ(d2[0], 0x12345678u);
}

} // namespace
} // namespace tarnel::jvm
