/*
 * Checks the drawing layer at two levels. A context that writes each surface call to a string
 * shows how lines and plotted pixels are split, merged and ordered before they reach a surface,
 * and how the dirty rectangle is reported. The real bitmap context is then run on small targets
 * whose pixels or raw bytes are compared with hand-computed values. Both get the shared font
 * manager, except where a test passes null to provoke the error.
 */
#include "ReBitmapContext.h"
#include "ReDrawContext.h"

#include "OutlineBuilder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

// A context that records what reaches its surface.
class RecordingContext final : public ReDrawContext {
public:
    // The manager goes straight to the base class and may be null, which one test uses to reach
    // the error for a missing font manager.
    explicit RecordingContext(ReFontManager* manager) : ReDrawContext(manager) {}
    void drawBitmap(const ReBitmap& b, RePoint at) override {
        calls << "bitmap " << at.x << "," << at.y << " " << b.width << "x" << b.height << "; ";
    }
    void drawPixel(RePoint p) override { calls << "pixel " << p.x << "," << p.y << "; "; }
    void fillRect(const ReRect& r) override {
        calls << "fill " << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top << "; ";
    }
    // Setting drawing to false turns the recorder into a measuring context, for which fills still
    // report their extent but send nothing to the surface.
    bool canDraw() const override { return drawing; }
    // Pixels stay pending inside the base class until later ones decide how they are merged, so
    // the flush is needed for the last of them to be recorded.
    void plot(std::initializer_list<RePoint> pixels) {
        for (RePoint p : pixels)
            plotPixel(p);
        flushPixels();
    }
    std::ostringstream calls;
    bool drawing = true;
};

ReOutlinePoint on(int x, int y) { return {x, y, retag::on}; }

TEST(ReDrawContext, ThinLinesReachTheSurfaceAsPixelsAndMergedRectangles) {
    struct Case { RePoint from, to; std::string calls; };
    const Case cases[] = {
        // The two pixels still pending at the end are stamped newest first.
        {{0, 0}, {3, 3}, "pixel 0,0; pixel 1,1; pixel 3,3; pixel 2,2; "},
        {{0, 0}, {3, 1}, "fill 0,0 2x1; fill 2,1 2x1; "},
        {{2, 5}, {2, 9}, "fill 2,5 1x3; fill 2,8 1x2; "},
    };
    for (const Case& c : cases) {
        // A fresh context for each case keeps the recorded calls of one line out of the next.
        RecordingContext ctx(reFontManager());
        ReRect dirty{0, 0, 0, 0};
        ctx.drawLine(c.from, c.to, &dirty);
        EXPECT_EQ(ctx.calls.str(), c.calls);
        // Both end points are drawn and the rectangle's right and bottom are exclusive, hence the
        // + 1: the line from 0,0 to 3,1 gives 0,0,4,2.
        EXPECT_EQ(dirty, (ReRect{std::min(c.from.x, c.to.x), std::min(c.from.y, c.to.y),
                                 std::max(c.from.x, c.to.x) + 1, std::max(c.from.y, c.to.y) + 1}));
    }
}

TEST(ReDrawContext, TheCornerOfAnLShapedStepIsDropped) {
    RecordingContext ctx(reFontManager());
    // Pixel 1,0 touches both neighbours, while 0,0 and 1,1 already meet diagonally, so the line
    // stays connected without it.
    ctx.plot({{0, 0}, {1, 0}, {1, 1}});
    EXPECT_EQ(ctx.calls.str(), "pixel 1,1; pixel 0,0; ");
}

