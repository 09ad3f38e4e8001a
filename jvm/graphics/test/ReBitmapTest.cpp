/*
 * Checks bitmaps and the pixel iterator against hand-computed bytes and pixel values. Bitmaps of
 * several depths are created through one helper, changed by setting, filling, emboldening or
 * packing, and then read back either directly from their rows or through the iterator, which also
 * understands packed rows. The iterator passes over background pixels, so a test that rebuilds a
 * picture must lay down the background first. The closing cases check the colour arithmetic on its
 * own, without a bitmap.
 */
#include "ReBitmap.h"
#include "RePixelIterator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tarnel::jvm {
namespace {

struct BitmapDeleter {
    void operator()(ReBitmap* b) const { reBitmapDestroy(b); }
};
using BitmapPtr = std::unique_ptr<ReBitmap, BitmapDeleter>;

// A stride of 0 leaves the row size to the library. A failed creation is recorded but does not
// stop the test, as gtest's fatal ASSERT macros cannot be used in a function that returns a value.
BitmapPtr make(std::int32_t format, std::int32_t width, std::int32_t height, std::int32_t stride = 0,
               const void* initial = nullptr) {
    ReStatus status;
    BitmapPtr b(reBitmapCreate(status, format, width, height, stride, initial));
    EXPECT_EQ(status, re::ok);
    return b;
}

TEST(ReBitmap, CreationStridesAndStartValues) {
    struct Case { std::int32_t format, width, stride; };
    // The third number is the expected row size in bytes: five 8-bit pixels are padded to 8 and
    // three 24-bit pixels from 9 to 12, while nine 1-bit pixels take just 2 and three 16-bit
    // pixels take 6.
    for (Case c : {Case{7, 5, 8}, {0, 9, 2}, {23, 3, 12}, {3, 3, 2}, {15, 3, 6}, {31, 1, 4}}) {
        BitmapPtr b = make(c.format, c.width, 2);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->stride, c.stride) << c.format;
    }
    BitmapPtr colour = make(refmt::colour | 15, 4, 2);
    // Without initial data a colour bitmap starts with all bits set, which is white, and a
    // coverage bitmap starts at 0.
    EXPECT_EQ(colour->getPixel(3, 1), 0xFFFFu);
    BitmapPtr coverage = make(7, 4, 2);
    EXPECT_EQ(coverage->getPixel(3, 1), 0u);
}

TEST(ReBitmap, BadSizesGiveTheArgumentError) {
    struct Case { std::int32_t format, width, height, stride; };
    // Besides negative values, the cases cover a stride of 9 for ten 8-bit pixels, a 32-bit row
    // whose size overflows, and heights that push the total size past 31 bits, such as 0x10000 x
    // 0x10000.
    for (Case c : {Case{7, -1, 1, 0}, {7, 1, -1, 0}, {7, 1, 1, -1}, {7, 10, 1, 9},
                   {31, 0x7FFFFFFF, 1, 0}, {7, 0x10000, 0x10000, 0}, {7, 4, 0x7FFFFFFF, 4}}) {
        // Starting from ok proves that the call itself writes the error.
        ReStatus status = re::ok;
        EXPECT_EQ(reBitmapCreate(status, c.format, c.width, c.height, c.stride, nullptr), nullptr);
        EXPECT_EQ(status, re::badArgument) << c.width << "x" << c.height;
    }
}

