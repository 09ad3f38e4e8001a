// Text drawing and measuring over a bitmap context with strike test faces
// whose glyphs are solid blocks.
#include "ReBitmapContext.h"
#include "ReOutline.h"
#include "ReTextDraw.h"
#include "ReTextRenderer.h"
#include "ScreenSurfaceFixture.h"
#include "TinyFaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

// The bitmaps come from reBitmapCreate and have to go back through its counterpart, not through
// delete.
struct TextBitmapDeleter {
    void operator()(ReBitmap* b) const { reBitmapDestroy(b); }
};
using TextBitmapPtr = std::unique_ptr<ReBitmap, TextBitmapDeleter>;

// A string object over UTF-16 text.
class Text {
public:
    explicit Text(const std::u16string& units) {
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(string_.append(units.data(), std::int32_t(units.size()), 2), re::ok);
    }
    // The reference is valid as long as the Text lives. In `*Text(u"A")` as an argument that is
    // until the call has returned, so it must not be kept.
    const ReString& operator*() const { return string_; }

private:
    ReSharedString string_;
};

class TextDraw : public FontTest {
protected:
    // The bytes go into held_ first and are installed from there, so they stay in memory with the
    // test. Later faces may make held_ grow, but that moves the inner vectors without moving their
    // bytes. The ASSERT leaves only this helper, not the test that calls it.
    void install(const StrikeFace& face) {
        held_.push_back(tools::writeStrikeFace(face).bytes);
        ASSERT_EQ(installBytes(manager, held_.back()), re::ok);
    }
    // Size 16 is what the tests rely on where they calculate from the font size.
    ReFontContext font(const char16_t* family) {
        ReFontContext c(manager);
        c.setSpec(request(family, 16));
        return c;
    }
    TextBitmapPtr target(int w, int h) {
        ReStatus status;
        TextBitmapPtr b(reBitmapCreate(status, 7, w, h, 0, nullptr));
        // Cleared to 0 so that rowOf, which shows a nonzero pixel as '#', sees only what a test
        // draws.
        b->fill(0);
        return b;
    }
    // The bytes of the installed faces, one entry for each.
    std::vector<std::vector<std::uint8_t>> held_;
};

// The columns of `row` that are set, as a string of '#' and '.'.
std::string rowOf(const ReBitmap& b, int y) {
    std::string s;
    for (int x = 0; x < b.width; ++x)
        s += b.getPixel(x, y) != 0 ? '#' : '.';
    return s;
}

TEST_F(TextDraw, TabsMoveToTheNextStopStrictlyBeyondThePen) {
    // Each entry of a block face gives the character, the block's width and height, and its
    // advance.
    install(blockFace(u"Tabs", {{0x41, 12, 4, 12}, {0x42, 13, 4, 13}}, 3, 1, 1));
    ReFontContext f = font(u"Tabs");
    struct Case { std::u16string text; std::int32_t advance; };
    // The stops are 12 apart. 'A' ends exactly on 12, and its tab still moves on to 24, as does
    // the one after 'B' at 13. A tab at 0 goes to 12, and "A\tA" ends at 24 + 12 = 36.
    for (const Case& c : {Case{u"B\t", 24}, {u"A\t", 24}, {u"\t", 12}, {u"A\tA", 36}}) {
        ReStatus status;
        // A null context only measures, so no target is needed.
        EXPECT_EQ(reDrawText(manager, status, nullptr, f, *Text(c.text), 0, 20, nullptr, nullptr, 0, nullptr),
                  c.advance);
        EXPECT_EQ(status, re::ok);
    }
}

TEST_F(TextDraw, ASoftHyphenNeitherDrawsNorAdvances) {
    // The face does have a block for the soft hyphen, with an advance of 6. Were it used, the
    // first text would measure 18 and its second letter would stand further right.
    install(blockFace(u"Soft", {{0x41, 4, 4, 6}, {0xAD, 4, 4, 6}}, 3, 1, 1));
    ReFontContext f = font(u"Soft");
    TextBitmapPtr with = target(20, 10), without = target(20, 10);
    ReBitmapContext a(manager, with.get(), nullptr), b(manager, without.get(), nullptr);
    ReStatus status;
    EXPECT_EQ(reDrawText(manager, status, &a, f, *Text(u"A\u00ADA"), 0, 8, nullptr, nullptr, 0, nullptr), 12);
    EXPECT_EQ(reDrawText(manager, status, &b, f, *Text(u"AA"), 0, 8, nullptr, nullptr, 0, nullptr), 12);
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(rowOf(*with, y), rowOf(*without, y));
    // Baseline 8 and a height of 4 put the blocks on rows 4 to 7; the second starts at column 6,
    // one advance along.
    EXPECT_EQ(rowOf(*with, 7), "####..####..........");
}

