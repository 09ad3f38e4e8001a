// Pixel buffers over Java bitmaps of a real VM: descriptor objects, block
// arrays held in pieces, pins per entry and conversions across blocks.
#include "jvm/core/NativeSupport.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/VmTestSupport.h"
#include "jvm/raster/Blitters.h"
#include "jvm/raster/ContextStack.h"
#include "jvm/raster/EnginePass.h"
#include "jvm/raster/RowTransfer.h"
#include "jvm/raster/SWBitmapCache.h"
#include "jvm/raster/VmBitmapAccess.h"
#include "jvm/raster/test/RecordingServices.h"
#include "jvm/raster/test/TestDisplay.h"

#include <memory>
#include <vector>

namespace tarnel::jvm {
namespace {

// Gives the tests a VM with two classes, 0 for bitmap descriptors and 1 for graphics objects. The
// helpers build both word by word, so a test controls exactly what the raster code reads.
class VmBitmapTest : public test::VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // Bitmaps, and graphics objects with room for any engine.
        module_ = installClasses({{kDescriptorWords, 60, 0}, {kGraphicsWords, 61, 0}});
    }
    ObjectRef keep(ObjectRef ref) {
        pins_.push_back(std::make_unique<VmPin>(vm, ref));
        return ref;
    }
    ObjectRef byteArray(std::uint32_t bytes, std::int32_t piece) {
        ObjectRef a = 0;
        EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kByte, &a, static_cast<std::int32_t>(bytes), piece ? piece : -1),
                  status::kOk);
        return keep(a);
    }
    // A bitmap laid out by pixelBlockLayout; its arrays held in pieces of
    // `piece` bytes (0: contiguous, as the graphics natives make them).
    ObjectRef bitmap(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::int32_t piece = 0) {
        std::uint32_t count = 0, perBlock = 0, stride = 0;
        EXPECT_TRUE(pixelBlockLayout(format, width, height, &count, &perBlock, &stride));
        // Formats with bit 0x80 are stored by rows, the others by columns, so this counts rows or
        // columns; stride * lines is the size of the pixel data either way.
        const std::uint32_t lines = (format & 0x80) ? height : width;
        // The order must match the kWord indexes, since the list is copied word by word into the
        // object; the array references are filled in below.
        std::uint32_t w[kDescriptorWords] = {format, width, height, stride, 0, count, perBlock, 0, 0, 0, 0xFFFFFFFF};
        if (count == 1) {
            w[kWordPixelArray] = byteArray(stride * lines, piece);
            w[kWordLinesPerBlock] = lines;
        } else {
            ObjectRef table = 0;
            EXPECT_EQ(vmAllocObjectArray(nullptr, vm, &table, vmMakeClassRef(1, 0), static_cast<std::int32_t>(count), 0),
                      status::kOk);
            keep(table);
            // The last block holds only the lines that are left, hence the minimum. A 240 x 320
            // RGB565 bitmap has a stride of 480 and 20 blocks of 16 rows, so its blocks take 7680
            // bytes each.
            for (std::uint32_t n = 0; n < count; ++n)
                wrU32(vmArrayWritableElement(vm, table, 4 * n),
                      byteArray(stride * std::min(perBlock, lines - n * perBlock), piece));
            w[kWordBlockTable] = table;
        }
        const ObjectRef object = keep(vmAllocObject(nullptr, vm, vmMakeClassRef(1, 0), false));
        std::uint8_t* data = vmMakeWritable(vm, object);
        for (std::uint32_t i = 0; i < kDescriptorWords; ++i)
            wrU32(data + 4 * i, w[i]);
        return object;
    }
    std::uint32_t word(ObjectRef object, std::uint32_t i) { return rdU32(vmRefToAddress(vm, object) + 4 * i); }
    void setWord(ObjectRef object, std::uint32_t i, std::uint32_t v) { wrU32(vmMakeWritable(vm, object) + 4 * i, v); }
    // 27 words of its own and 26 for the engine record, which starts at byte 27 * 4 = 108. The
    // tests therefore offer rasterCreateBitmapEngine 53 * 4 - 108 = 104 bytes.
    static constexpr std::uint16_t kGraphicsWords = 27 + 26;
    // A graphics object clipped to width x height, drawing opaque black.
    ObjectRef graphics(std::int32_t width, std::int32_t height) {
        const ObjectRef g = keep(vmAllocObject(nullptr, vm, vmMakeClassRef(1, 1), false));
        // Word 4 counts the context levels and is 1 when nothing has been pushed. Words 9 to 12
        // hold the clip as x, y, width and height, of which x and y are left at zero.
        setWord(g, 4, 1);
        setWord(g, 11, static_cast<std::uint32_t>(width));
        setWord(g, 12, static_cast<std::uint32_t>(height));
        setWord(g, 17, 255);
        setWord(g, 19, 0xFFFFFFFF);
        setWord(g, 25, 1);
        return g;
    }
    std::int32_t fillPass(VmBitmapAccess& access, DisplayState& display, SWBitmapCache* cache, ObjectRef g,
                          const RasterRect& rect) {
        std::uint8_t* words = access.lockObject(nullptr, g);
        EXPECT_NE(words, nullptr);
        EnginePass pass(access, display, cache);
        ClipList clips;
        // Byte 36 is word 9, where the clip begins. The rectangle is drawn once for each clip
        // rectangle the pass reports, and end() comes before unlockObject because the pass works
        // on the locked words.
        pass.begin(nullptr, clips, words + 36);
        for (std::uint32_t i = 0; i < clips.count; ++i) {
            pass.engine()->setClip(clips.rects[i]);
            pass.engine()->fillRect(rect);
        }
        const std::int32_t status = pass.end();
        access.unlockObject(nullptr, g);
        return status;
    }
    // Byte `offset` of a bitmap's one block array, wherever its piece lies.
    std::uint8_t byteAt(ObjectRef bitmap, std::uint32_t offset) {
        return *vmArrayElementPtr(vm, word(bitmap, kWordPixelArray), offset);
    }
    ObjectRef blockArray(ObjectRef object, std::uint32_t n) {
        return rdU32(vmArrayElementPtr(vm, word(object, kWordBlockTable), 4 * n));
    }

    test::RecordingServices services;
    std::vector<std::unique_ptr<VmPin>> pins_;
    VmModule* module_ = nullptr;
};

