/*
 * Exercises the raster engine from its arithmetic helpers and alpha masks up to bitmap paints, row
 * transfers and thick outlines. The paint tests share one pattern: a fake VM supplies bitmaps, a
 * JavaPixelBuffer wraps each one, a BitmapPaint gets its wrap and transform, and fillPath draws it
 * on a Surface whose pixels, status and dirty rectangle are then read back. The transfer tests run
 * a blitter between plain memory and a bitmap split into blocks, and count the pins that stay
 * behind. Coordinates of paints are 16.16 fixed point, so 65536 is one pixel.
 */
#include "jvm/raster/BitmapPaint.h"
#include "jvm/raster/Blitters.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RowTransfer.h"
#include "jvm/raster/StackAlloc.h"
#include "jvm/raster/ThickOutline.h"
#include "jvm/raster/test/FakeBitmaps.h"
#include "jvm/raster/test/RecordingServices.h"
#include "jvm/raster/test/Surface.h"

#include <gtest/gtest.h>

namespace tarnel::jvm {
namespace {

using test::FakeBitmaps;
using test::Surface;
using test::SurfaceFormat;

// Angles fold into 0 to 359 before the sine is taken: -90 becomes 270 and 765 becomes 45. Sines
// are 16.16 and rounded to nearest, as sin 45 is 46340.95 and gives 46341.
TEST(Helpers, AnglesAndAlpha) {
    struct Case {
        std::int64_t degrees;
        std::int32_t normal, sine;
    } cases[] = {{0, 0, 0}, {30, 30, 32768}, {90, 90, 65536}, {150, 150, 32768}, {270, 270, -65536},
                 {-90, 270, -65536}, {720 + 45, 45, 46341}, {359, 359, -1144}};
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeDegrees(c.degrees), c.normal) << c.degrees;
        EXPECT_EQ(sinDegrees(c.normal), c.sine) << c.degrees;
    }
    EXPECT_EQ(alphaUnion(0, 0), 0u);
    EXPECT_EQ(alphaUnion(255, 0), 255u);
    // The exact union is 128 + 128 * 127 / 255 = 191.75, and the expected value drops the
    // fraction.
    EXPECT_EQ(alphaUnion(128, 128), 191u);
}

TEST(AlphaMasks, MarkTheirPixels) {
    // Two bytes per line for 16 pixels, with the lowest bit as the leftmost pixel of its byte.
    std::uint8_t bits[2 * 3] = {};
    AlphaMask1 one(bits, 2, 16, 3);
    one.markHLine(6, 2, 1);
    EXPECT_EQ(bits[2], 0b01111100);
    one.markPixel(20, 1);  // outside: nothing
    one.markIndex(16 * 2 + 9);
    EXPECT_EQ(bits[5], 0b10);
    std::uint8_t bytes[4 * 2] = {};
    AlphaMask8 eight(bytes, 4, 4, 2);
    eight.setAlpha(128);
    eight.markRect({1, 0, 2, 2});
    EXPECT_EQ(bytes[1], 128);
    EXPECT_EQ(bytes[6], 128);
    EXPECT_EQ(bytes[0], 0);
    // Coverage is 16.16, here one half. The result must combine with the 128 already stored
    // instead of replacing it; 127 matches half of 255 rounded down.
    eight.markPixelAA(1, 0, 32768);
    EXPECT_EQ(bytes[1], alphaUnion(127, 128));
    AlphaMask8 none(nullptr, 4, 4, 2);
    none.markRect({0, 0, 4, 2});  // no memory: nothing, no fault
}