TEST_F(TextDraw, CharactersNoShaperTakesAreClustersOfTheirOwn) {
    install(blockFace(u"Mixed", {{0x61, 4, 4, 6}, {0x2010, 3, 1, 4}, {0x20AC, 5, 6, 7}}, 3, 1, 1));
    ReFontContext f = font(u"Mixed");
    struct Case { std::u16string text; std::int32_t advance; };
    // Each total is the plain sum of the advances: for the third text 6 + 6 + 7 + 4 + 6 = 29. A
    // character lost or taken twice where the kinds meet would change it.
    for (const Case& c : {Case{u"a\u2010", 10}, {u"\u2010a", 10}, {u"aa\u20AC\u2010a", 29}, {u"\u20AC", 7}}) {
        ReStatus status;
        ReTextResult result;
        EXPECT_EQ(reDrawText(manager, status, nullptr, f, *Text(c.text), 0, 20, nullptr, &result, 0, nullptr),
                  c.advance);
        EXPECT_EQ(status, re::ok);
        // All of the text was consumed, including a symbol at the start or the end.
        EXPECT_EQ(result.processed, std::int32_t(c.text.size()));
    }
}

TEST_F(TextDraw, AWidthLimitDrawsTheClustersThatFit) {
    install(blockFace(u"Wide", {{0x41, 12, 2, 12}}, 3, 1, 1));
    ReFontContext f = font(u"Wide");
    TextBitmapPtr b = target(80, 4);
    ReBitmapContext ctx(manager, b.get(), nullptr);
    ReTextOptions options;
    // Four blocks of 12 end at 48, within 50; a fifth would end at 60.
    options.maxWidth = 50;
    ReTextResult result;
    ReStatus status;
    EXPECT_EQ(reDrawText(manager, status, &ctx, f, *Text(u"AAAAAA"), 0, 3, &options, &result, 0, nullptr), 48);
    EXPECT_EQ(status, re::ok);
    EXPECT_EQ(result.fitUnits, 4);
    EXPECT_EQ(result.endX, 48);
    // The pen and the processed count include the fifth cluster, which had to be measured to find
    // that it does not fit. The sixth is never looked at. The returned advance, fitUnits and endX
    // stop at the last cluster that fits.
    EXPECT_EQ(result.penX, 60);
    EXPECT_EQ(result.processed, 5);
    // Rectangles are given as left, top, right, bottom, with the last two exclusive: rows 1 and 2
    // above the baseline at 3.
    EXPECT_EQ(result.ink, (ReRect{0, 1, 48, 3}));
    EXPECT_EQ(rowOf(*b, 2), std::string(48, '#') + std::string(32, '.'));
}

TEST_F(TextDraw, ACharacterLimitCutsBeforeTheClusterThatPassesIt) {
    install(blockFace(u"Wide", {{0x41, 12, 2, 12}}, 3, 1, 1));
    ReFontContext f = font(u"Wide");
    ReTextOptions options;
    options.maxChars = 2;
    ReTextResult result;
    ReStatus status;
    EXPECT_EQ(reDrawText(manager, status, nullptr, f, *Text(u"AAAA"), 5, 3, &options, &result, 0, nullptr), 24);
    EXPECT_EQ(status, re::ok);
    EXPECT_EQ(result.fitUnits, 2);
    // endX counts from the start of the text, not from the target's edge: the text starts at 5,
    // yet this is 24 and not 29.
    EXPECT_EQ(result.endX, 24);
}

TEST_F(TextDraw, AMissingGlyphWithoutReplacementIsARectangleOnTheBaseline) {
    install(blockFace(u"Few", {{0x41, 4, 4, 6}}, 3, 1, 1));
    ReFontContext f = font(u"Few");
    // The rest depends on this: 0xFFFF means that no replacement character is set, so nothing else
    // can be drawn for the missing one.
    ASSERT_EQ(manager->replacementChar, 0xFFFF);
    TextBitmapPtr b = target(16, 12);
    ReBitmapContext ctx(manager, b.get(), nullptr);
    ReStatus status;
    // s = 16 / 2: seven columns, eight rows above the baseline at 10.
    EXPECT_EQ(reDrawText(manager, status, &ctx, f, *Text(u"\u4E00"), 1, 10, nullptr, nullptr, 0, nullptr), 8);
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(rowOf(*b, y), y >= 2 && y < 10 ? ".#######........" : "................") << y;
}