// A bitmap's edition follows the VM's: moving a flash record advances it,
// so a paint knows to fetch its block addresses again.
TEST_F(VmBitmapTest, PointerEditionAdvancesWhenFlashRecordsMove) {
    VmBitmapAccess access(vm);
    JavaPixelBuffer buffer(access, bitmap(kFormatMono, 8, 8));
    const std::uint32_t before = buffer.pointerEdition();
    EXPECT_EQ(buffer.pointerEdition(), before);
    host().moveRecord(module_->dataRecordHandle);
    const std::uint32_t after = buffer.pointerEdition();
    EXPECT_NE(after, before);
    // After the move the edition equals the VM's change counter, so comparing a remembered value
    // with it is enough to notice stale addresses.
    EXPECT_EQ(after, vm->changeCounter);
    EXPECT_EQ(buffer.pointerEdition(), after);
}

TEST_F(VmBitmapTest, EntriesPinPerBlockOfPiecedArrays) {
    VmBitmapAccess access(vm);
    const ObjectRef bmp = bitmap(kFormatRgb565, 240, 320, 1024);
    JavaPixelBuffer buffer(access, bmp);
    ASSERT_TRUE(buffer.valid());
    EXPECT_EQ(buffer.stride(), 480u);
    EXPECT_EQ(buffer.blockCount(), 20u);
    std::uint8_t* one = buffer.lockBlock(1, 2);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(buffer.addressableBytes(1), buffer.blockBytes(1));  // a window over the whole block
    // While block 1 is held with 2 as the second argument, another block asked for with 2 gives
    // null. Block 5 is granted once block 1 is released, and block 2 with 1 is granted beside it.
    EXPECT_EQ(buffer.lockBlock(5, 2), nullptr);
    buffer.releaseBlock(1);
    EXPECT_NE(buffer.lockBlock(5, 2), nullptr);
    EXPECT_NE(buffer.lockBlock(2, 1), nullptr);
    buffer.bind(0);
    std::uint32_t count = 0;
    ObjectRef lock = 0;
    // Pinning an array that is already pinned gives null, so an address here shows that bind(0)
    // let go of block 5.
    EXPECT_NE(vmArrayPinElements(vm, blockArray(bmp, 5), 0, &count, &lock), nullptr);  // unpinned again
    vmArrayUnpinElements(vm, lock);
}

