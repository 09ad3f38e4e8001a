// The engines inside graphics objects: the factories' table, who may draw on
// the screen and where, and the bitmap engines' passes.
#include "jvm/raster/EngineFactory.h"
#include "jvm/raster/EnginePass.h"
#include "jvm/raster/SWBitmapCache.h"
#include "jvm/raster/test/GraphicsObjects.h"
#include "jvm/raster/test/RecordingServices.h"
#include "jvm/raster/test/TestDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::FakeBitmaps;
using test::TestDisplay;

// Reads a row-major 16-bit pixel. The copy through memcpy avoids a 16-bit load from an address in
// a byte array that need not be aligned for it.
std::uint16_t pixel16(const std::vector<std::uint8_t>& bytes, std::uint32_t stride, int x, int y) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + std::size_t(y) * stride + 2 * x, 2);
    return v;
}

// Reads a column-major 2-bit pixel: x picks a column of `stride` bytes, and a byte holds four rows
// with the topmost in its low bits. With a stride of 12, pixel (2,3) is bits 6 and 7 of byte 24.
std::uint32_t greyAt(const std::vector<std::uint8_t>& bytes, std::uint32_t stride, int x, int y) {
    return (bytes[std::size_t(x) * stride + y / 4] >> (2 * (y % 4))) & 3;
}

bool inside(const RasterRect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.right() && y < r.bottom(); }

// ---- factories -------------------------------------------------------------------

TEST(EngineFactoryTest, EngineFollowsTheScreenAndNeedsItsRoom) {
    // A 1-bit screen engine is accepted from 88 bytes of room and a 1-bit bitmap engine from 104;
    // at 16 bits the limits are 84 and 92. Rooms between the two limits, such as 91, tell the
    // factories apart. The room of -4 must count as too small and not as a huge unsigned number.
    struct Case {
        std::uint32_t depth, lcdType;
        std::int64_t room;
        bool screen, bitmap;
    };
    const Case cases[] = {
        {1, 1, 87, false, false},  {1, 1, 88, true, false},   {1, 1, 103, true, false}, {1, 1, 104, true, true},
        {2, 2, 87, false, false},  {2, 2, 88, true, false},   {2, 5, 104, true, true},  {16, 3, 83, false, false},
        {16, 3, 84, true, false},  {16, 3, 91, true, false},  {16, 3, 92, true, true},  {16, 2, 200, false, false},
        {16, 1, 200, false, false}, {8, 3, 200, false, false}, {1, 1, -4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " type " << c.lcdType << " room " << c.room);
        TestDisplay display(c.depth, c.lcdType, 32, 24);
        FakeBitmaps vm;
        const std::uint32_t format = c.depth == 1 ? kFormatMono : c.depth == 2 ? kFormatGrey : kFormatRgb565;
        JavaPixelBuffer bitmap(vm, vm.newBitmap(format, 8, 8));
        std::vector<std::uint8_t> memory(256, 0xCD);
        // After a success the bytes from the room onwards must still hold 0xCD; after a refusal
        // the whole block must. Refused cases start at 0, so the room of -4 never reaches the
        // iterator arithmetic.
        const auto untouchedFrom = [&](std::int64_t first) {
            return std::all_of(memory.begin() + first, memory.end(), [](std::uint8_t b) { return b == 0xCD; });
        };
        EXPECT_EQ(rasterCreateScreenEngine(display, memory.data(), c.room), c.screen);
        EXPECT_TRUE(untouchedFrom(c.screen ? c.room : 0));
        std::fill(memory.begin(), memory.end(), 0xCD);
        EXPECT_EQ(rasterCreateBitmapEngine(display, bitmap, memory.data(), c.room), c.bitmap);
        EXPECT_TRUE(untouchedFrom(c.bitmap ? c.room : 0));
    }
}

TEST(EngineFactoryTest, BitmapOfAnotherFormatGetsNoEngine) {
    TestDisplay display(2, 2, 32, 24);
    FakeBitmaps vm;
    JavaPixelBuffer mono(vm, vm.newBitmap(kFormatMono, 8, 8));
    std::vector<std::uint8_t> memory(128, 0);
    // 128 bytes is more than the 104 that sufficed for a matching 2-bit bitmap in the table above,
    // so the refusal here comes from the format and not from the room.
    EXPECT_FALSE(rasterCreateBitmapEngine(display, mono, memory.data(), 128));
}