TEST_F(TextDraw, UnderlinesLieOnTheirRowsBelowTheBaseline) {
    struct Case { int thickness; std::vector<int> rows; };
    // The underline offset is 2 and the baseline 10. One row thick, the line lies on row 12; three
    // rows thick, it starts a row lower and covers 13 to 15.
    for (const Case& c : {Case{1, {12}}, Case{3, {13, 14, 15}}}) {
        // Both rounds install a face under the same name, so the first one is cleared away before
        // the second, and its bytes are let go only after that.
        clear();
        held_.clear();
        install(blockFace(u"Under", {{0x41, 4, 2, 6}}, 3, 2, c.thickness));
        ReFontContext f = font(u"Under");
        TextBitmapPtr b = target(16, 20);
        ReBitmapContext ctx(manager, b.get(), nullptr);
        ReTextResult result;
        ReStatus status;
        reDrawText(manager, status, &ctx, f, *Text(u"AA"), 0, 10, nullptr, &result, reDecorations(1, 0, 0), nullptr);
        EXPECT_EQ(status, re::ok);
        // The blocks stand on rows 8 and 9, so from row 11 down only the underline can show.
        for (int y = 11; y < 20; ++y) {
            bool expected = std::find(c.rows.begin(), c.rows.end(), y) != c.rows.end();
            // The line is ten pixels long and not twelve: it ends with the second block, at 6 + 4,
            // and leaves out the gap after it.
            EXPECT_EQ(rowOf(*b, y), expected ? std::string("##########......") : std::string(16, '.'))
                << "thickness " << c.thickness << " row " << y;
        }
    }
}

TEST_F(TextDraw, AnUnderlineTurnsWithTheBaseline) {
    // Offset 2 below the baseline: turned a quarter, it is the column 2 left
    // of the pen's path, from where the pen starts down along the text. The
    // strike face's blocks stay upright.
    install(blockFace(u"Under", {{0x41, 4, 2, 6}}, 3, 2, 1));
    ReFontContext f = font(u"Under");
    TextBitmapPtr b = target(24, 24);
    ReBitmapContext ctx(manager, b.get(), nullptr);
    ReTextPathOptions path;
    // Angles are 16.16 fixed-point degrees.
    path.rotation = 90 << 16;
    ReTextOptions options;
    options.path = &path;
    ReStatus status;
    reDrawText(manager, status, &ctx, f, *Text(u"AA"), 12, 4, &options, nullptr, reDecorations(1, 0, 0), nullptr);
    EXPECT_EQ(status, re::ok);
    for (int y = 0; y < 24; ++y) {
        // The pen starts at y = 4 and moves down by 6. Each block stands two rows above its pen,
        // so they lie on rows 2, 3 and 8, 9, in columns 12 to 15.
        const std::string blocks = y == 2 || y == 3 || y == 8 || y == 9 ? "####" : "....";
        // (Whether the line takes its end point is the line drawing's rule.)
        const char line = y >= 4 && y < 16 ? '#' : y == 16 ? rowOf(*b, y)[10] : '.';
        EXPECT_EQ(rowOf(*b, y), std::string(10, '.') + line + "." + blocks + std::string(8, '.')) << y;
    }
}

TEST_F(TextDraw, MeasuringDrawsNothingAndAnEmptyTextClearsItsRectangle) {
    install(blockFace(u"Soft", {{0x41, 4, 4, 6}}, 3, 1, 1));
    ReFontContext f = font(u"Soft");
    TextBitmapPtr b = target(8, 8);
    b->fill(255);
    ReBitmapContext ctx(manager, b.get(), nullptr);
    ReStatus status;
    ReRect clearRect{0, 0, 4, 8};
    // The rectangle is cleared although there is no text to draw: the left four columns become 0
    // and the others keep their fill.
    EXPECT_EQ(reDrawText(manager, status, &ctx, f, *Text(u""), 0, 8, nullptr, nullptr, 0, &clearRect), 0);
    EXPECT_EQ(rowOf(*b, 3), "....####");
    ReTextResult result;
    EXPECT_EQ(reDrawText(manager, status, nullptr, f, *Text(u"AA"), 2, 8, nullptr, &result, 0, nullptr), 12);
    // Unlike endX, the ink rectangle is in target coordinates: it starts at x = 2 and ends with
    // the second block, at 2 + 6 + 4 = 12.
    EXPECT_EQ(result.ink, (ReRect{2, 4, 12, 8}));
    EXPECT_EQ(result.fitUnits, 2);
}

