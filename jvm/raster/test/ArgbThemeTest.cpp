// ARGB pixels stored into bitmaps of every format, and theme icons handed
// to the LCD.
#include "jvm/raster/ArgbStore.h"
#include "jvm/raster/ThemeImages.h"
#include "jvm/raster/test/FakeBitmaps.h"
#include "jvm/raster/test/RecordingServices.h"
#include "jvm/raster/test/TestDisplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::FakeBitmaps;

// Serves pixels from a vector. A request that reaches past the end returns false and leaves the
// output untouched, which is how a store learns that its region does not fit the array.
class VectorSource : public ArgbSource {
public:
    explicit VectorSource(std::vector<std::uint32_t> pixels) : pixels(std::move(pixels)) {}
    bool copyOut(std::uint64_t index, std::uint32_t count, std::uint32_t* out) override {
        if (index + count > pixels.size())
            return false;
        std::memcpy(out, pixels.data() + index, std::size_t(count) * 4);
        return true;
    }
    std::vector<std::uint32_t> pixels;
};

// The stored value of pixel (x, y), whatever the bitmap's layout and blocks.
std::uint32_t valueAt(FakeBitmaps& vm, std::uint32_t bitmap, std::uint32_t x, std::uint32_t y) {
    JavaPixelBuffer pb(vm, bitmap);
    // A line is a row in a row-major bitmap and a column otherwise; the other coordinate then
    // counts pixels along that line.
    const std::uint32_t line = pb.isRowMajor() ? y : x, along = pb.isRowMajor() ? x : y;
    std::uint32_t block = 0;
    const std::uint8_t* p = pb.lineAddress(line, &block);
    const std::uint32_t bits = pb.bitsPerPixel();
    const std::uint64_t bit = std::uint64_t(along) * bits;
    // Sixteen-bit pixels are put together from two bytes, low byte first.
    if (bits == 16)
        return p[bit / 8] | (p[bit / 8 + 1] << 8);
    // Smaller pixels fill a byte from its low bits up: at 2 bits, pixel 5 of a line starts at bit
    // 10, so byte 1 is shifted right by 2 and masked with 3.
    return (p[bit / 8] >> (bit % 8)) & ((1u << bits) - 1);
}

// The pixel buffer lives only for this call, so a caller that checks vm.outstanding() afterwards
// does so once its destructor has run.
std::int32_t store(FakeBitmaps& vm, std::uint32_t bitmap, VectorSource& source, const ArgbRegion& region) {
    JavaPixelBuffer pb(vm, bitmap);
    return rasterSetArgb(pb, source, region);
}

// Colour planes of 1 and 2 bits hold darkness, so white stores 0 and black the highest value: grey
// 0x80 becomes (255 - 128) >> 6 = 1. With the alpha flag set only the top byte counts; a mono
// plane turns it into 1 at 0x80 and 0 at 0x7F.
TEST(ArgbStoreTest, StoredValuesPerPlane) {
    struct Case {
        std::uint32_t format, pixel;
        bool alpha;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {kFormatGrey, 0xFFFFFFFF, false, 0},    {kFormatMono, 0xFFFFFFFF, false, 0},
        {kFormatGrey, 0xFF000000, false, 3},    {kFormatMono, 0xFF000000, false, 1},
        {kFormatGrey, 0xFF808080, false, 1},    {kFormatRgb565, 0xFF123456, false, (2u << 11) | (13u << 5) | 10u},
        {kFormatMono, 0x80FFFFFF, true, 1},     {kFormatMono, 0x7F000000, true, 0},
        {kFormatAlpha8, 0x7F123456, true, 0x7F}, {kFormatAlpha8, 0xFF000000, true, 0xFF},
    };
    for (const Case& c : cases) {
        FakeBitmaps vm;
        const std::uint32_t bitmap = vm.newBitmap(c.format, 6, 5);
        VectorSource source({0, c.pixel, 0});
        // For mono and grey the format constant is itself the bit depth.
        const std::uint32_t bits = c.format == kFormatRgb565 ? 16 : c.format == kFormatAlpha8 ? 8 : c.format;
        // Offset 1 picks the middle of the three source pixels, and the rectangle is the single
        // pixel (2, 3).
        EXPECT_EQ(store(vm, bitmap, source, {bits, 1, 1, {2, 3, 1, 1}, c.alpha}), 0);
        EXPECT_EQ(valueAt(vm, bitmap, 2, 3), c.expected) << c.format << " " << std::hex << c.pixel;
        EXPECT_EQ(valueAt(vm, bitmap, 1, 3), 0u);
        EXPECT_EQ(vm.outstanding(), 0);
    }
}

