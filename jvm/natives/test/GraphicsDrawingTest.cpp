// The drawing rows over the fake LCD at each depth: what they draw, compared
// with pictures painted here pixel by pixel, and the rows' checks.
#include "jvm/natives/GraphicsDrawing.h"
#include "jvm/natives/test/ScreenModule.h"

namespace tarnel::jvm {
namespace {

using namespace test;

// All the shapes of one pass go onto the same screen, and want is painted in step with them, so
// the single comparison at the end also shows that no later shape disturbs an earlier one.
TEST_F(GraphicsDrawingTest, EachDepthShowsWhatWasDrawn) {
    for (const Screen& s : kScreens) {
        SCOPED_TRACE(s.name);
        const ObjectRef g = ownedScreen(s);
        Picture want(24, 20);
        // A line includes both of its end points: from x 1 to x 10 it colours ten pixels, which is
        // why the loops beside these calls run to <= the end value.
        EXPECT_EQ(run(0, "drawLine", {g, 1, 1, 10, 1}), "");
        for (int x = 1; x <= 10; ++x) want.set(x, 1);
        EXPECT_EQ(run(0, "drawLine", {g, 22, 2, 22, 9}), "");
        for (int y = 2; y <= 9; ++y) want.set(22, y);
        EXPECT_EQ(run(0, "drawLine", {g, 12, 3, 15, 6}), "");
        for (int i = 0; i <= 3; ++i) want.set(12 + i, 3 + i);
        EXPECT_EQ(run(0, "drawPoint", {g, 0, 19}), "");
        want.set(0, 19);
        EXPECT_EQ(run(0, "drawRect", {g, 2, 3, 6, 5}), "");
        want.outline(2, 3, 6, 5);
        EXPECT_EQ(run(0, "fillRect", {g, 3, 10, 4, 3}), "");
        want.fill(3, 10, 4, 3);
        // An untyped filled path: the square's spans end one before its right
        // edge and its lines one above its bottom.
        EXPECT_EQ(run(0, "drawPath", {g, ints({16, 20, 20, 16}), ints({12, 12, 16, 16}), 0, 0, 0, 1, 1}), "");
        want.fill(16, 12, 4, 4);
        // An RGB array of two rows: black, white, black.
        const std::int32_t k = std::int32_t(0xFF000000), w = -1;
        // The arguments after the array are offset 0, scan length 3, then x 8, y 15, width 3 and
        // height 2. Pixel (column, row) takes element row * 3 + column, so the black elements 0, 2
        // and 4 land on (8, 15), (10, 15) and (9, 16).
        EXPECT_EQ(run(0, "drawRgb", {g, ints({k, w, k, w, k, w}), 0, 3, 8, 15, 3, 2}), "");
        want.set(8, 15), want.set(10, 15), want.set(9, 16);
        // A bitmap whose srcX cuts off its first column.
        const ObjectRef b = monoBitmap(3, 3, {{0, 0}, {1, 1}, {2, 2}});
        // The size asked for is 10 x 10, but from srcX 1 only two columns of the bitmap are left.
        // Its point (0, 0) is cut off, (1, 1) lands on (12, 17) and (2, 2) on (13, 18).
        EXPECT_EQ(run(0, "drawBitmap", {g, 12, 16, 10, 10, b, 1, 0}), "");
        want.set(12, 17), want.set(13, 18);
        EXPECT_EQ(flushed(g), want.rows);
        // The display outlives the loop pass, so it is reset before ownedScreen sets up the next
        // depth.
        gfxDisplay().reset();
    }
}

// The exact pixels of curves and thick strokes are not pinned down here. Each case only has to
// draw something and to keep every black pixel within its bounds.
TEST_F(GraphicsDrawingTest, CurvedAndThickShapesStayInsideTheirBounds) {
    const struct {
        const char* what;
        const char* row;
        std::vector<std::uint32_t> args;  // after the graphics object; none: a square path
        std::uint32_t strokeWidth;
        // Given as x, y, width and height. The thick path runs along 4 and 14 with a stroke of 3,
        // one pixel to either side, so it may cover 3 to 15, which is 13 pixels from 3. The arcs
        // have their centre near (10, 10), and their bounds start one pixel before it.
        RasterRect bounds;
    } cases[] = {
        {"round rectangle", "drawRoundRect", {2, 2, 12, 10, 4, 4}, 1, {2, 2, 12, 10}},
        {"filled round rectangle", "fillRoundRect", {2, 2, 12, 10, 4, 4}, 1, {2, 2, 12, 10}},
        {"thick closed path", "drawPath", {}, 3, {3, 3, 13, 13}},
        // Java's quarter from three o'clock counter-clockwise: the upper right.
        {"quarter arc", "drawArc", {4, 4, 12, 12, 0, 90}, 1, {9, 4, 8, 7}},
        {"filled quarter arc", "fillArc", {4, 4, 12, 12, 0, u(-90)}, 1, {9, 9, 8, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ObjectRef g = ownedScreen(kScreens[2]);
        // Word 25 of the graphics object holds the stroke width.
        setWord(g, 25, c.strokeWidth);
        const std::string white = frame();
        std::vector<std::uint32_t> args = c.args;
        // The table is built before any screen exists, so the square's coordinate arrays are made
        // here, after ownedScreen. The two last arguments, 0 and 1, ask for an outline that is
        // closed, not filled.
        if (args.empty()) args = {ints({4, 14, 14, 4}), ints({4, 4, 14, 14}), 0, 0, 0, 0, 1};
        args.insert(args.begin(), g);
        EXPECT_EQ(run(0, c.row, args), "");
        const std::string drawn = flushed(g);
        // Without this check a row that drew nothing would pass the bounds loop below.
        EXPECT_NE(drawn, white);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool inside = x >= c.bounds.x && x < c.bounds.right() && y >= c.bounds.y && y < c.bounds.bottom();
                // The picture is one string with 25 characters to a row, 24 pixels and a
                // separator, so pixel (9, 4) is character 109.
                if (drawn[std::size_t(y) * 25 + x] == '#') {
                    EXPECT_TRUE(inside) << x << "," << y;
                }
            }
        gfxDisplay().reset();
    }
}

// Java counts angles counter-clockwise and a sweep may be negative; the engine takes a clockwise
// arc with a positive sweep. A positive Java sweep therefore starts at its far end: 0 and 90
// become -(0 + 90) = 270 modulo 360. A negative one starts at -start: 720 and -45 become 0 and 45.
// The start is brought into 0 to 359, but a sweep of 400 stays 400.
TEST_F(GraphicsDrawingTest, ArcAnglesForTheEngine) {
    const struct {
        std::int32_t start, sweep, engineStart, engineSweep;
    } cases[] = {{0, 90, 270, 90}, {0, -90, 0, 90}, {90, 90, 180, 90}, {-30, 400, 350, 400}, {720, -45, 0, 45}};
    for (const auto& c : cases) {
        const auto [start, sweep] = gfxEngineArcAngles(c.start, c.sweep);
        EXPECT_EQ(start, c.engineStart) << c.start << " " << c.sweep;
        EXPECT_EQ(sweep, c.engineSweep) << c.start << " " << c.sweep;
    }
}

TEST_F(GraphicsDrawingTest, RowsRefuseMalformedArguments) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    const ObjectRef b = monoBitmap(3, 3, {});
    // Most cases sit just past a limit. The contour offsets need an end entry, may not pass the
    // three points and must leave more than one point to a contour. For the short RGB array,
    // offset 1 and width 3 reach element 3 of an array that ends at 2. With width 0 the missing
    // array is never an error, and with width 1 it is.
    const struct {
        const char* what;
        const char* row;
        std::vector<std::uint32_t> args;
        // The class name of the expected exception; an empty string means that the row returns
        // normally.
        const char* raised;
    } cases[] = {
        {"type 1 followed by type 2", "drawPath",
         {g, ints({0, 4, 8, 8}), ints({0, 0, 4, 8}), types({0, 1, 2, 0}), 0, 0, 0, 1}, "IllegalArgumentException"},
        {"unknown point type", "drawPath", {g, ints({0, 4, 8}), ints({0, 0, 4}), types({0, 3, 0}), 0, 0, 0, 1},
         "IllegalArgumentException"},
        {"a one-point contour", "drawPath", {g, ints({0, 4, 8}), ints({0, 0, 4}), 0, 0, ints({0, 1}), 0, 1},
         "IllegalArgumentException"},
        {"offsets without an end", "drawPath", {g, ints({0, 4, 8}), ints({0, 0, 4}), 0, 0, ints({0}), 0, 1},
         "IllegalArgumentException"},
        {"offsets beyond the points", "drawPath", {g, ints({0, 4, 8}), ints({0, 0, 4}), 0, 0, ints({0, 4}), 0, 1},
         "IllegalArgumentException"},
        {"xs and ys of other lengths", "drawPath", {g, ints({0, 4, 8}), ints({0, 0}), 0, 0, 0, 0, 1},
         "IllegalArgumentException"},
        {"no ys", "drawPath", {g, ints({0, 4, 8}), 0, 0, 0, 0, 0, 1}, "NullPointerException"},
        {"srcX equal to the width", "drawBitmap", {g, 0, 0, 3, 3, b, 3, 0}, "IllegalArgumentException"},
        {"negative srcY", "drawBitmap", {g, 0, 0, 3, 3, b, 0, u(-1)}, "IllegalArgumentException"},
        {"no bitmap", "drawBitmap", {g, 0, 0, 3, 3, 0, 0, 0}, "NullPointerException"},
        {"operation 16", "drawBitmapOp", {g, 16, 0, 0, 3, 3, b, 0, 0}, "IllegalArgumentException"},
        {"operation -100 given explicitly", "drawBitmapOp", {g, u(-100), 0, 0, 3, 3, b, 0, 0},
         "IllegalArgumentException"},
        {"operation -99", "drawBitmapOp", {g, u(-99), 0, 0, 3, 3, b, 0, 0}, ""},
        {"an RGB array too short", "drawRgb", {g, ints({0, 0, 0}), 1, 3, 0, 0, 3, 1}, "ArrayIndexOutOfBoundsException"},
        {"a negative scan length", "drawRgb", {g, ints({0, 0, 0}), 0, u(-1), 0, 0, 1, 1},
         "ArrayIndexOutOfBoundsException"},
        {"no RGB array, width 0", "drawRgb", {g, 0, 0, 0, 0, 0, 0, 5}, ""},
        {"no RGB array", "drawRgb", {g, 0, 0, 0, 0, 0, 1, 1}, "NullPointerException"},
        {"a null graphics object", "drawLine", {0, 0, 0, 1, 1}, "OutOfMemoryError"},
        {"no texture", "fillTexturedPath", {g, ints({0, 4, 4}), ints({0, 0, 4}), 0, 0, 0, 0, 1, 0, 0, 1, 0},
         "IllegalArgumentException"},
        {"a texture of width 0", "fillTexturedPath",
         {g, ints({0, 4, 4}), ints({0, 0, 4}), 0, 0, 0, 0, 1, 0, 0, 1, monoBitmap(0, 3, {})}, "IllegalArgumentException"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(0, c.row, c.args), c.raised) << c.what;
}

// Arc sizes of -1 and an arc of width 0 are accepted without an exception and leave the LCD as it
// was, even for a sweep of 360.
TEST_F(GraphicsDrawingTest, NegativeArcSizesDrawNothing) {
    const ObjectRef g = ownedScreen(kScreens[0]);
    const std::string white = flushed(g);
    EXPECT_EQ(run(0, "drawRoundRect", {g, 1, 1, 10, 10, u(-1), 4}), "");
    EXPECT_EQ(run(0, "fillRoundRect", {g, 1, 1, 10, 10, 4, u(-1)}), "");
    EXPECT_EQ(run(0, "drawArc", {g, 1, 1, 0, 10, 0, 360}), "");
    EXPECT_EQ(flushed(g), white);
}

TEST_F(GraphicsDrawingTest, RgbRowsOfScanLengthZeroRepeatTheSameElements) {
    const ObjectRef g = ownedScreen(kScreens[1]);
    const std::int32_t k = std::int32_t(0xFF000000), w = -1;
    // Offset 1 with scan length 0 makes each of the three rows read elements 1 and 2. The white
    // elements 0 and 3 on either side would show up as gaps if a row started anywhere else.
    EXPECT_EQ(run(0, "drawRgb", {g, ints({w, k, k, w}), 1, 0, 5, 5, 2, 3}), "");
    Picture want(24, 20);
    want.fill(5, 5, 2, 3);
    EXPECT_EQ(flushed(g), want.rows);
}

// The row's result is checked through callAs, where 1 is true and 0 is false. The first copy moves
// the 2 x 2 square by (4, 0) while the clip is still one rectangle.
TEST_F(GraphicsDrawingTest, CopyAreaAnswersFalseWhenTheClipIsSplit) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    EXPECT_EQ(run(0, "fillRect", {g, 0, 0, 2, 2}), "");
    EXPECT_EQ(callAs(0, "copyArea", {g, 0, 0, 2, 2, 4, 0}), 1u);
    Picture want(24, 20);
    want.fill(0, 0, 2, 2);
    want.fill(4, 0, 2, 2);
    EXPECT_EQ(flushed(g), want.rows);

    // A privileged drawer's band across the middle splits everyone else's clip.
    const ObjectRef rect = vmNewInstance(thread, cls("Rect"));
    // The words are x, y, width and height: the band takes rows 8 to 11 over the full width and
    // leaves rows 0 to 7 and 12 to 19 as two separate parts.
    for (std::uint32_t i = 0; i < 4; ++i) setWord(rect, i, std::vector<std::uint32_t>{0, 8, 24, 4}[i]);
    EXPECT_EQ(run(0, "privileged", {screenGraphics(), rect}), "");
    // The source and the target at column 8 both lie in rows 0 and 1, wholly above the band. The
    // split clip alone makes the answer false, and the picture must stay unchanged.
    EXPECT_EQ(callAs(0, "copyArea", {g, 0, 0, 2, 2, 8, 0}), 0u);
    EXPECT_EQ(flushed(g), want.rows);
}

TEST_F(GraphicsDrawingTest, StateStackPushesClipsAndPopsBack) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    std::vector<std::uint32_t> before(18);
    // Words 9 to 26 are the state that a push may change and popAll has to bring back exactly.
    for (std::uint32_t i = 0; i < 18; ++i) before[i] = getWord(g, 9 + i);
    EXPECT_EQ(callAs(0, "pushRect", {g, 4, 4, 6, 6, 2, 1}), 1u);
    // Word 4 is the depth of the stack. It is 1 when nothing has been pushed, as the checks after
    // popAll show.
    EXPECT_EQ(getWord(g, 4), 2u);
    EXPECT_EQ(getWord(g, 13), 2u);  // translation moved by (dx, dy)
    // Moved by (2, 1), the rectangle would cover nearly the whole screen. Only the pushed clip,
    // columns and rows 4 to 9, receives it, so the clip's own position is not shifted by dx and
    // dy.
    EXPECT_EQ(run(0, "fillRect", {g, 0, 0, 24, 20}), "");
    Picture want(24, 20);
    want.fill(4, 4, 6, 6);
    EXPECT_EQ(flushed(g), want.rows);
    // Wholly outside the current clip: an empty clip.
    EXPECT_EQ(callAs(0, "pushRect", {g, 100, 100, 5, 5, 0, 0}), 0u);
    EXPECT_EQ(run(0, "popAll", {g}), "");
    EXPECT_EQ(getWord(g, 4), 1u);
    for (std::uint32_t i = 0; i < 18; ++i) EXPECT_EQ(getWord(g, 9 + i), before[i]) << "word " << 9 + i;
    // The lowest state cannot be popped: the row raises an exception and the depth stays 1.
    EXPECT_EQ(run(0, "pop", {g}), "RuntimeException");
    EXPECT_EQ(getWord(g, 4), 1u);
}

// The untyped path's points were once moved in the caller's arrays; with
// one array for both coordinates every point moved twice.
TEST_F(GraphicsDrawingTest, PathWithOneArrayForXsAndYsIsMovedOnce) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    // Words 13 and 14 are the translation in x and y, here (2, 5).
    setWord(g, 13, 2);
    setWord(g, 14, 5);
    const ObjectRef both = ints({1, 6, 9});
    EXPECT_EQ(run(0, "drawPath", {g, both, both, 0, 0, 0, 0, 0}), "");
    // The caller's array must come back untouched, whatever the row does to translate the points.
    EXPECT_EQ(intContents(both), (std::vector<std::int32_t>{1, 6, 9}));
    Picture want(24, 20);
    // Point (1, 1) lands on (3, 6) and (9, 9) on (11, 14). Adding both offsets to the shared
    // element would have put the first point on (8, 8).
    for (int i = 1; i <= 9; ++i) want.set(i + 2, i + 5);
    EXPECT_EQ(flushed(g), want.rows);
}