TEST(AlphaMasks, RgbDrawingMarksTheMask) {
    test::RecordingServices services;
    Surface s(SurfaceFormat::Rgb565, 16, 4);
    std::uint8_t bytes[16 * 4] = {};
    AlphaMask8 mask(bytes, 16, 16, 4);
    RasterEngine& e = s.view(&mask);
    e.fillRect({2, 1, 3, 2});
    // The end point belongs to the line, which is why byte 48 + 5 is expected to be marked.
    e.drawLine(0, 3, 5, 3);
    EXPECT_EQ(bytes[16 + 2], 255);
    EXPECT_EQ(bytes[16 + 1], 0);
    EXPECT_EQ(bytes[48 + 5], 255);
    e.clearToTransparent();
    EXPECT_EQ(bytes[16 + 2], 0);
    EXPECT_EQ(s.rgb(2, 1), 0u);  // pixel memory cleared to 0 as well
}

class PaintTest : public ::testing::Test {
protected:
    test::RecordingServices services;
    // Declared after the services and so destroyed before them; buffers local to a test body are
    // gone before either.
    FakeBitmaps vm;
    // A 4 x 4 1-bit bitmap with only its pixel (0, 0) set.
    std::uint32_t dot() {
        const std::uint32_t b = vm.newBitmap(kFormatMono, 4, 4, true);
        // Bit 0 of byte 0 is pixel (0, 0). On the surfaces a set bit shows as black (rgb 0) and a
        // clear one as white.
        vm.bytes(vm.words(b)[kWordPixelArray])[0] = 1;
        return b;
    }
};