// ---- screen passes -------------------------------------------------------------------

class ScreenPassTest : public testing::Test {
protected:
    static constexpr int kWidth = 64, kHeight = 48;
    void SetUp() override {
        // 84 bytes is the smallest room the factory table accepts for a 16-bit screen, so this
        // fixture also runs its passes in an engine with nothing to spare.
        graphics = test::newGraphics(vm, 84, kWidth, kHeight);
        ASSERT_TRUE(rasterCreateScreenEngine(display, test::engineMemory(vm, graphics), test::engineRoom(vm, graphics)));
        // The drawing thread belongs to process 7. A test that sets the display's owner to 7 draws
        // in the foreground, and one that sets it to 3 draws in the background.
        vm.processId = 7;
    }
    std::uint32_t rect(const RasterRect& r) {
        return vm.newObject({std::uint32_t(r.x), std::uint32_t(r.y), std::uint32_t(r.width), std::uint32_t(r.height)});
    }
    // Fills the whole screen through the pass's clip list.
    test::PassResult fillScreen() {
        // The rectangle is larger than a clip piece on purpose: runPass sets a clip before it
        // calls the lambda, so what shows on the display is the clip list itself.
        return test::runPass(vm, display, nullptr, graphics,
                             [](RasterEngine& e) { e.fillRect({0, 0, kWidth, kHeight}); });
    }
    // Graphics objects from newGraphics draw in black, so a pixel other than 0xFFFF has been
    // drawn. This holds if the test filled the front buffer with 0xFF before the pass.
    bool drawn(int x, int y) const { return pixel16(display.front, display.stride(), x, y) != 0xFFFF; }
    // Whether exactly the pixels outside `holes` were drawn.
    ::testing::AssertionResult drawnOutside(const std::vector<RasterRect>& holes) const {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool hole = std::any_of(holes.begin(), holes.end(), [&](const RasterRect& r) { return inside(r, x, y); });
                // Both sides of the comparison are errors when equal: a drawn pixel inside a hole,
                // and an undrawn one outside all holes.
                if (drawn(x, y) == hole)
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << (hole ? " drawn" : " not drawn");
            }
        return ::testing::AssertionSuccess();
    }

    test::RecordingServices services;
    TestDisplay display{16, 3, kWidth, kHeight};
    FakeBitmaps vm;
    std::uint32_t graphics = 0;
};

TEST_F(ScreenPassTest, BackgroundProcessDrawsNothing) {
    std::fill(display.front.begin(), display.front.end(), 0xFF);
    // Process 7 does not own the screen and the drawer, 5, is not the privileged one. Such a pass
    // is no error: it begins and ends with status 0, but its clip list is empty, so the draw
    // function is never called.
    display.owner = 3;
    vm.words(graphics)[6] = 5;
    const auto pass = fillScreen();
    EXPECT_TRUE(pass.began);
    EXPECT_EQ(pass.status, 0);
    EXPECT_EQ(pass.clips.count, 0u);
    EXPECT_TRUE(drawnOutside({{0, 0, kWidth, kHeight}}));
    EXPECT_TRUE(display.dirty.empty());
}

TEST_F(ScreenPassTest, OwnerLosesTheReservedAndCoveringRectangles) {
    std::fill(display.front.begin(), display.front.end(), 0xFF);
    display.owner = 7;
    display.privileged = 9;
    display.reserved = {40, 0, 24, 10};
    const RasterRect before{0, 0, 8, 8}, first{10, 20, 8, 8}, second{30, 30, 6, 6};
    // The reference stays valid while rect() and newRefArray() add entries, because the fake VM
    // keeps its objects in a std::map, whose insertions do not move existing elements.
    auto& w = vm.words(graphics);
    w[6] = 5;
    // Word 8 is the index at which the covering rectangles start to count, itself included. With
    // 1, `before` at index 0 is drawn over, `first` at index 1 and `second` at index 3 are kept
    // free, and the null reference between them is skipped.
    w[7] = vm.newRefArray({rect(before), rect(first), 0, rect(second)});
    w[8] = 1;
    const auto pass = fillScreen();
    EXPECT_EQ(pass.status, 0);
    EXPECT_TRUE(drawnOutside({display.reserved, first, second}));
    // The dirty area is one bounding rectangle, so the holes do not show in it; the drawn pieces
    // together reach all four edges.
    EXPECT_EQ(display.dirty, (RasterRect{0, 0, kWidth, kHeight}));
}

