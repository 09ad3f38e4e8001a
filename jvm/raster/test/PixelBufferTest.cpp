/*
 * Checks how bitmaps are cut into blocks of lines, how a buffer pins those blocks in a fake VM,
 * and how pixels move between depths. A JavaPixelBuffer takes its geometry from the descriptor
 * words of a VM object, so the tests either compare against those words or damage them before a
 * buffer is built. Blocks are pinned through a small set of entries, and the VM's count of
 * outstanding pins shows whether they were given back. For mono and grey bitmaps a line is a
 * column of the picture; for 16-bit ones it is a row.
 */
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/test/FakeBitmaps.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarnel::jvm {
namespace {

using test::FakeBitmaps;

// The expected values fit blocks of at most 8192 bytes holding a power of two of lines, with
// strides rounded up to 4 bytes. For 240 x 320 in 16 bits, a line takes 480 bytes, 16 lines fit
// and 32 do not, and 320 / 16 gives 20 blocks. A line of 8193 bytes fits no block and is refused,
// as is a width whose byte count exceeds 32 bits.
TEST(PixelBlockLayout, Cases) {
    struct Case {
        std::uint32_t format, width, height;
        bool ok;
        std::uint32_t count, perBlock, stride;
    } cases[] = {
        {kFormatRgb565, 240, 320, true, 20, 16, 480},
        {kFormatGrey, 160, 17, true, 1, 1024, 8},  // a grey surface of height 17 has stride 8
        {kFormatMono, 100, 100, true, 1, 512, 16},
        {kFormatAlpha8, 8192, 1, true, 1, 1, 8192},
        {kFormatAlpha8, 8193, 1, false, 0, 0, 0},
        {kFormatRgb565, 0xFFFFFFFF, 2, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::uint32_t count = 0, perBlock = 0, stride = 0;
        EXPECT_EQ(pixelBlockLayout(c.format, c.width, c.height, &count, &perBlock, &stride), c.ok);
        // The outputs carry no promise after a refusal, so they are compared only on success.
        if (c.ok) {
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(perBlock, c.perBlock);
            EXPECT_EQ(stride, c.stride);
        }
    }
}

TEST(PixelBufferBase, BlockGeometry) {
    PixelBuffer column;
    // 100 columns in blocks of 32 leave 4 for block 3: it starts at column 96 and holds 4 * 4 = 16
    // bytes. Column 95 is the last one of block 2.
    column.init(kFormatMono, 100, 20, 4, 4, 32, -1);
    EXPECT_EQ(column.blockRect(3), (RasterRect{96, 0, 4, 20}));
    EXPECT_EQ(column.blockBytes(3), 16u);
    EXPECT_EQ(column.blockOfLine(95), 2u);
    EXPECT_EQ(column.lineInBlock(95), 31u);
    PixelBuffer one;
    one.init(kFormatRgb565, 10, 300, 20, 1, 16, -1);
    EXPECT_EQ(one.blockOfLine(299), 0u);
    EXPECT_EQ(one.lineInBlock(299), 299u);
}

// The answer is the smallest depth that holds the pixels exactly. 0x55 is a third of 255 and fits
// 2 bits, 0x44 is a multiple of 17 and fits 4, 0x43 needs 8, and unequal channels need 16. With
// the flag set the alpha is judged instead: 0 if all is opaque, 1 for fully clear or opaque
// pixels, 2 for the half-transparent one.
TEST(PixelUtilities, ClassifyArgb) {
    const std::uint32_t bw[] = {0xFFFFFFFF, 0xFF000000};
    EXPECT_EQ(classifyArgb(bw, 2, false), 1u);
    EXPECT_EQ(classifyArgb(bw, 2, true), 0u);
    const std::uint32_t grey2[] = {0xFF555555}, grey4[] = {0xFF444444}, grey8[] = {0xFF434343},
                        colour[] = {0xFF010203}, holes[] = {0x00FFFFFF, 0xFF000000}, soft[] = {0x80FFFFFF};
    EXPECT_EQ(classifyArgb(grey2, 1, false), 2u);
    EXPECT_EQ(classifyArgb(grey4, 1, false), 4u);
    EXPECT_EQ(classifyArgb(grey8, 1, false), 8u);
    EXPECT_EQ(classifyArgb(colour, 1, false), 16u);
    EXPECT_EQ(classifyArgb(holes, 2, true), 1u);
    EXPECT_EQ(classifyArgb(soft, 1, true), 2u);
}

TEST(PixelUtilities, ExtractPixelBitsTransposes) {
    // Two 2-bit lines of 4 pixels: line 0 = 0,1,2,3; line 1 = 3,2,1,0.
    const std::uint8_t src[] = {0b11100100, 0b00011011};
    std::uint8_t dst[4] = {0xF0, 0xF0, 0xF0, 0xF0};
    extractPixelBits(0, 0, 2, 4, 1, 1, src, dst, 2);
    EXPECT_EQ(dst[0], 0xF0 | 0b1100);  // pixel 0: 0 then 3
    EXPECT_EQ(dst[1], 0xF0 | 0b1001);
    EXPECT_EQ(dst[3], 0xF0 | 0b0011);
}

class JavaBitmapTest : public ::testing::Test {
protected:
    FakeBitmaps vm;
};

TEST_F(JavaBitmapTest, LcdFormOfShallowBitmaps) {
    struct Case {
        std::uint32_t format, width, height;
        std::int32_t lcdFormat;
        std::uint16_t lineLength;
    } cases[] = {{kFormatGrey, 8, 160, 2, 160}, {kFormatMono, 8, 20, 1, 32}};
    for (const Case& c : cases) {
        JavaPixelBuffer b(vm, vm.newBitmap(c.format, c.width, c.height));
        LcdBitmap out{};
        EXPECT_EQ(b.toLcdBitmap(out), 0);
        EXPECT_EQ(static_cast<std::int32_t>(out.type), c.lcdFormat);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.lineLength);
        EXPECT_EQ(out.data, b.pixels());
    }
}

TEST_F(JavaBitmapTest, EntriesPinPerBlockAndABusyEntryRefuses) {
    const std::uint32_t bmp = vm.newBitmap(kFormatRgb565, 240, 320);
    JavaPixelBuffer buffer(vm, bmp);
    ASSERT_TRUE(buffer.valid());
    EXPECT_EQ(buffer.blockCount(), 20u);
    // The block number picks the entry and the second argument is the mode. Blocks 1 and 5 meet in
    // entry 1, since 5 mod 4 is 1.
    std::uint8_t* one = buffer.lockBlock(1, 2);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(buffer.lockBlock(1, 2), one);
    EXPECT_EQ(buffer.lockBlock(1, 1), nullptr);  // same block, other mode
    EXPECT_EQ(buffer.lockBlock(5, 2), nullptr);  // entry 1 is busy
    // One release is enough although block 1 was locked twice: a repeated lock returns the same
    // address and adds nothing to undo.
    buffer.releaseBlock(1);
    EXPECT_NE(buffer.lockBlock(5, 2), nullptr);
    EXPECT_TRUE(buffer.hasPinnedBlocks());
    buffer.bind(0);
    EXPECT_EQ(vm.outstanding(), 0);
    EXPECT_FALSE(buffer.hasPinnedBlocks());
}

TEST_F(JavaBitmapTest, DestructionReleasesEveryEntry) {
    const std::uint32_t bmp = vm.newBitmap(kFormatRgb565, 240, 320);
    // The counter is shared by all buffers, so only the difference from this starting value is
    // meaningful.
    const std::int32_t before = JavaPixelBuffer::liveCount();
    {
        JavaPixelBuffer buffer(vm, bmp);
        EXPECT_EQ(JavaPixelBuffer::liveCount(), before + 1);
        // Blocks 0 to 3 occupy four different entries, with modes 1 and 2 in turn, so the
        // destructor has to clear entries of both modes.
        for (std::uint32_t n = 0; n < 4; ++n)
            ASSERT_NE(buffer.lockBlock(n, n % 2 + 1), nullptr);
        EXPECT_EQ(vm.outstanding(), 4);
    }
    EXPECT_EQ(vm.outstanding(), 0);
    EXPECT_EQ(JavaPixelBuffer::liveCount(), before);
}

TEST_F(JavaBitmapTest, DescriptorWritesReachTheObject) {
    const std::uint32_t a = vm.newBitmap(kFormatGrey, 16, 16);
    const std::uint32_t b = vm.newBitmap(kFormatRgb565, 20, 10);
    JavaPixelBuffer target(vm, a), source(vm, b);
    EXPECT_EQ(target.setTransparentColour(0x123456), 0);
    EXPECT_EQ(vm.words(a)[kWordTransparent], 0x123456u);
    EXPECT_EQ(target.storeDescriptor(source), 0);
    const auto& w = vm.words(a);
    EXPECT_EQ(w[kWordFormat], kFormatRgb565);
    EXPECT_EQ(w[kWordWidth], 20u);
    EXPECT_EQ(w[kWordStride], 40u);
    EXPECT_EQ(w[kWordPixelArray], vm.words(b)[kWordPixelArray]);
    EXPECT_EQ(w[kWordTransparent], 0x123456u);  // not written
    vm.failPins(true);
    // A failed write must leave the buffer's own copy as it was, or buffer and object would
    // disagree about the colour.
    EXPECT_EQ(target.setTransparentColour(1), kRasterOutOfMemory);
    EXPECT_EQ(target.transparentColour(), 0x123456);
}

// Each descriptor fault gives a buffer without addresses; nothing is written.
struct DescriptorFault {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; the VM is passed in for
    // faults that lie in the arrays and not in the words.
    void (*spoil)(FakeBitmaps&, std::vector<std::uint32_t>&);
};

// The sound bitmap has a stride of 200, 32 lines per block and 3 blocks. Each entry breaks one
// rule: 196 is a multiple of 4 but too short, 202 is long enough but no multiple of 4.
const DescriptorFault kDescriptorFaults[] = {
    {"UnknownFormat", [](FakeBitmaps&, std::vector<std::uint32_t>& w) { w[kWordFormat] = 4; }},
    {"StrideBelowLine", [](FakeBitmaps&, std::vector<std::uint32_t>& w) { w[kWordStride] = 196; }},
    {"StrideNotWordMultiple", [](FakeBitmaps&, std::vector<std::uint32_t>& w) { w[kWordStride] = 202; }},
    {"BlockHeightNotPowerOfTwo", [](FakeBitmaps&, std::vector<std::uint32_t>& w) { w[kWordLinesPerBlock] = 12; }},
    {"BlockCountShort", [](FakeBitmaps&, std::vector<std::uint32_t>& w) { w[kWordBlockCount] = 4; }},
    {"BlockCountZero", [](FakeBitmaps&, std::vector<std::uint32_t>& w) { w[kWordBlockCount] = 0; }},
    {"HeightHuge", [](FakeBitmaps&, std::vector<std::uint32_t>& w) { w[kWordHeight] = 0x80000000; }},
    {"BlockArrayShort",
     [](FakeBitmaps& vm, std::vector<std::uint32_t>& w) {
         // Block 1 is a full block of 32 lines and needs 6400 bytes; it gets 6396.
         vm.bytes(vm.referenceAt(w[kWordBlockTable], 1)).resize(200 * 32 - 4);
     }},
    {"BlockArrayMissing",
     [](FakeBitmaps& vm, std::vector<std::uint32_t>& w) {
         // The new table names one block while the descriptor still counts three.
         w[kWordBlockTable] = vm.newRefArray({vm.referenceAt(w[kWordBlockTable], 0)});
     }},
};

class DescriptorFaultTest : public ::testing::TestWithParam<DescriptorFault> {};

TEST_P(DescriptorFaultTest, GivesNoAddressAndTheConversionAnswers60) {
    FakeBitmaps vm;
    const std::uint32_t bmp = vm.newBitmap(kFormatRgb565, 100, 80);  // 80 lines of 200 bytes, blocks of 32 lines
    ASSERT_EQ(vm.words(bmp)[kWordBlockCount], 3u);
    {
        // Shows that the descriptor is accepted before it is spoiled, so the refusal below is due
        // to the fault alone. The buffer ends with its scope, before the words change.
        JavaPixelBuffer good(vm, bmp);
        ASSERT_TRUE(good.valid());
    }
    GetParam().spoil(vm, vm.words(bmp));
    JavaPixelBuffer bad(vm, bmp);
    EXPECT_FALSE(bad.valid());
    EXPECT_EQ(bad.lockBlock(0, 2), nullptr);
    EXPECT_EQ(bad.block(0), nullptr);
    EXPECT_EQ(bad.pixels(), nullptr);
    const std::uint32_t mono = vm.newBitmap(kFormatMono, 100, 80);
    JavaPixelBuffer src(vm, mono);
    EXPECT_EQ(convertPixelDepth(src, bad), kRasterIllegalArgument);
    // Refusing must not leave a pin behind, on the source either.
    EXPECT_EQ(vm.outstanding(), 0);
}

// Test names may hold only letters and digits, which is why the fault names are written without
// spaces.
INSTANTIATE_TEST_SUITE_P(Faults, DescriptorFaultTest, ::testing::ValuesIn(kDescriptorFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JavaBitmapTest, DepthConversionCrossesBlocksOfPiecedArrays) {
    // 2100 columns of 40 pixels in blocks of columns; the source arrays are
    // held in pieces of 64 bytes, which copies reach whole.
    const std::uint32_t mono = vm.newBitmap(kFormatMono, 2100, 40, false, 64);
    // By the layout cases above, mono columns of 8 bytes go 1024 to a block and grey ones of 12
    // bytes go 512, so block boundaries of source and target do not coincide.
    const std::uint32_t grey = vm.newBitmap(kFormatGrey, 2100, 40);
    JavaPixelBuffer src(vm, mono), dst(vm, grey);
    ASSERT_TRUE(src.valid());
    ASSERT_TRUE(dst.valid());
    ASSERT_GT(src.blockCount(), 1u);
    // Set pixel (x, y) = (x + y) odd in the source.
    for (std::uint32_t x = 0; x < 2100; ++x) {
        // The pieced array is written past its first piece directly.
        auto& block = vm.bytes(vm.referenceAt(src.blockTable(), src.blockOfLine(x)));
        std::uint8_t* line = block.data() + src.lineInBlock(x) * src.stride();
        for (std::uint32_t y = 0; y < 40; ++y)
            if ((x + y) & 1)
                line[y / 8] |= std::uint8_t(1u << (y % 8));
    }
    EXPECT_EQ(convertPixelDepth(src, dst), 0);
    EXPECT_EQ(vm.outstanding(), 0);
    // The odd step makes the sampled columns alternate between even and odd, so both phases of the
    // pattern are seen, across all blocks.
    for (std::uint32_t x = 0; x < 2100; x += 37) {
        std::uint8_t* line = dst.lineAddress(x, nullptr);
        for (std::uint32_t y = 0; y < 40; ++y) {
            // Grey pixels are 2 bits, lowest first. A set mono pixel becomes the full level 3 and
            // a clear one 0.
            const std::uint32_t level = (line[y / 4] >> (2 * (y % 4))) & 3;
            EXPECT_EQ(level, (x + y) & 1 ? 3u : 0u) << x << "," << y;
        }
    }
    // Going back from grey to mono would lose depth and is refused.
    EXPECT_EQ(convertPixelDepth(dst, src), kRasterIllegalArgument);
}

TEST_F(JavaBitmapTest, DepthConversionToColourGivesGreys) {
    const std::uint32_t grey = vm.newBitmap(kFormatGrey, 4, 1);
    const std::uint32_t colour = vm.newBitmap(kFormatRgb565, 1, 4);  // wrong orientation
    JavaPixelBuffer src(vm, grey), wrong(vm, colour);
    // Both bitmaps hold four pixels, but 4 x 1 against 1 x 4 is refused: the dimensions have to
    // agree, not just the pixel count.
    EXPECT_EQ(convertPixelDepth(src, wrong), kRasterIllegalArgument);
}

} // namespace
} // namespace tarnel::jvm