TEST(ReDrawContext, DashedAndDottedHorizontalLines) {
    RecordingContext dashed(reFontManager());
    dashed.setLineStyle(2);
    ReRect dirty;
    dashed.drawLine({10, 4}, {3, 4}, &dirty);
    // The end points are put in order first, so the pattern starts at x = 3 although the line is
    // given from the right. Dashes of two pixels with gaps of one cover 3 to 9, and the last is
    // cut to one pixel because x = 10 is excluded.
    EXPECT_EQ(dashed.calls.str(), "fill 3,4 2x1; fill 6,4 2x1; fill 9,4 1x1; ");
    EXPECT_EQ(dirty, (ReRect{3, 4, 10, 5}));
    RecordingContext dotted(reFontManager());
    dotted.setLineStyle(3);
    dotted.setPenSize(2 * kReOne, 2 * kReOne);
    dotted.drawLine({0, 6}, {9, 6}, &dirty);
    // With a pen of two pixels both dot and gap are two long, and the row starts at 5 because half
    // the pen lies above y = 6. The last dot is cut at x = 9.
    EXPECT_EQ(dotted.calls.str(), "fill 0,5 2x2; fill 4,5 2x2; fill 8,5 1x2; ");
    RecordingContext solid(reFontManager());
    solid.setLineStyle(1);
    solid.drawLine({0, 6}, {9, 6}, &dirty);
    EXPECT_EQ(solid.calls.str(), "fill 0,6 9x1; ");
}

TEST(ReDrawContext, PenSizeAndThinPen) {
    RecordingContext ctx(reFontManager());
    ctx.setPenSize(kReOne / 2, kReOne / 2);
    ReFixed w, h;
    ctx.getPenSize(w, h);
    // A pen of half a pixel is raised to one whole pixel.
    EXPECT_EQ(w, kReOne);
    EXPECT_EQ(h, kReOne);
    EXPECT_TRUE(ctx.thinPen());
    ctx.setPenSize(5 * kReOne, 5 * kReOne);
    EXPECT_FALSE(ctx.thinPen());
    ctx.setPenSize(3 * kReOne, 3 * kReOne);
    EXPECT_TRUE(ctx.thinPen());   // a 3 x 3 box
    // The same 3 x 3 pen stops counting as thin in render mode 2, so the answer depends on the
    // mode as well as on the size.
    ctx.setRenderMode(2);
    EXPECT_FALSE(ctx.thinPen());
    ctx.setPenSize(kReOne, kReOne);
}

TEST(ReDrawContext, IntersectionOfLines) {
    RePoint out;
    // Parallel lines have no single crossing point and must give their own status; out is not
    // checked in this case.
    EXPECT_EQ(reIntersectLines(out, {0, 0}, {10, 0}, {0, 5}, {10, 5}), re::parallelLines);
    EXPECT_EQ(reIntersectLines(out, {0, 0}, {10, 0}, {4, -5}, {4, 5}), re::ok);
    EXPECT_EQ(out, (RePoint{4, 0}));
    EXPECT_EQ(reIntersectLines(out, {0, 0}, {10, 10}, {0, 10}, {10, 0}), re::ok);
    EXPECT_EQ(out, (RePoint{5, 5}));
}

TEST(ReDrawContext, PathsNeedTwoPointsAndAFontManagerForThickPens) {
    RecordingContext thin(reFontManager());
    ReOutlinePoint one[] = {on(0, 0)};
    // A path of one point has no segment to draw and is refused with this status.
    EXPECT_EQ(thin.drawPath(one, 1, nullptr, 0), re::reservedId);
    RecordingContext none(nullptr);
    none.setRenderMode(2);
    ReOutlinePoint two[] = {on(0, 0), on(5, 5)};
    EXPECT_EQ(none.drawPath(two, 2, nullptr, 0), re::noFontManager);
    auto square = test::outlineOf({test::rect26(0, 0, 640, 640)});
    // The fill needs the font manager too, although no pen is involved.
    EXPECT_EQ(none.fillOutline(*square, nullptr), re::noFontManager);
}