TEST_F(ScreenPassTest, PrivilegedDrawerKeepsItsWholeClip) {
    struct Case {
        std::uint32_t privileged, drawer;
    };
    // With none registered (0), a drawer reference of 0 is the privileged one.
    for (const Case c : {Case{9, 9}, Case{0, 0}}) {
        std::fill(display.front.begin(), display.front.end(), 0xFF);
        display.owner = 3;
        display.privileged = c.privileged;
        display.reserved = {0, 0, 16, 16};
        auto& w = vm.words(graphics);
        w[6] = c.drawer;
        w[7] = vm.newRefArray({rect({0, 0, 32, 32})});
        w[8] = 0;
        // The clip runs from 4 up to but not including 24 on both axes. The four expected holes
        // are the strips around it; the reserved area and the covering rectangle overlap the clip
        // and must not cut it, even though another process owns the screen.
        w[9] = 4, w[10] = 4, w[11] = 20, w[12] = 20;
        fillScreen();
        EXPECT_TRUE(drawnOutside({{0, 0, kWidth, 4}, {0, 0, 4, kHeight}, {24, 0, 40, kHeight}, {0, 24, kWidth, 24}}))
            << c.privileged;
    }
}

TEST_F(ScreenPassTest, NegativeCoveringIndexCountsFromZero) {
    std::fill(display.front.begin(), display.front.end(), 0xFF);
    display.owner = 7;
    const RasterRect a{0, 0, 8, 8}, b{20, 20, 8, 8};
    auto& w = vm.words(graphics);
    w[6] = 5;
    w[7] = vm.newRefArray({rect(a), 0, rect(b)});
    // As a signed number this is -16. Starting from 0 instead keeps `a`, the first element, among
    // the covers, and no element before the array is read.
    w[8] = 0xFFFFFFF0;
    fillScreen();
    EXPECT_TRUE(drawnOutside({a, b}));
}

TEST_F(ScreenPassTest, OverflowingClipListKeepsItsPiecesAndNeverDrawsUnderACover) {
    std::fill(display.front.begin(), display.front.end(), 0xFF);
    display.owner = 7;
    std::vector<std::uint32_t> covers;
    std::vector<RasterRect> holes;
    for (int i = 0; i < 6; ++i) {
        holes.push_back({4 + 10 * i, 4 + 7 * i, 3, 3});
        covers.push_back(rect(holes.back()));
    }
    auto& w = vm.words(graphics);
    w[6] = 5;
    w[7] = vm.newRefArray(covers);
    const auto pass = fillScreen();
    // When the list is full, visible pieces may be lost, so drawnOutside would ask too much. What
    // must hold in one direction is that no pixel under a cover is drawn; the count further down
    // then rules out a pass that simply drew nothing.
    ASSERT_GT(pass.clips.count, 0u);
    ASSERT_LE(pass.clips.count, ClipList::kCapacity);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (std::any_of(holes.begin(), holes.end(), [&](const RasterRect& r) { return inside(r, x, y); })) {
                ASSERT_FALSE(drawn(x, y)) << x << "," << y;
            }
    // What is kept is drawn, and marked dirty.
    int count = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            count += drawn(x, y);
    EXPECT_GT(count, 0);
    EXPECT_FALSE(display.dirty.empty());
}

TEST(ScreenPassColumnsTest, MonoAndGreyScreensDrawIntoTheirFrontBuffers) {
    for (std::uint32_t depth : {1u, 2u}) {
        TestDisplay display(depth, depth, 40, 30);
        FakeBitmaps vm;
        display.owner = 0;
        // 88 bytes is the least room for these screens. The fake VM's process id stays 0, which
        // equals the owner set above, so the pass is in the foreground.
        const std::uint32_t g = test::newGraphics(vm, 88, 40, 30);
        ASSERT_TRUE(rasterCreateScreenEngine(display, test::engineMemory(vm, g), test::engineRoom(vm, g)));
        vm.words(g)[6] = 1;
        const auto pass = test::runPass(vm, display, nullptr, g, [](RasterEngine& e) { e.fillRect({3, 5, 2, 2}); });
        EXPECT_EQ(pass.status, 0);
        const std::uint32_t s = display.stride();
        const std::uint32_t bits = depth, mask = (1u << bits) - 1;
        // Finds a pixel in column-major memory for either depth. At depth 2, pixel (3,5) lies in
        // byte 3 * s + 1, shifted right by 2; black has all its bits set, which is why the
        // expected value is the mask.
        const auto at = [&](int x, int y) { return (display.front[x * s + y * bits / 8] >> (y * bits % 8)) & mask; };
        EXPECT_EQ(at(3, 5), mask) << depth;
        EXPECT_EQ(at(4, 6), mask) << depth;
        EXPECT_EQ(at(5, 6), 0u) << depth;
        EXPECT_EQ(display.dirty, (RasterRect{3, 5, 2, 2}));
    }
}