TEST_F(VmBitmapTest, DescriptorWordsAreWrittenBack) {
    VmBitmapAccess access(vm);
    const ObjectRef a = bitmap(kFormatGrey, 16, 16), b = bitmap(kFormatRgb565, 20, 10);
    JavaPixelBuffer target(access, a), source(access, b);
    EXPECT_EQ(target.setTransparentColour(0x00ABCDEF), 0);
    EXPECT_EQ(word(a, kWordTransparent), 0x00ABCDEFu);
    // Afterwards a names the same pixel array as b, not a copy of it, and has its stride of 20 * 2
    // = 40 bytes; the transparent colour set before stays its own.
    EXPECT_EQ(target.storeDescriptor(source), 0);
    EXPECT_EQ(word(a, kWordFormat), kFormatRgb565);
    EXPECT_EQ(word(a, kWordStride), 40u);
    EXPECT_EQ(word(a, kWordPixelArray), word(b, kWordPixelArray));
    EXPECT_EQ(word(a, kWordTransparent), 0x00ABCDEFu);
}

TEST_F(VmBitmapTest, DepthConversionCrossesBlocksAndPieces) {
    VmBitmapAccess access(vm);
    const ObjectRef mono = bitmap(kFormatMono, 2100, 40, 64), grey = bitmap(kFormatGrey, 2100, 40);
    JavaPixelBuffer src(access, mono), dst(access, grey);
    ASSERT_GT(src.blockCount(), 1u);
    ASSERT_GT(dst.blockCount(), 1u);
    for (std::uint32_t x = 0; x < 2100; x += 7) {
        const std::uint32_t offset = src.lineInBlock(x) * src.stride();
        std::uint8_t* b = vmArrayWritableElement(vm, blockArray(mono, src.blockOfLine(x)), offset);
        b[0] = 0x81;  // rows 0 and 7
    }
    EXPECT_EQ(convertPixelDepth(src, dst), 0);
    for (std::uint32_t x = 0; x < 2100; x += 7) {
        const std::uint8_t* b =
            vmArrayElementPtr(vm, blockArray(grey, dst.blockOfLine(x)), dst.lineInBlock(x) * dst.stride());
        // Grey keeps four rows in a byte, two bits each, the top row lowest. Row 0 at level 3
        // gives 0x03; row 7 is the last of the second byte, so 3 << 6 gives 0xC0.
        EXPECT_EQ(b[0], 0x03) << x;  // row 0 black, rows 1-3 white
        EXPECT_EQ(b[1], 0xC0) << x;  // row 7 black
    }
    // A destination held in pieces is written back when its block is released.
    const ObjectRef pieced = bitmap(kFormatGrey, 2100, 40, 64);
    JavaPixelBuffer back(access, pieced);
    EXPECT_EQ(convertPixelDepth(src, back), 0);
    // The last column marked by the loop above: 2099 - 2099 % 7 = 2099 - 6 = 2093. Being near the
    // end, it tests a late block.
    const std::uint32_t last = 2100 - 1 - (2100 - 1) % 7;
    EXPECT_EQ(*vmArrayElementPtr(vm, blockArray(pieced, back.blockOfLine(last)), back.lineInBlock(last) * back.stride()),
              0x03);
}

