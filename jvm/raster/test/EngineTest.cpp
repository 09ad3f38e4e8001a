/*
 * Draws small figures through the raster engines and checks single pixels, the dirty rectangle,
 * the dash state and the recorded status. Parameterised cases run on Rgb565, which is scanned by
 * rows, and on Grey and Mono, which are scanned by columns; later groups cover one format or the
 * helpers for clip lists, arcs and curves. A Surface hands out the engine that draws on it, and
 * FakeBitmaps supplies source bitmaps. Dash, alpha, colour and clip persist between calls, so the
 * order of calls within a test matters. Dash bits are used from the lowest up.
 */
#include "jvm/raster/ArcPath.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/Bezier.h"
#include "jvm/raster/Blitters.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/PolygonFill.h"
#include "jvm/raster/RasterEngineView.h"
#include "jvm/raster/StackAlloc.h"
#include "jvm/raster/test/FakeBitmaps.h"
#include "jvm/raster/test/RecordingServices.h"
#include "jvm/raster/test/Surface.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm {
namespace {

using test::Surface;
using test::SurfaceFormat;

constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;
const SurfaceFormat kFormats[] = {SurfaceFormat::Rgb565, SurfaceFormat::Grey, SurfaceFormat::Mono};

// The pixels of row y from x0 to x1 as '#' (black) and '.' (other).
std::string row(Surface& s, std::int32_t y, std::int32_t x0, std::int32_t x1) {
    std::string out;
    // Both ends are included: 0 to 9 gives ten characters.
    for (std::int32_t x = x0; x <= x1; ++x)
        out += s.rgb(x, y) == kBlack ? '#' : '.';
    return out;
}

class EveryFormat : public ::testing::TestWithParam<SurfaceFormat> {
protected:
    test::RecordingServices services;
};

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(test::formatName(info.param)); });

TEST_P(EveryFormat, HalfClippedDashedLineKeepsItsPhase) {
    Surface plain(GetParam(), 64, 16), clipped(GetParam(), 64, 16);
    for (Surface* s : {&plain, &clipped}) {
        RasterEngine& e = s->engine();
        e.setDash(0x0F0F0F0F);
        // The clip starts at x 20, so the first twenty pixels of each line are cut off but must
        // still use up dash bits.
        if (s == &clipped)
            e.setClip({20, 0, 44, 16});
        e.drawLine(0, 2, 40, 2);
        e.drawLine(0, 4, 40, 4);
    }
    EXPECT_EQ(row(clipped, 2, 20, 40), row(plain, 2, 20, 40));
    EXPECT_EQ(row(clipped, 4, 20, 40), row(plain, 4, 20, 40));
    EXPECT_EQ(row(plain, 2, 0, 9), "####....##");
    EXPECT_EQ(row(clipped, 2, 0, 19), std::string(20, '.'));
    // The second line starts where the first left the pattern: 41 pixels on.
    EXPECT_EQ(row(plain, 4, 0, 9), "###....###");
}

TEST_P(EveryFormat, ClippedLinesInEveryOctantKeepTheirPixelsAndPhase) {
    // The first eight ends lie in the eight octants around 31, 21, a point inside the clip; the
    // ninth repeats the first octant with a steeper slope.
    const std::int32_t ends[][2] = {{60, 35}, {60, 5}, {45, 0}, {15, 0}, {0, 5}, {0, 35}, {15, 40}, {45, 40}, {60, 40}};
    for (const auto& end : ends) {
        Surface plain(GetParam(), 64, 44), clipped(GetParam(), 64, 44);
        for (Surface* s : {&plain, &clipped}) {
            RasterEngine& e = s->engine();
            e.setDash(0x00FF0F33);
            if (s == &clipped)
                e.setClip({20, 12, 24, 18});
            // This line leaves the clip and the next one enters it, so the second has dash bits to
            // skip before its first visible pixel.
            e.drawLine(31, 21, end[0], end[1]);
            e.drawLine(end[0], end[1], 31, 21);
            // 62 and 42 are twice 31 and 21, so the far end is the near one mirrored through that
            // point: 60, 35 goes to 2, 7.
            e.drawLine(end[0], end[1], 62 - end[0], 42 - end[1]);  // through the clip
        }
        for (std::int32_t y = 12; y < 30; ++y)
            EXPECT_EQ(row(clipped, y, 20, 43), row(plain, y, 20, 43)) << end[0] << "," << end[1] << " row " << y;
        // Pixels cut off after the last visible one must count too, or the next line would start
        // at the wrong bit.
        EXPECT_EQ(clipped.engine().dashState(), plain.engine().dashState()) << end[0] << "," << end[1];
    }
}