// The bitmap starts as all ones and the stored pixels are all zeros, so a bit cleared outside the
// rectangle, or left set inside it, shows up in the comparison over the whole bitmap.
TEST(ArgbStoreTest, RectangleInsideOneWordKeepsItsNeighbours) {
    struct Case {
        std::uint32_t format, bits;
        RasterRect rect;
    };
    for (const Case c : {Case{kFormatMono, 1, {1, 3, 2, 4}}, Case{kFormatAlpha8, 8, {1, 2, 2, 1}},
                         Case{kFormatGrey, 2, {3, 5, 2, 3}}}) {
        FakeBitmaps vm;
        const std::uint32_t bitmap = vm.newBitmap(c.format, 8, 12);
        for (std::uint32_t a : {vm.words(bitmap)[kWordPixelArray]})
            std::fill(vm.bytes(a).begin(), vm.bytes(a).end(), 0xFF);
        VectorSource source(std::vector<std::uint32_t>(64, 0x00FFFFFF));  // white, transparent: all zeros
        ASSERT_EQ(store(vm, bitmap, source, {c.bits, 0, c.rect.width, c.rect, c.format == kFormatAlpha8}), 0);
        // The untouched value at each depth: 1 for mono, 3 for grey and 255 for alpha.
        const std::uint32_t ones = (1u << c.bits) - 1;
        for (std::uint32_t y = 0; y < 12; ++y)
            for (std::uint32_t x = 0; x < 8; ++x) {
                const bool in = x >= std::uint32_t(c.rect.x) && x < c.rect.right() && y >= std::uint32_t(c.rect.y) &&
                                y < c.rect.bottom();
                EXPECT_EQ(valueAt(vm, bitmap, x, y), in ? 0 : ones) << c.format << " " << x << "," << y;
            }
    }
}

// The column store used to write every column through the first block of
// the bitmap, past its end for bitmaps of several blocks.
TEST(ArgbStoreTest, BlockZeroOverflowOfAColumnMajorBitmapOfSeveralBlocks) {
    FakeBitmaps vm;
    const std::uint32_t bitmap = vm.newBitmap(kFormatGrey, 2100, 20, false, 0);
    // The test means something only if the bitmap really is split, so the block count is checked
    // before any pixel is stored.
    ASSERT_EQ(vm.words(bitmap)[kWordBlockCount], 3u);
    const RasterRect rect{1000, 2, 1100, 15};
    std::vector<std::uint32_t> pixels;
    // Levels step by 1 along x and by 3 along y, modulo 4, so pixels next to each other in either
    // direction always differ and a column or row that is off by one cannot pass.
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x)
            pixels.push_back(0xFF000000u | ((x + 3 * y) % 4) * 0x555555u);
    VectorSource source(pixels);
    ASSERT_EQ(store(vm, bitmap, source, {2, 0, rect.width, rect, false}), 0);
    // The check starts ten columns before the rectangle, to see that those stay 0.
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 990; x < 2100; ++x) {
            const bool in = x >= 1000 && y >= 2 && y < 17;
            // Greys 0, 0x55, 0xAA and 0xFF are stored as 3, 2, 1 and 0. Left of or above the
            // rectangle the unsigned subtraction wraps, but the value is not used there.
            const std::uint32_t grey = ((x - 1000) + 3 * (y - 2)) % 4 * 0x55;
            ASSERT_EQ(valueAt(vm, bitmap, x, y), in ? (255 - grey) >> 6 : 0u) << x << "," << y;
        }
}