TEST(ScreenPassRecordTest, GraphicsWithoutAnEngineGives60AndNoClip) {
    TestDisplay display(16, 3, 16, 16);
    FakeBitmaps vm;
    display.owner = 0;
    const std::uint32_t g = test::newGraphics(vm, 84, 16, 16);
    // The engine memory is still all zero words here, so begin finds no usable record, and no clip
    // rectangle is handed out.
    auto pass = test::runPass(vm, display, nullptr, g, [](RasterEngine&) {});
    EXPECT_FALSE(pass.began);
    EXPECT_EQ(pass.status, 60);
    EXPECT_EQ(pass.clips.count, 0u);
    // An engine whose stride word was overwritten from Java is refused too.
    ASSERT_TRUE(rasterCreateScreenEngine(display, test::engineMemory(vm, g), test::engineRoom(vm, g)));
    EngineRecord r;
    std::memcpy(&r, test::engineMemory(vm, g), sizeof r);
    // Java code can write to the words that hold the engine, so begin has to compare the record
    // with the display before it is used. With the stride of 4096 accepted, drawing would leave
    // the front buffer after a few rows.
    r.stride = 4096;
    std::memcpy(test::engineMemory(vm, g), &r, sizeof r);
    pass = test::runPass(vm, display, nullptr, g, [](RasterEngine&) {});
    EXPECT_EQ(pass.status, 60);
    // Refused passes must give back their pins as well.
    EXPECT_EQ(vm.outstanding(), 0);
}

// ---- bitmap passes -----------------------------------------------------------------------

class Bitmap16PassTest : public testing::Test {
protected:
    static constexpr int kWidth = 12, kHeight = 10;
    void SetUp() override { cache.setup(buffer.data(), static_cast<std::uint32_t>(buffer.size())); }
    std::uint32_t graphicsOver(std::uint32_t bitmap) {
        // 92 bytes is the least room for a 16-bit bitmap engine, against 84 for the screen engine.
        const std::uint32_t g = test::newGraphics(vm, 92, kWidth, kHeight);
        JavaPixelBuffer pb(vm, bitmap, &cache);
        EXPECT_TRUE(rasterCreateBitmapEngine(display, pb, test::engineMemory(vm, g), test::engineRoom(vm, g)));
        return g;
    }
    std::vector<std::uint8_t>& pixels(std::uint32_t bitmap) { return vm.bytes(vm.words(bitmap)[kWordPixelArray]); }

    test::RecordingServices services;
    TestDisplay display{16, 3, 240, 320};
    FakeBitmaps vm;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(4096);
    // Declared after `vm` and `buffer`, the cache is destroyed before them, so the memory and the
    // VM it works with outlive it.
    SWBitmapCache cache{vm};
};