TEST_P(EveryFormat, LinesConsumeTheDashFromTheirStart) {
    Surface s(GetParam(), 16, 8);
    RasterEngine& e = s.engine();
    e.setDash(0b0111);
    // Drawn right to left, so the three set bits go to x 10, 9 and 8. An engine that swapped the
    // ends to draw left to right would mark 3, 4 and 5.
    e.drawLine(10, 5, 3, 5);
    EXPECT_EQ(row(s, 5, 3, 10), ".....###");
}

TEST_P(EveryFormat, PixelsInsideAlwaysDrawAndOutsideAdvanceTheDash) {
    Surface s(GetParam(), 16, 8);
    RasterEngine& e = s.engine();
    e.setDash(0b10);
    e.setClip({0, 0, 8, 8});
    e.drawPixel(3, 3);  // bit 0 clear, drawn anyway
    EXPECT_EQ(s.rgb(3, 3), kBlack);
    EXPECT_EQ(e.dashState(), 0b10u);
    e.drawPixel(12, 3);  // outside: the phase moves on
    EXPECT_EQ(e.dashState(), 0b1u);
    EXPECT_EQ(s.dirty, (RasterRect{3, 3, 1, 1}));
}

TEST_P(EveryFormat, RectangleOutlinesAndFills) {
    Surface s(GetParam(), 16, 16);
    RasterEngine& e = s.engine();
    e.drawRect({2, 2, 1, 1});
    EXPECT_EQ(row(s, 2, 1, 3), ".#.");
    EXPECT_EQ(row(s, 3, 1, 3), "...");
    e.drawRect({5, 5, 4, 3});
    EXPECT_EQ(row(s, 5, 4, 9), ".####.");
    EXPECT_EQ(row(s, 6, 4, 9), ".#..#.");
    EXPECT_EQ(row(s, 7, 4, 9), ".####.");
    // Rows -5 to 1 are cut to 0 and 1, and columns 10 to 109 to 10 to 15. The dirty rectangle is
    // then the union of all three figures: x 2 to 15, y 0 to 7.
    e.fillRect({10, -5, 100, 7});
    EXPECT_EQ(row(s, 1, 9, 15), ".######");
    EXPECT_EQ(row(s, 2, 9, 15), ".......");
    EXPECT_EQ(s.dirty, (RasterRect{2, 0, 14, 8}));
}

TEST_P(EveryFormat, TriangleFillsByTheEdgeRule) {
    Surface s(GetParam(), 24, 12);
    RasterEngine& e = s.engine();
    // starts holds one entry more than there are contours, the last being the total number of
    // points.
    const std::int32_t xs[] = {10, 20, 0}, ys[] = {0, 10, 10}, starts[] = {0, 3};
    StackAlloc arena;
    e.fillPath(arena, xs, ys, nullptr, nullptr, starts, 1);
    if (GetParam() == SurfaceFormat::Rgb565) {
        // A span keeps its left edge and drops its right one: on row 1 the edges are at 9 and 11,
        // so 9 and 10 are filled. Row 0 has zero width, and row 10 is the excluded bottom.
        EXPECT_EQ(row(s, 0, 0, 20), std::string(21, '.'));
        EXPECT_EQ(row(s, 1, 8, 11), ".##.");
        EXPECT_EQ(row(s, 9, 0, 19), ".##################.");
        EXPECT_EQ(row(s, 10, 0, 20), std::string(21, '.'));
    } else {
        // Column-major engines scan columns: the rule runs the other way.
        EXPECT_EQ(row(s, 0, 0, 20), "..........#..........");
        // Column 11 runs from y 1 up to but not including 10, so row 1 now holds 9, 10 and 11.
        EXPECT_EQ(row(s, 1, 8, 12), ".###.");
        EXPECT_EQ(row(s, 9, 0, 20), ".###################.");
        EXPECT_EQ(row(s, 10, 0, 20), std::string(21, '.'));
    }
}

