/*
 * Checks the colour conversions, the span converters and the row loops that the blitter is built
 * from. Known colours fix the one-pixel conversions first, and the wide row loops are then
 * compared with those same functions, so a wrong one-pixel form shows only in the tables. Tests
 * that write into larger buffers fill them with a known value and compare the whole buffer, which
 * catches writes outside the span as well as wrong pixels inside it.
 */
#include "jvm/raster/Blitter.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/SpanOps.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

TEST(Colour, ConversionsOfKnownColours) {
    // The light column is a mask, all ones or 0, not a bool. Pure red gives grey 84 and pure green
    // 85, so the grey is not simply a third of the channel sum, and the table fixes its rounding.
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
    // Widening repeats a channel's top bits in its low ones: red 16 becomes (16 << 3) | (16 >> 2)
    // = 0x84, green 32 becomes (32 << 2) | (32 >> 4) = 0x82.
    EXPECT_EQ(rgb565ToRgb(0x8410), 0x848284u);
    EXPECT_EQ(greyToRgb(0x42), 0x424242u);
    EXPECT_EQ(rgbNoAlpha(0x80FF00FFu), 0xFF00FFu);
}

// The weight runs from 0 to 65536, which stands for one. Halfway, 31 and 63 give 15.5 and 31.5,
// and each channel is cut to 15 and 31.
TEST(Colour, LerpEndsAndMiddle) {
    EXPECT_EQ(lerpRgb565(0, 0x1234, 0xFFFF), 0x1234u);
    EXPECT_EQ(lerpRgb565(65536, 0x1234, 0xFFFF), 0xFFFFu);
    EXPECT_EQ(lerpRgb565(32768, 0x0000, 0xFFFF), (15u << 11) | (31u << 5) | 15u);
}

// With a shift of 8 each output takes the upper 24 bits of one word and the low 8 of the next:
// 0x0089ABCD | 0x67000000. Two outputs therefore read three source words.
TEST(SpanBlitterParts, ShiftedWordCopyRealignsAndPrimesWithTheFirstWord) {
    const std::uint32_t src[] = {0x89ABCDEF, 0x01234567, 0xFFFFFFFF};
    std::uint32_t out[2] = {};
    shiftedWordCopy(src, out, 2, 8, 0, 0);
    EXPECT_EQ(out[0], 0x6789ABCDu);
    EXPECT_EQ(out[1], 0xFF012345u);
    // A shift of 0 has to be a plain copy; joining in the next word would need a shift by 32,
    // which C++ leaves undefined.
    shiftedWordCopy(src, out, 2, 0, 0, 0);
    EXPECT_EQ(out[0], src[0]);
    EXPECT_EQ(out[1], src[1]);
}

// Any pair without a converter answers nullptr, so a caller must test the result before calling
// it.
TEST(SpanBlitterParts, ConvertersExistOnlyForEqualDepthsAndMonoExpansion) {
    EXPECT_EQ(spanConverterFor(16, 16), &shiftedWordCopy);
    EXPECT_EQ(spanConverterFor(1, 16), &expandMonoTo16);
    EXPECT_EQ(spanConverterFor(1, 2), &expandMonoTo2);
    EXPECT_EQ(spanConverterFor(1, 4), &expandMonoTo4);
    EXPECT_EQ(spanConverterFor(2, 16), nullptr);
    EXPECT_EQ(spanConverterFor(16, 1), nullptr);
}

// One mono word holds 32 pixels and fills 16 output words, two pixels each with the first in the
// low half. Set bits take the first colour argument and clear bits the second.
TEST(SpanBlitterParts, MonoExpansionTo16PutsBitZeroFirst) {
    const std::uint32_t src[] = {0b101, 0};
    std::uint32_t out[16] = {};
    expandMonoTo16(src, out, 1, 0, 0x0000, 0xFFFF);
    EXPECT_EQ(out[0], 0xFFFF0000u);  // pixel 0 set (black), pixel 1 clear
    EXPECT_EQ(out[1], 0xFFFF0000u);
    EXPECT_EQ(out[2], 0xFFFFFFFFu);
}

TEST(SpanBlitterParts, FormatSpanBlitterMakesArgbOfEachDepth) {
    // Pixels come from the low bits first. In 0b0110 the first pixel is level 2, which is inverted
    // to 1 and widened to 0x55; the second is level 1, giving 0xAA.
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
    // The mono alpha bits make the first pixel opaque and the second transparent. The transparent
    // one keeps its colour and loses only its top byte.
    FormatSpanBlitter withAlpha(197, 1, true);
    const std::uint32_t s[] = {0xFFFFFFFF, 0}, a[] = {0b01, 0};
    std::uint32_t d[2] = {};
    withAlpha.spanOp(s, a, d, 2);
    EXPECT_EQ(d[0], 0xFFFFFFFFu);
    EXPECT_EQ(d[1], 0x00FFFFFFu);
}