// A contour that starts with a control point takes the contour's last point
// before it, never the element before the arrays.
TEST_F(GraphicsDrawingTest, ContourStartingWithAControlPointWrapsToItsLastPoint) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    // The control point (12, 2) comes first, so its curve runs from the last point (4, 18) to (20,
    // 10). The second call below lists the same contour with the control point at the end, where
    // the curve's end wraps round to the first point instead.
    EXPECT_EQ(run(0, "drawPath", {g, ints({12, 20, 20, 4}), ints({2, 10, 18, 18}), types({1, 0, 0, 0}), 0, 0, 1, 1}),
              "");
    const std::string controlFirst = flushed(g);
    EXPECT_EQ(run(0, "clear", {g}), "");
    EXPECT_EQ(run(0, "drawPath", {g, ints({20, 20, 4, 12}), ints({10, 18, 18, 2}), types({0, 0, 0, 1}), 0, 0, 1, 1}),
              "");
    EXPECT_EQ(flushed(g), controlFirst);
    // Two empty pictures would also be equal, so the shape must have left some pixels.
    EXPECT_NE(controlFirst, Picture(24, 20).rows);
}

TEST_F(GraphicsDrawingTest, CurvePointsEqualToTheirNeighboursDropOut) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    // A quadratic control on its previous point and a repeated point draw
    // the plain triangle.
    EXPECT_EQ(run(0, "drawPath",
                  {g, ints({2, 2, 14, 14, 2}), ints({2, 2, 2, 14, 14}), types({0, 1, 0, 0, 0}), 0, 0, 1, 1}),
              "");
    const std::string curved = flushed(g);
    EXPECT_EQ(run(0, "clear", {g}), "");
    // The same corners without the control point: (2, 2), (14, 2), (14, 14) and (2, 14).
    EXPECT_EQ(run(0, "drawPath", {g, ints({2, 14, 14, 2}), ints({2, 2, 14, 14}), 0, 0, 0, 1, 1}), "");
    EXPECT_EQ(flushed(g), curved);
}