TEST_P(EveryFormat, NestedContoursLeaveTheInsideEmpty) {
    Surface s(GetParam(), 16, 16);
    RasterEngine& e = s.engine();
    // Both squares go round in the same direction, so a nonzero winding rule would fill the hole;
    // the even-odd rule leaves x 3 to 6 empty.
    const std::int32_t xs[] = {0, 10, 10, 0, 3, 7, 7, 3}, ys[] = {0, 0, 10, 10, 3, 3, 7, 7}, starts[] = {0, 4, 8};
    StackAlloc arena;
    e.fillPath(arena, xs, ys, nullptr, nullptr, starts, 2);
    EXPECT_EQ(row(s, 5, 0, 10), "###....###.");
    EXPECT_EQ(row(s, 0, 0, 10), "##########.");
}

TEST_P(EveryFormat, XorTwiceRestoresTheDestination) {
    Surface s(GetParam(), 32, 32);
    test::FakeBitmaps vm;
    const std::uint32_t bmp = vm.newBitmap(kFormatMono, 8, 8);
    for (auto& b : vm.bytes(vm.words(bmp)[kWordPixelArray]))
        b = 0x5A;
    JavaPixelBuffer src(vm, bmp);
    RasterEngine& e = s.engine();
    // Blackens part of the area so that the operation meets both black and white pixels.
    e.fillRect({0, 0, 4, 32});
    std::vector<std::uint32_t> before;
    for (std::int32_t y = 0; y < 10; ++y)
        for (std::int32_t x = 0; x < 10; ++x)
            before.push_back(s.rgb(x, y));
    e.drawBitmap(6, &src, 0, 0, {1, 1, 8, 8}, nullptr);
    EXPECT_EQ(e.status(), 0);
    std::size_t changed = 0, k = 0;
    for (std::int32_t y = 0; y < 10; ++y)
        for (std::int32_t x = 0; x < 10; ++x)
            changed += s.rgb(x, y) != before[k++];
    // Without this check the test would also pass if both calls drew nothing.
    EXPECT_GT(changed, 20u);
    e.drawBitmap(6, &src, 0, 0, {1, 1, 8, 8}, nullptr);
    std::size_t i = 0;
    for (std::int32_t y = 0; y < 10; ++y)
        for (std::int32_t x = 0; x < 10; ++x)
            EXPECT_EQ(s.rgb(x, y), before[i++]) << x << "," << y;
}

// The look-up of an operation code alone answers what the blitter factory
// gives for the code with a 1-bit source, which every engine can blit with
// every operation it has: a blitter, never the unsupported marker.
TEST_P(EveryFormat, OperationLookUpAgreesWithTheBlitters) {
    Surface s(GetParam(), 16, 16);
    test::FakeBitmaps vm;
    JavaPixelBuffer mono(vm, vm.newBitmap(kFormatMono, 8, 8));
    RasterEngine& e = s.engine();
    for (std::int32_t code = -101; code <= 17; ++code) {
        Blitter* b = e.createBlitter(code, &mono, nullptr);
        EXPECT_EQ(e.hasOperation(code), b != nullptr && b != unsupportedBlitter()) << code;
    }
}

TEST_P(EveryFormat, ClippedAwayFiguresMarkNothing) {
    Surface s(GetParam(), 16, 16);
    RasterEngine& e = s.engine();
    e.setClip({4, 4, 4, 4});
    // The x distance is 2^32 - 1, more than a signed 32-bit value holds, and the right edge of the
    // fill below overflows as well; neither may wrap round into the clip. The last line ends at 3,
    // 3, one pixel short of the clip's corner.
    e.drawLine(INT32_MIN, 0, INT32_MAX, 1);
    e.fillRect({INT32_MAX - 2, 0, INT32_MAX, 10});
    e.drawLine(-100000, -100000, 3, 3);
    EXPECT_EQ(s.dirty, (RasterRect{}));
    EXPECT_TRUE(s.guardsIntact());
}

