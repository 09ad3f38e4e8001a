/*
 * Checks the coverage values of an anti-aliasing rasterizer by rendering outlines, given in 1/64
 * pixel, into a sink that records both the final pixels and the raw span batches. Results are
 * compared with values worked out by hand, with the exact area from an oracle, or with a second
 * rendering that uses another pool size. The number given to the pooled wrapper sets how much
 * working memory the rasterizer has, which is how band splitting and overflow are provoked. The
 * recording sink starts at zero and is not cleared between renderings, so tests that compare
 * pixels use a new image for each one.
 */
#include "ReGrayRasterizer.h"

#include "CoverageOracle.h"
#include "OutlineBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::outlineOf;

// A coverage image of w x h pixels, written through a span sink that also
// keeps every batch it received.
struct CoverageImage final : ReSpanSink {
    // Pixels start at 0, so a pixel that gets no span reads the same as one with no coverage.
    CoverageImage(int w, int h) : w(w), h(h), pixels(std::size_t(w * h), 0) {}
    void renderSpans(std::int32_t row, std::int32_t count, const ReSpan* spans) override {
        // The spans are copied because the tests look at them after this call has returned.
        batches.push_back(std::vector<ReSpan>(spans, spans + count));
        for (int i = 0; i < count; ++i)
            for (int x = spans[i].x; x < spans[i].x + spans[i].length; ++x) {
                // Checked before the write, so a span outside the image fails the test instead of
                // writing past the vector. The assertion leaves only this call; the rendering
                // itself goes on.
                ASSERT_TRUE(x >= 0 && x < w && row >= 0 && row < h) << x << "," << row;
                // The value is stored, not added, so if two spans hit the same pixel, the later
                // one would win.
                pixels[std::size_t(row * w + x)] = spans[i].coverage;
            }
    }
    std::int32_t width() const override { return w; }
    std::int32_t height() const override { return h; }
    int at(int x, int y) const { return pixels[std::size_t(y * w + x)]; }
    int w, h;
    std::vector<int> pixels;
    std::vector<std::vector<ReSpan>> batches;
};

using Rasterizer = test::PooledRasterizer<ReGrayRasterizer>;

TEST(ReGrayRasterizer, HalfAFullAndADoublyCoveredPixel) {
    Rasterizer g;
    struct Case { std::vector<test::Contour> contours; std::int32_t flags; int coverage; };
    // Coverage is the covered share of the pixel times 256, held at 255: 32 of 64 columns give
    // 128, 16 of 64 rows give 64, and a full pixel would be 256 but gives 255. Two equal squares
    // count as full by default and cancel out under the even-odd rule.
    const Case cases[] = {
        {{test::rect26(0, 0, 32, 64)}, 0, 128},
        {{test::rect26(0, 0, 64, 64)}, 0, 255},
        {{test::rect26(0, 0, 64, 64), test::rect26(0, 0, 64, 64)}, 0, 255},
        {{test::rect26(0, 0, 64, 64), test::rect26(0, 0, 64, 64)}, refill::evenOdd, 0},
        {{test::rect26(0, 0, 64, 64)}, refill::evenOdd, 255},
        {{test::rect26(0, 0, 64, 16)}, 0, 64},
    };
    for (const Case& c : cases) {
        auto outline = std::make_unique<ReOutline>();
        for (const auto& contour : c.contours)
            outline->addContour(contour.data(), std::int32_t(contour.size()));
        CoverageImage image(4, 4);
        EXPECT_EQ(g.r->renderToSink(*outline, image, c.flags), re::ok);
        EXPECT_EQ(image.at(0, 0), c.coverage);
        // The shapes end at or before x = 1, so the next pixel must stay empty.
        EXPECT_EQ(image.at(1, 0), 0);
    }
}