TEST(ReBitmap, SetPixelModesPerDepth) {
    BitmapPtr b = make(7, 4, 1);
    b->setPixel(0, 0, 255, ReSetMode::Blend, 255);
    b->setPixel(1, 0, 128, ReSetMode::Blend, 255);
    b->setPixel(2, 0, 100);
    // The smaller value 50 must leave the 100 already there.
    b->setPixel(2, 0, 50, ReSetMode::KeepLarger);
    EXPECT_EQ(b->getPixel(0, 0), 255u);
    EXPECT_EQ(b->getPixel(1, 0), 128u);
    EXPECT_EQ(b->getPixel(2, 0), 100u);
    b->setPixel(9, 0, 1);   // outside: nothing
    BitmapPtr mono = make(0, 9, 1);
    mono->setPixel(8, 0, 1);
    // Pixel 8 is the top bit of the second byte, as pixels fill each byte from the high end; the
    // 4-bit and 2-bit cases below rely on the same order.
    EXPECT_EQ(mono->data[1], 0x80);
    mono->setPixel(8, 0, 1, ReSetMode::Blend, 10);   // a low level clears
    EXPECT_EQ(mono->data[1], 0x00);
    BitmapPtr nibbles = make(3, 2, 1);
    nibbles->setPixel(0, 0, 0xA);
    nibbles->setPixel(1, 0, 0x5);
    EXPECT_EQ(nibbles->data[0], 0xA5);
    nibbles->setPixel(1, 0, 15, ReSetMode::Blend, 255);
    EXPECT_EQ(nibbles->getPixel(1, 0), 15u);
    BitmapPtr two = make(1, 5, 1);
    two->setPixel(3, 0, 2);
    EXPECT_EQ(two->getPixel(3, 0), 2u);
    EXPECT_EQ(two->data[0], 0x02);
    BitmapPtr wide = make(refmt::colour | 23, 2, 1);
    wide->setPixel(1, 0, 0x123456);
    // Pixel 1 starts at byte 3 and its highest byte is stored first.
    EXPECT_EQ(wide->data[3], 0x12);
    EXPECT_EQ(wide->getPixel(1, 0), 0x123456u);
}

TEST(ReBitmap, FillFastPathsAndPackedRefusal) {
    BitmapPtr b = make(31 | refmt::colour, 2, 2);
    b->fill(0);
    b->fill(0xFFFFFF);
    // Filling with 0xFFFFFF sets the unused top byte of a 32-bit pixel as well, whereas the fill
    // with 0x00123456 below keeps it 0.
    EXPECT_EQ(b->getPixel(1, 1), 0xFFFFFFFFu);
    b->fill(0x00123456);
    EXPECT_EQ(b->getPixel(1, 1), 0x00123456u);
    BitmapPtr two = make(1, 8, 1);
    two->fill(2);
    // The 2-bit value 10 repeated four times makes 10101010.
    EXPECT_EQ(two->data[0], 0xAA);
    BitmapPtr mono = make(0, 8, 3);
    mono->data[0] = 0xFF;
    ASSERT_EQ(mono->pack(), re::ok);
    EXPECT_EQ(mono->fill(0), re::packedRefused);
    EXPECT_EQ(mono->pack(), re::packedRefused);
}

TEST(ReBitmap, EmboldeningCarriesAcrossTheByteBoundary) {
    // Only pixel 7 is set. Emboldening also sets its right neighbour, pixel 8, which lies in the
    // next byte, and widens the bitmap by one.
    std::uint8_t rows[] = {0x01, 0x00};
    BitmapPtr b = make(0, 9, 1, 2, rows);
    EXPECT_EQ(b->embolden(), re::ok);
    EXPECT_EQ(b->data[0], 0x01);
    EXPECT_EQ(b->data[1], 0x80);
    EXPECT_EQ(b->width, 10);
    BitmapPtr deep = make(7, 3, 1);
    EXPECT_EQ(deep->embolden(), re::notDone);
    // Without room in the row a wider bitmap is made; a packed one is packed again.
    std::uint8_t full[] = {0x81, 0x81, 0x81, 0x81};
    BitmapPtr tight = make(0, 8, 4, 1, full);
    ASSERT_EQ(tight->pack(), re::ok);
    EXPECT_EQ(tight->embolden(), re::ok);
    EXPECT_TRUE(tight->isPacked());
    EXPECT_EQ(tight->width, 9);
    RePixelIterator it;
    it.init(*tight, {0, 0}, nullptr, nullptr);
    std::vector<std::pair<int, int>> set;
    while (it.next())
        set.emplace_back(it.x, it.y);
    // In each row pixels 0 and 7 grow to 0, 1, 7 and 8, so four rows give 16 pixels. The iterator
    // goes row by row, so the first four belong to row 0.
    ASSERT_EQ(set.size(), 16u);
    EXPECT_EQ(std::vector(set.begin(), set.begin() + 4), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {7, 0}, {8, 0}}));
}