TEST(EngineRecords, ViewsFollowTheClassWordAndTheRecordSurvivesMoves) {
    test::RecordingServices services;
    EngineRecord record{};
    RasterEngineGrey::initRecord(record, 16, 16);
    std::vector<std::uint8_t> first(16 * 4), second(16 * 4);
    RasterRect dirty{};
    RasterEngineView view;
    RasterEngine* e = view.open(record, {first.data(), &dirty, nullptr});
    ASSERT_NE(e, nullptr);
    e->setDash(0x3);
    e->fillRect({0, 0, 2, 2});
    EXPECT_EQ(view.end(), 0);
    // The record moves (as inside a Java object); a new pass reaches new memory.
    EngineRecord moved = record;
    e = view.open(moved, {second.data(), &dirty, nullptr});
    // The dash set in the first pass is still there after the record was copied and opened on
    // other memory.
    EXPECT_EQ(e->dash(), 0x3u);
    EXPECT_EQ(e->format(), kFormatGrey);
    e->drawBitmap(-99, nullptr, 0, 0, {0, 0, 1, 1}, nullptr);
    // The null source is recorded as a status, which comes out when the pass ends.
    EXPECT_EQ(view.end(), kRasterIllegalArgument);
    EXPECT_EQ(first[0], 0x0F);  // rows 0 and 1 of column 0 at level 3
    EXPECT_EQ(second[0], 0);
    // A class word that names no engine makes open() give null, so callers must test the result.
    record.engineClass = 77;
    EXPECT_EQ(view.open(record, {}), nullptr);
}

TEST(ClipListSubtract, MiddleOfOneRectangleLeavesFour) {
    ClipList list;
    list.setSingle({0, 0, 100, 100});
    // The top and bottom pieces take the full width and the side pieces just the height of the
    // hole, so no two overlap.
    EXPECT_TRUE(list.subtract({40, 40, 20, 20}));
    ASSERT_EQ(list.count, 4u);
    EXPECT_EQ(list.rects[0], (RasterRect{0, 0, 100, 40}));
    EXPECT_EQ(list.rects[1], (RasterRect{0, 40, 40, 20}));
    EXPECT_EQ(list.rects[2], (RasterRect{60, 40, 40, 20}));
    EXPECT_EQ(list.rects[3], (RasterRect{0, 60, 100, 40}));
    EXPECT_TRUE(list.subtract({200, 200, 5, 5}));
    EXPECT_EQ(list.count, 4u);
}

TEST(ClipListSubtract, OverflowKeepsThePiecesMade) {
    ClipList list;
    list.setSingle({0, 0, 100, 100});
    bool ok = true;
    // Each hole lies in the bottom piece left by the one before and replaces it by four, so the
    // count would go 4, 7, 10, 13. The loop stops at the first refusal to keep that result in ok.
    for (std::int32_t i = 0; i < 4 && ok; ++i)
        ok = list.subtract({10 + 20 * i, 10 + 20 * i, 5, 5});
    EXPECT_FALSE(ok);
    EXPECT_LE(list.count, ClipList::kCapacity);
}

class Rgb565Engine : public ::testing::Test {
protected:
    test::RecordingServices services;
    Surface s{SurfaceFormat::Rgb565, 40, 30};
    std::uint16_t raw(std::int32_t x, std::int32_t y) {
        // The stride is in bytes, so half of it is the row length in 16-bit pixels.
        return reinterpret_cast<std::uint16_t*>(s.pixels())[y * (s.record.stride / 2) + x];
    }
};

TEST_F(Rgb565Engine, HalfAlphaWhiteOverBlack) {
    RasterEngine& e = s.engine();
    e.fillRect({0, 0, 4, 4});  // black
    e.setColour(kWhite);
    e.setAlpha(128);
    e.drawPixel(1, 1);
    // Half of 31 is 15 and half of 63 is 31, both rounded down.
    EXPECT_EQ(raw(1, 1), (15u << 11) | (31u << 5) | 15u);
    e.setAlpha(0);
    e.setDash(0b10);
    e.drawLine(0, 2, 3, 2);
    EXPECT_EQ(raw(0, 2), 0u);
    EXPECT_EQ(e.dashState(), 0b10u);  // alpha 0 leaves the phase
}

