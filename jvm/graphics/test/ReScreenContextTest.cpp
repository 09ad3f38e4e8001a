/*
 * Draws rectangles, bitmaps and lines through a screen context onto frame buffers in memory and
 * reads the pixels back. A surface starts out white and the pen black. Three kinds are covered:
 * 16-bit colour, one bit per pixel and shades of grey, the last two stored column by column.
 * Drawing also updates the surface's dirty rectangle, which several tests compare with the area
 * drawn.
 */
#include "ReScreenContext.h"

#include "ScreenSurfaceFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarnel::jvm {
namespace {

using test::ScreenSurface;

// The context is handed a pointer to the surface, so the surface is declared first and outlives
// it.
struct Screen {
    Screen(ReSurfaceKind kind, int w, int h) : surface(kind, w, h) {
        ReStatus status;
        context.reset(reCreateScreenContext(status, reFontManager()));
        context->setSurface(&surface.surface);
        context->attachSurface(kind == ReSurfaceKind::Rgb565 ? 3 : int(kind));
    }
    ScreenSurface surface;
    std::unique_ptr<ReScreenContext> context;
};

struct ScreenBitmapDeleter {
    void operator()(ReBitmap* b) const { reBitmapDestroy(b); }
};
using ScreenBitmapPtr = std::unique_ptr<ReBitmap, ScreenBitmapDeleter>;

// With a stride of 0 the row length follows from the format and width: the 2 by 2 one-bit glyph
// below takes one byte a row.
ScreenBitmapPtr makeScreenBitmap(std::int32_t format, std::int32_t w, std::int32_t h, const void* data = nullptr, std::int32_t stride = 0) {
    ReStatus status;
    return ScreenBitmapPtr(reBitmapCreate(status, format, w, h, stride, data));
}

TEST(ReScreenContext, FillsOnEachKindOfFrameBuffer) {
    Screen rgb(ReSurfaceKind::Rgb565, 8, 6);
    rgb.context->setColour(0xFF0000);
    // Rectangles leave out their right and bottom edges: columns 2 to 4 are filled, 5 stays white,
    // and the dirty width is 5 - 2 = 3.
    rgb.context->fillRect({2, 1, 5, 3});
    EXPECT_EQ(rgb.surface.rgb(2, 1), 0xF800u);
    EXPECT_EQ(rgb.surface.rgb(4, 2), 0xF800u);
    EXPECT_EQ(rgb.surface.rgb(5, 2), 0xFFFFu);
    EXPECT_EQ(rgb.surface.dirty.x, 2);
    EXPECT_EQ(rgb.surface.dirty.width, 3);
    EXPECT_EQ(rgb.surface.dirty.height, 2);

    Screen mono(ReSurfaceKind::Mono, 8, 40);
    mono.context->setColour(0x000000);
    mono.context->fillRect({3, 9, 4, 10});
    const int columnBytes = mono.surface.surface.columnBytes;
    EXPECT_EQ(columnBytes, 8);
    // Row 9 lies in byte 9 / 8 = 1 of its column, at bit 9 % 8 = 1, hence 0x02: the lowest bit is
    // the uppermost row.
    EXPECT_EQ(mono.surface.bytes[std::size_t(3 * columnBytes + 1)], 0x02);
    mono.context->fillRect({0, 0, 8, 40});
    mono.context->setColour(0xFFFFFF);
    mono.context->fillRect({1, 1, 2, 2});
    EXPECT_FALSE(mono.surface.black(1, 1));
    EXPECT_TRUE(mono.surface.black(1, 2));

    Screen grey(ReSurfaceKind::Grey, 4, 8);
    grey.context->setColour(0x000000);
    grey.context->fillRect({1, 2, 2, 3});
    // Grey values count darkness: white is 0, black 3, and the middle grey 0x80 gives 1.
    EXPECT_EQ(grey.surface.grey(1, 2), 3);
    grey.context->setColour(0x808080);
    grey.context->fillRect({2, 5, 3, 6});
    EXPECT_EQ(grey.surface.grey(2, 5), 1);
    EXPECT_EQ(grey.surface.grey(0, 0), 0);
    EXPECT_EQ(grey.surface.bytes.size(), 16u);   // never written past its columns
}

TEST(ReScreenContext, CoverageGoesThroughTheContrastCurve) {
    // Coverage 127 becomes 95 through the curve, and 255 - 95 = 160 leaves 20, 40 and 20 in the 5,
    // 6 and 5 bits, that is 0xA514. One step more, 128, comes out far darker, so the curve jumps
    // in the middle.
    struct Case { std::uint8_t coverage; std::uint32_t rgb; };
    // Black over white at level L leaves 255 - L in each channel.
    for (Case c : {Case{127, 0xA514}, {128, 0x630C}, {255, 0x0000}, {0, 0xFFFF}}) {
        EXPECT_EQ(kReContrastCurve[127], 95);
        Screen s(ReSurfaceKind::Rgb565, 4, 4);
        ScreenBitmapPtr glyph = makeScreenBitmap(7, 1, 1, &c.coverage);
        s.context->drawBitmap(*glyph, {1, 1});
        EXPECT_EQ(s.surface.rgb(1, 1), c.rgb) << int(c.coverage);
    }
}

TEST(ReScreenContext, BlitsOfEachFormatOntoRgb565) {
    // The top byte counts transparency, not opacity: 0 is solid and 0xFF leaves the screen as it
    // was. The first entry is therefore solid blue and the second invisible; the four-byte pixels
    // below read the same way.
    const std::uint32_t colours[] = {0x000000FF, 0xFF000000};
    static ReColourTable table{2, colours};
    ASSERT_EQ(reRegisterObject(0x3000010, &table), re::ok);
    std::uint8_t mono[] = {0xA0};
    std::uint8_t nibbles[] = {0xF0};
    std::uint8_t argb[] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x12, 0x34, 0x56};
    std::uint8_t indices[] = {0, 1, 0, 0, 0, 0, 0, 0};   // a 4-byte row and the palette word
    std::uint8_t subpixels[] = {0xE0, 0x00};   // one pixel of three set sub-pixels, two clear
    struct Case { std::int32_t format, width; const void* data; std::uint32_t first, second; };
    const Case cases[] = {
        {0, 3, mono, 0x0000, 0xFFFF},
        {3, 2, nibbles, 0x0000, 0xFFFF},
        {63, 2, argb, 0x07E0, 0xFFFF},
    };
    for (const Case& c : cases) {
        Screen s(ReSurfaceKind::Rgb565, 4, 2);
        ScreenBitmapPtr b = makeScreenBitmap(c.format, c.width, 1, c.data);
        s.context->drawBitmap(*b, {0, 0});
        EXPECT_EQ(s.surface.rgb(0, 0), c.first) << c.format;
        EXPECT_EQ(s.surface.rgb(1, 0), c.second) << c.format;
        // Transparent pixels still count as drawn: the dirty width is that of the whole bitmap.
        EXPECT_EQ(s.surface.dirty.width, c.width) << c.format;
    }
    // Sub-pixels: the set pixel is filtered with its neighbours, so it is
    // dark but not black, its right neighbour takes some of it, the next is clear.
    Screen sub(ReSurfaceKind::Rgb565, 4, 1);
    ScreenBitmapPtr filtered = makeScreenBitmap(66, 3, 1, subpixels);
    sub.context->drawBitmap(*filtered, {0, 0});
    // Red and blue sit at the two ends of the set triple and lose equally to the filter, so they
    // share 170; green in the middle keeps 198.
    const std::uint32_t r = kReContrastCurve[170], g = kReContrastCurve[198];
    EXPECT_EQ(sub.surface.rgb(0, 0), reArgbToRgb565(((255 - r) << 16) | ((255 - g) << 8) | (255 - r)));
    EXPECT_NE(sub.surface.rgb(1, 0), 0xFFFFu);
    EXPECT_EQ(sub.surface.rgb(2, 0), 0xFFFFu);

