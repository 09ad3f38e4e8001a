/*
 * Builds small outlines from tagged points and checks what is made of them: the steps sent to a
 * sink, contour ranges, pixel boxes and path lengths, plus the arithmetic of halving and scaling.
 * Coordinates count 64 units to the pixel, while boxes come back in whole pixels. The control box
 * spans all the points; the bounding box follows the curves themselves and may be smaller.
 */
#include "ReOutline.h"

#include "OutlineBuilder.h"
#include "ReBitmap.h"
#include "ReGrayRasterizer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::Contour;
using test::outlineOf;

// Records the steps of a decomposition as text.
struct StepRecorder final : ReOutlineSink {
    std::ostringstream steps;
    ReStatus moveTo(RePoint p) override { steps << "M" << p.x << "," << p.y << " "; return re::ok; }
    ReStatus lineTo(RePoint p) override { steps << "L" << p.x << "," << p.y << " "; return re::ok; }
    ReStatus conicTo(RePoint c, RePoint p) override {
        steps << "Q" << c.x << "," << c.y << ":" << p.x << "," << p.y << " ";
        return re::ok;
    }
    ReStatus cubicTo(RePoint c1, RePoint c2, RePoint p) override {
        steps << "C" << c1.x << "," << c1.y << ":" << c2.x << "," << c2.y << ":" << p.x << "," << p.y << " ";
        return re::ok;
    }
};

TEST(ReOutline, DecompositionTable) {
    struct Case { Contour contour; std::string steps; ReStatus status; };
    // A point is x, y and a tag: 0 lies on the curve, 1 is a conic control, 2 a cubic control.
    // Between two conic controls a curve point is implied at their midpoint, so (0,0) and (10,0)
    // give 5,0. Cubic controls must come in pairs after a curve point; a pair that ends the
    // contour takes the start as its end point.
    const Case cases[] = {
        {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, "M0,0 L10,0 L10,10 L0,0 ", re::ok},
        // Three conic controls only: start at the midpoint of the first and last.
        {{{0, 0, 1}, {10, 0, 1}, {10, 10, 1}}, "M5,5 Q0,0:5,0 Q10,0:10,5 Q10,10:5,5 ", re::ok},
        // A control first and an on-curve point last: start at the last.
        {{{0, 0, 1}, {10, 0, 0}, {10, 10, 0}}, "M10,10 Q0,0:10,0 L10,10 ", re::ok},
        {{{0, 0, 0}, {4, 0, 2}, {8, 4, 2}, {8, 8, 0}}, "M0,0 C4,0:8,4:8,8 L0,0 ", re::ok},
        {{{0, 0, 0}, {4, 0, 2}, {8, 4, 2}}, "M0,0 C4,0:8,4:0,0 ", re::ok},
        {{{0, 0, 2}, {4, 0, 0}}, "", re::badOutline},
        {{{0, 0, 0}, {4, 0, 2}}, "M0,0 ", re::badOutline},
        {{{0, 0, 0}, {4, 0, 7}}, "M0,0 ", re::badOutline},
        {{{0, 0, 0}, {4, 0, 1}, {5, 5, 2}}, "M0,0 ", re::badOutline},
    };
    for (const Case& c : cases) {
        auto outline = outlineOf({c.contour});
        StepRecorder recorder;
        // A refusal does not take back steps already sent: the last three rows fail with a bare
        // move left in the sink.
        EXPECT_EQ(outline->decompose(recorder), c.status);
        EXPECT_EQ(recorder.steps.str(), c.steps);
    }
}

TEST(ReOutline, ContoursAndTheirRanges) {
    auto outline = outlineOf({test::rect26(0, 0, 64, 64), test::rect26(128, 0, 192, 64)});
    EXPECT_EQ(outline->contourCount(), 2);
    std::int32_t first, end;
    // Ranges are half-open indices into one numbering of all points: four points per rectangle put
    // the second contour at 4 up to 8.
    outline->contourRange(1, first, end);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(end, 8);
    ReOutline copy;
    ASSERT_EQ(copy.assign(*outline), re::ok);
    EXPECT_EQ(copy.contourCount(), 2);
    copy.translate(64, 0);
    EXPECT_EQ(copy.point(0)->x, 64);
    ReOutlinePoint p{1, 2, 0};
    ASSERT_EQ(copy.insertPoint(p, 1), re::ok);
    EXPECT_EQ(*copy.point(5), p);
    EXPECT_EQ(ReOutline().contourCount(), 0);
}