TEST(ReBitmap, PackingIdenticalRowsRepeatsTheFirstRecord) {
    std::vector<std::uint8_t> rows(4 * 2, 0);
    for (int y = 0; y < 4; ++y)
        rows[std::size_t(y) * 2] = 0xF0;   // four pixels, then twelve background
    BitmapPtr b = make(0, 16, 4, 2, rows.data());
    ASSERT_EQ(b->pack(), re::ok);
    // "110" + runs 4 (bg? no: first pixel set, so "111") of 4 bits each:
    // "111" 0011 1011, then "101" three times = 11 + 9 = 20 bits = 3 bytes.
    EXPECT_EQ(b->stride, 3);
    // Run lengths are stored less one, so 4 becomes 0011 and 12 becomes 1011. The 20 bits run on
    // without byte alignment between rows; the last four bits are padding and are masked off
    // below.
    EXPECT_EQ(b->data[0], 0b11100111);
    EXPECT_EQ(b->data[1], 0b01110110);
    EXPECT_EQ(b->data[2] & 0xF0, 0b11010000);
}

TEST(ReBitmap, ScatteredPixelsFallBackToTheRawRecord) {
    std::uint8_t rows[] = {0xAA, 0x55, 0, 0, 0, 0, 0, 0};
    BitmapPtr b = make(0, 8, 8, 1, rows);
    ASSERT_EQ(b->pack(), re::ok);
    // The leading 0 shifts the row by one bit, so its last bit lands at the top of the next byte.
    EXPECT_EQ(b->data[0], 0x55);   // "0" then 1010 1010
    EXPECT_EQ(b->data[1] >> 7, 0);
}

TEST(ReBitmap, TooSmallToPackIsRefused) {
    BitmapPtr one = make(0, 8, 1);
    EXPECT_EQ(one->pack(), re::packDoesNotFit);
    std::uint8_t noise[] = {0xAA, 0x55};
    BitmapPtr two = make(0, 8, 2, 1, noise);
    EXPECT_EQ(two->pack(), re::packDoesNotFit);   // 18 bits do not fit in one byte
    EXPECT_FALSE(two->isPacked());
}

// Packing a random bitmap and reading it back through the iterator gives
// the original, at every depth packed rows are used for.
TEST(RePixelIterator, PackedRandomBitmapsReadBackUnchanged) {
    // The fixed seed makes every run test the same bitmaps, so a failure can be repeated.
    std::mt19937 random(20261218);
    for (std::int32_t format : {0, 1, 3, 7, refmt::colour | 7}) {
        for (int round = 0; round < 20; ++round) {
            std::int32_t width = 1 + std::int32_t(random() % 40), height = 1 + std::int32_t(random() % 12);
            BitmapPtr b = make(format, width, height);
            const std::uint32_t max = (1u << b->bitsPerPixel()) - 1;
            for (std::int32_t y = 0; y < height; ++y) {
                // About a quarter of the rows after the first copy the row above, and about two
                // thirds of the other pixels are 0, so that repeated rows and long runs both
                // occur.
                bool copy = y > 0 && random() % 4 == 0;
                for (std::int32_t x = 0; x < width; ++x) {
                    std::uint32_t v = copy ? b->getPixel(x, y - 1) : random() % 3 == 0 ? std::uint32_t(random()) & max : 0;
                    b->setPixel(x, y, v);
                }
            }
            // The reference must be taken before pack replaces the rows; the same format and
            // default stride keep its layout equal.
            BitmapPtr original = make(format, width, height, 0, b->data);
            // Noisy or tiny bitmaps may not shrink, and a refused pack leaves nothing to read
            // back.
            if (b->pack() != re::ok)
                continue;
            RePixelIterator it;
            ASSERT_TRUE(it.init(*b, {0, 0}, nullptr, nullptr));
            BitmapPtr back = make(format, width, height);
            back->fill(b->background());
            while (it.next())
                back->setPixel(it.x, it.y, it.value);
            for (std::int32_t y = 0; y < height; ++y)
                for (std::int32_t x = 0; x < width; ++x)
                    ASSERT_EQ(back->getPixel(x, y), original->getPixel(x, y))
                        << "format " << format << " at " << x << "," << y;
        }
    }
}