    Screen s(ReSurfaceKind::Rgb565, 4, 2);
    ScreenBitmapPtr palette = makeScreenBitmap(295, 2, 1, indices);
    ASSERT_EQ(palette->setPaletteReference(0x3000010), re::ok);
    s.context->drawBitmap(*palette, {0, 0});
    EXPECT_EQ(s.surface.rgb(0, 0), 0x001Fu);
    EXPECT_EQ(s.surface.rgb(1, 0), 0xFFFFu);   // fully transparent
    // A packed 1-bit bitmap goes through the pixel iterator.
    std::uint8_t rows[] = {0xF0, 0xF0, 0xF0, 0xF0};
    ScreenBitmapPtr packed = makeScreenBitmap(0, 8, 4, rows, 1);
    ASSERT_EQ(packed->pack(), re::ok);
    Screen p(ReSurfaceKind::Rgb565, 8, 4);
    p.context->setColour(0x0000FF);
    p.context->drawBitmap(*packed, {0, 0});
    EXPECT_EQ(p.surface.rgb(3, 3), 0x001Fu);
    EXPECT_EQ(p.surface.rgb(4, 3), 0xFFFFu);
}

TEST(ReScreenContext, OneBitGlyphsOnMonochromeAndGreyscreens) {
    std::uint8_t glyph[] = {0xC0, 0x40};
    ScreenBitmapPtr b = makeScreenBitmap(0, 2, 2, glyph);
    Screen mono(ReSurfaceKind::Mono, 4, 8);
    // 0xC0 sets both pixels of the upper row and 0x40 the right one of the lower, so with the
    // glyph at (1,3) only (1,4) stays clear.
    mono.context->drawBitmap(*b, {1, 3});
    EXPECT_TRUE(mono.surface.black(1, 3));
    EXPECT_TRUE(mono.surface.black(2, 3));
    EXPECT_FALSE(mono.surface.black(1, 4));
    EXPECT_TRUE(mono.surface.black(2, 4));
    ScreenBitmapPtr grey8 = makeScreenBitmap(7, 1, 1);
    grey8->fill(255);
    mono.context->drawBitmap(*grey8, {0, 0});   // only 1-bit bitmaps reach a monochrome screen
    EXPECT_FALSE(mono.surface.black(0, 0));
    Screen grey(ReSurfaceKind::Grey, 4, 8);
    grey.context->drawBitmap(*b, {1, 3});
    EXPECT_EQ(grey.surface.grey(2, 4), 3);
    EXPECT_EQ(grey.surface.grey(1, 4), 0);
}