TEST(ReOutline, ControlBoxAndRounding) {
    // Box edges round outwards: -1/64 goes down to -1 and 65/64 up to 2. roundToPixels takes the
    // nearest multiple of 64 instead, so the same points become 0 and 64.
    auto outline = outlineOf({{{-1, -1, 0}, {65, 65, 0}}});
    EXPECT_EQ(outline->controlBoxPixels(), (ReRect{-1, -1, 2, 2}));
    outline->roundToPixels();
    EXPECT_EQ(outline->point(0)->x, 0);
    EXPECT_EQ(outline->point(1)->x, 64);
    auto flat = outlineOf({{{0, 0, 0}, {64, 0, 0}}});
    EXPECT_EQ(flat->controlBoxPixels(), (ReRect{0, 0, 0, 0}));
}

TEST(ReOutline, ExactBoxOfAnOvershootingConicIsSmallerThanItsControlBox) {
    // A conic from (0,0) to (640,0) bulging to y = 320 at its middle, control at y = 640.
    auto outline = outlineOf({{{0, 0, 0}, {320, 640, 1}, {640, 0, 0}}});
    // Halfway along, the conic weighs its control by one half: 640 / 2 = 320 units, or 5 pixels.
    // The control box reaches the control itself, at 10.
    ReBoxExtremes extremes;
    ReRect box = outline->boundingBox(&extremes);
    EXPECT_EQ(outline->controlBoxPixels(), (ReRect{0, 0, 10, 10}));
    EXPECT_EQ(box, (ReRect{0, 0, 10, 5}));
    EXPECT_NEAR(extremes.maxY.y, 320, 2);
    EXPECT_EQ(ReOutline().boundingBox(), (ReRect{0, 0, 0, 0}));
}