TEST_F(GraphicsDrawingTest, NonOwnersDrawNothing) {
    const ObjectRef g = ownedScreen(kScreens[0]);
    const std::string white = flushed(g);
    setWord(g, 6, g);
    // Drawing from a process that does not own the screen is dropped silently: no exception is
    // raised and the LCD stays white.
    EXPECT_EQ(run(kOtherProcess, "fillRect", {g, 0, 0, 10, 10}), "");
    EXPECT_EQ(run(kOtherProcess, "drawLine", {g, 0, 0, 10, 10}), "");
    EXPECT_EQ(flushed(g), white);
}


TEST_F(GraphicsDrawingTest, TransformedPointsAndRectanglesGoThroughTheMatrix) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    // Twice the size, moved right by 1 (16.16 values).
    setWord(g, 1, ints({0x20000, 0, 0x10000, 0, 0x20000, 0}));
    setWord(g, 2, 0);
    EXPECT_EQ(run(0, "fillRect", {g, 1, 1, 3, 3}), "");
    EXPECT_EQ(run(0, "drawLine", {g, 1, 8, 5, 8}), "");
    EXPECT_EQ(run(0, "drawPoint", {g, 10, 1}), "");
    Picture want(24, 20);
    // A point (x, y) goes to (2x + 1, 2y). The rectangle's corners (1, 1) and (4, 4) become (3, 2)
    // and (9, 8), hence 6 x 6 pixels.
    want.fill(3, 2, 6, 6);  // a filled path: spans end one before the right edge
    // The line's ends go to (3, 16) and (11, 16), but its thickness is not doubled. In the same
    // way the point below is still a single pixel, at (21, 2).
    for (int x = 3; x <= 11; ++x) want.set(x, 16);
    want.set(21, 2);
    EXPECT_EQ(flushed(g), want.rows);
    // No matrix to read.
    setWord(g, 1, 0);
    EXPECT_EQ(run(0, "drawLine", {g, 1, 8, 5, 8}), "OutOfMemoryError");
}

} // namespace
} // namespace tarnel::jvm