TEST(ReDrawContext, AMeasuringContextReportsTheDirtyRectangleOfAFill) {
    RecordingContext ctx(reFontManager());
    ctx.drawing = false;
    auto square = test::outlineOf({test::rect26(64, 128, 640, 320)});
    ReRect dirty{0, 0, 0, 0};
    EXPECT_EQ(ctx.fillOutline(*square, &dirty), re::ok);
    // The outline is in 26.6 units, so dividing by 64 turns 64, 128, 640, 320 into 1, 2, 10, 5.
    EXPECT_EQ(dirty, (ReRect{1, 2, 10, 5}));
    EXPECT_EQ(ctx.calls.str(), "");
}

// ---- bitmap context ----------------------------------------------------------

struct DrawBitmapDeleter {
    void operator()(ReBitmap* b) const { reBitmapDestroy(b); }
};
using DrawBitmapPtr = std::unique_ptr<ReBitmap, DrawBitmapDeleter>;

DrawBitmapPtr makeDrawBitmap(std::int32_t format, std::int32_t w, std::int32_t h, const void* data = nullptr) {
    ReStatus status;
    return DrawBitmapPtr(reBitmapCreate(status, format, w, h, 0, data));
}

TEST(ReBitmapContext, CoverageBlitsOntoEightBitTargets) {
    struct Case { std::uint8_t alpha; std::int32_t composite; std::uint8_t mask, target, result; };
    // Mode 1 blends, so full coverage at alpha 128 over 0 gives 128. Mode 2 keeps the larger
    // value: 100 over 150 leaves 150, but 200 replaces it.
    for (Case c : {Case{255, 1, 255, 0, 255}, {128, 1, 255, 0, 128}, {255, 2, 100, 150, 150}, {255, 2, 200, 150, 200}}) {
        DrawBitmapPtr target = makeDrawBitmap(7, 4, 2);
        target->fill(c.target);
        DrawBitmapPtr mask = makeDrawBitmap(7, 2, 1);
        mask->fill(c.mask);
        ReBitmapContext ctx(reFontManager(), target.get(), nullptr);
        ctx.setAlpha(c.alpha);
        ctx.setCompositeMode(c.composite);
        ctx.drawBitmap(*mask, {1, 1});
        EXPECT_EQ(target->getPixel(1, 1), c.result);
        // The mask starts at x = 1, so the pixel to its left must keep the old value.
        EXPECT_EQ(target->getPixel(0, 1), c.target);
    }
}

TEST(ReBitmapContext, UnalignedOneBitMasksGiveTheSameBitsAsAligned) {
    std::uint8_t pattern[] = {0xA5, 0x3C};
    DrawBitmapPtr mask = makeDrawBitmap(0, 8, 2, pattern);
    DrawBitmapPtr aligned = makeDrawBitmap(0, 24, 2), shifted = makeDrawBitmap(0, 24, 2);
    ReBitmapContext a(reFontManager(), aligned.get(), nullptr), b(reFontManager(), shifted.get(), nullptr);
    a.drawBitmap(*mask, {8, 0});
    // At x = 3 the eight mask columns cover pixels 3 to 10 and each row has to be split over two
    // bytes, unlike the copy at x = 8.
    b.drawBitmap(*mask, {3, 0});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(aligned->getPixel(8 + x, y), shifted->getPixel(3 + x, y)) << x << "," << y;
    EXPECT_EQ(aligned->data[1], 0xA5);
}