TEST(RePixelIterator, ClipPositionAndSkipValues) {
    std::uint8_t pixels[] = {0, 1, 2, 3, 4, 5, 6, 0, 8};
    BitmapPtr b = make(7, 3, 3, 3, pixels);
    RePixelIterator it;
    ReRect clip{11, 20, 100, 22};
    it.init(*b, {10, 20}, nullptr, &clip);
    // The clip leaves columns 1 and 2 of rows 0 and 1, since right and bottom are exclusive: 2 x 2
    // = 4 pixels.
    EXPECT_EQ(it.pixelCount, 4);
    std::vector<std::uint32_t> seen;
    while (it.next()) {
        seen.push_back(it.value);
        EXPECT_GE(it.x, 11);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 4, 5}));
}

TEST(RePixelIterator, PaletteValuesBeyondTheTableDrawNothing) {
    const std::uint32_t colours[] = {0x00FF0000, 0xFF000000};
    ReColourTable table{2, colours};
    ASSERT_EQ(reRegisterObject(0x3000001, &table), re::ok);
    std::uint8_t pixels[] = {0, 1, 200, 0, 0, 0, 0};
    BitmapPtr b = make(refmt::palette | refmt::colour | 7, 3, 1, 3, pixels);
    ASSERT_EQ(b->setPaletteReference(0x3000001), re::ok);
    EXPECT_EQ(b->paletteReference(), 0x3000001u);
    RePixelIterator it;
    it.init(*b, {0, 0}, nullptr, nullptr);
    std::vector<std::uint32_t> colour;
    while (it.next())
        colour.push_back(it.toColour(0x00123456));
    // Index 0 gives its table colour. Index 1 has 0xFF in its top byte and index 200 lies past the
    // two entries, so both yield the colour that was passed in.
    EXPECT_EQ(colour, (std::vector<std::uint32_t>{0x00FF0000, 0x00123456, 0x00123456}));
    BitmapPtr plain = make(7, 1, 1);
    EXPECT_EQ(plain->setPaletteReference(5), re::noPalette);
}

TEST(ReBitmap, ArgbBlends) {
    EXPECT_EQ(reBlendArgb(0x00FF0000, 0x000000FF, 0, 255), 0x000000FFu);
    EXPECT_EQ(reBlendArgb(0x00FF0000, 0x000000FF, 255, 255), 0x00FF0000u);
    // A source with 0xFF in its top byte leaves the target as it was, even at full levels.
    EXPECT_EQ(reBlendArgb(0xFFFF0000, 0x000000FF, 255, 255), 0x000000FFu);
    EXPECT_EQ(reBlendArgb(0x00FF0000, 0x00000000, 128, 255), 0x00800000u);
    // The two levels scale each other, so swapping 128 and 255 gives the same half red.
    EXPECT_EQ(reBlendArgb(0x00FF0000, 0x00000000, 255, 128), 0x00800000u);
    // The first level applies to the whole pixel and the next three to one channel each, so the 0
    // in the middle keeps green at the target's value.
    EXPECT_EQ(reBlendArgbSubpixel(0x00FFFFFF, 0x00000000, 255, 255, 0, 255), 0x00FF00FFu);
    EXPECT_EQ(reBlendArgbSubpixel(0x00FFFFFF, 0x00123456, 0, 255, 255, 255), 0x00123456u);
}

} // namespace
} // namespace tarnel::jvm