// The strike faces' glyphs arrive packed: their set pixels turn black on a
// monochrome screen (and white for a white pen), the clear ones stay.
TEST(ReScreenContext, PackedOneBitGlyphsReachTheMonochromeScreen) {
    std::uint8_t rows[] = {0xF0, 0xF0, 0xF0, 0xF0};
    ScreenBitmapPtr packed = makeScreenBitmap(0, 8, 4, rows, 1);
    ASSERT_EQ(packed->pack(), re::ok);
    ASSERT_TRUE(packed->isPacked());
    Screen mono(ReSurfaceKind::Mono, 12, 8);
    mono.context->setColour(0x000000);
    mono.context->drawBitmap(*packed, {2, 3});
    // Four set bits in four rows cover columns 2 to 5 and rows 3 to 6. The other points are a
    // clear bit and two neighbours outside the bitmap.
    const struct {
        int x, y;
        bool black;
    } pixels[] = {{2, 3, true}, {5, 3, true}, {5, 6, true}, {6, 3, false}, {2, 7, false}, {1, 3, false}};
    for (const auto& p : pixels) EXPECT_EQ(mono.surface.black(p.x, p.y), p.black) << p.x << "," << p.y;
    // White on a white screen would show nothing, so the screen is blackened first; (6,3) staying
    // black shows that clear bits are not painted.
    mono.context->fillRect({0, 0, 12, 8});
    mono.context->setColour(0xFFFFFF);
    mono.context->drawBitmap(*packed, {2, 3});
    EXPECT_FALSE(mono.surface.black(2, 3));
    EXPECT_TRUE(mono.surface.black(6, 3));
}

TEST(ReScreenContext, NothingOutsideTheClipAndTheDirtyRectangleStays) {
    Screen s(ReSurfaceKind::Rgb565, 4, 4);
    s.context->setClip({0, 0, 2, 2});
    ScreenBitmapPtr b = makeScreenBitmap(0, 1, 1);
    b->fill(1);
    // The bitmap lies wholly outside the clip, so neither the pixel nor the dirty rectangle may
    // change.
    s.context->drawBitmap(*b, {3, 3});
    EXPECT_EQ(s.surface.dirty.width, 0);
    EXPECT_EQ(s.surface.rgb(3, 3), 0xFFFFu);
}

TEST(ReScreenContext, DecorationLinesUseTheSurfaceLineAndRestoreThePattern) {
    Screen s(ReSurfaceKind::Rgb565, 20, 8);
    s.surface.surface.pattern[0] = 0x0F0F0F0F;
    s.surface.surface.patternPhase = 3;
    s.context->setLineStyle(3);
    ReRect dirty;
    // The end point is left out, while the surface's own line includes its end, so that line is
    // asked for 2 to 11. The surface's pattern is swapped for alternating bits during the call and
    // put back afterwards; the phase ends at 0.
    s.context->drawLine({2, 5}, {12, 5}, &dirty);
    ASSERT_EQ(s.surface.lines.size(), 1u);
    EXPECT_EQ(s.surface.lines[0], "2,5-11,5 pattern " + std::to_string(0x55555555));
    EXPECT_EQ(s.surface.surface.pattern[0], 0x0F0F0F0Fu);
    EXPECT_EQ(s.surface.surface.pattern[1], 0x0F0F0F0Fu);
    EXPECT_EQ(s.surface.surface.patternPhase, 0);
    EXPECT_EQ(dirty, (ReRect{2, 5, 12, 6}));
    s.context->setLineStyle(2);
    s.context->drawLine({0, 2}, {7, 2}, &dirty);
    EXPECT_EQ(s.surface.rgb(1, 2), 0x0000u);
    EXPECT_EQ(s.surface.rgb(2, 2), 0xFFFFu);
    EXPECT_EQ(s.surface.rgb(3, 2), 0x0000u);
}

} // namespace
} // namespace tarnel::jvm
