// The bitmap rows over the fake LCD: ARGB pixels written into bitmaps of
// each depth, depth classes, comparing, transposing, screen copies, theme
// images and the cache's statistics.
#include "jvm/natives/VmControl.h"
#include "jvm/natives/test/ScreenModule.h"

namespace tarnel::jvm {
namespace {

using namespace test;

class GraphicsBitmapsTest : public GraphicsDrawingTest {
protected:
    // The pixels of a one-block bitmap as its Java array holds them, one
    // row a line: '#' black, '.' white, '?' anything else.
    std::string arrayPicture(ObjectRef bitmap) {
        const std::uint32_t format = getWord(bitmap, 0), w = getWord(bitmap, 1), h = getWord(bitmap, 2);
        const std::uint32_t stride = getWord(bitmap, 3);
        const Bytes p = contents(getWord(bitmap, 4));
        std::string rows;
        for (std::uint32_t y = 0; y < h; ++y, rows += '\n')
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint32_t v = 0, black = 0, white = 0xFFFF;
                if (format == 197) {
                    v = p[y * stride + 2 * x] | p[y * stride + 2 * x + 1] << 8;
                } else {
                    const std::uint32_t bit = y * format;
                    v = (p[x * stride + bit / 8] >> (bit % 8)) & ((1u << format) - 1);
                    black = (1u << format) - 1;
                    white = 0;
                }
                rows += v == black ? '#' : v == white ? '.' : '?';
            }
        return rows;
    }
    // Keeps the bitmaps and their pixel arrays (held in int fields here,
    // which the collector does not follow) through the collection that every
    // write-back of the bitmap cache runs: an array of them becomes the VM's
    // root object.
    void holdBitmaps(std::vector<ObjectRef> objects) {
        for (std::size_t i = 0, n = objects.size(); i < n; ++i) objects.push_back(getWord(objects[i], 4));
        const ObjectRef holder = array(jtype::kObject, objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i)
            wrU32(vmArrayWritableElement(p.vm, holder, 4 * static_cast<std::uint32_t>(i)), objects[i]);
        ASSERT_EQ(vmSetVmObject(thread, holder), status::kOk);
    }
    // A white bitmap of the screen's format.
    ObjectRef screenBitmap(const Screen& s, int w, int h) {
        return s.depth == 1 ? monoBitmap(w, h, {}) : s.depth == 2 ? greyBitmap(w, h, 0) : colourBitmap(w, h, 0xFFFF);
    }
};

TEST_F(GraphicsBitmapsTest, BitmapGraphicsDrawIntoTheirBitmapAtEachDepth) {
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.name);
        start(screen);
        const ObjectRef target = screenBitmap(screen, 6, 4);
        holdBitmaps({target});
        const ObjectRef g = bitmapGraphics(target);
        EXPECT_EQ(run(0, "fillRect", {g, 1, 1, 3, 2}), "");
        EXPECT_EQ(run(0, "cacheFlush", {}), "");
        EXPECT_EQ(arrayPicture(target), "......\n.###..\n.###..\n......\n");
        gfxDisplay().reset();
    }
}

TEST_F(GraphicsBitmapsTest, AdoptingDrawsTheBitmapOnTheTargetAndTakesItsStorage) {
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.name);
        start(screen);
        const ObjectRef target = screenBitmap(screen, 6, 4);
        const ObjectRef g = bitmapGraphics(target);
        EXPECT_EQ(run(0, "fillRect", {g, 0, 0, 6, 4}), "");  // all black, then replaced by the copy
        const ObjectRef bitmap = monoBitmap(6, 4, {{1, 1}, {2, 1}, {4, 2}, {5, 3}});
        holdBitmaps({target, bitmap});
        const std::uint32_t storage = getWord(target, 4);
        EXPECT_EQ(run(0, "adopt", {bitmap, g}), "");
        EXPECT_EQ(getWord(bitmap, 0), screen.depth == 16 ? 197u : screen.depth);
        EXPECT_EQ(getWord(bitmap, 4), storage);
        EXPECT_EQ(getWord(bitmap, 9), 0u);  // names no cache entry
        EXPECT_EQ(getWord(target, 9), 0u);
        EXPECT_EQ(arrayPicture(bitmap), "......\n.##...\n....#.\n.....#\n");
        const ObjectRef stats = ints(std::vector<std::int32_t>(9, -7));
        EXPECT_EQ(run(0, "cacheStats", {stats}), "");
        EXPECT_EQ(intContents(stats)[2], 0) << "entries left in the cache";
        gfxDisplay().reset();
    }
}