// The wide row loops against the one-pixel conversions, for every RGB565
// value and for lengths and starts that leave vector bodies and tails of
// every size.
TEST(WideRows, ConversionsMatchTheOnePixelForms) {
    std::vector<std::uint16_t> every(65536);
    for (std::uint32_t v = 0; v < 65536; ++v) every[v] = static_cast<std::uint16_t>(v);
    std::vector<std::uint32_t> argb(65536);
    rgb565ToArgbRow(every.data(), argb.data(), every.size());
    for (std::uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(argb[v], 0xFF000000u | rgb565ToRgb(v)) << v;
    // Alpha and the bits below each channel's top ones are ignored.
    std::vector<std::uint32_t> colours(65536 + 40);
    // Varied values in the top byte and the low channel bits make a conversion that lets them
    // through fail.
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = std::uint32_t(i * 2654435761u) ^ std::uint32_t(i << 29);
    std::vector<std::uint16_t> packed(colours.size());
    argbToRgb565Row(colours.data(), packed.data(), colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) ASSERT_EQ(packed[i], rgbToRgb565(colours[i] & 0xFFFFFF)) << i;
    for (std::size_t start = 0; start < 9; ++start)
        for (std::size_t n = 0; n < 40; ++n) {
            std::vector<std::uint16_t> out(64, 0xABCD);
            argbToRgb565Row(colours.data() + start, out.data() + start, n);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], i >= start && i < start + n ? rgbToRgb565(colours[i] & 0xFFFFFF) : 0xABCD)
                    << start << "+" << n << " at " << i;
            std::vector<std::uint32_t> wide(64, 0x12345678);
            // Source and output are both moved on by start, so wide[i] always comes from the value
            // 1000 + i.
            rgb565ToArgbRow(every.data() + 1000 + start, wide.data() + start, n);
            for (std::size_t i = 0; i < wide.size(); ++i)
                ASSERT_EQ(wide[i], i >= start && i < start + n ? 0xFF000000u | rgb565ToRgb(1000 + std::uint32_t(i)) : 0x12345678u)
                    << start << "+" << n << " at " << i;
        }
}

// Rows that hold the span are converted in place, others through the
// bounded word fetch, which reads what lies past the row's end as 0.
TEST(WideRows, FormatSpanBlitterReadsRgb565RowsInsideAndPastTheirEnd) {
    std::vector<std::uint16_t> rows(3 * 24);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint16_t>(0x1234 + i * 977);
    std::vector<std::uint32_t> source(64), alpha(64), scratch(64);
    const BlitBuffers buffers{source.data(), alpha.data(), scratch.data(), 64};
    for (std::int32_t x = 0; x < 4; ++x)
        for (std::int32_t width = 1; width <= 24 - x + 3; ++width) {
            // Widths go up to three pixels past the end of the 24-pixel row, and the span starts
            // in row 1 of the source.
            const std::uint32_t rowBytes = 2 * 24;
            const BlitSource from{reinterpret_cast<const std::uint8_t*>(rows.data()), 48, rowBytes, 16, x, 1};
            std::vector<std::uint32_t> out(2 * 32, 7);
            const BlitTarget to{reinterpret_cast<std::uint8_t*>(out.data()), 32 * 4, 32, 1, 0, width, 2};
            FormatSpanBlitter blitter(kFormatRgb565, 0, false);
            blitter.blitRows(buffers, &from, nullptr, to);
            for (std::int32_t r = 0; r < 2; ++r)
                for (std::int32_t i = 0; i < 32; ++i) {
                    const std::int32_t column = x + i - 1;
                    std::uint32_t want = 7;
                    // Past column 23 the result is opaque black, although memory goes on with the
                    // next row: column 24 of row 1 must not show the first pixel of row 2.
                    if (i >= 1 && i <= width)
                        want = 0xFF000000u | (column < 24 ? rgb565ToRgb(rows[std::size_t(1 + r) * 24 + std::size_t(column)]) : 0);
                    ASSERT_EQ(out[std::size_t(r) * 32 + std::size_t(i)], want) << x << "+" << width << " row " << r << " at " << i;
                }
        }
}

// The longest span ends at 8 + 79 = 87 of 100 pixels, so there are always pixels behind it to
// check.
TEST(WideRows, FillsAndInversionsStayInsideTheirSpan) {
    for (std::size_t start = 0; start < 9; ++start)
        for (std::size_t n = 0; n < 80; ++n) {
            std::vector<std::uint16_t> row(100);
            for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint16_t>(i * 40503u);
            const std::vector<std::uint16_t> before = row;
            fillRow16(row.data() + start, n, 0xF81F);
            for (std::size_t i = 0; i < row.size(); ++i)
                ASSERT_EQ(row[i], i >= start && i < start + n ? 0xF81F : before[i]) << start << "+" << n << " at " << i;
            // The inversion starts again from the original row, so its result does not depend on
            // the fill.
            row = before;
            invertRow16(row.data() + start, n);
            for (std::size_t i = 0; i < row.size(); ++i)
                ASSERT_EQ(row[i], i >= start && i < start + n ? std::uint16_t(~before[i]) : before[i])
                    << start << "+" << n << " at " << i;
        }
}

TEST(SpanOps, Blends) {
    // A nibble alpha of 0x0F blends the first pixel fully and keeps the second.
    const std::uint32_t s[] = {0xFFFFFFFF};
    std::uint32_t d[] = {0x12341234};
    const std::uint8_t nib[] = {0x0F};
    // The count is in words, and one word holds two 16-bit pixels, so a single alpha byte covers
    // both, low nibble first.
    blendNibble16Span(s, nib, d, 1);
    EXPECT_EQ(d[0] & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(d[0] >> 16, 0x1234u);
    // A global alpha of 0 keeps the destination.
    std::uint32_t d2[] = {0x12345678};
    const std::uint8_t full[] = {0xFF};
    // The pixel alphas are full, so only the global alpha can be what keeps the destination.
    blendAlpha4Span(s, full, d2, 1, 0);
    EXPECT_EQ(d2[0], 0x12345678u);
}

} // namespace
} // namespace tarnel::jvm