TEST_F(Rgb565Engine, FillsCopiesAndInversionsReachTheExports) {
    RasterEngine& e = s.engine();
    e.setColour(0xFF0000);
    e.fillRect({3, 4, 5, 6});
    ASSERT_EQ(services.exports.size(), 1u);
    const auto fill = services.exports[0];
    EXPECT_EQ(fill.kind, 'F');
    // Stride and offset count pixels: a row is 40 pixels, or 80 bytes. The offset is the column
    // alone; with row 4 included it would be 163.
    EXPECT_EQ(fill.dstStride, 40u);
    EXPECT_EQ(fill.dstOffset, 3u);
    EXPECT_EQ(fill.width, 5u);
    EXPECT_EQ(fill.height, 6u);
    EXPECT_EQ(fill.colour, 0xF800u);
    // Down by one row, overlapping: the rectangle keeps its picture.
    e.setColour(kBlack);
    e.drawLine(3, 4, 7, 4);
    // Rows 4 to 9 move to 5 to 10. Copying from the top down would carry the black of row 4 into
    // every row below, so red at row 6 shows that each source row was read before it was
    // overwritten.
    EXPECT_TRUE(e.copyArea({3, 4, 5, 6}, 0, 1));
    EXPECT_EQ(services.exports.back().kind, 'C');
    EXPECT_EQ(raw(3, 5), 0u);
    EXPECT_EQ(raw(3, 6), 0xF800u);
    EXPECT_EQ(raw(3, 10), 0xF800u);
    e.invertRect({0, 0, 2, 1});
    EXPECT_EQ(services.exports.back().kind, 'I');
    EXPECT_EQ(raw(0, 0), 0u);
}

TEST_F(Rgb565Engine, BlendedFillsTouchEveryPixelOnce) {
    RasterEngine& e = s.engine();
    e.fillRect({0, 0, 8, 1});
    e.setColour(kWhite);
    e.setAlpha(128);
    // Set to show that fills ignore the dash. A pixel blended twice would come out lighter than
    // 15, 31, 15.
    e.setDash(0x1);
    e.fillRect({0, 0, 8, 1});
    for (std::int32_t x = 0; x < 8; ++x)
        EXPECT_EQ(raw(x, 0), (15u << 11) | (31u << 5) | 15u);
    EXPECT_TRUE(services.exports.size() == 1u);  // only the opaque fill
}

TEST_F(Rgb565Engine, ShadedSpanStepsThroughTheRamp) {
    RasterEngine& e = s.engine();
    // Both ends are included. The middle pixel is halfway to 0xFF, about 0x7F, and its top five
    // bits are 15.
    e.shadeSpan(0, 2, 0, 0x000000, 0xFF0000);
    EXPECT_EQ(raw(0, 0) >> 11, 0u);
    EXPECT_EQ(raw(1, 0) >> 11, 15u);
    EXPECT_EQ(raw(2, 0) >> 11, 31u);
}

TEST_F(Rgb565Engine, PutRgbIgnoresAlpha) {
    RasterEngine& e = s.engine();
    // The top bytes 0x00 and 0xFF make no difference to what is stored, and neither does the
    // engine's alpha of 10.
    const std::uint32_t px[] = {0x00FF0000, 0xFF00FF00};
    e.setAlpha(10);
    e.drawRgb({1, 1, 2, 1}, 2, px);
    EXPECT_EQ(raw(1, 1), 0xF800u);
    EXPECT_EQ(raw(2, 1), 0x07E0u);
}

TEST_F(Rgb565Engine, DiagonalAntialiasedLineIsPlain) {
    RasterEngine& e = s.engine();
    e.setMode(kModeAntialias, true);
    // With this pattern a dashed line would show one pixel in 32; all six appear, so the dash is
    // left out here.
    e.setDash(0x1);
    e.drawLine(0, 0, 5, 5);
    for (std::int32_t i = 0; i <= 5; ++i)
        EXPECT_EQ(raw(i, i), 0u);
    EXPECT_EQ(raw(1, 0), 0xFFFFu);
}

TEST_F(Rgb565Engine, OddWidthHasEvenStride) {
    Surface odd(SurfaceFormat::Rgb565, 5, 2);
    // Five pixels take 10 bytes, rounded up to a multiple of 4.
    EXPECT_EQ(odd.record.stride, 12);
}