TEST_F(VmBitmapTest, RowTransferReleasesEachBlockBeforeTheNext) {
    VmBitmapAccess access(vm);
    const ObjectRef bmp = bitmap(kFormatRgb565, 240, 320);
    JavaPixelBuffer dst(access, bmp);
    std::vector<std::uint16_t> source(8 * 40, 0x4321);
    RowTransfer transfer(true);
    transfer.setSourceMemory(reinterpret_cast<const std::uint8_t*>(source.data()), 16, 16, source.size() * 2, 0, 0);
    transfer.setDestination(&dst);
    CopyBlitter copy;
    transfer.setBlitter(&copy);
    // Rows 10 to 49 at 16 rows a block: 10..15 in block 0, then two whole blocks, then rows 48 and
    // 49 in block 3.
    EXPECT_EQ(transfer.run({5, 10, 8, 40}), 0);  // blocks 0, 1, 2 and 3
    std::uint32_t count = 0;
    ObjectRef lock = 0;
    for (std::uint32_t n : {0u, 1u, 2u}) {
        EXPECT_NE(vmArrayPinElements(vm, blockArray(bmp, n), 0, &count, &lock), nullptr) << n;
        vmArrayUnpinElements(vm, lock);
    }
    EXPECT_EQ(vmArrayPinElements(vm, blockArray(bmp, 3), 0, &count, &lock), nullptr);  // still held
    dst.bind(0);
    EXPECT_EQ(rdU32(vmArrayElementPtr(vm, blockArray(bmp, 1), 0)), 0u);
    // Byte 10 is x 5, the left edge of the rectangle, in row 16; the zero checked before it covers
    // x 0 and 1, which the transfer must leave alone.
    EXPECT_EQ(rdU16(vmArrayElementPtr(vm, blockArray(bmp, 1), 10)), 0x4321u);
    EXPECT_EQ(rdU16(vmArrayElementPtr(vm, blockArray(bmp, 3), 1 * 480 + 24)), 0x4321u);  // row 49, x 12
    EXPECT_EQ(rdU16(vmArrayElementPtr(vm, blockArray(bmp, 3), 2 * 480 + 24)), 0u);
}

TEST_F(VmBitmapTest, ShortBlockArrayGivesNoAddress) {
    VmBitmapAccess access(vm);
    const ObjectRef bmp = bitmap(kFormatRgb565, 240, 320);
    // Block 3 should hold 16 * 480 = 7680 bytes and gets 100. One short block makes the whole
    // buffer invalid, so even the intact block 0 is refused below.
    wrU32(vmArrayWritableElement(vm, word(bmp, kWordBlockTable), 4 * 3), byteArray(100, 0));
    JavaPixelBuffer buffer(access, bmp);
    EXPECT_FALSE(buffer.valid());
    EXPECT_EQ(buffer.lockBlock(0, 2), nullptr);
    // The block table is an array and not a descriptor object, and must be refused as well.
    JavaPixelBuffer notABitmap(access, word(bmp, kWordBlockTable));
    EXPECT_FALSE(notABitmap.valid());
}

// A 16-bit bitmap and its 8-bit alpha bitmap, both held in pieces, drawn in
// the cache over two passes and written home.
TEST_F(VmBitmapTest, BitmapPassesDrawInTheCacheAndWriteBackIntoPieces) {
    VmBitmapAccess access(vm);
    test::TestDisplay display(16, 3, 240, 320);
    std::vector<std::uint8_t> buffer(8192);
    SWBitmapCache cache(access);
    cache.setup(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    const ObjectRef bmp = bitmap(kFormatRgb565, 30, 20, 256), alpha = bitmap(kFormatAlpha8, 30, 20, 128);
    setWord(bmp, kWordAlphaBitmap, alpha);
    // A background other than zero: the check below expects 0 outside the two rectangles, so these
    // bytes must really be overwritten and cannot pass by keeping their first value.
    for (std::uint32_t i = 0; i < 1200; ++i)
        *vmArrayWritableElement(vm, word(bmp, kWordPixelArray), i) = 0x77;
    const ObjectRef g = graphics(30, 20);
    {
        JavaPixelBuffer pb(access, bmp, &cache);
        ASSERT_TRUE(rasterCreateBitmapEngine(display, pb, vmPinObjectData(vm, g) + 108, kGraphicsWords * 4 - 108));
        vmUnpinObjectData(vm, g);
    }
    EXPECT_EQ(fillPass(access, display, &cache, g, {1, 1, 4, 3}), 0);
    setWord(g, 16, 0xFFFFFF);
    EXPECT_EQ(fillPass(access, display, &cache, g, {20, 15, 5, 5}), 0);
    EXPECT_EQ(cache.lockCount(), 0u);
    ASSERT_TRUE(cache.writeBackAll(nullptr));
    EXPECT_EQ(word(bmp, kWordCacheId), 0u);
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) {
            const bool black = x >= 1 && x < 5 && y >= 1 && y < 4, white = x >= 20 && x < 25 && y >= 15;
            // The two bytes are looked up one by one because the pieces need not lie next to each
            // other: row 4 covers bytes 240 to 299 and crosses the piece border at 256.
            const std::uint32_t p = byteAt(bmp, y * 60 + 2 * x) | (byteAt(bmp, y * 60 + 2 * x + 1) << 8);
            ASSERT_EQ(p, white ? 0xFFFFu : 0u) << x << "," << y;
            // Black and undrawn pixels are both 0 in the colour bitmap, so only the alpha bitmap,
            // 255 where something was drawn, tells them apart.
            ASSERT_EQ(*vmArrayElementPtr(vm, word(alpha, kWordPixelArray), y * 32 + x), black || white ? 255 : 0)
                << x << "," << y;
        }
    EXPECT_EQ(vmNativeAccessCount(), 0);
}