TEST_F(GraphicsBitmapsTest, AdoptingNeedsABitmapTargetOfTheSameSize) {
    start(kScreens[0]);
    const ObjectRef target = monoBitmap(6, 4, {});
    const ObjectRef g = bitmapGraphics(target);
    const ObjectRef screen = screenGraphics();
    EXPECT_EQ(run(0, "createScreen", {screen}), "");
    const ObjectRef narrower = monoBitmap(5, 4, {{0, 0}});
    // A screen graphics object whose target word names a bitmap of the size.
    const ObjectRef posing = screenGraphics();
    EXPECT_EQ(run(0, "createScreen", {posing}), "");
    setWord(posing, 0, narrower);
    const struct {
        const char* what;
        ObjectRef bitmap, graphics;
        const char* raised;
    } cases[] = {
        {"no bitmap", 0, g, "NullPointerException"},
        {"no graphics object", narrower, 0, "NullPointerException"},
        {"a graphics object on the screen", narrower, screen, "IllegalArgumentException"},
        {"a bitmap of another size", narrower, g, "IllegalArgumentException"},
        {"a screen engine with a target word", narrower, posing, "IllegalArgumentException"},
    };
    const std::uint32_t own = getWord(narrower, 4);
    for (const auto& c : cases) EXPECT_EQ(run(0, "adopt", {c.bitmap, c.graphics}), c.raised) << c.what;
    EXPECT_EQ(getWord(narrower, 4), own) << "a refused bitmap keeps its storage";
    EXPECT_EQ(arrayPicture(target), "......\n......\n......\n......\n");
}

// Deepening into a bitmap that a graphics object had drawn on (so that the
// cache held it) once gave the bitmap the cache entry's id and one-block
// layout, and skipped the write-back because the entry was still in use:
// the pixels stayed in the cache, and the bitmap kept naming an entry that
// the next write-back handed to its old owner alone.
TEST_F(GraphicsBitmapsTest, DeepeningIntoACachedBitmapLeavesNoCacheEntryBehind) {
    start(kScreens[2]);
    const ObjectRef target = colourBitmap(4, 2, 0x1234);
    const ObjectRef g = bitmapGraphics(target);
    EXPECT_EQ(run(0, "fillRect", {g, 0, 0, 4, 2}), "");  // the target now lives in the cache
    // An 8-bit row-major bitmap (level 255 black) with (1, 0) and (3, 1) black.
    const ObjectRef bitmap = bitmapObject(132, 4, 2, 4, {0, 255, 0, 0, 0, 0, 0, 255});
    holdBitmaps({target, bitmap});
    EXPECT_EQ(run(0, "expand", {bitmap, target}), "");
    EXPECT_EQ(getWord(bitmap, 9), 0u);
    EXPECT_EQ(getWord(bitmap, 4), getWord(target, 4));
    EXPECT_EQ(getWord(bitmap, 5), getWord(target, 5));
    EXPECT_EQ(arrayPicture(bitmap), ".#..\n...#\n");
}