TEST_F(Bitmap16PassTest, SameSizedAlphaBitmapIsClearedOnceAndMarkedByDrawing) {
    const std::uint32_t bitmap = vm.newBitmap(kFormatRgb565, kWidth, kHeight);
    const std::uint32_t alpha = vm.newBitmap(kFormatAlpha8, kWidth, kHeight);
    vm.words(bitmap)[kWordAlphaBitmap] = alpha;
    // The 0x77 filling makes the clearing visible: the pixels outside both rectangles are expected
    // to be 0 at the end. The red rectangle must survive the second pass, which shows that the
    // clearing happened in the first pass and was not repeated.
    std::fill(pixels(bitmap).begin(), pixels(bitmap).end(), 0x77);
    std::fill(pixels(alpha).begin(), pixels(alpha).end(), 0x77);
    const std::uint32_t g = graphicsOver(bitmap);
    vm.words(g)[16] = 0xFF0000;
    auto pass = test::runPass(vm, display, &cache, g, [](RasterEngine& e) { e.fillRect({1, 1, 3, 2}); });
    EXPECT_EQ(pass.status, 0);
    // The end of a pass has to release its cache locks; the later flush and the second pass depend
    // on it.
    EXPECT_EQ(cache.lockCount(), 0u);
    vm.words(g)[16] = 0x0000FF;
    pass = test::runPass(vm, display, &cache, g, [](RasterEngine& e) { e.fillRect({6, 5, 2, 2}); });
    EXPECT_EQ(pass.status, 0);
    // Drawing goes to the cache's buffer. The arrays read below are the Java ones, so they show
    // the result after the flush has written it back.
    ASSERT_TRUE(cache.flush(nullptr, false));
    const std::uint32_t stride = vm.words(bitmap)[kWordStride], alphaStride = vm.words(alpha)[kWordStride];
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool red = inside({1, 1, 3, 2}, x, y), blue = inside({6, 5, 2, 2}, x, y);
            EXPECT_EQ(pixel16(pixels(bitmap), stride, x, y), red ? 0xF800 : blue ? 0x001F : 0) << x << "," << y;
            EXPECT_EQ(pixels(alpha)[std::size_t(y) * alphaStride + x], red || blue ? 255 : 0) << x << "," << y;
        }
}

TEST_F(Bitmap16PassTest, AlphaBitmapOfAnotherDepthOrSizeGetsNoMask) {
    struct Case {
        std::uint32_t format;
        int width, height;
    };
    // 1-bit bitmaps are column-major here: a row-major mask over one would
    // mark the wrong pixels, and write past it when it is taller than wide.
    for (const Case c : {Case{kFormatGrey, kWidth, kHeight}, Case{kFormatMono, kWidth, kHeight},
                         Case{kFormatAlpha8, kWidth + 1, kHeight},
                         Case{kFormatAlpha8, kWidth, kHeight - 1}}) {
        const std::uint32_t bitmap = vm.newBitmap(kFormatRgb565, kWidth, kHeight);
        const std::uint32_t alpha = vm.newBitmap(c.format, c.width, c.height);
        vm.words(bitmap)[kWordAlphaBitmap] = alpha;
        std::fill(pixels(bitmap).begin(), pixels(bitmap).end(), 0x77);
        std::fill(pixels(alpha).begin(), pixels(alpha).end(), 0x77);
        const std::uint32_t g = graphicsOver(bitmap);
        EXPECT_EQ(test::runPass(vm, display, &cache, g, [](RasterEngine& e) { e.fillRect({0, 0, 2, 2}); }).status, 0);
        ASSERT_TRUE(cache.flush(nullptr, false));
        EXPECT_TRUE(std::all_of(pixels(alpha).begin(), pixels(alpha).end(), [](std::uint8_t b) { return b == 0x77; }));
        // 0x7777 is the untouched filling. Without a usable mask the colour bitmap is not cleared
        // either, and just the rectangle that was drawn turns black.
        EXPECT_EQ(pixel16(pixels(bitmap), vm.words(bitmap)[kWordStride], 5, 5), 0x7777);
        EXPECT_EQ(pixel16(pixels(bitmap), vm.words(bitmap)[kWordStride], 1, 1), 0);
    }
}

TEST_F(Bitmap16PassTest, WithoutACacheThePassDrawsNothingAndGives52) {
    const std::uint32_t bitmap = vm.newBitmap(kFormatRgb565, kWidth, kHeight);
    const std::uint32_t g = graphicsOver(bitmap);
    // The engine was created with a cache, yet the pass gets none. FAIL in the draw function
    // proves that no clip rectangle was handed out.
    const auto pass = test::runPass(vm, display, nullptr, g, [](RasterEngine&) { FAIL(); });
    EXPECT_FALSE(pass.began);
    EXPECT_EQ(pass.status, 52);
}