// A flat cubic bulging by less than a unit: the halvings refine it to no
// height, but it has area and the rasterizers draw it in its row, so the
// box keeps that row. Straight lines stay without a box.
TEST(ReOutline, GreyFlatCubicBoxKeepsTheRowItDraws) {
    struct Case {
        const char* what;
        std::vector<ReOutlinePoint> contour;
        ReRect box;
    };
    // In the first row the control at 342 stretches the control box to pixel 6, as 342 / 64 is
    // 5.3, but the curve goes no further right than its end at 238, which is 3.7 and rounds up to
    // 4.
    const Case cases[] = {
        {"a cubic rising 0.9 units above its chord", {{-52, 26, 0}, {342, 28, 2}, {-60, 26, 2}, {238, 26, 0}}, {-1, 0, 4, 1}},
        {"the same on its side", {{26, -52, 0}, {28, 342, 2}, {26, -60, 2}, {26, 238, 0}}, {0, -1, 1, 4}},
        {"a horizontal line", {{-52, 26, 0}, {238, 26, 0}}, {0, 0, 0, 0}},
        {"one point on the curve at a pixel corner, the others to its upper left",
         {{5248, 5207, 0}, {-2214, 1968, 7}, {1640, 1394, 7}}, {81, 81, 82, 82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto outline = outlineOf({c.contour});
        const ReRect box = outline->boundingBox(), control = outline->controlBoxPixels();
        EXPECT_EQ(box, c.box);
        if (!box.isEmpty()) {
            EXPECT_TRUE(box.left >= control.left && box.top >= control.top && box.right <= control.right &&
                        box.bottom <= control.bottom);
        }
    }
    // What the grey rasterizer draws of the cubic lies in its box.
    auto cubic = outlineOf({cases[0].contour});
    const ReRect box = cubic->boundingBox();
    // The rasterizer works in this vector, which has to outlive it: 1024 words of 4 bytes are the
    // 4096 passed to create.
    std::vector<std::uint32_t> pool(1024);
    ReStatus status;
    ReGrayRasterizer* gray = ReGrayRasterizer::create(status, pool.data(), 4096);
    ReBitmap* mask = reBitmapCreate(status, 7, 16, 8, 0, nullptr);
    ASSERT_EQ(gray->renderToBitmap(*cubic, *mask, 0), re::ok);
    // Without this flag a mask left blank would pass the loop below.
    bool drawn = false;
    for (std::int32_t y = 0; y < mask->height; ++y)
        for (std::int32_t x = 0; x < mask->width; ++x) {
            if (mask->getPixel(x, y) == 0) continue;
            drawn = true;
            EXPECT_TRUE(x >= box.left && x < box.right && y >= box.top && y < box.bottom) << x << "," << y;
        }
    EXPECT_TRUE(drawn);
    reBitmapDestroy(mask);
    ReGrayRasterizer::destroy(gray);
}

// A cubic that ends on a point tagged as a control (its tag is not looked
// at there): that end still lies on the curve and bounds the box.
TEST(ReOutline, ExactBoxOfACubicEndingOnAControlTaggedPoint) {
    // The end at x = -840 lies further left than the other points, so both boxes start at -840 /
    // 64 rounded down, -14. The other sides are merely bounded, since a curve need not reach its
    // controls.
    auto outline = outlineOf({{{1620, -600, 0}, {1695, 2265, 0}, {2235, -570, 2}, {2265, 1080, 0}, {-840, 645, 2}}});
    ReRect box = outline->boundingBox();
    ReRect control = outline->controlBoxPixels();
    EXPECT_EQ(box.left, control.left);
    EXPECT_GE(box.top, control.top);
    EXPECT_LE(box.right, control.right);
}

TEST(ReOutline, Halvings) {
    // The halving works in place: three points go in at the front of an array of five, and two
    // conics come out that share the middle point, here (10,5). A cubic grows likewise from four
    // points to seven.
    RePoint conic[5] = {{0, 0}, {10, 10}, {20, 0}};
    reConicSplit(conic);
    EXPECT_EQ(conic[1], (RePoint{5, 5}));
    EXPECT_EQ(conic[2], (RePoint{10, 5}));
    EXPECT_EQ(conic[4], (RePoint{20, 0}));
    RePoint negative[5] = {{0, 0}, {-3, -3}, {0, 0}};
    reConicSplit(negative);
    EXPECT_EQ(negative[1], (RePoint{-1, -1}));   // truncated toward zero
    RePoint cubic[7] = {{0, 0}, {-3, 0}, {0, 0}, {0, 0}};
    reCubicSplit(cubic);
    EXPECT_EQ(cubic[1], (RePoint{-2, 0}));      // shifted: rounded down
}

TEST(ReOutline, MulDivTable) {
    struct Case { std::int32_t a, b, c, result; };
    // The product must not be cut to 32 bits, which 100000 * 100000 exceeds. A result too large,
    // or a non-zero product over zero, gives 0x7FFFFFFF, while 0 * 9 / 0 gives 0. A quotient of
    // -2.4 becomes -2, so negative values are not rounded down.
    for (Case k : {Case{-3, 4, 5, -2}, {0x10000, 0x10000, 1, 0x7FFFFFFF}, {7, 5, 5, 7}, {0, 9, 0, 0},
                   {5, 3, 0, 0x7FFFFFFF}, {3, 4, -5, -2}, {-3, -4, -5, -2}, {100000, 100000, 300000, 33333},
                   {46340, 46340, 3, 715798533}}) {
        EXPECT_EQ(reMulDiv(k.a, k.b, k.c), k.result) << k.a << "*" << k.b << "/" << k.c;
    }
}

TEST(ReOutline, PathTableOfOpenAndClosedPaths) {
    auto outline = outlineOf({{{0, 0, 0}, {640, 0, 0}}});
    ReStatus status;
    std::unique_ptr<RePathTable> open(reBuildPathTable(status, *outline, true, 2, false));
    ASSERT_EQ(status, re::ok);
    EXPECT_EQ(open->segments.count(), 1);
    // Lengths are pixels with 16 fraction bits: 640 units are 10 pixels, stored as 10 << 16.
    EXPECT_EQ(open->totalLength, 10 << 16);
    std::unique_ptr<RePathTable> closed(reBuildPathTable(status, *outline, true, 2, true));
    ASSERT_EQ(closed->segments.count(), 2);
    auto* s = closed->segments.as<RePathSegment>();
    EXPECT_EQ(s[0].length, s[1].length);
    // A curve flattens into several segments whose total is near its length.
    auto arc = outlineOf({{{0, 0, 0}, {640, 640, 1}, {1280, 0, 0}}});
    std::unique_ptr<RePathTable> curve(reBuildPathTable(status, *arc, true, 2, false));
    ASSERT_EQ(status, re::ok);
    EXPECT_GT(curve->segments.count(), 4);
    // The true length lies between the chord of 20 pixels and the two control legs, 2 * 14.1 =
    // 28.2 pixels, hence these bounds.
    EXPECT_GT(curve->totalLength, 20 << 16);
    EXPECT_LT(curve->totalLength, 28 << 16);
}

} // namespace
} // namespace tarnel::jvm