// Text along a rotated baseline and along paths, drawn with the stroke face
// (its glyphs are outlines, turned before they are rasterized).
class TurnedText : public TextDraw {
protected:
    void SetUp() override {
        // The base set-up goes first, because the lines after it use the fixture's manager and
        // held_. The face is added by hand since install() takes strike faces only.
        TextDraw::SetUp();
        held_.push_back(tools::writeStrokeFace(tinyStrokeFace()).bytes);
        ASSERT_EQ(installBytes(manager, held_.back()), re::ok);
    }
    // The stroke face at 16 pixels, its baseline turned by `transform`.
    ReFontContext strokeFont(const ReTransform& transform = ReTransform()) {
        ReFontContext c(manager);
        ReFontSpec spec = request(u"Tiny", 16);
        // This turns the glyphs of the font itself, whereas the path options used below turn the
        // baseline. The odd-angle test uses it to get glyphs to compare with.
        spec.sizes.transform = transform;
        c.setSpec(spec);
        return c;
    }
    // Draws `text` at (kOrigin, kOrigin) on a new square target.
    TextBitmapPtr drawn(const std::u16string& text, const ReTextOptions* options, ReStatus& status,
                    ReTextResult* result = nullptr) {
        TextBitmapPtr b = target(kSide, kSide);
        ReBitmapContext ctx(manager, b.get(), nullptr);
        ReFontContext f = strokeFont();
        // The advance is dropped here; callers look at `status`, `result` and the picture.
        reDrawText(manager, status, &ctx, f, *Text(text), kOrigin, kOrigin, options, result, 0, nullptr);
        return b;
    }
    // `drawn` along the path options `path`.
    TextBitmapPtr drawnAlong(const std::u16string& text, ReTextPathOptions path, ReStatus& status,
                         ReTextResult* result = nullptr) {
        ReTextOptions options;
        // The options point at this function's own copy of `path`, which lives until `drawn` has
        // returned.
        options.path = &path;
        return drawn(text, &options, status, result);
    }
    // Options that turn the baseline by `degrees`, kerning as without them.
    static ReTextPathOptions turnedBy(int degrees) {
        ReTextPathOptions path;
        // Multiplying works for negative angles and for those beyond a full turn as well, and the
        // tests use both.
        path.rotation = degrees << 16;
        path.kerningOverride = 1;
        return path;
    }
    // Options that follow `outline`, kerning as without them.
    static ReTextPathOptions following(ReOutline* outline) {
        ReTextPathOptions path;
        path.pathOutline = outline;
        path.kerningOverride = 1;
        return path;
    }
    // The picture's rows, one a line.
    static std::string rows(const ReBitmap& b) {
        std::string out;
        // The line break after each row is part of the format: turnedRows finds the width from the
        // first one and steps by width + 1.
        for (int y = 0; y < b.height; ++y)
            out += rowOf(b, y) + "\n";
        return out;
    }
    // The origin is the middle of the square, so text has 48 pixels of room whichever way it is
    // turned.
    static constexpr int kSide = 96, kOrigin = 48;
};

// Turns a picture about the pixel corner (kOrigin, kOrigin) by a multiple of
// 90 degrees, in the screen's sense (x toward y).
std::string turnedRows(const std::string& picture, int quarters, int origin) {
    // The picture has to be square, as this one number serves as its width and its height.
    const int side = int(picture.find('\n'));
    std::vector<std::string> out(std::size_t(side), std::string(std::size_t(side), '.'));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (picture[std::size_t(y * (side + 1) + x)] != '#')
                continue;
            const int dx = x - origin, dy = y - origin;
            int tx = dx, ty = dy;
            // A pixel is a unit square and not a point, hence the -1 wherever an axis is reversed.
            // A quarter turn takes (x, y) to (-y, x), and the square from dy to dy + 1 then runs
            // from -dy - 1 to -dy. The pixel just above the origin, (0, -1), thus lands on (0, 0).
            switch (quarters & 3) {
            case 1: tx = -dy - 1, ty = dx; break;
            case 2: tx = -dx - 1, ty = -dy - 1; break;
            case 3: tx = dy, ty = -dx - 1; break;
            default: break;
            }
            // Pixels turned out of the picture are dropped.
            if (tx + origin >= 0 && tx + origin < side && ty + origin >= 0 && ty + origin < side)
                out[std::size_t(ty + origin)][std::size_t(tx + origin)] = '#';
        }
    std::string joined;
    for (const std::string& row : out)
        joined += row + "\n";
    return joined;
}

