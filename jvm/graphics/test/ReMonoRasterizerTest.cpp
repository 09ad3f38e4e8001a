/*
 * Checks which pixels a 1-bit rasterizer sets, mainly by turning the target bitmap into text rows
 * and comparing them with expected ones. The basic rule is that a pixel is set when its centre
 * lies inside the outline; thin shapes that miss the centres are covered by separate cases. Larger
 * shapes are compared with a geometric reference, leaving out pixels where edges or thin parts
 * make the answer uncertain. The last tests shrink the working pool, to show that band splitting
 * does not change the picture and that a pool too small leads to an error, not to writes beyond
 * its end.
 */
#include "ReMonoRasterizer.h"

#include "CoverageOracle.h"
#include "OutlineBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::outlineOf;

using Mono = test::PooledRasterizer<ReMonoRasterizer>;

// Owns a 1-bit bitmap for the length of a scope. The pointer is freed in the destructor, so pass
// it by reference; a copy would free the same bitmap twice.
struct Bits {
    Bits(int w, int h) {
        ReStatus status;
        b = reBitmapCreate(status, 0, w, h, 0, nullptr);
    }
    ~Bits() { reBitmapDestroy(b); }
    // Gives one line per row, with a newline after the last one too, so expected strings must end
    // in a newline.
    std::string rows() const {
        std::string s;
        for (int y = 0; y < b->height; ++y) {
            for (int x = 0; x < b->width; ++x)
                s += b->getPixel(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    }
    ReBitmap* b;
};

TEST(ReMonoRasterizer, FillsPixelsWhoseCentresLieInside) {
    Mono m;
    Bits bits(6, 4);
    auto outline = outlineOf({test::polygon({{1, 1}, {4, 1}, {4, 3}, {1, 3}})});
    ASSERT_EQ(m.r->render(*outline, *bits.b, 0), re::ok);
    // The centres inside the rectangle are at x = 1.5, 2.5 and 3.5 and at y = 1.5 and 2.5, which
    // gives columns 1 to 3 of rows 1 and 2.
    EXPECT_EQ(bits.rows(), "......\n.###..\n.###..\n......\n");
}

TEST(ReMonoRasterizer, DropOutControlKeepsThinBars) {
    Mono m;
    struct Case { test::Contour bar; std::string rows; };
    const Case cases[] = {
        // A vertical bar 0.4 pixel wide from x = 1.09 to 1.5: no pixel centre
        // lies strictly inside, yet column 1 is kept.
        {test::rect26(70, 0, 96, 192), ".#..\n.#..\n.#..\n"},
        // Between two centres without touching either: the left one is taken,
        // except at the bar's two ends, which are stubs.
        {test::rect26(70, 0, 90, 192), "....\n#...\n....\n"},
        // The horizontal counterpart, repaired by the transposed pass.
        {test::rect26(0, 70, 192, 96), "....\n###.\n....\n"},
    };
    // Centres lie at 32, 96, 160 and so on. A bar from 70 to 96 just touches the centre of column
    // 1, while one from 70 to 90 lies between two centres and touches none.
    for (const Case& c : cases) {
        Bits bits(4, 3);
        auto outline = outlineOf({c.bar});
        ASSERT_EQ(m.r->render(*outline, *bits.b, 0), re::ok);
        EXPECT_EQ(bits.rows(), c.rows);
    }
}

TEST(ReMonoRasterizer, ASpanBarelyWiderThanAPixelFillsOneColumn) {
    Mono m;
    struct Case { std::int32_t right; std::string rows; };
    // The left edge is on the centre of column 0, and the centre of column 1 is at 96, so by
    // centres alone both cases would fill two columns. A width of 65 units still gives one column;
    // 66 gives two.
    for (Case c : {Case{97, "#..\n"}, {98, "##.\n"}}) {
        Bits bits(3, 1);
        auto outline = outlineOf({test::rect26(32, 0, c.right, 64)});
        ASSERT_EQ(m.r->render(*outline, *bits.b, 0), re::ok);
        EXPECT_EQ(bits.rows(), c.rows) << c.right;
    }
}

TEST(ReMonoRasterizer, RefusesAnyTargetButOneBitAndLeavesItUntouched) {
    Mono m;
    ReStatus status;
    ReBitmap* grey = reBitmapCreate(status, 7, 4, 4, 0, nullptr);
    auto outline = outlineOf({test::rect26(0, 0, 256, 256)});
    EXPECT_EQ(m.r->render(*outline, *grey, 0), re::wrongTarget);
    // The outline covers the whole bitmap, so this pixel would have changed if anything had been
    // drawn before the refusal.
    EXPECT_EQ(grey->getPixel(1, 1), 0u);
    reBitmapDestroy(grey);
    Bits bits(4, 4);
    EXPECT_EQ(m.r->render(ReOutline(), *bits.b, 0), re::ok);
    // An empty outline is accepted, but a contour that opens with a lone control point of tag 2 is
    // an error.
    auto bad = outlineOf({{{0, 0, 2}, {64, 64, 0}}});
    EXPECT_EQ(m.r->render(*bad, *bits.b, 0), re::badOutline);
}

// Pixel centres against polygons and curves, away from their edges.
TEST(ReMonoRasterizer, PixelsMatchPointInPolygonAwayFromEdges) {
    Mono m;
    struct Shape { test::Contour contour; test::Polygon reference; };
    std::vector<Shape> shapes;
    auto polygonShape = [](std::vector<test::Vertex> v) {
        Shape s;
        for (auto p : v) {
            s.contour.push_back({std::int32_t(p.x * 64), std::int32_t(p.y * 64), retag::on});
            // The reference uses the cut coordinates, for example 19 / 64 for 0.3, so both sides
            // describe the same shape.
            s.reference.push_back({s.contour.back().x / 64.0, s.contour.back().y / 64.0});
        }
        return s;
    };
    shapes.push_back(polygonShape({{1, 1}, {14, 3}, {4, 11}}));
    shapes.push_back(polygonShape({{2, 0.3}, {13, 6}, {2, 11.7}, {7, 6}}));
    shapes.push_back(polygonShape({{0.7, 0.7}, {15.2, 0.7}, {15.2, 11.3}, {0.7, 11.3}}));
    {
        Shape s;
        // Three conic controls in a row imply two curve points: (64 + 512) / 2 = 288 is pixel 4.5,
        // and (512 + 960) / 2 = 736 is pixel 11.5. The three reference curves join there.
        s.contour = {{64, 704, 0}, {64, 0, 1}, {512, 0, 1}, {960, 0, 1}, {960, 704, 0}};
        s.reference = {{1, 11}};
        test::flattenConic(s.reference, {1, 11}, {1, 0}, {4.5, 0});
        test::flattenConic(s.reference, {4.5, 0}, {8, 0}, {11.5, 0}, 64);
        test::flattenConic(s.reference, {11.5, 0}, {15, 0}, {15, 11});
        shapes.push_back(s);
    }
    for (const Shape& s : shapes) {
        Bits bits(16, 12);
        auto outline = outlineOf({s.contour});
        ASSERT_EQ(m.r->render(*outline, *bits.b, 0), re::ok);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                // The share of a small square around the centre inside the shape.
                double c = test::clippedArea(s.reference, x + 0.45, y + 0.45, x + 0.55, y + 0.55) / 0.01;
                // The share is 1 when the small square is wholly inside and 0 when it is wholly
                // outside; fabs makes the direction of the contour irrelevant. Shares in between
                // mean an edge runs close to the centre, and such pixels are not judged.
                if (std::fabs(c) > 0.99) {
                    EXPECT_EQ(bits.b->getPixel(x, y), 1u) << x << "," << y;
                } else if (std::fabs(c) < 0.01 && test::oracleCoverage(s.reference, x, y) < 100) {
                    // Drop-out control may set a pixel whose centre is outside, so blank is
                    // demanded only where the whole pixel has a coverage below 100.
                    EXPECT_EQ(bits.b->getPixel(x, y), 0u) << x << "," << y;
                }
            }
    }
}

TEST(ReMonoRasterizer, SubBandsGiveTheSamePixelsAsALargePool) {
    test::Contour zigzag;
    // Alternates low curve points with high conic controls, so the curves run up and down across
    // many scan lines and use up the pool quickly.
    for (int i = 0; i < 8; ++i) {
        zigzag.push_back({i * 200, (i % 2) * 300 + 100, retag::on});
        zigzag.push_back({i * 200 + 100, 2500 + (i % 3) * 500, retag::conic});
    }
    zigzag.push_back({1600, 4000, retag::on});
    auto outline = outlineOf({zigzag});
    Mono large(1 << 16), small(2400);   // the small pool needs four band splits
    Bits a(64, 64), b(64, 64);
    ASSERT_EQ(large.r->render(*outline, *a.b, 0), re::ok);
    ASSERT_EQ(small.r->render(*outline, *b.b, 0), re::ok);
    EXPECT_EQ(a.rows(), b.rows());
    Mono tiny(1200);
    Bits c(64, 64);
    // Half of the small pool is no longer enough even with splitting. The failure has the same
    // code as a malformed outline, so the code alone does not tell the two apart.
    EXPECT_EQ(tiny.r->render(*outline, *c.b, 0), re::badOutline);
}

// One cubic whose flattened pieces each start on a scan line and end before
// the next: each stores one crossing, and a small pool must refuse the one
// that does not fit, not write past its end. The fuzz driver's input
// "mono-pool-short-arcs" is this outline.
TEST(ReMonoRasterizer, ShortArcsStayInsideTheirPool) {
    auto outline = outlineOf({{{539, 759, retag::on},
                               {539, -341, retag::cubic},
                               {-352, -693, retag::cubic},
                               {-704, -297, retag::on}}});
    // The rendering with ample memory serves as the reference for the small pools.
    Mono large(1 << 16);
    Bits expected(37, 29);
    ASSERT_EQ(large.r->render(*outline, *expected.b, 0), re::ok);
    constexpr std::uint32_t kGuard = 0xA5A5A5A5;
    constexpr std::size_t kGuardWords = 64;
    for (std::int32_t bytes : {256, 384, 512, 768, 1024}) {
        // The first bytes / 4 words are the pool, and 64 guard words follow. For 256 bytes these
        // are words 0 to 63 and 64 to 127.
        std::vector<std::uint32_t> pool(std::size_t(bytes) / 4 + kGuardWords, kGuard);
        ReStatus status;
        // Only `bytes` is passed as the size, so the rasterizer is not told about the guard words
        // behind it.
        ReMonoRasterizer* mono = ReMonoRasterizer::create(status, pool.data(), bytes);
        ASSERT_EQ(status, re::ok);
        Bits bits(37, 29);
        ReStatus rendered = mono->render(*outline, *bits.b, 0);
        ReMonoRasterizer::destroy(mono);
        // Either result is accepted, as the test does not fix which size is enough. A picture is
        // compared only after success.
        EXPECT_TRUE(rendered == re::ok || rendered == re::badOutline) << bytes;
        if (rendered == re::ok) {
            EXPECT_EQ(bits.rows(), expected.rows()) << bytes;
        }
        // Runs after a failed rendering as well, since that is when the pool was full.
        for (std::size_t i = std::size_t(bytes) / 4; i < pool.size(); ++i)
            ASSERT_EQ(pool[i], kGuard) << bytes << " bytes: word " << i << " written";
    }
}

} // namespace
} // namespace tarnel::jvm