// With the origin at 6 and a wrap of 4, the dot lands on 2, 6, 10 and 14 along both axes. Pixel 2
// maps to 2 - 6 = -4, so negative positions must wrap upwards to 0 for the pattern to continue
// before the origin.
TEST_F(PaintTest, IdentityRepeatsEveryFourPixelsAlsoBeforeTheOrigin) {
    Surface s(SurfaceFormat::Mono, 16, 16);
    JavaPixelBuffer image(vm, dot());
    BitmapPaint paint(&image, nullptr);
    paint.setOrigin(6, 6);  // storage terms: column, then row
    paint.setWrap(4 << 16, 4 << 16);
    paint.setTransform(65536, 0, 0, 65536);
    // One contour of four points; starts holds its first index and, as the last entry, the end of
    // the point list.
    const std::int32_t xs[] = {0, 16, 16, 0}, ys[] = {0, 0, 16, 16}, starts[] = {0, 4};
    StackAlloc arena;
    s.engine().fillPath(arena, xs, ys, nullptr, &paint, starts, 1);
    EXPECT_EQ(s.engine().status(), 0);
    for (std::int32_t y = 0; y < 16; ++y)
        for (std::int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(s.rgb(x, y) == 0, x % 4 == 2 && y % 4 == 2) << x << "," << y;
}

// Moving one pixel along x advances half a bitmap column: x 0 and 1 map to 0.0 and 0.5, both
// column 0, and x 2 reaches column 1. At x 8 the position is 4.0, which wraps back to column 0 and
// shows the dot again.
TEST_F(PaintTest, HalfStepShowsEveryColumnTwice) {
    Surface s(SurfaceFormat::Mono, 16, 4);
    JavaPixelBuffer image(vm, dot());
    BitmapPaint paint(&image, nullptr);
    paint.setWrap(4 << 16, 4 << 16);
    paint.setTransform(65536, 0, 0, 32768);  // half steps along x (across columns)
    const std::int32_t xs[] = {0, 16, 16, 0}, ys[] = {0, 0, 1, 1}, starts[] = {0, 4};
    StackAlloc arena;
    s.engine().fillPath(arena, xs, ys, nullptr, &paint, starts, 1);
    EXPECT_EQ(s.rgb(0, 0), 0u);
    EXPECT_EQ(s.rgb(1, 0), 0u);
    EXPECT_EQ(s.rgb(2, 0), 0xFFFFFFu);
    EXPECT_EQ(s.rgb(8, 0), 0u);
    EXPECT_EQ(s.rgb(9, 0), 0u);
}

TEST_F(PaintTest, EmptyWrapIsRefusedWith60AndDrawsNothing) {
    Surface s(SurfaceFormat::Mono, 8, 8);
    JavaPixelBuffer image(vm, dot());
    // A zero wrap in either direction is refused, and so is a wrap of 5 on a bitmap that is only 4
    // pixels across.
    for (const auto& wrap : {std::pair{0, 4 << 16}, std::pair{4 << 16, 0}, std::pair{5 << 16, 4 << 16}}) {
        BitmapPaint paint(&image, nullptr);
        paint.setWrap(wrap.first, wrap.second);
        paint.setTransform(65536, 0, 0, 65536);
        const std::int32_t xs[] = {0, 8, 8, 0}, ys[] = {0, 0, 8, 8}, starts[] = {0, 4};
        StackAlloc arena;
        // The surface is shared by the three cases, so without this reset a status left by one
        // case would satisfy the check of the next.
        s.record.status = 0;
        s.engine().fillPath(arena, xs, ys, nullptr, &paint, starts, 1);
        EXPECT_EQ(s.engine().status(), kRasterIllegalArgument);
        EXPECT_EQ(s.dirty, (RasterRect{}));
    }
}

TEST_F(PaintTest, OtherFormatsAndAlphaBitmapsPaintThroughBlitters) {
    Surface s(SurfaceFormat::Rgb565, 16, 8);
    // Black everywhere, so in the second case the pattern can come only from the alpha bitmap,
    // which lets pixel (0, 0) through. Both cases must therefore draw the same picture.
    const std::uint32_t full = vm.newBitmap(kFormatMono, 4, 4, true);
    for (auto& b : vm.bytes(vm.words(full)[kWordPixelArray]))
        b = 0xFF;
    JavaPixelBuffer dotImage(vm, dot()), fullImage(vm, full), dotAlpha(vm, dot());
    struct Case {
        PixelBuffer* image;
        PixelBuffer* alpha;
    } cases[] = {{&dotImage, nullptr}, {&fullImage, &dotAlpha}};
    for (const Case& c : cases) {
        Surface t(SurfaceFormat::Rgb565, 16, 8);
        BitmapPaint paint(c.image, c.alpha);
        paint.setWrap(4 << 16, 4 << 16);
        paint.setTransform(65536, 0, 0, 65536);
        const std::int32_t xs[] = {0, 16, 16, 0}, ys[] = {0, 0, 8, 8}, starts[] = {0, 4};
        StackAlloc arena;
        t.engine().fillPath(arena, xs, ys, nullptr, &paint, starts, 1);
        EXPECT_EQ(t.engine().status(), 0);
        for (std::int32_t y = 0; y < 8; ++y)
            for (std::int32_t x = 0; x < 16; ++x)
                EXPECT_EQ(t.rgb(x, y) == 0, x % 4 == 0 && y % 4 == 0) << x << "," << y;
        EXPECT_EQ(t.dirty, (RasterRect{0, 0, 16, 8}));
    }
}

// Drives the span function by hand, in the order prepare, mapPoint, span, release. Three clear
// pixels go to bits 5 to 7, turning 0xFFFFFFFF into 0xFFFFFF1F; a span that wrote whole words
// would disturb the neighbouring bits.
TEST_F(PaintTest, SpanInsideAWordKeepsTheOtherBits) {
    JavaPixelBuffer image(vm, dot());
    BitmapPaint paint(&image, nullptr);
    paint.setWrap(4 << 16, 4 << 16);
    paint.setTransform(65536, 0, 0, 65536);
    StackAlloc arena;
    ASSERT_TRUE(paint.prepare(arena));
    std::uint32_t word = 0xFFFFFFFF;
    paint.mapPoint(1, 0);
    paintSpanFor(1)(&word, 5, 3, paint);  // pixels 1, 2, 3 of line 0: clear
    EXPECT_EQ(word, 0xFFFFFFFFu & ~(0b111u << 5));
    paint.release(arena);
}

// The VM moves the paint's arrays after the first line of a fill: the fill
// must fetch the block addresses again and draw what an unmoved fill draws,
// never the stale memory left behind.
TEST_F(PaintTest, ArraysMovedDuringAFillAreFetchedAgain) {
    const std::uint32_t full = vm.newBitmap(kFormatMono, 4, 4, true);
    for (auto& b : vm.bytes(vm.words(full)[kWordPixelArray]))
        b = 0xFF;
    // A 16-bit bitmap of three blocks, each pixel its own value.
    const std::uint32_t blocks = vm.newBitmap(kFormatRgb565, 256, 40);
    // Lines of 512 bytes go 16 to a block, so 40 lines need three blocks.
    ASSERT_EQ(vm.words(blocks)[kWordBlockCount], 3u);
    for (std::uint32_t n = 0; n < 3; ++n) {
        auto& bytes = vm.bytes(vm.referenceAt(vm.words(blocks)[kWordBlockTable], n));
        // The n * 3 term makes the same offset hold another value in another block, so reading
        // from the wrong block shows up as a different pixel.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + n * 3 + 1);
    }
    JavaPixelBuffer dotImage(vm, dot()), fullImage(vm, full), dotAlpha(vm, dot()), blockImage(vm, blocks);
    struct Case {
        const char* name;
        SurfaceFormat format;
        PixelBuffer* image;
        PixelBuffer* alpha;
        std::int32_t size;  // the bitmap's width and height
    } cases[] = {
        {"paint span on mono", SurfaceFormat::Mono, &dotImage, nullptr, 4},
        {"blitter from mono", SurfaceFormat::Rgb565, &dotImage, nullptr, 4},
        {"blitter with an alpha bitmap", SurfaceFormat::Rgb565, &fullImage, &dotAlpha, 4},
        {"paint span over three blocks", SurfaceFormat::Rgb565, &blockImage, nullptr, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Paint and arena are new for each fill, so the second fill cannot profit from addresses
        // prepared by the first.
        const auto fill = [&](Surface& s) {
            BitmapPaint paint(c.image, c.alpha);
            paint.setWrap(c.size << 16, c.size << 16);
            paint.setTransform(65536, 0, 0, 65536);
            // 24 lines of a bitmap with 16 lines per block take the last case from block 0 into
            // block 1 after the move.
            const std::int32_t xs[] = {0, 40, 40, 0}, ys[] = {0, 0, 24, 24}, starts[] = {0, 4};
            StackAlloc arena;
            s.engine().fillPath(arena, xs, ys, nullptr, &paint, starts, 1);
            EXPECT_EQ(s.engine().status(), 0);
        };
        Surface still(c.format, 40, 24), moved(c.format, 40, 24);
        fill(still);
        const int before = vm.moves();
        // Asked once by the set-up and once per line: the move comes before line 1.
        vm.moveOnEditionQuery(3);
        fill(moved);
        // Without a move during the second fill the comparison below would prove nothing, so the
        // test stops here.
        ASSERT_EQ(vm.moves(), before + 1);
        int differing = 0, wrongDots = 0;
        for (std::int32_t y = 0; y < 24; ++y)
            for (std::int32_t x = 0; x < 40; ++x) {
                differing += moved.rgb(x, y) != still.rgb(x, y);
                // Comparing the two fills misses an error they share. The dot cases are therefore
                // also checked against the known pattern; the case of size 40 has none.
                wrongDots += c.size == 4 && (moved.rgb(x, y) == 0) != (x % 4 == 0 && y % 4 == 0);
            }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(wrongDots, 0);
    }
}

// Both ways of drawing a paint make its pixels opaque in the engine's alpha
// mask, inside the clip only.
TEST_F(PaintTest, PaintFillsMarkTheAlphaMaskInsideTheClip) {
    const std::uint32_t colour = vm.newBitmap(kFormatRgb565, 4, 4, true);
    JavaPixelBuffer dotImage(vm, dot()), colourImage(vm, colour);
    struct Case {
        const char* name;
        PixelBuffer* image;
    } cases[] = {{"blitter from mono", &dotImage}, {"paint span", &colourImage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(SurfaceFormat::Rgb565, 16, 8);
        std::uint8_t bytes[16 * 8] = {};
        AlphaMask8 mask(bytes, 16, 16, 8);
        RasterEngine& e = s.view(&mask);
        e.setClip({0, 2, 10, 6});
        BitmapPaint paint(c.image, nullptr);
        paint.setWrap(4 << 16, 4 << 16);
        paint.setTransform(65536, 0, 0, 65536);
        // The triangle (10, 0), (20, 10), (0, 10): line 5 spans x 5 to 14.
        const std::int32_t xs[] = {10, 20, 0}, ys[] = {0, 10, 10}, starts[] = {0, 3};
        StackAlloc arena;
        e.fillPath(arena, xs, ys, nullptr, &paint, starts, 1);
        EXPECT_EQ(e.status(), 0);
        for (std::int32_t y = 0; y < 8; ++y) {
            // Line y spans x from 10 - y to 9 + y (the triangle above), cut to the clip.
            const std::int32_t from = std::max(10 - y, 0), to = std::min(9 + y, 9);
            // White pixels of the mono paint count as well: the mask records what was covered,
            // whatever its colour.
            for (std::int32_t x = 0; x < 16; ++x)
                EXPECT_EQ(bytes[16 * y + x], y >= 2 && x >= from && x <= to ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(RowTransfers, CrossABlockBoundaryInTwoRuns) {
    test::RecordingServices services;
    FakeBitmaps vm;
    const std::uint32_t bmp = vm.newBitmap(kFormatRgb565, 240, 320);  // 16 lines per block
    JavaPixelBuffer dst(vm, bmp);
    std::vector<std::uint16_t> source(8 * 40, 0x1234);
    RowTransfer transfer(true);
    transfer.setSourceMemory(reinterpret_cast<const std::uint8_t*>(source.data()), 16, 16, source.size() * 2, 0, 0);
    transfer.setDestination(&dst);
    CopyBlitter copy;
    transfer.setBlitter(&copy);
    EXPECT_EQ(transfer.run({5, 10, 8, 20}), 0);
    EXPECT_EQ(vm.outstanding(), 1);  // the last block stays pinned
    // Binding to 0 gives up the pin that run left in place.
    dst.bind(0);
    EXPECT_EQ(vm.outstanding(), 0);
    // Reads the VM's memory directly, low byte first, without going through the buffer under test.
    // Pixel (12, 29) is in block 1 at 13 * 480 + 24 = 6264.
    const auto pixelAt = [&](std::uint32_t x, std::uint32_t y) {
        const auto& b = vm.bytes(vm.referenceAt(vm.words(bmp)[kWordBlockTable], y / 16));
        const std::size_t at = (y % 16) * 480 + 2 * x;
        return std::uint16_t(b[at] | (b[at + 1] << 8));
    };
    EXPECT_EQ(pixelAt(5, 10), 0x1234);
    EXPECT_EQ(pixelAt(12, 29), 0x1234);
    EXPECT_EQ(pixelAt(13, 29), 0);
    EXPECT_EQ(pixelAt(5, 30), 0);
    EXPECT_EQ(pixelAt(4, 15), 0);
}

TEST(RowTransfers, FormatBlitterReadsABitmapAsArgb) {
    test::RecordingServices services;
    FakeBitmaps vm;
    const std::uint32_t bmp = vm.newBitmap(kFormatRgb565, 40, 100);  // blocks of 64 lines
    auto& second = vm.bytes(vm.referenceAt(vm.words(bmp)[kWordBlockTable], 1));
    second[80 + 6] = 0x00;  // line 65, pixel 3: 0xF800 (red)
    second[80 + 7] = 0xF8;
    JavaPixelBuffer src(vm, bmp);
    // Starts as 0, so a black source pixel arriving as 0xFF000000 shows that it was written and
    // made opaque.
    std::vector<std::uint32_t> argb(4 * 4, 0);
    FormatSpanBlitter blitter(kFormatRgb565, 0, false);
    RowTransfer transfer(true);
    // Source pixel (2, 62) goes to destination (0, 0), so the red pixel (3, 65) arrives at (1, 3),
    // index 3 * 4 + 1.
    transfer.setSource(&src, 2, 62);
    transfer.setDestinationMemory(reinterpret_cast<std::uint8_t*>(argb.data()), 16, 32, argb.size() * 4);
    transfer.setBlitter(&blitter);
    EXPECT_EQ(transfer.run({0, 0, 4, 4}), 0);  // source lines 62 .. 65 cross into block 1
    EXPECT_EQ(argb[0], 0xFF000000u);
    EXPECT_EQ(argb[3 * 4 + 1], 0xFFFF0000u);
    EXPECT_EQ(argb[3 * 4 + 2], 0xFF000000u);
}

TEST(RowTransfers, UnpinnableDestinationGives52) {
    test::RecordingServices services;
    FakeBitmaps vm;
    JavaPixelBuffer dst(vm, vm.newBitmap(kFormatRgb565, 16, 16));
    std::vector<std::uint16_t> source(16 * 16, 1);
    RowTransfer transfer(true);
    transfer.setSourceMemory(reinterpret_cast<const std::uint8_t*>(source.data()), 32, 16, 512, 0, 0);
    transfer.setDestination(&dst);
    CopyBlitter copy;
    transfer.setBlitter(&copy);
    // Switched on only after the buffer and the transfer are set up, so the failure arises inside
    // run and must come back as its result.
    vm.failPins(true);
    EXPECT_EQ(transfer.run({0, 0, 4, 4}), kRasterOutOfMemory);
}

TEST(ThickOutlines, HorizontalWidthFourOffsetsTwoAndOne) {
    test::RecordingServices services;
    Surface s(SurfaceFormat::Rgb565, 40, 20);
    const std::int32_t xs[] = {10, 30}, ys[] = {10, 10};
    StackAlloc arena;
    strokeOutline(s.engine(), arena, xs, ys, 2, false, 4);
    EXPECT_EQ(s.rgb(20, 7), 0xFFFFFFu);
    EXPECT_EQ(s.rgb(20, 8), 0u);
    EXPECT_EQ(s.rgb(20, 10), 0u);
    EXPECT_EQ(s.rgb(20, 12), 0xFFFFFFu);
}

TEST(ThickOutlines, ClosedSquareIsAHollowRingAndColoursDrawNothing) {
    test::RecordingServices services;
    Surface s(SurfaceFormat::Rgb565, 40, 40);
    const std::int32_t xs[] = {5, 30, 30, 5}, ys[] = {5, 5, 30, 30};
    StackAlloc arena;
    // The closing flag adds the side from the last point back to the first, which is the left edge
    // probed at (5, 17).
    strokeOutline(s.engine(), arena, xs, ys, 4, true, 3);
    EXPECT_EQ(s.rgb(5, 17), 0u);
    EXPECT_EQ(s.rgb(17, 17), 0xFFFFFFu);
    EXPECT_EQ(s.rgb(30, 17), 0u);
    Surface t(SurfaceFormat::Rgb565, 40, 40);
    const std::uint32_t colours[] = {0, 0, 0, 0};
    const std::int32_t starts[] = {0, 4};
    // Same square, but with a colour array passed in: the call must leave the surface untouched,
    // seen by its dirty rectangle staying empty.
    strokePath(t.engine(), arena, xs, ys, 3, colours, starts, 1, true, nullptr);
    EXPECT_EQ(t.dirty, (RasterRect{}));
}

} // namespace
} // namespace tarnel::jvm