TEST_F(Rgb565Engine, BlitModes) {
    test::FakeBitmaps vm;
    JavaPixelBuffer alpha8(vm, vm.newBitmap(kFormatAlpha8, 4, 4));
    JavaPixelBuffer alpha1(vm, vm.newBitmap(kFormatMono, 4, 4));
    RasterEngine& e = s.engine();
    // An 8-bit mask gives -91 at either alpha. Without a mask the alpha picks -99 or -94, and with
    // a 1-bit mask -97 or -93.
    struct Case {
        std::uint8_t alpha;
        PixelBuffer* mask;
        std::int32_t mode;
    } cases[] = {{255, nullptr, -99}, {128, nullptr, -94}, {128, &alpha8, -91}, {255, &alpha8, -91},
                 {255, &alpha1, -97}, {128, &alpha1, -93}};
    for (const Case& c : cases) {
        e.setAlpha(c.alpha);
        EXPECT_EQ(e.blitMode(nullptr, c.mask), c.mode);
    }
}

TEST_F(Rgb565Engine, TenByTenSourceTilesTwentyFiveSquareInNinePieces) {
    test::FakeBitmaps vm;
    const std::uint32_t bmp = vm.newBitmap(kFormatRgb565, 10, 10);
    JavaPixelBuffer src(vm, bmp);
    RasterEngine& e = s.engine();
    e.drawBitmap(-99, &src, 0, 0, {0, 0, 25, 25}, nullptr);
    ASSERT_EQ(services.exports.size(), 9u);
    // 25 is cut into 10, 10 and 5 both across and down. The pieces come row by row, so i % 3 is
    // the column and i / 3 the row.
    const std::uint32_t widths[] = {10, 10, 5};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(services.exports[i].kind, 'C');
        EXPECT_EQ(services.exports[i].width, widths[i % 3]);
        EXPECT_EQ(services.exports[i].height, widths[i / 3]);
    }
    EXPECT_EQ(raw(24, 24), 0u);  // the source is zeros: black
    EXPECT_EQ(raw(25, 24), 0xFFFFu);
}

TEST_F(Rgb565Engine, MonoSourceCopiesBlackWhereBitsAreSet) {
    test::FakeBitmaps vm;
    const std::uint32_t bmp = vm.newBitmap(kFormatMono, 3, 2);
    auto& bytes = vm.bytes(vm.words(bmp)[kWordPixelArray]);
    // Each column takes 4 bytes with row 0 in the lowest bit, so column 2 begins at byte 8.
    bytes[0] = 0b01;  // column 0: row 0 set
    bytes[8] = 0b10;  // column 2: row 1 set
    JavaPixelBuffer src(vm, bmp);
    RasterEngine& e = s.engine();
    e.drawBitmap(-99, &src, 0, 0, {5, 5, 3, 2}, nullptr);
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(raw(5, 5), 0u);
    EXPECT_EQ(raw(6, 5), 0xFFFFu);
    EXPECT_EQ(raw(7, 6), 0u);
    EXPECT_EQ(raw(5, 6), 0xFFFFu);
}

TEST_F(Rgb565Engine, DepthPairWithoutConverterRecords60) {
    test::FakeBitmaps vm;
    JavaPixelBuffer grey(vm, vm.newBitmap(kFormatGrey, 4, 4));
    RasterEngine& e = s.engine();
    e.drawBitmap(12, &grey, 0, 0, {0, 0, 4, 4}, nullptr);
    // A refused pair of formats leaves a status, unlike mode -92 on Grey, which draws nothing and
    // leaves 0.
    EXPECT_EQ(e.status(), kRasterIllegalArgument);
    EXPECT_EQ(s.dirty, (RasterRect{}));
}