TEST(ReBitmapContext, PixelsFillsAndFastMono) {
    DrawBitmapPtr grey = makeDrawBitmap(7, 4, 4);
    ReBitmapContext g(reFontManager(), grey.get(), nullptr);
    g.setColour(0x123456);
    g.drawPixel({1, 1});
    // An 8-bit coverage target has no colours, so drawing stores full coverage whatever colour is
    // set.
    EXPECT_EQ(grey->getPixel(1, 1), 255u);
    DrawBitmapPtr colour = makeDrawBitmap(refmt::colour | 23, 4, 4);
    ReBitmapContext c(reFontManager(), colour.get(), nullptr);
    c.setColour(0x123456);
    c.drawPixel({2, 2});
    EXPECT_EQ(colour->getPixel(2, 2), 0x123456u);
    c.fillRect({0, 0, 4, 4});
    EXPECT_EQ(colour->getPixel(3, 3), 0x123456u);
    c.clearRect({1, 1, 2, 2});
    // Clearing a colour target writes white, not 0.
    EXPECT_EQ(colour->getPixel(1, 1), 0xFFFFFFu);
    DrawBitmapPtr mono = makeDrawBitmap(0, 16, 2);
    ReBitmapContext m(reFontManager(), mono.get(), nullptr);
    m.fillRect({3, 0, 13, 1});
    EXPECT_TRUE(m.fastMono());
    // Pixels 3 to 12 are set: the low five bits of the first byte and the high five of the second.
    EXPECT_EQ(mono->data[0], 0x1F);
    EXPECT_EQ(mono->data[1], 0xF8);
    // A clip smaller than the bitmap turns fastMono off, and the fill of 16 pixels stops at pixel
    // 8, leaving the second byte of row 1 empty.
    m.setClip({0, 0, 8, 2});
    m.fillRect({0, 1, 16, 2});
    EXPECT_FALSE(m.fastMono());
    EXPECT_EQ(mono->data[2], 0xFF);
    EXPECT_EQ(mono->data[3], 0x00);
}

TEST(ReBitmapContext, FilledOutlinesThroughTheMaskRoute) {
    DrawBitmapPtr target = makeDrawBitmap(7, 12, 8);
    ReBitmapContext ctx(reFontManager(), target.get(), nullptr);
    ctx.setRenderMode(2);
    auto shape = test::outlineOf({test::rect26(64, 64, 320, 256)});
    ReRect dirty{0, 0, 0, 0};
    ASSERT_EQ(ctx.fillOutline(*shape, &dirty), re::ok);
    // 64 to 320 and 64 to 256 in 26.6 units are columns 1 to 4 and rows 1 to 3, so 4,3 is the last
    // covered pixel and 5,3 lies outside.
    EXPECT_EQ(dirty, (ReRect{1, 1, 5, 4}));
    EXPECT_EQ(target->getPixel(1, 1), 255u);
    EXPECT_EQ(target->getPixel(4, 3), 255u);
    EXPECT_EQ(target->getPixel(5, 3), 0u);
    // A monochrome fill of the same shape.
    DrawBitmapPtr mono = makeDrawBitmap(0, 16, 8);
    ReBitmapContext m(reFontManager(), mono.get(), nullptr);
    ASSERT_EQ(m.fillOutline(*shape, &dirty), re::ok);
    // Rows are two bytes wide here, so byte 2 begins row 1; pixels 1 to 4 give 01111000.
    EXPECT_EQ(mono->data[2], 0x78);
}

TEST(ReBitmapContext, ThickLinesAreStrokedWithThePen) {
    DrawBitmapPtr target = makeDrawBitmap(7, 16, 9);
    ReBitmapContext ctx(reFontManager(), target.get(), nullptr);
    ctx.setRenderMode(2);
    ReRect dirty{0, 0, 0, 0};
    ctx.drawLine({2, 4}, {12, 4}, &dirty);
    // One pixel high, centred on row 4, with round ends.
    EXPECT_EQ(target->getPixel(7, 4), 255u);
    EXPECT_EQ(target->getPixel(7, 3), 0u);
    EXPECT_EQ(target->getPixel(7, 5), 0u);
    // The end pixel is only required to be touched, as its exact coverage depends on the round
    // end; two pixels further on nothing may remain.
    EXPECT_GT(target->getPixel(12, 4), 0u);
    EXPECT_EQ(target->getPixel(14, 4), 0u);
}

} // namespace
} // namespace tarnel::jvm