class ColumnsPassTest : public testing::Test {
protected:
    static constexpr int kWidth = 10, kHeight = 20;
    std::uint32_t graphicsOver(std::uint32_t bitmap) {
        // Column-major bitmap engines need 104 bytes of room. No cache takes part in this fixture:
        // the passes run with a null one and pin the Java array directly.
        const std::uint32_t g = test::newGraphics(vm, 104, kWidth, kHeight);
        JavaPixelBuffer pb(vm, bitmap);
        EXPECT_TRUE(rasterCreateBitmapEngine(display, pb, test::engineMemory(vm, g), test::engineRoom(vm, g)));
        return g;
    }
    test::PassResult fill(std::uint32_t g) {
        return test::runPass(vm, display, nullptr, g, [](RasterEngine& e) { e.fillRect({2, 3, 4, 5}); });
    }
    TestDisplay display{2, 2, 240, 320};
    FakeBitmaps vm;
};

TEST_F(ColumnsPassTest, ExactArrayDrawsAndShortOneGives60) {
    const std::uint32_t bitmap = vm.newBitmap(kFormatGrey, kWidth, kHeight);
    const std::uint32_t g = graphicsOver(bitmap);
    auto& bytes = vm.bytes(vm.words(bitmap)[kWordPixelArray]);
    const std::uint32_t stride = vm.words(bitmap)[kWordStride];
    // The array has no spare byte, so the pass that follows shows that exactly width times stride
    // is enough. Removing one byte below must then be refused before a pixel is written.
    ASSERT_EQ(bytes.size(), std::size_t(kWidth) * stride);
    auto pass = fill(g);
    EXPECT_TRUE(pass.began);
    EXPECT_EQ(pass.status, 0);
    EXPECT_EQ(greyAt(bytes, stride, 2, 3), 3u);
    EXPECT_EQ(greyAt(bytes, stride, 5, 7), 3u);
    EXPECT_EQ(greyAt(bytes, stride, 6, 7), 0u);
    EXPECT_EQ(vm.outstanding(), 0);

    std::fill(bytes.begin(), bytes.end(), 0);
    bytes.pop_back();
    pass = fill(g);
    EXPECT_FALSE(pass.began);
    EXPECT_EQ(pass.status, 60);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(vm.outstanding(), 0);  // the lock was released by end
}

TEST_F(ColumnsPassTest, ColumnsLieAtTheBitmapsOwnStride) {
    const std::uint32_t stride = 12;  // the least for 20 rows is 8
    const std::uint32_t pixels = vm.newArray(std::uint64_t(kWidth) * stride);
    // With a stride of 12, pixel (2,3) is in byte 24. An engine that worked out the least stride
    // of 8 for itself would write byte 16, which is still inside column 1.
    const std::uint32_t bitmap =
        vm.newObject({kFormatGrey, kWidth, kHeight, stride, pixels, 1, kWidth, 0, 0, 0, 0xFFFFFFFF});
    ASSERT_EQ(fill(graphicsOver(bitmap)).status, 0);
    const auto& bytes = vm.bytes(pixels);
    EXPECT_EQ(greyAt(bytes, stride, 2, 3), 3u);
    EXPECT_EQ(greyAt(bytes, stride, 5, 7), 3u);
    EXPECT_EQ(greyAt(bytes, stride, 6, 3), 0u);
    EXPECT_EQ(greyAt(bytes, stride, 1, 3), 0u);
}

TEST_F(ColumnsPassTest, FailedLockGives52AndUnlocksNothing) {
    // The display has to change to one bit before graphicsOver runs, because the factory refuses a
    // bitmap whose format differs from the screen's depth.
    display = TestDisplay{1, 1, 240, 320};
    const std::uint32_t bitmap = vm.newBitmap(kFormatMono, kWidth, kHeight);
    const std::uint32_t g = graphicsOver(bitmap);
    // Someone else holds the array: the pass may not take or give back its pin.
    std::uint64_t contiguous = 0;
    void* region = nullptr;
    ASSERT_NE(vm.lockRegion(vm.words(bitmap)[kWordPixelArray], &contiguous, &region), nullptr);
    const auto pass = fill(g);
    EXPECT_FALSE(pass.began);
    EXPECT_EQ(pass.status, 52);
    // The one pin left is the test's own. Once that is returned, the same engine draws normally,
    // so the failed pass left nothing behind that blocks a later one.
    EXPECT_EQ(vm.outstanding(), 1);
    vm.unlockRegion(region);
    EXPECT_EQ(fill(g).status, 0);
}

} // namespace
} // namespace tarnel::jvm