TEST_F(TurnedText, RightAnglesDrawTheUnrotatedPixelsTurned) {
    ReStatus status;
    ReTextResult plainResult;
    // Filled shapes: their edges lie on pixel edges, so a turned glyph
    // covers exactly the turned pixels.
    const std::u16string shapes = u"\u25A0\u25B2\u25A0";
    TextBitmapPtr plain = drawn(shapes, nullptr, status, &plainResult);
    ASSERT_EQ(status, re::ok);
    ASSERT_EQ(plainResult.penX, 24);
    const int a = plainResult.penX;
    struct Case { int degrees; int penX, penY; };
    // The pen advances by `a` along the turned baseline, with y growing downward. -90 and 450
    // check that angles outside a single turn act like 270 and 90.
    for (const Case& c : {Case{0, a, 0}, {90, 0, a}, {180, -a, 0}, {270, 0, -a}, {-90, 0, -a}, {450, 0, a}}) {
        ReTextResult result;
        TextBitmapPtr turned = drawnAlong(shapes, turnedBy(c.degrees), status, &result);
        EXPECT_EQ(status, re::ok) << c.degrees;
        // The remainder of a negative number is negative in C++, so 4 is added and the remainder
        // taken again: -90 gives -1, then 3. 450 gives 5, then 1.
        EXPECT_EQ(rows(*turned), turnedRows(rows(*plain), ((c.degrees / 90) % 4 + 4) % 4, kOrigin)) << c.degrees;
        EXPECT_EQ(result.penX, c.penX) << c.degrees;
        EXPECT_EQ(result.penY, c.penY) << c.degrees;
    }
}

TEST_F(TurnedText, AnOddAngleDrawsEachGlyphTurnedAtItsPlaceOnTheBaseline) {
    const std::u16string text = u"nln";
    const double degrees = 30;
    ReFixed sine = 0, cosine = 0;
    // reSinCos takes the angle in the same 16.16 degrees as the path's rotation.
    reSinCos(ReFixed(degrees * 65536), sine, cosine);
    ReFontContext turnedFont = strokeFont(ReTransform(cosine, sine, -sine, cosine, 0, 0));
    ReFontContext upright = strokeFont();

    // The expected picture: each glyph the face makes for the turned font,
    // placed where the unrotated advances reach along the turned baseline.
    TextBitmapPtr expected = target(kSide, kSide);
    ReBitmapContext expectedContext(manager, expected.get(), nullptr);
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    // The distance along the baseline is kept unrounded by the rotation, so each glyph's place is
    // rounded from the exact point and errors do not add up.
    double along = 0;
    for (char16_t unit : text) {
        const double px = kOrigin + along * c, py = kOrigin + along * s;
        // Each place is split into the nearest whole pixel and a rest in 64ths, which lies between
        // -32 and 31. A place of 54.75 gives pixel 55 and a rest of 3504 - 3520 = -16.
        const int x = int(std::lround(px)), y = int(std::lround(py));
        const int fx = int(std::floor(px * 64)) - 64 * x, fy = int(std::floor(py * 64)) - 64 * y;
        ReStatus status;
        // With no rest the glyph is asked for without an offset, as is the case for the first one,
        // which lies exactly on the origin.
        ReGlyph* g = fx == 0 && fy == 0 ? manager->getGlyph(turnedFont, status, unit, false)
                                        : manager->getGlyph(turnedFont, status, unit, false, fx, fy);
        ASSERT_NE(g, nullptr);
        ASSERT_NE(g->bitmap, nullptr);
        // The glyph's origin metrics lead from the pen to the top left corner of its bitmap.
        expectedContext.drawBitmap(*g->bitmap, RePoint{x + g->metrics.originX, y + g->metrics.originY});
        ReGlyphMetrics m;
        // The advance comes from the upright font: it is a length along the baseline, and the
        // cosine and sine above split it into x and y.
        ASSERT_EQ(upright.glyphMetrics(unit, m, false), re::ok);
        along += m.advance;
    }

    ReStatus status;
    ReTextResult result;
    TextBitmapPtr turned = drawnAlong(text, turnedBy(int(degrees)), status, &result);
    EXPECT_EQ(status, re::ok);
    EXPECT_EQ(rows(*turned), rows(*expected));
    // The pen is the full length turned once and then rounded, not a sum of rounded steps.
    EXPECT_EQ(result.penX, std::lround(along * c));
    EXPECT_EQ(result.penY, std::lround(along * s));
    // Measuring reports what drawing covers.
    ReRect covered;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (turned->getPixel(x, y) != 0)
                covered.unionWith(ReRect{x, y, x + 1, y + 1});
    EXPECT_EQ(result.ink, covered);
    ReTextPathOptions path = turnedBy(int(degrees));
    ReTextOptions options;
    options.path = &path;
    ReTextResult measured;
    // The same text without a context must report the same ink and pen, so a caller can measure
    // first and draw afterwards.
    reDrawText(manager, status, nullptr, upright, *Text(text), kOrigin, kOrigin, &options, &measured, 0, nullptr);
    EXPECT_EQ(status, re::ok);
    EXPECT_EQ(measured.ink, result.ink);
    EXPECT_EQ(measured.penX, result.penX);
    EXPECT_EQ(measured.penY, result.penY);
}