// The rectangle touches the right edge of the bitmap and runs over 30 rows, so the store has to
// find the right block for each row as well as the right column.
TEST(ArgbStoreTest, RowsAcrossBlocksOfA16BitBitmap) {
    FakeBitmaps vm;
    const std::uint32_t bitmap = vm.newBitmap(kFormatRgb565, 240, 40);
    ASSERT_GT(vm.words(bitmap)[kWordBlockCount], 2u);
    std::vector<std::uint32_t> pixels(7 * 30);
    // The step changes red by 1, green by 3 and blue by 7, and the largest product stays below
    // 2^24. Alpha is therefore 0 in all pixels, and the colours must be stored all the same.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 0x10307);
    VectorSource source(pixels);
    ASSERT_EQ(store(vm, bitmap, source, {16, 0, 7, {233, 5, 7, 30}, false}), 0);
    // Each channel keeps its top bits: five of red moved down by 8, six of green by 5 and five of
    // blue by 3.
    for (std::uint32_t y = 5; y < 35; ++y)
        for (std::uint32_t x = 233; x < 240; ++x)
            ASSERT_EQ(valueAt(vm, bitmap, x, y), (pixels[(y - 5) * 7 + (x - 233)] >> 8 & 0xF800) |
                                                     (pixels[(y - 5) * 7 + (x - 233)] >> 5 & 0x7E0) |
                                                     (pixels[(y - 5) * 7 + (x - 233)] >> 3 & 0x1F));
    // The pixel left of the first row and the one below the first column must still be clear.
    EXPECT_EQ(valueAt(vm, bitmap, 232, 5), 0u);
    EXPECT_EQ(valueAt(vm, bitmap, 233, 35), 0u);
}

// Each region is tried on a grey and on an RGB565 bitmap, so the refusals hold for both. After
// each failure no block may stay locked.
TEST(ArgbStoreTest, FailuresLeaveNothingHeld) {
    struct Case {
        ArgbRegion region;
        bool failPins;
        std::int32_t expected;
    };
    // The 16 source pixels are exactly enough for a 4 by 4 region at offset 0, so an offset of 10
    // runs past their end and -8 starts before them. In the third case columns 6 to 9 leave a
    // bitmap 8 wide.
    const Case cases[] = {
        {{2, 0, 4, {0, 0, 4, 4}, false}, true, 52},    // a block that cannot be locked
        {{1, 0, 4, {0, 0, 4, 4}, false}, false, 60},   // bits of another plane
        {{2, 0, 4, {6, 0, 4, 4}, false}, false, 60},   // outside the bitmap
        {{2, 10, 4, {0, 0, 4, 4}, false}, false, 60},  // outside the array
        {{2, -8, 4, {0, 0, 4, 4}, false}, false, 60},
    };
    for (const Case& c : cases) {
        FakeBitmaps vm;
        const std::uint32_t grey = vm.newBitmap(kFormatGrey, 8, 8), colour = vm.newBitmap(kFormatRgb565, 8, 8);
        VectorSource source(std::vector<std::uint32_t>(16, 0xFF000000));
        vm.failPins(c.failPins);
        EXPECT_EQ(store(vm, grey, source, c.region), c.expected);
        ArgbRegion rows = c.region;
        // A region with the right depth for grey gets the right depth for RGB565, and the wrong
        // one stays wrong, so both stores expect the same answer.
        rows.bits = c.region.bits == 2 ? 16 : 8;
        EXPECT_EQ(store(vm, colour, source, rows), c.expected);
        EXPECT_EQ(vm.outstanding(), 0);
        // Pins must work again before valueAt can read the block. The source is black, which grey
        // stores as 3, so a 0 here shows that this pixel was not written.
        vm.failPins(false);
        EXPECT_EQ(valueAt(vm, grey, 0, 0), 0u);
    }
}