TEST(GreyAndMonoColours, Mapping) {
    Surface grey(SurfaceFormat::Grey, 4, 17), mono(SurfaceFormat::Mono, 4, 4);
    // 17 rows of 2 bits need 5 bytes, rounded up to 8.
    EXPECT_EQ(grey.record.stride, 8);
    grey.engine().setColour(0x808080);
    // 0x80 falls in level 2 of 0 to 3, which reads back as 2 times 0x55.
    EXPECT_EQ(grey.engine().colour(), 0xAAAAAAu);
    struct Case {
        std::uint32_t rgb, mono;
    } cases[] = {{0x7F7F7F, kWhite}, {0x7D7D7D, kBlack}, {0xFFFFFF, kWhite}, {0x000000, kBlack}};
    for (const Case& c : cases) {
        mono.engine().setColour(c.rgb);
        EXPECT_EQ(mono.engine().colour(), c.mono) << c.rgb;
    }
}

TEST(GreyAndMonoColours, UnditheredRampGivesQuarters) {
    Surface grey(SurfaceFormat::Grey, 2, 256);
    RasterEngine& e = grey.engine();
    // Dithering would mix neighbouring levels; without it the level changes every 64 steps. The
    // span runs down column 0 here, while on Rgb565 it runs along a row.
    e.setMode(kModeDither, false);
    e.shadeSpan(0, 255, 0, 0x000000, 0xFFFFFF);
    const std::uint32_t expected[] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
    for (std::int32_t y = 0; y < 256; ++y)
        EXPECT_EQ(grey.rgb(0, y), expected[y / 64]) << y;
}

TEST(GreyAndMonoColours, UnknownBlitModeDrawsNothingAndRecordsNothing) {
    Surface grey(SurfaceFormat::Grey, 8, 8);
    test::FakeBitmaps vm;
    JavaPixelBuffer src(vm, vm.newBitmap(kFormatGrey, 4, 4));
    grey.engine().drawBitmap(-92, &src, 0, 0, {0, 0, 4, 4}, nullptr);
    EXPECT_EQ(grey.engine().status(), 0);
    EXPECT_EQ(grey.dirty, (RasterRect{}));
}

TEST(GreyAndMonoColours, MonoRop15WithMonoSourceClears) {
    Surface mono(SurfaceFormat::Mono, 8, 8);
    test::FakeBitmaps vm;
    JavaPixelBuffer src(vm, vm.newBitmap(kFormatMono, 4, 4));
    RasterEngine& e = mono.engine();
    e.fillRect({0, 0, 8, 8});
    e.drawBitmap(15, &src, 0, 0, {0, 0, 4, 4}, nullptr);
    EXPECT_EQ(mono.rgb(0, 0), kWhite);
    EXPECT_EQ(mono.rgb(4, 0), kBlack);
}

TEST(GreyAndMonoColours, OverlappingMovesInEveryDirection) {
    for (SurfaceFormat format : {SurfaceFormat::Grey, SurfaceFormat::Mono}) {
        for (std::int32_t dx : {-3, 0, 1, 3}) {
            // The rectangle covers rows 6 to 45. Moves by -17 and 33 push part of it off the top
            // or bottom of the 70 rows, while no dx takes it past the 24 columns, so the check
            // below bounds y alone.
            for (std::int32_t dy : {-17, -5, 0, 5, 33}) {
                Surface s(format, 24, 70);
                RasterEngine& e = s.engine();
                // A pattern of every stored value.
                for (std::int32_t x = 0; x < 24; ++x)
                    for (std::int32_t y = 0; y < 70; ++y) {
                        e.setColour(greyLevelToRgb(static_cast<std::uint32_t>((x * 7 + y * 3) % 4)));
                        e.drawPixel(x, y);
                    }
                std::vector<std::uint32_t> before;
                for (std::int32_t y = 0; y < 70; ++y)
                    for (std::int32_t x = 0; x < 24; ++x)
                        before.push_back(s.rgb(x, y));
                const RasterRect r{4, 6, 12, 40};
                e.copyArea(r, dx, dy);
                for (std::int32_t y = 0; y < 70; ++y)
                    for (std::int32_t x = 0; x < 24; ++x) {
                        const bool inDest = x >= r.x + dx && x < r.x + dx + r.width && y >= r.y + dy &&
                                            y < r.y + dy + r.height && y >= 0 && y < 70;
                        // Expected pixels come from the snapshot made before the move, so a source
                        // overwritten too early shows as a mismatch. The index is row times 24
                        // plus column, the order in which the snapshot was filled.
                        const std::uint32_t expected =
                            inDest ? before[std::size_t((y - dy) * 24 + (x - dx))] : before[std::size_t(y * 24 + x)];
                        ASSERT_EQ(s.rgb(x, y), expected) << test::formatName(format) << " " << dx << "," << dy << " at "
                                                         << x << "," << y;
                    }
            }
        }
    }
}