TEST(ReGrayRasterizer, CoverFromLeftOfTheClipReachesTheVisiblePixels) {
    Rasterizer g;
    // A square from x = -3.5 to 2 pixels: columns 0 and 1 are fully covered.
    auto outline = outlineOf({test::rect26(-224, 0, 128, 128)});
    CoverageImage image(4, 2);
    ASSERT_EQ(g.r->renderToSink(*outline, image, 0), re::ok);
    // The square's left edge crosses no visible pixel. If what it adds were dropped with the
    // clipped columns, the rows would not begin with 255.
    EXPECT_EQ(image.pixels, (std::vector<int>{255, 255, 0, 0, 255, 255, 0, 0}));
}

TEST(ReGrayRasterizer, NothingOutsideTheTargetAndNothingForAnEmptyOutline) {
    Rasterizer g;
    CoverageImage image(4, 4);
    EXPECT_EQ(g.r->renderToSink(ReOutline(), image, 0), re::ok);
    auto outside = outlineOf({test::rect26(640, 0, 700, 64)});
    EXPECT_EQ(g.r->renderToSink(*outside, image, 0), re::ok);
    // Holds for both renderings above: the empty outline, and the square that starts at pixel 10
    // of a 4 pixel wide target. Both succeed without a call to the sink.
    EXPECT_TRUE(image.batches.empty());
    ReStatus status;
    ReBitmap* mono = reBitmapCreate(status, 0, 4, 4, 0, nullptr);
    // The 1-bit target is refused although the outline would not touch it.
    EXPECT_EQ(g.r->renderToBitmap(*outside, *mono, 0), re::wrongTarget);
    reBitmapDestroy(mono);
}

// Polygons and curves against the exact area of each pixel.
TEST(ReGrayRasterizer, CoverageMatchesTheExactAreaOfPolygonsAndCurves) {
    Rasterizer g;
    struct Shape { test::Contour contour; test::Polygon reference; };
    std::vector<Shape> shapes;
    auto polygonShape = [](std::vector<test::Vertex> v) {
        Shape s;
        for (auto p : v) {
            // The cast cuts off the fraction: 0.1 becomes 6 units, not 6.4. The reference is built
            // from the cut value, 6 / 64, so this rounding does not count as a rasterizer error.
            s.contour.push_back({std::int32_t(p.x * 64), std::int32_t(p.y * 64), retag::on});
            s.reference.push_back({s.contour.back().x / 64.0, s.contour.back().y / 64.0});   // as quantised
        }
        return s;
    };
    shapes.push_back(polygonShape({{1, 1}, {11, 3}, {4, 9}}));
    shapes.push_back(polygonShape({{0.25, 0.5}, {12.75, 0.5}, {12.75, 1.25}, {0.25, 1.25}}));
    shapes.push_back(polygonShape({{2, 0}, {10, 5}, {2, 10}, {6, 5}}));      // concave arrowhead
    shapes.push_back(polygonShape({{0.1, 7.9}, {13.9, 0.3}, {13.9, 9.7}}));
    {
        Shape s;   // a half-disc made of a conic
        // Two conic controls in a row imply a curve point halfway between them: (64 + 704) / 2 =
        // 384, which is pixel 6. The reference therefore splits into two curves that meet at (6,
        // 0).
        s.contour = {{64, 576, 0}, {64, 0, 1}, {704, 0, 1}, {704, 576, 0}};
        s.reference = {{1, 9}};
        test::flattenConic(s.reference, {1, 9}, {1, 0}, {6, 0});
        test::flattenConic(s.reference, {6, 0}, {11, 0}, {11, 9});
        shapes.push_back(s);
    }
    for (const Shape& s : shapes) {
        auto outline = outlineOf({s.contour});
        CoverageImage image(16, 12);
        ASSERT_EQ(g.r->renderToSink(*outline, image, 0), re::ok);
        // Pixels outside the shape are compared too. The tolerance of 4 levels leaves room for the
        // flattening of curves.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                EXPECT_NEAR(image.at(x, y), test::oracleCoverage(s.reference, x, y), 4) << x << "," << y;
    }
}