// ---- theme images ---------------------------------------------------------------------

class ThemeImageTest : public testing::Test {
protected:
    // Fills the whole pixel array, row padding included, so padding copied by mistake would show
    // up as extra pixels. The high byte comes from the seed and the low byte grows by 2 per pixel:
    // seed 0x2200 gives 0x2200, 0x2202, 0x2204.
    std::uint32_t frame(std::uint32_t width, std::uint32_t height, std::uint16_t seed) {
        const std::uint32_t bitmap = vm.newBitmap(kFormatRgb565, width, height);
        auto& bytes = vm.bytes(vm.words(bitmap)[kWordPixelArray]);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            bytes[i] = static_cast<std::uint8_t>(seed + i);
            bytes[i + 1] = static_cast<std::uint8_t>(seed >> 8);
        }
        return bitmap;
    }
    // Steps from row to row by the stride but takes only the width, which leaves the padding out.
    // It indexes the pixel array directly, so it suits only bitmaps held in one row-major array.
    std::vector<std::uint16_t> pixelsOf(std::uint32_t bitmap) {
        const auto& w = vm.words(bitmap);
        const auto& bytes = vm.bytes(w[kWordPixelArray]);
        std::vector<std::uint16_t> out;
        for (std::uint32_t y = 0; y < w[kWordHeight]; ++y)
            for (std::uint32_t x = 0; x < w[kWordWidth]; ++x)
                out.push_back(bytes[y * w[kWordStride] + 2 * x] | (bytes[y * w[kWordStride] + 2 * x + 1] << 8));
        return out;
    }
    std::int32_t set(std::int32_t id, std::int32_t colour, std::uint32_t bitmaps) {
        return rasterThemeImage(display, vm, nullptr, id, colour, bitmaps);
    }

    test::RecordingServices services;
    test::TestDisplay display{16, 3, 240, 320};
    FakeBitmaps vm;
};