// Makes `outline` a path of one straight piece from the origin to (dx, dy)
// pixels.
void straightPath(ReOutline& outline, int dx, int dy) {
    // Outline coordinates are in 64ths of a pixel. The path starts at zero because it is laid from
    // the point where the text is drawn.
    const ReOutlinePoint points[2] = {{0, 0, retag::on}, {dx * 64, dy * 64, retag::on}};
    EXPECT_EQ(outline.addContour(points, 2), re::ok);
}

TEST_F(TurnedText, AStraightPathDrawsAsItsBaselineDoes) {
    struct Case { const char* name; int dx, dy; int degrees; };
    // Each path is 200 pixels long, more than the three letters need, so its end plays no part.
    // Down is 90 degrees because y grows downward.
    for (const Case& c : {Case{"along x", 200, 0, 0}, {"down", 0, 200, 90}, {"back", -200, 0, 180}}) {
        ReStatus status;
        ReTextResult baselineResult;
        TextBitmapPtr baseline = drawnAlong(u"nlx", turnedBy(c.degrees), status, &baselineResult);
        ASSERT_EQ(status, re::ok) << c.name;

        ReOutline line;
        straightPath(line, c.dx, c.dy);
        ReTextResult result;
        // The text is drawn again from the same start; only the source of the direction differs,
        // an outline in place of an angle.
        TextBitmapPtr along = drawnAlong(u"nlx", following(&line), status, &result);
        EXPECT_EQ(status, re::ok) << c.name;
        EXPECT_EQ(rows(*along), rows(*baseline)) << c.name;
        EXPECT_EQ(result.penX, baselineResult.penX) << c.name;
        EXPECT_EQ(result.penY, baselineResult.penY) << c.name;
    }
}

TEST_F(TurnedText, APathShorterThanTheTextDrawsTheGlyphsWhoseMiddlesItReaches) {
    ReStatus status;
    ReTextResult one;
    drawn(u"n", nullptr, status, &one);
    // The advance is measured rather than written down, so the lengths below follow the face.
    const int a = one.penX;
    // The first case needs 2a + 1 to stay short of the third middle at 2.5a, which holds only when
    // `a` is above 2.
    ASSERT_GT(a, 2);
    struct Case { int length; int drawn; };
    // The third glyph's middle lies at 2.5 advances.
    for (const Case& c : {Case{2 * a + 1, 2}, {2 * a + a / 2, 3}, {a / 2 - 1, 0}}) {
        ReOutline line;
        straightPath(line, c.length, 0);
        ReTextPathOptions path = following(&line);
        ReTextOptions options;
        options.path = &path;
        const int returned = [&] {
            TextBitmapPtr b = target(kSide, kSide);
            ReBitmapContext ctx(manager, b.get(), nullptr);
            ReFontContext f = strokeFont();
            const int advance =
                reDrawText(manager, status, &ctx, f, *Text(u"nnnn"), kOrigin, kOrigin, &options, nullptr, 0, nullptr);
            // The status has to be checked before the next line, where `drawn` writes to the same
            // variable. Running past the path is reported, yet the glyphs before its end are
            // drawn.
            EXPECT_EQ(status, kRePastPathEnd) << c.length;
            TextBitmapPtr want = drawn(std::u16string(std::size_t(c.drawn), u'n'), nullptr, status);
            EXPECT_EQ(rows(*b), rows(*want)) << c.length;
            return advance;
        }();
        // Only the glyphs drawn count toward the returned advance, not the four in the text.
        EXPECT_EQ(returned, c.drawn * a) << c.length;
    }
}

TEST_F(TurnedText, AtABendTheGlyphsAfterItTurnWithThePath) {
    // Right 3 advances, then straight down.
    ReStatus status;
    ReTextResult one;
    drawn(u"l", nullptr, status, &one);
    const int a = one.penX;
    ReOutline bend;
    // A glyph follows the piece of path under its middle. The first three middles, up to 2.5a, lie
    // on the level piece; the fourth, at 3.5a, is half an advance below the corner.
    const ReOutlinePoint points[3] = {{0, 0, retag::on}, {3 * a * 64, 0, retag::on}, {3 * a * 64, 40 * 64, retag::on}};
    ASSERT_EQ(bend.addContour(points, 3), re::ok);
    TextBitmapPtr b = drawnAlong(u"llllll", following(&bend), status);
    EXPECT_EQ(status, re::ok);
    // The first three stand upright left of the corner; the rest are the
    // same letters turned a quarter, from the corner down.
    TextBitmapPtr expected = target(kSide, kSide);
    {
        ReBitmapContext ctx(manager, expected.get(), nullptr);
        ReFontContext f = strokeFont();
        reDrawText(manager, status, &ctx, f, *Text(u"lll"), kOrigin, kOrigin, nullptr, nullptr, 0, nullptr);
        ReTextPathOptions down = turnedBy(90);
        ReTextOptions turned;
        turned.path = &down;
        // The corner lies three advances right of the start. A text turned about that point draws
        // the letters of the second piece.
        reDrawText(manager, status, &ctx, f, *Text(u"lll"), kOrigin + 3 * a, kOrigin, &turned, nullptr, 0, nullptr);
    }
    EXPECT_EQ(rows(*b), rows(*expected));
}