TEST(ReGrayRasterizer, SubBandsGiveTheSamePixelsAsALargePool) {
    // Mixes a conic with a closing cubic, and spans about 47 pixel columns so that the small pool
    // cannot hold it in one piece.
    auto outline = outlineOf({{{64, 64, 0}, {2000, 300, 1}, {200, 3000, 0}, {3000, 1500, 2}, {-100, 1000, 2}}});
    Rasterizer large(1 << 16), small(512);
    CoverageImage a(64, 64), b(64, 64);
    ASSERT_EQ(large.r->renderToSink(*outline, a, 0), re::ok);
    ASSERT_EQ(small.r->renderToSink(*outline, b, 0), re::ok);
    EXPECT_EQ(a.pixels, b.pixels);
    // Only the pixels must agree exactly. Bands may break the spans into other batches, so the
    // count has just a loose lower bound.
    EXPECT_GT(b.batches.size(), a.batches.size() / 2);
}

TEST(ReGrayRasterizer, ARowThatOverflowsThePoolFails) {
    Rasterizer tiny(64);   // four cells
    // The edge to (12, 1) passes through 12 pixels of a single row, more than four cells can hold.
    // Bands cannot be made smaller than one row, so the call has to fail.
    auto diagonal = outlineOf({test::polygon({{0, 0}, {12, 1}, {0, 1}})});
    CoverageImage image(16, 2);
    EXPECT_EQ(tiny.r->renderToSink(*diagonal, image, 0), re::cellOverflow);
}

TEST(ReGrayRasterizer, EqualNeighbouringSpansMergeAndBatchesHoldThirtyTwo) {
    Rasterizer g;
    auto wide = outlineOf({test::rect26(0, 0, 64 * 20, 64)});
    CoverageImage image(40, 1);
    ASSERT_EQ(g.r->renderToSink(*wide, image, 0), re::ok);
    // The bar fills 20 pixels with equal coverage, and edge and inner pixels must join into one
    // span.
    ASSERT_EQ(image.batches.size(), 1u);
    EXPECT_EQ(image.batches[0].size(), 1u);
    EXPECT_EQ(image.batches[0][0].length, 20);
    // 33 separate half-covered pixels on one row: the 33rd starts a new batch.
    auto outline = std::make_unique<ReOutline>();
    // Each bar is half a pixel wide and they start two pixels apart, so an empty pixel keeps
    // neighbours from merging. The last bar falls in pixel 64, inside the width of 70.
    for (int i = 0; i < 33; ++i) {
        auto r = test::rect26(i * 128, 0, i * 128 + 32, 64);
        outline->addContour(r.data(), 4);
    }
    CoverageImage many(70, 1);
    ASSERT_EQ(g.r->renderToSink(*outline, many, 0), re::ok);
    ASSERT_EQ(many.batches.size(), 2u);
    EXPECT_EQ(many.batches[0].size(), 32u);
    EXPECT_EQ(many.batches[1].size(), 1u);
}

TEST(ReGrayRasterizer, RendersIntoAnEightBitBitmap) {
    Rasterizer g;
    ReStatus status;
    ReBitmap* mask = reBitmapCreate(status, 7, 3, 2, 0, nullptr);
    auto outline = outlineOf({test::rect26(32, 0, 192, 64)});
    ASSERT_EQ(g.r->renderToBitmap(*outline, *mask, 0), re::ok);
    // The bar runs from x = 0.5 to 3 and is one row high: pixel 0 is half covered, 1 and 2 are
    // full, and row 1 keeps the 0 of the new bitmap.
    EXPECT_EQ(mask->getPixel(0, 0), 128u);
    EXPECT_EQ(mask->getPixel(1, 0), 255u);
    EXPECT_EQ(mask->getPixel(2, 0), 255u);
    EXPECT_EQ(mask->getPixel(0, 1), 0u);
    reBitmapDestroy(mask);
}

} // namespace
} // namespace tarnel::jvm