// Id 7 is the reset and takes no bitmaps; with bitmaps it is refused. Ids 8, 11 and -1 are refused
// too, as are an empty list and one of 65 frames. Only the reset may reach the recorded calls.
TEST_F(ThemeImageTest, IdsAndCounts) {
    const std::uint32_t one = vm.newRefArray({frame(4, 3, 1)});
    std::vector<std::uint32_t> many;
    for (int i = 0; i < 65; ++i)
        many.push_back(frame(4, 3, 1));
    struct Case {
        std::int32_t id;
        std::uint32_t bitmaps;
        std::int32_t expected;
    };
    const Case cases[] = {
        {7, 0, 0},   {7, one, 60}, {8, 0, 60}, {8, one, 60}, {11, 0, 60}, {-1, 0, 60},
        {0, vm.newRefArray(many), 60}, {0, vm.newRefArray({}), 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(set(c.id, -1, c.bitmaps), c.expected) << c.id;
    ASSERT_EQ(services.themes.size(), 1u);
    EXPECT_TRUE(services.themes[0].reset);
    EXPECT_EQ(services.themes[0].id, 7u);
    EXPECT_EQ(services.heapBlocks(), 0);
}

TEST_F(ThemeImageTest, FramesReachTheLcdAsTheyAreAndTheBlockIsFreed) {
    // An odd width leaves padding at the end of each row.
    const std::uint32_t a = frame(5, 3, 0x100), b = frame(5, 3, 0x2200), c = frame(5, 3, 0x4400);
    // Five pixels take 10 bytes, so a longer stride proves that the rows are padded.
    ASSERT_GT(vm.words(a)[kWordStride], 10u);
    ASSERT_EQ(set(0, -1, vm.newRefArray({a, b, c})), 0);
    ASSERT_EQ(set(3, 0xFFFFFF, vm.newRefArray({b})), 0);
    ASSERT_EQ(set(4, 0x123456, vm.newRefArray({c})), 0);
    ASSERT_EQ(services.themes.size(), 3u);
    const auto& hourglass = services.themes[0];
    EXPECT_EQ(hourglass.width, 5);
    EXPECT_EQ(hourglass.height, 3);
    EXPECT_EQ(hourglass.count, 3);
    EXPECT_EQ(hourglass.colour, -1);
    // The LCD must get the frames one after another in array order, with no padding between rows.
    std::vector<std::uint16_t> expected;
    for (std::uint32_t f : {a, b, c}) {
        const auto p = pixelsOf(f);
        expected.insert(expected.end(), p.begin(), p.end());
    }
    EXPECT_EQ(hourglass.frames, expected);
    // A colour of -1 is passed on as it is, while any other is converted to RGB565 first.
    EXPECT_EQ(services.themes[1].colour, 0xFFFF);
    EXPECT_EQ(services.themes[2].colour, (2 << 11) | (13 << 5) | 10);
    EXPECT_EQ(services.heapBlocks(), 0);
}

TEST_F(ThemeImageTest, FramesThatCannotBeReadWholeAreRefusedBeforeTheLcd) {
    const std::uint32_t first = frame(4, 3, 1);
    const std::uint32_t spread = vm.newBitmap(kFormatRgb565, 240, 40);  // several blocks
    ASSERT_GT(vm.words(spread)[kWordBlockCount], 1u);
    // This frame has the size and format of the spread one, so neither of those checks can be what
    // refuses that pair.
    const std::uint32_t bigFirst = vm.newBitmap(kFormatRgb565, 240, 40, true);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> frames;
    };
    // The first frame is usable in each case. The fault lies in the second, so all frames must be
    // checked before the LCD is called.
    const Case cases[] = {
        {"another size", {first, frame(4, 4, 1)}},
        {"another format", {first, vm.newBitmap(kFormatGrey, 4, 3)}},
        {"spread over blocks", {bigFirst, spread}},
        {"null", {first, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(1, -1, vm.newRefArray(c.frames)), 60) << c.name;
        EXPECT_TRUE(services.themes.empty()) << c.name;
        EXPECT_EQ(services.heapBlocks(), 0) << c.name;
    }
}

TEST_F(ThemeImageTest, RefusalsOfTheLcdAndOfMemory) {
    const std::uint32_t frames = vm.newRefArray({frame(4, 3, 1)});
    services.themeResult = 0;
    EXPECT_EQ(set(2, -1, frames), 60);
    // The refused call was still recorded, so the count of 1 below comes from it. The two failures
    // that follow must not add to it.
    services.themeResult = 1;
    services.failAllocations = true;
    EXPECT_EQ(set(2, -1, frames), 52);
    EXPECT_EQ(services.themes.size(), 1u);
    services.failAllocations = false;
    vm.failPins(true);
    EXPECT_EQ(set(2, -1, frames), 52);
    EXPECT_EQ(services.themes.size(), 1u);
    EXPECT_EQ(vm.outstanding(), 0);
    EXPECT_EQ(services.heapBlocks(), 0);
}

// Id 8 is refused with 60 on the fixture's display but answers 0 here, so the LCD type is looked
// at before the id.
TEST_F(ThemeImageTest, OtherLcdTypesAnswerZeroWithoutWork) {
    test::TestDisplay grey(2, 2, 160, 160);
    EXPECT_EQ(rasterThemeImage(grey, vm, nullptr, 8, -1, 0), 0);
    EXPECT_EQ(rasterThemeImage(grey, vm, nullptr, 1, -1, vm.newRefArray({frame(4, 3, 1)})), 0);
    EXPECT_TRUE(services.themes.empty());
}

} // namespace
} // namespace tarnel::jvm