TEST(Arcs, CircleFromRectangle) {
    StackAlloc arena;
    ArcPath path(arena);
    // Both angle arguments are 0, yet the whole outline comes out, as the four extremes below
    // show.
    ASSERT_TRUE(path.fromRect({0, 0, 10, 10}, 0, 0, {-100, -100, 400, 400}));
    EXPECT_EQ(path.centre(), (RasterPoint{5, 5}));
    EXPECT_EQ(path.axisP(), (RasterPoint{9, 5}));
    EXPECT_EQ(path.axisQ(), (RasterPoint{5, 9}));
    std::int32_t n = 0;
    const RasterPoint* p = path.points(&n);
    ASSERT_GT(n, 8);
    std::int32_t minX = 99, maxX = -99, minY = 99, maxY = -99;
    for (std::int32_t i = 0; i < n; ++i) {
        minX = std::min(minX, p[i].x);
        maxX = std::max(maxX, p[i].x);
        minY = std::min(minY, p[i].y);
        maxY = std::max(maxY, p[i].y);
        if (i > 0) {  // 8-connected
            EXPECT_LE(std::abs(p[i].x - p[i - 1].x), 1);
            EXPECT_LE(std::abs(p[i].y - p[i - 1].y), 1);
        }
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxX, 9);
    EXPECT_EQ(minY, 0);
    EXPECT_EQ(maxY, 9);
}

TEST(Arcs, ParallelAxesGiveNoPoints) {
    StackAlloc arena;
    ArcPath path(arena);
    // All three points lie on row 10, so they span no ellipse.
    EXPECT_FALSE(path.fromPoints({10, 10}, {20, 10}, {0, 10}, 0, 90, {0, 0, 100, 100}));
    EXPECT_FALSE(path.hasPoints());
}

TEST(Arcs, WholeEllipseFillAndThinArcsMarkTheirBounds) {
    Surface s(SurfaceFormat::Rgb565, 40, 40);
    RasterEngine& e = s.engine();
    e.fillArc({10, 10, 11, 11}, 0, 360);
    EXPECT_EQ(s.rgb(15, 15), kBlack);
    EXPECT_EQ(s.rgb(10, 15), kBlack);
    EXPECT_EQ(s.rgb(11, 11), kWhite);
    // Drops what the fill marked, so the check below sees the arc alone.
    s.dirty = {};
    e.drawArc({0, 0, 11, 11}, 0, 90);
    EXPECT_FALSE(s.dirty.empty());
}

TEST(BezierDepth, FromTheBoundingBox) {
    EXPECT_EQ(quadFlattenDepth(0, 0, 100, 80, 0, 0), 4);
    EXPECT_EQ(cubicFlattenDepth(0, 0, 100, 80, 0, 0, 0, 0), 5);
    EXPECT_EQ(cubicFlattenDepth(0, 5, 10, 5, 20, 5, 30, 5), 1);
    std::int32_t xs[32], ys[32];
    // -1 takes the depth from the bounding box, here 1, which gives 2 points. The start point is
    // not stored: 15 is the curve's middle, (0 + 30 + 60 + 30) / 8, and 30 its end.
    EXPECT_EQ(flattenCubic(xs, ys, 0, 5, 10, 5, 20, 5, 30, 5, -1), 2);
    EXPECT_EQ(xs[0], 15);
    EXPECT_EQ(xs[1], 30);
    EXPECT_EQ(flattenQuad(xs, ys, 0, 0, 5, 10, 10, 0, 0), 1);
    EXPECT_EQ(xs[0], 10);
    EXPECT_EQ(ys[0], 0);
    // The result is 2^4, from the depth the bounding box gave these points above, not the 2^6 that
    // 6 would suggest; 64 points would not fit the arrays of 32.
    EXPECT_EQ(flattenQuad(xs, ys, 0, 0, 100, 80, 0, 0, 6), 16);
}

} // namespace
} // namespace tarnel::jvm