// Per depth, which valid operation codes the engine has a blit for; codes
// outside -99..-93 and 0..15 are never supported.
TEST_F(GraphicsBitmapsTest, SupportedOperationsOfEachDepth) {
    const std::vector<std::int32_t> codes = {-100, -99, -98, -97, -96, -95, -94, -93, -92, -91, -1, 0, 6, 15, 16};
    const struct {
        const Screen& screen;
        const char* supported;  // one letter per code above: y or n
    } cases[] = {
        {kScreens[0], "nyyyynnnnnnyyyn"},
        {kScreens[1], "nyyyynnnnnnyyyn"},
        {kScreens[2], "nyyyyyyynnnyyyn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen.name);
        const ObjectRef g = ownedScreen(c.screen);
        std::string got;
        for (const std::int32_t code : codes) got += callAs(0, "opSupported", {g, u(code)}) ? 'y' : 'n';
        EXPECT_EQ(got, c.supported);
        gfxDisplay().reset();
    }
    start(kScreens[0]);
    EXPECT_EQ(run(0, "opSupported", {0, u(-100)}), "") << "an invalid code opens no session";
    EXPECT_EQ(run(0, "opSupported", {0, u(-99)}), "OutOfMemoryError") << "no object to pin";
    EXPECT_EQ(run(0, "opSupported", {screenGraphics(), u(-99)}), "IllegalArgumentException") << "no engine built";
}

TEST_F(GraphicsBitmapsTest, DepthClassesOfArgbArrays) {
    start(kScreens[0]);
    const struct {
        std::vector<std::int32_t> pixels;
        bool alphaMode;
        std::uint32_t depthClass;
    } cases[] = {
        {{}, false, 0},
        {{-1}, false, 0},
        {{-1, std::int32_t(0xFF000000)}, false, 1},
        {{std::int32_t(0xFF555555)}, false, 2},
        {{std::int32_t(0xFF111111)}, false, 4},
        {{std::int32_t(0xFF121212)}, false, 8},
        {{std::int32_t(0xFF123456), -1}, false, 16},
        {{0x00000000, -1}, true, 1},
        {{std::int32_t(0x80FFFFFF)}, true, 2},
        {{std::int32_t(0x81FFFFFF)}, true, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(callAs(0, "depthClass", {0, ints(c.pixels), c.alphaMode ? 1u : 0u}), c.depthClass)
            << c.pixels.size() << " pixels, alpha " << c.alphaMode;
    EXPECT_EQ(run(0, "depthClass", {0, 0, 0}), "NullPointerException");
}

TEST_F(GraphicsBitmapsTest, ArgbPixelsIntoEachDepth) {
    start(kScreens[0]);
    const std::int32_t black = std::int32_t(0xFF000000), white = -1, dark = std::int32_t(0xFF555555),
                       light = std::int32_t(0xFFAAAAAA), red = std::int32_t(0xFFFF0000), green = std::int32_t(0xFF00FF00);
    // Two rows of four from offset 1 of a scan length of 5.
    const ObjectRef rgb = ints({0, black, white, dark, light, 0, red, green, white, black});
    {
        SCOPED_TRACE("1 bit");
        const ObjectRef b = monoBitmap(4, 2, {});
        EXPECT_EQ(run(0, "setArgb", {b, rgb, 1, 5, 0, 0, 4, 2}), "");
        // Columns of one byte (stride 4), row 0 in bit 0: a pixel is black
        // when its darkness (255 less the mean of red, green and blue)
        // reaches half, as for 0x555555, red and green.
        const Bytes pixels = contents(getWord(b, 4));
        EXPECT_EQ((std::vector<int>{pixels[0], pixels[4], pixels[8], pixels[12]}), (std::vector<int>{3, 2, 1, 2}));
    }
    {
        SCOPED_TRACE("2 bits");
        const ObjectRef b = greyBitmap(4, 2, 0);
        EXPECT_EQ(run(0, "setArgb", {b, rgb, 1, 5, 0, 0, 4, 2}), "");
        const Bytes pixels = contents(getWord(b, 4));
        // Levels (row 0 in bits 0-1, row 1 in bits 2-3): black 3, white 0,
        // 0x555555 2, 0xAAAAAA 1, red and green 2.
        EXPECT_EQ((std::vector<int>{pixels[0], pixels[4], pixels[8], pixels[12]}),
                  (std::vector<int>{3 | 2 << 2, 0 | 2 << 2, 2 | 0 << 2, 1 | 3 << 2}));
    }
    {
        SCOPED_TRACE("16 bits");
        const ObjectRef b = colourBitmap(4, 2, 0x1234);
        EXPECT_EQ(run(0, "setArgb", {b, rgb, 1, 5, 0, 0, 4, 2}), "");
        const Bytes p = contents(getWord(b, 4));
        std::vector<std::uint16_t> got;
        for (std::size_t i = 0; i < 8; ++i) got.push_back(std::uint16_t(p[2 * i] | p[2 * i + 1] << 8));
        EXPECT_EQ(got, (std::vector<std::uint16_t>{0x0000, 0xFFFF, 0x52AA, 0xAD55, 0xF800, 0x07E0, 0xFFFF, 0x0000}));
    }
    const ObjectRef b = monoBitmap(4, 2, {});
    const struct {
        const char* what;
        std::vector<std::uint32_t> args;
        const char* raised;
    } cases[] = {
        {"width 0 checks nothing else", {b, rgb, u(-1), u(-1), 9, 9, 0, 2}, ""},
        {"no array", {b, 0, 0, 4, 0, 0, 0, 0}, "NullPointerException"},
        {"beyond the bitmap", {b, rgb, 0, 5, 1, 0, 4, 2}, "IllegalArgumentException"},
        {"beyond the array", {b, rgb, 2, 5, 0, 0, 4, 2}, "IllegalArgumentException"},
        {"scan length below the width", {b, rgb, 0, 3, 0, 0, 4, 2}, "IllegalArgumentException"},
        {"negative offset", {b, rgb, u(-1), 5, 0, 0, 4, 1}, "IllegalArgumentException"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(0, "setArgb", c.args), c.raised) << c.what;
}

// A bitmap B smaller than A was once compared past its end.
TEST_F(GraphicsBitmapsTest, EqualityOfASmallerBitmapIsFalse) {
    start(kScreens[0]);
    const ObjectRef a = monoBitmap(8, 8, {{1, 1}, {7, 7}});
    const struct {
        const char* what;
        ObjectRef b;
        std::uint32_t equal;
    } cases[] = {
        {"the same pixels", monoBitmap(8, 8, {{1, 1}, {7, 7}}), 1},
        {"one pixel more", monoBitmap(8, 8, {{1, 1}, {7, 7}, {0, 3}}), 0},
        {"a narrower bitmap", monoBitmap(4, 8, {{1, 1}}), 0},
        {"a lower bitmap", monoBitmap(8, 2, {{1, 1}}), 0},
        {"another format", greyBitmap(8, 8, 0), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(callAs(0, "equal", {a, c.b}), c.equal) << c.what;
}

// The transpose once wrote and read wherever its arguments pointed.
TEST_F(GraphicsBitmapsTest, MonoTransposeStaysInsideItsArrays) {
    start(kScreens[0]);
    // Three columns of 8 pixels (stride 1): a diagonal.
    const ObjectRef source = bytes({0x01, 0x02, 0x04});
    const ObjectRef destination = bytes(Bytes(8, 0xEE));
    EXPECT_EQ(run(0, "monoTranspose", {source, 1, destination, 1, 0, 3, 8}), "");
    EXPECT_EQ(contents(destination), (Bytes{0x01, 0x02, 0x04, 0, 0, 0, 0, 0}));
    const struct {
        const char* what;
        std::vector<std::uint32_t> args;
    } cases[] = {
        {"a source too short for its columns", {source, 2, destination, 1, 0, 3, 8}},
        {"a row offset past the source", {source, 1, destination, 1, 16, 3, 8}},
        {"a destination too short for its rows", {source, 1, destination, 2, 0, 3, 8}},
        {"a destination too short for taller rows", {source, 1, destination, 1, 0, 3, 9}},
        {"a negative stride", {source, u(-1), destination, 1, 0, 3, 8}},
    };
    for (const auto& c : cases) {
        const ObjectRef untouched = bytes(Bytes(8, 0xEE));
        std::vector<std::uint32_t> args = c.args;
        args[2] = untouched;
        EXPECT_EQ(run(0, "monoTranspose", args), "ArrayIndexOutOfBoundsException") << c.what;
        EXPECT_EQ(contents(untouched), Bytes(8, 0xEE)) << c.what;
    }
}

TEST_F(GraphicsBitmapsTest, ScreenCopiesNeedTheScreensFormat) {
    {
        SCOPED_TRACE("mono");
        const ObjectRef g = ownedScreen(kScreens[0]);
        EXPECT_EQ(run(0, "fillRect", {g, 3, 2, 2, 3}), "");
        const ObjectRef b = monoBitmap(4, 4, {});
        EXPECT_EQ(run(0, "copyScreen", {g, 2, 1, 4, 4, b}), "");
        EXPECT_EQ(callAs(0, "equal", {b, monoBitmap(4, 4, {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}})}), 1u);
        EXPECT_EQ(run(0, "copyScreen", {g, 21, 0, 4, 4, b}), "IllegalArgumentException");
        EXPECT_EQ(run(0, "copyScreen", {g, 0, 0, 5, 4, b}), "IllegalArgumentException");
        EXPECT_EQ(run(0, "copyScreen", {g, 0, 0, 4, 4, 0}), "NullPointerException");
        gfxDisplay().reset();
    }
    const ObjectRef g = ownedScreen(kScreens[2]);
    EXPECT_EQ(run(0, "copyScreen", {g, 0, 0, 4, 4, monoBitmap(4, 4, {})}), "IllegalArgumentException");
    EXPECT_EQ(run(0, "fillRect", {g, 1, 1, 1, 1}), "");
    const ObjectRef b = colourBitmap(2, 2, 0x1234);
    EXPECT_EQ(run(0, "copyScreen", {g, 0, 0, 2, 2, b}), "");
    EXPECT_EQ(contents(getWord(b, 4)), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

TEST_F(GraphicsBitmapsTest, ThemesOnlyOnColourScreensAndNoCacheGivesZeroStatistics) {
    start(kScreens[0]);
    EXPECT_EQ(run(0, "resetTheme", {1}), "");
    EXPECT_EQ(run(0, "setTheme", {1, 0, array(jtype::kInt, 1)}), "");
    EXPECT_EQ(run(0, "setTheme", {1, 0, 0}), "NullPointerException");
    EXPECT_TRUE(lcd().calls.empty());
    EXPECT_EQ(callAs(0, "cacheHasRoom", {0, monoBitmap(4, 4, {})}), 1u);
    const ObjectRef stats = ints(std::vector<std::int32_t>(9, -7));
    EXPECT_EQ(run(0, "cacheStats", {stats}), "");
    EXPECT_EQ(intContents(stats), std::vector<std::int32_t>(9, 0));
    EXPECT_EQ(run(0, "cacheStats", {0}), "NullPointerException");
}

} // namespace
} // namespace tarnel::jvm