// Letters of five-pixel columns of different heights, six pixels apart, so
// that a row of cells reads back as the characters drawn.
class Shortening : public TextDraw {
protected:
    void SetUp() override {
        TextDraw::SetUp();
        // The height tells the characters apart: 'A' to 'F' are one to six pixels high, the
        // ellipsis eight, and a space has an advance but no pixels.
        install(blockFace(u"Cells",
                          {{0x20, 0, 0, 6}, {0x41, 5, 1, 6}, {0x42, 5, 2, 6}, {0x43, 5, 3, 6}, {0x44, 5, 4, 6},
                           {0x45, 5, 5, 6}, {0x46, 5, 6, 6}, {0x2026, 5, 8, 6}},
                          3, 1, 1));
    }
    void TearDown() override {
        // Some tests change the ellipsis character, so it is put back before the base class tears
        // down.
        manager->setEllipsisChar(0x2026);
        TextDraw::TearDown();
    }
    // The characters the cells show ('_' for an empty cell).
    static std::string cells(const ReBitmap& b) {
        std::string out;
        // Cells are six wide, and the height is counted in the first column of each. A count of 3
        // reads as 'C', 8 as '~' for the ellipsis.
        for (int x = 0; x + 5 <= b.width; x += 6) {
            int height = 0;
            for (int y = 0; y < b.height; ++y)
                height += b.getPixel(x, y) != 0 ? 1 : 0;
            out += height == 0 ? '_' : height == 8 ? '~' : char('A' + height - 1);
        }
        // Only empty cells at the end are dropped. One at the front stays as '_', so a text that
        // starts too far right does not pass.
        while (!out.empty() && out.back() == '_')
            out.pop_back();
        return out;
    }
};

TEST_F(Shortening, CutsAtTheEndOrTheFrontWithOrWithoutTheEllipsis) {
    struct Case { const char* name; std::u16string text; std::int32_t mode; std::int32_t ellipsis; std::string shown; };
    // The width of 30 holds five cells, so an ellipsis leaves room for four characters. "AB
    // CDEF" keeps "AB" and two spaces before the cut, and since those spaces go, the ellipsis
    // follows the 'B' directly. In the last row the text fits, and its leading spaces still take
    // up no cells.
    const Case cases[] = {
        {"end_with_ellipsis", u"ABCDABCD", 2, 0x2026, "ABCD~"},
        {"unknown_mode_cuts_at_the_end", u"ABCDABCD", 7, 0x2026, "ABCD~"},
        {"front_with_ellipsis", u"ABCDABCD", 1, 0x2026, "~ABCD"},
        {"front_without_ellipsis", u"ABCDABCD", 3, 0x2026, "DABCD"},
        {"end_without_ellipsis_character", u"ABCDABCD", 2, 0xFFFF, "ABCDA"},
        {"front_without_ellipsis_character", u"ABCDABCD", 1, 0xFFFF, "DABCD"},
        {"spaces_before_the_cut_are_not_drawn", u"AB   CDEF", 2, 0x2026, "AB~"},
        {"spaces_after_the_cut_are_not_drawn", u"FEDC   BA", 1, 0x2026, "~BA"},
        {"text_that_fits", u"ABC", 2, 0x2026, "ABC"},
        {"text_that_fits_from_the_front", u"  ABC", 1, 0x2026, "ABC"},
    };
    for (const Case& c : cases) {
        // Set anew for every case, since 0xFFFF, which stands for no ellipsis, would otherwise
        // carry over to the next.
        manager->setEllipsisChar(c.ellipsis);
        TextBitmapPtr b = target(60, 10);
        ReBitmapContext ctx(manager, b.get(), nullptr);
        ReTextOptions options;
        options.maxWidth = 30;
        options.fitMode = c.mode;
        ReStatus status;
        ReFontContext f = font(u"Cells");
        reDrawText(manager, status, &ctx, f, *Text(c.text), 0, 9, &options, nullptr, 0, nullptr);
        EXPECT_EQ(status, re::ok) << c.name;
        EXPECT_EQ(cells(*b), c.shown) << c.name;
    }
}