TEST_F(VmBitmapTest, GreyPassLocksItsArrayForThePassOnly) {
    VmBitmapAccess access(vm);
    test::TestDisplay display(2, 2, 160, 160);
    const ObjectRef bmp = bitmap(kFormatGrey, 16, 16);
    const ObjectRef g = graphics(16, 16);
    {
        JavaPixelBuffer pb(access, bmp);
        ASSERT_TRUE(rasterCreateBitmapEngine(display, pb, vmPinObjectData(vm, g) + 108, kGraphicsWords * 4 - 108));
        vmUnpinObjectData(vm, g);
    }
    std::uint32_t count = 0;
    ObjectRef lock = 0;
    // The test holds the pixel array itself, so the pass cannot lock it: it must return 52 and
    // leave the bitmap unpainted. Once the array is unpinned, the next pass succeeds.
    ASSERT_NE(vmArrayPinElements(vm, word(bmp, kWordPixelArray), 0, &count, &lock), nullptr);
    EXPECT_EQ(fillPass(access, display, nullptr, g, {0, 0, 16, 16}), 52);
    vmArrayUnpinElements(vm, lock);
    EXPECT_EQ(byteAt(bmp, 0), 0);
    EXPECT_EQ(fillPass(access, display, nullptr, g, {2, 4, 1, 4}), 0);
    // A column takes 16 rows * 2 bits = 4 bytes, so column 2 starts at byte 8 and its rows 4 to 7
    // fill byte 9, four times level 3.
    EXPECT_EQ(byteAt(bmp, 2 * 4 + 1), 0xFF);  // column 2, rows 4-7
    EXPECT_EQ(byteAt(bmp, 2 * 4), 0);
    EXPECT_EQ(vmNativeAccessCount(), 0);
}

TEST_F(VmBitmapTest, ContextLevelsLiveInAnIntArrayOfTheObject) {
    VmBitmapAccess access(vm);
    const ObjectRef g = graphics(50, 40);
    setWord(g, 13, 3);
    bool nonEmpty = false;
    ASSERT_EQ(rasterPushContext(access, nullptr, g, {5, 5, 10, 10}, 1, 2, false, &nonEmpty), 0);
    EXPECT_TRUE(nonEmpty);
    const ObjectRef levels = word(g, 3);
    ASSERT_NE(levels, 0u);
    keep(levels);
    EXPECT_EQ(vmArrayTotalBytes(vm, levels), 72u);
    // Index 4 of the saved level holds what word 13 held before the push, 3, not the moved origin.
    EXPECT_EQ(rdU32(vmArrayElementPtr(vm, levels, 4 * 4)), 3u);  // the saved origin
    // The pushed rectangle is placed relative to the old origin, 5 + 3 = 8, and only then does the
    // origin move, 3 + 1 = 4.
    EXPECT_EQ(word(g, 9), 8u);
    EXPECT_EQ(word(g, 13), 4u);
    ASSERT_EQ(rasterPushContext(access, nullptr, g, {0, 0, 5, 5}, 0, 0, false, &nonEmpty), 0);
    // Each level takes 72 bytes, so two need 144. The array reference is read again from word 3,
    // as the first array had room for one level only.
    EXPECT_EQ(vmArrayTotalBytes(vm, word(g, 3)), 144u);
    // Popping both levels at once must restore the values set before the first push, not those
    // between the two pushes.
    ASSERT_EQ(rasterPopContexts(access, nullptr, g, 2), 0);
    EXPECT_EQ(word(g, 4), 1u);
    EXPECT_EQ(word(g, 9), 0u);
    EXPECT_EQ(word(g, 13), 3u);
    EXPECT_EQ(vmNativeAccessCount(), 0);
}

} // namespace
} // namespace tarnel::jvm
