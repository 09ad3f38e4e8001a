// Glyph effects (halo, shadow, bold) and grid fitting of stroke glyphs.
#include "ReScalableFont.h"
#include "TinyFaces.h"

#include <gtest/gtest.h>

namespace tarnel::jvm::test {
namespace {

// The pixel values of a bitmap, row by row.
std::vector<std::vector<std::uint32_t>> valuesOf(const ReBitmap* b) {
    std::vector<std::vector<std::uint32_t>> rows;
    for (std::int32_t y = 0; y < b->height; ++y) {
        rows.emplace_back();
        for (std::int32_t x = 0; x < b->width; ++x)
            rows.back().push_back(b->getPixel(x, y));
    }
    return rows;
}

// Fixture whose glyphs are built by hand from rows of characters, so the effect step runs on known
// pixels without a font file. Whoever calls glyph() owns the result and deletes it.
class GlyphEffects : public FontTest {
protected:
    // A glyph of the given 1-bit rows under a key of `size` and `effects`.
    ReGlyph* glyph(const std::vector<const char*>& rows, std::int32_t size, std::uint32_t effects,
                   std::int32_t format = 0) {
        ReStatus status;
        // The first row sets the width, so there must be at least one row and the others must be
        // at least as long.
        const std::int32_t w = std::int32_t(std::string(rows[0]).size()), h = std::int32_t(rows.size());
        ReBitmap* b = reBitmapCreate(status, format, w, h, 0, nullptr);
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                if (rows[std::size_t(y)][x] == '#')
                    b->setPixel(x, y, format == 0 ? 1 : 0);
        // The effects go into the request before the key is looked up, so the attached key carries
        // both the size and the effects that the effect step is run with.
        ReFontSpec spec = request(u"e", size);
        spec.sizes.effects = effects;
        key = manager->glyphCache.lookupKey(status, spec);
        // The bitmap sits directly on the baseline (top is -h) and the advance is one more than
        // the width. A 1x1 glyph thus starts as {0, -1, 2, 1, 1}, the base for the metrics
        // expected below.
        auto* g = new ReGlyph(b, {0, -h, w + 1, w, h}, nullptr);
        g->attach('a', key);
        return g;
    }
    // Runs the effect step directly, without the cache, and returns the effect bits it reports as
    // done. A result of 0 with status ok means that nothing was applied.
    std::uint32_t render(ReGlyph* g, std::uint32_t wanted, ReStatus expect = re::ok) {
        std::uint32_t produced = 0;
        EXPECT_EQ(reRenderGlyph(manager->renderers, manager, *g, wanted, produced), expect);
        return produced;
    }
    ReFontKey* key = nullptr;
    // A member rather than a local, so the face bytes outlive the test body and stay alive until
    // the fixture is destroyed.
    std::vector<std::uint8_t> held;
};

TEST_F(GlyphEffects, AHaloAtTenPixelsHasRadiusOne) {
    ReGlyph* g = glyph({"#"}, 10, 0x200);
    EXPECT_EQ(render(g, 0x200), 0x200u);
    ASSERT_EQ(g->bitmap->format, 3);
    // The one pixel grows by a radius of 1 on each side, from 1x1 to 3x3. It keeps the strongest
    // value, 15, its direct neighbours get 5 and the corners stay 0. Left and top move out by one
    // and the advance grows from 2 to 4.
    EXPECT_EQ(valuesOf(g->bitmap), (std::vector<std::vector<std::uint32_t>>{{0, 5, 0}, {5, 15, 5}, {0, 5, 0}}));
    EXPECT_EQ(g->metrics, (ReGlyphMetrics{-1, -2, 4, 3, 3}));
    delete g;
}

TEST_F(GlyphEffects, ShadowToTheLowerRightAtSixteenPixelsUsesTwo) {
    ReGlyph* g = glyph({"#"}, 16, 0x800);
    EXPECT_EQ(render(g, 0x800), 0x800u);
    // The offset is two pixels each way: the glyph's pixel stays at (0, 0), its copy lands on (2,
    // 2), and the bitmap grows to 3x3 to hold both.
    EXPECT_EQ(valuesOf(g->bitmap), (std::vector<std::vector<std::uint32_t>>{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}));
    delete g;
    ReGlyph* left = glyph({"#"}, 16, 0x600);
    render(left, 0x600);
    EXPECT_EQ(valuesOf(left->bitmap), (std::vector<std::vector<std::uint32_t>>{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}}));
    delete left;
}

TEST_F(GlyphEffects, ColourGlyphsAreLeftAloneAndBoldWinsOverAnEffect) {
    ReGlyph* colour = glyph({"##", "##"}, 16, 0x200, 0x3F);
    ReBitmap* before = colour->bitmap;
    // Status is still expected to be ok; only the produced bits are 0. The unchanged pointer shows
    // that the bitmap was not replaced either.
    EXPECT_EQ(render(colour, 0x280), 0u);
    EXPECT_EQ(colour->bitmap, before);
    delete colour;

    ReGlyph* g = glyph({"#.#", "#.#"}, 16, 0x280);
    // Both requested bits come back as done although only bold was drawn: the format stays 0,
    // where the halo above turned it into 3.
    EXPECT_EQ(render(g, 0x280), 0x280u);
    EXPECT_EQ(g->bitmap->format, 0);
    // Spreading each pixel one to the right would give "####" and close the gap. The expected row
    // keeps the gap open, and the advance grows from 4 to 5.
    EXPECT_EQ(rowsOf(g->bitmap), (std::vector<std::string>{"##.#", "##.#"}));
    EXPECT_EQ(g->metrics.advance, 5);
    delete g;
    // Gaps wider than the shift are filled.
    ReGlyph* wide = glyph({"#..#"}, 16, 0x80);
    render(wide, 0x80);
    // Columns 0 and 3 each spread one to the right, which sets 0, 1, 3 and 4. The gap shrinks from
    // two pixels to one.
    EXPECT_EQ(rowsOf(wide->bitmap), (std::vector<std::string>{"##.##"}));
    delete wide;
}

TEST_F(GlyphEffects, TheCacheAppliesTheEffectsTheFaceDidNot) {
    held = tools::writeStrikeFace(tinyStrikeFace(4)).bytes;
    ASSERT_EQ(installBytes(manager, held), re::ok);
    ReFontContext c(manager);
    ReFontSpec spec = request(u"Blocky", 12);
    spec.sizes.effects = 0x100;
    c.setSpec(spec);
    ReStatus status;
    // This glyph comes from the manager, not from glyph(), so the test does not delete it.
    ReGlyph* a = manager->getGlyph(c, status, 0x41, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->bitmap->width, 6);
    EXPECT_EQ(a->bitmap->height, 7);
    EXPECT_EQ(a->metrics.advance, 7);
}

// ---- grid fitting ------------------------------------------------------------

TEST(GridFit, TheFittingRecordOfTheWorkedExample) {
    ReHintInput in;
    in.pixelSize = 16 * kReOne;
    in.aspect = kReOne;
    in.penRight = in.penBottom = 1;
    ReHintSize h;
    h.build(in);
    EXPECT_EQ(h.transform.a, 9362);
    EXPECT_EQ(h.baselinePosition, -64);
    // In 1/64 pixel, -613 is about -9.58 pixels and rounds to -10, which is -640. The box edges
    // below are whole pixels as well: 2, -14, 13 and -1.
    EXPECT_EQ(h.xLinePosition, -613);
    EXPECT_EQ(h.roundedXLine, -640);
    EXPECT_EQ(h.emBox, (ReRect{128, -896, 832, -64}));
    EXPECT_EQ(h.xTolerance, 341);
}

void fill(ReOutline& o, std::vector<ReOutlinePoint> points) {
    o.addContour(points.data(), std::int32_t(points.size()));
}

TEST(GridFit, OutOfRangeOutlinesAndClassZeroStayWhereTheyWere) {
    ReHintSize h;
    ReHintInput in;
    in.pixelSize = 16 * kReOne;
    in.aspect = kReOne;
    h.build(in);
    for (const auto& points : {std::vector<ReOutlinePoint>{{0, 0, 0}, {40000, 37, 0}},
                               std::vector<ReOutlinePoint>{{13, -200, 0}, {300, -17, 0}}}) {
        ReOutline o;
        fill(o, points);
        // The 40000 marks the first outline. It gets a class with many bits set, so only its range
        // can hold the fitting back; the second is in range but has class 0. Values such as 37 and
        // -17 are off the pixel grid, so any rounding would show.
        reGridFit(o, h, {points[1].x == 40000 ? 0x3FFF : 0, {}}, nullptr);
        EXPECT_EQ(*o.point(0), points[0]);
        EXPECT_EQ(*o.point(1), points[1]);
    }
}

TEST(GridFit, TheEmBoxSnapsWithinTheTolerance) {
    ReHintSize h;
    ReHintInput in;
    in.pixelSize = 16 * kReOne;
    in.aspect = kReOne;
    in.penRight = in.penBottom = 1;
    h.build(in);
    ReOutline o;
    // With the input of the worked example, each edge lies 12 or 16 units from the box: 140 goes
    // to 128, 820 to 832, -880 to -896 and -80 to -64. Points 0 and 2 are opposite corners, so
    // together they check all four edges.
    fill(o, {{140, -880, 0}, {820, -880, 0}, {820, -80, 0}, {140, -80, 0}});
    ReRect fitted;
    reGridFit(o, h, {rehint::emBox, {}}, &fitted);
    EXPECT_EQ(fitted, (ReRect{128, -896, 832, -64}));
    EXPECT_EQ(*o.point(0), (ReOutlinePoint{128, -896, 0}));
    EXPECT_EQ(*o.point(2), (ReOutlinePoint{832, -64, 0}));
}

class StemAlignment : public FontTest {};

TEST_F(StemAlignment, TheThreeStrokesOfSanComeOutEvenlySpaced) {
    std::vector<std::uint8_t> bytes = tools::writeStrokeFace(tinyStrokeFace()).bytes;
    ReFontFile* file = nullptr;
    ASSERT_EQ(installBytes(manager, bytes, &file), re::ok);
    auto* face = static_cast<ReScalableFace*>(file->instance(0));
    std::int32_t uneven = 0;
    for (std::int32_t size = 10; size <= 40; ++size) {
        face->prepare(request(u"Tiny", size), manager);
        // Each call builds a new outline from the prepared face, so the run without stem alignment
        // does not start from points already fitted.
        auto strokeRows = [&](std::int32_t flags) {
            ReOutline o;
            ReArray fill(4);
            EXPECT_EQ(face->buildOutline(0x4E09, false, o, fill, nullptr), re::ok);
            reGridFit(o, face->hintSize(), {flags, {}}, nullptr);
            std::vector<std::int32_t> rows;
            // Takes the first point of each pair, one per stroke, and rounds its y to the nearest
            // pixel row: 95 gives 1 and 96 gives 2.
            for (std::int32_t i = 0; i < o.pointCount(); i += 2)
                rows.push_back((o.point(i)->y + 32) >> 6);
            return rows;
        };
        // The outer strokes are snapped to whole pixels first, so an even
        // spacing exists when the rows between them are even in number.
        const auto fitted = strokeRows(reHintClass(0x4E09));
        ASSERT_EQ(fitted.size(), 3u);
        // Outer strokes 7 rows apart could only split into 3 and 4, so such a size proves nothing
        // and is skipped.
        if ((fitted[2] - fitted[0]) % 2 != 0)
            continue;
        EXPECT_EQ(fitted[1] - fitted[0], fitted[2] - fitted[1]) << size;
        const auto plain = strokeRows(reHintClass(0x4E09) & ~rehint::stems);
        uneven += plain[1] - plain[0] != plain[2] - plain[1];
    }
    // Without stem alignment at least one size must come out uneven; otherwise the even spacing
    // above would say nothing about the alignment.
    EXPECT_GT(uneven, 0);  // the design spacing is not even by itself
}

} // namespace
} // namespace tarnel::jvm::test