TEST_F(Shortening, AMaximumCountActsAsTheEndOfTheText) {
    TextBitmapPtr b = target(60, 10);
    ReBitmapContext ctx(manager, b.get(), nullptr);
    ReTextOptions options;
    options.maxWidth = 30;
    // Three characters take 18 of the 30 pixels. The full text would need 36 and be shortened, so
    // the missing ellipsis shows that the count is applied before the fit is judged.
    options.maxChars = 3;
    options.fitMode = 2;
    ReTextResult result;
    ReStatus status;
    ReFontContext f = font(u"Cells");
    EXPECT_EQ(reDrawText(manager, status, &ctx, f, *Text(u"ABCDEF"), 0, 9, &options, &result, 0, nullptr), 18);
    EXPECT_EQ(cells(*b), "ABC");
    EXPECT_EQ(result.fitUnits, 3);
}

TEST(ReConstText, MeasuringWithoutAFontManagerGivesItsStatus) {
    ReFontContext none(nullptr);
    const std::uint16_t units[] = {0x41, 0x42};
    ReStatus status;
    ReTextResult result;
    // Filled in beforehand to show that the result is reset even when measuring fails.
    result.fitUnits = 9;
    EXPECT_EQ(reMeasureChars(none, status, units, 2, nullptr, &result), 0);
    EXPECT_EQ(status.code(), 0x5245000Au);
    EXPECT_EQ(result.fitUnits, 0);
    ReConstText text(units, 2);
    EXPECT_EQ(text.capacity(), 2);
    // The text is a view of a constant array: its capacity equals its length, and changing it is
    // refused.
    EXPECT_EQ(text.replace(0, 0, units, 1, 2), re::notDone);
}

TEST_F(TextDraw, TheRendererMeasuresWithoutTouchingTheScreenAndDrawsOnIt) {
    install(blockFace(u"Soft", {{0x41, 4, 4, 6}}, 3, 1, 1));
    // Declared before the renderer, which draws into its surface, so it is destroyed after it.
    ScreenSurface screen(ReSurfaceKind::Rgb565, 16, 8);
    const std::vector<std::uint8_t> white = screen.bytes;
    ReStatus status;
    std::unique_ptr<ReTextRenderer> renderer(ReTextRenderer::create(status, manager, &screen.surface));
    ASSERT_NE(renderer, nullptr);
    renderer->setLcdType(3);
    renderer->setClip(ReRect{0, 0, 16, 8});
    renderer->setFont(request(u"Soft", 16));
    ReTextResult result;
    renderer->drawText(false, *Text(u"AA"), RePoint{1, 6}, nullptr, &result, 0, nullptr);
    // drawText was called with false, and the screen is compared byte for byte: only the result is
    // filled in.
    EXPECT_EQ(screen.bytes, white);
    EXPECT_EQ(result.endX, 12);
    EXPECT_EQ(result.ink, (ReRect{1, 2, 11, 6}));
    const std::uint16_t units[] = {0x41};
    EXPECT_EQ(renderer->drawChars(status, units, 1, RePoint{1, 6}, nullptr, nullptr), 6);
    EXPECT_EQ(status, re::ok);
    // The block covers columns 1 to 4 and rows 2 to 5. These three checks take its bottom left
    // pixel, the first column to its right and the baseline row below it, which stays white.
    EXPECT_EQ(screen.rgb(1, 5), 0u);
    EXPECT_EQ(screen.rgb(5, 5), 0xFFFFu);
    EXPECT_EQ(screen.rgb(1, 6), 0xFFFFu);
}

TEST(ReTextRenderer, WithoutAFontManagerNothingIsDrawn) {
    ScreenSurface screen(ReSurfaceKind::Rgb565, 8, 8);
    const std::vector<std::uint8_t> white = screen.bytes;
    ReStatus status;
    std::unique_ptr<ReTextRenderer> renderer(ReTextRenderer::create(status, nullptr, &screen.surface));
    // Creation succeeds without a manager; the failure shows only when text is drawn, as an
    // advance of 0 and an error status.
    ASSERT_NE(renderer, nullptr);
    const std::uint16_t units[] = {0x41, 0x42};
    EXPECT_EQ(renderer->drawChars(status, units, 2, RePoint{0, 6}, nullptr, nullptr), 0);
    EXPECT_EQ(status.code(), 0x5245000Au);
    EXPECT_EQ(renderer->removeFont(nullptr), re::noTarget);
    EXPECT_EQ(screen.bytes, white);
}

} // namespace
} // namespace tarnel::jvm::test
