// The software bitmap cache: its numbers, what it writes back and what it
// drops, and that nothing in use is written back under a pass.
#include "jvm/raster/EngineFactory.h"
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

// Tests work either on the member cache, which needs open() first, or on the global one made by
// rasterCreateBitmapCache(). The helpers reach a bitmap's pixels in two places, its VM arrays and
// its cached copy, so a test can tell which of them a write-back changed.
class SWBitmapCacheTest : public testing::Test {
protected:
    void open(std::uint32_t capacity) {
        // The nonzero filler lets a test tell bytes that were zeroed from bytes never touched.
        // Assigning may move the storage, so setup() has to come after it.
        buffer.assign(capacity, 0xEE);
        cache.setup(buffer.data(), capacity);
    }
    // The arrays that hold a bitmap's lines, in line order.
    std::vector<std::uint32_t> arrays(std::uint32_t bitmap) {
        const auto& w = vm.words(bitmap);
        // A single block is named by the bitmap itself; with more, the word for the block table
        // leads to one array per entry.
        if (w[kWordBlockCount] == 1)
            return {w[kWordPixelArray]};
        std::vector<std::uint32_t> out;
        for (std::uint32_t n = 0; n < w[kWordBlockCount]; ++n)
            out.push_back(vm.referenceAt(w[kWordBlockTable], n));
        return out;
    }
    // Joins the arrays end to end, the same layout as the cached copy, so the result can be
    // compared directly with what drawInCache() returns.
    std::vector<std::uint8_t> contents(std::uint32_t bitmap) {
        std::vector<std::uint8_t> all;
        for (std::uint32_t a : arrays(bitmap))
            all.insert(all.end(), vm.bytes(a).begin(), vm.bytes(a).end());
        return all;
    }
    // The counter runs on from one array to the next and wraps from 255 to 0.
    void fill(std::uint32_t bitmap, std::uint8_t seed) {
        for (std::uint32_t a : arrays(bitmap))
            for (auto& b : vm.bytes(a))
                b = seed++;
    }
    // Zero means the bitmap isn't cached; otherwise it is the value lookup() takes.
    std::uint32_t cacheId(std::uint32_t bitmap) { return vm.words(bitmap)[kWordCacheId]; }
    // Writes a pattern over the cached copy of a bitmap; returns it.
    std::vector<std::uint8_t> drawInCache(std::uint32_t bitmap, std::uint8_t seed) {
        std::uint64_t bytes = 0;
        std::uint8_t* data = cache.lookup(cacheId(bitmap), &bytes);
        // An ASSERT can't be used in a function that returns a value, so a failed lookup is
        // reported here and the copy below is skipped.
        EXPECT_NE(data, nullptr);
        std::vector<std::uint8_t> pattern(bytes);
        // Seed 1 gives 8, 15, 22 and so on. As 7 is odd, all 256 values appear before the pattern
        // repeats.
        for (auto& b : pattern)
            b = static_cast<std::uint8_t>(seed += 7);
        if (data)
            std::memcpy(data, pattern.data(), pattern.size());
        return pattern;
    }

    // Members are built in this order and destroyed in reverse: the services are installed before
    // anything can allocate, and vm outlives the cache that refers to it.
    test::RecordingServices services;
    FakeBitmaps vm;
    std::vector<std::uint8_t> buffer;
    SWBitmapCache cache{vm};
};

TEST_F(SWBitmapCacheTest, ColourScreenOf240By320HoldsTwoScreens) {
    rasterCreateBitmapCache(TestDisplay(16, 3, 240, 320), vm);
    ASSERT_NE(rasterBitmapCache(), nullptr);
    // Two screens of 240 x 320 x 2 = 153600 bytes plus 16 bytes for each of two entries make
    // 307232. Statistic 7 is the capacity and 8 the free part, equal while the cache is empty.
    EXPECT_EQ(rasterBitmapCache()->statistic(7), 307232);
    EXPECT_EQ(rasterBitmapCache()->statistic(8), 307232);
    // The cache made by the factory is global, so it is dropped before the loop expects to find
    // none.
    rasterDropBitmapCache();
    for (std::uint32_t type : {1u, 2u, 5u}) {
        rasterCreateBitmapCache(TestDisplay(16, type, 240, 320), vm);
        EXPECT_EQ(rasterBitmapCache(), nullptr) << type;
    }
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(SWBitmapCacheTest, FailedAllocationShowsErrorScreenAndLeavesNoCache) {
    // The fixture's services are already installed, so the flag affects the very next native
    // allocation.
    services.failAllocations = true;
    rasterCreateBitmapCache(TestDisplay(16, 3, 240, 320), vm);
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_FALSE(services.errors[0].continuable);
    EXPECT_EQ(services.errors[0].code, 106u);
    EXPECT_EQ(services.errors[0].message, "SWBitmapCache alloc failed");
    EXPECT_EQ(rasterBitmapCache(), nullptr);
    // Bitmaps are still reached, and 16-bit passes fail cleanly.
    services.failAllocations = false;
    // With a null cache the pixel buffer still locks lines in the VM arrays. Creating the engine
    // succeeds too; it is the pass that reports status 52.
    const std::uint32_t bitmap = vm.newBitmap(kFormatRgb565, 8, 8);
    JavaPixelBuffer pb(vm, bitmap, rasterBitmapCache());
    EXPECT_NE(pb.lockBlock(0, 2), nullptr);
    pb.releaseBlock(0);
    TestDisplay display(16, 3, 240, 320);
    const std::uint32_t g = test::newGraphics(vm, 92, 8, 8);
    ASSERT_TRUE(rasterCreateBitmapEngine(display, pb, test::engineMemory(vm, g), test::engineRoom(vm, g)));
    EXPECT_EQ(test::runPass(vm, display, rasterBitmapCache(), g, [](RasterEngine&) {}).status, 52);
}

TEST_F(SWBitmapCacheTest, EntryThatFillsTheRestFitsAndOneByteMoreWritesBackFirst) {
    struct Case {
        std::uint32_t capacity;
        std::int32_t writeBacks, entries;
    };
    // An 8 x 8 bitmap takes 128 + 16 bytes, a 10 x 10 one 200 + 16.
    for (const Case c : {Case{144 + 216, 0, 2}, Case{144 + 215, 1, 1}}) {
        // Together the bitmaps take 144 + 216 = 360 bytes. At 360 both stay; at 359 the second
        // insert first writes the first back, which clears its id and leaves one entry.
        open(c.capacity);
        const std::uint32_t a = vm.newBitmap(kFormatRgb565, 8, 8), b = vm.newBitmap(kFormatRgb565, 10, 10);
        std::uint32_t stride = 0;
        ASSERT_NE(cache.cacheBitmap(nullptr, a, &stride), nullptr);
        EXPECT_EQ(stride, 16u);
        ASSERT_NE(cache.cacheBitmap(nullptr, b, nullptr), nullptr) << c.capacity;
        EXPECT_EQ(cache.statistic(3), c.writeBacks) << c.capacity;
        EXPECT_EQ(cache.statistic(2), c.entries) << c.capacity;
        EXPECT_EQ(cacheId(a) != 0, c.writeBacks == 0) << c.capacity;
        EXPECT_NE(cacheId(b), 0u);
    }
}

TEST_F(SWBitmapCacheTest, BitmapLargerThanCapacityIsNeverCached) {
    // One byte short of the 216 that the larger bitmap needs, but enough for the 144 of the small
    // one. The size must be refused before any write-back, or the small entry would be lost for
    // nothing.
    open(215);
    const std::uint32_t small = vm.newBitmap(kFormatRgb565, 8, 8), big = vm.newBitmap(kFormatRgb565, 10, 10);
    ASSERT_NE(cache.cacheBitmap(nullptr, small, nullptr), nullptr);
    JavaPixelBuffer pb(vm, big);
    EXPECT_FALSE(cache.canHold(pb));
    EXPECT_EQ(cache.cacheBitmap(nullptr, big, nullptr), nullptr);
    EXPECT_EQ(cacheId(big), 0u);
    EXPECT_NE(cacheId(small), 0u);  // nothing was written back for it
    EXPECT_EQ(cache.statistic(3), 0);
}

TEST_F(SWBitmapCacheTest, FullCacheWritesEveryEntryBack) {
    // Three entries leave 100 bytes free, less than the 144 the fourth needs. Making room empties
    // the whole cache instead of removing one entry, so the newcomer starts at offset 0 and 532 -
    // 144 = 388 bytes remain.
    open(3 * 144 + 100);
    std::vector<std::uint32_t> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(vm.newBitmap(kFormatRgb565, 8, 8));
        ASSERT_NE(cache.cacheBitmap(nullptr, held.back(), nullptr), nullptr);
    }
    const std::uint32_t next = vm.newBitmap(kFormatRgb565, 8, 8);
    ASSERT_NE(cache.cacheBitmap(nullptr, next, nullptr), nullptr);
    for (std::uint32_t h : held)
        EXPECT_EQ(cacheId(h), 0u);
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_EQ(cacheId(next), 1u);  // the first entry's offset plus one
    EXPECT_EQ(cache.statistic(2), 1);
    EXPECT_EQ(cache.statistic(5), 3);
    EXPECT_EQ(cache.statistic(8), 3 * 144 + 100 - 144);
}

TEST_F(SWBitmapCacheTest, StatisticsWithoutADivisorOrIndexAreMinusOne) {
    open(1000);
    // Statistics 4 and 5 are quotients with nothing counted yet, while 9 and -1 lie outside the
    // indices in use.
    EXPECT_EQ(cache.statistic(4), -1);
    EXPECT_EQ(cache.statistic(5), -1);
    EXPECT_EQ(cache.statistic(9), -1);
    EXPECT_EQ(cache.statistic(-1), -1);
    const std::uint32_t a = vm.newBitmap(kFormatRgb565, 8, 8);
    cache.cacheBitmap(nullptr, a, nullptr);
    // The second call finds the entry made by the first, so statistics 0 and 1 both stand at 1.
    // Statistic 4 gives the 8 x 8 x 2 = 128 pixel bytes without the 16 of the entry.
    cache.cacheBitmap(nullptr, a, nullptr);
    EXPECT_EQ(cache.statistic(0), 1);
    EXPECT_EQ(cache.statistic(1), 1);
    EXPECT_EQ(cache.statistic(4), 128);
    EXPECT_EQ(cache.statistic(6), 1);
    cache.resetStatistics();
    EXPECT_EQ(cache.statistic(0), 0);
    EXPECT_EQ(cache.statistic(2), 1);  // entries stay
    EXPECT_EQ(cache.statistic(4), -1);
}

TEST_F(SWBitmapCacheTest, WriteBackRestoresEveryBitmapAcrossBlocksAndPieces) {
    open(80000);
    const std::uint32_t plain = vm.newBitmap(kFormatRgb565, 30, 20);
    const std::uint32_t blocks = vm.newBitmap(kFormatRgb565, 240, 40, false, 64);
    const std::uint32_t grey = vm.newBitmap(kFormatGrey, 2100, 20, false, 100);
    // Without these checks the test could pass on bitmaps that have just one array, never crossing
    // a block boundary.
    ASSERT_GT(arrays(blocks).size(), 1u);
    ASSERT_GT(arrays(grey).size(), 1u);
    std::vector<std::vector<std::uint8_t>> drawn;
    std::uint8_t seed = 1;
    for (std::uint32_t b : {plain, blocks, grey}) {
        // The arrays and the cached copy get different patterns, so the arrays can match the
        // drawing only if the write-back copied it. Each bitmap also has its own seed, which would
        // expose a mix-up between entries.
        fill(b, 0x40);
        ASSERT_NE(cache.cacheBitmap(nullptr, b, nullptr), nullptr);
        drawn.push_back(drawInCache(b, seed++));
    }
    ASSERT_TRUE(cache.writeBackAll(nullptr));
    int i = 0;
    // Must list the bitmaps in the same order as the loop above, since i indexes the drawings by
    // position.
    for (std::uint32_t b : {plain, blocks, grey}) {
        EXPECT_EQ(contents(b), drawn[i++]) << b;
        EXPECT_EQ(cacheId(b), 0u);
    }
    EXPECT_EQ(vm.outstanding(), 0);
    EXPECT_EQ(cache.statistic(8), 80000);
}

TEST_F(SWBitmapCacheTest, CollectedAndForeignEntriesAreDroppedWithoutACopy) {
    // The four entries take 4 x 144 = 576 bytes, so none is written back before the test asks for
    // it.
    open(2000);
    const std::uint32_t dead = vm.newBitmap(kFormatRgb565, 8, 8), moved = vm.newBitmap(kFormatRgb565, 8, 8),
                        reused = vm.newBitmap(kFormatRgb565, 8, 8), kept = vm.newBitmap(kFormatRgb565, 8, 8);
    // Taken now, because the arrays are looked up through the bitmap, which is given up below.
    const std::vector<std::uint32_t> deadArrays = arrays(dead);
    std::vector<std::uint8_t> keptDrawing;
    for (std::uint32_t b : {dead, moved, reused, kept}) {
        fill(b, 0x10);
        ASSERT_NE(cache.cacheBitmap(nullptr, b, nullptr), nullptr);
        // Every entry gets the same drawing, starting at 0x5C, over arrays that start at 0x10. One
        // entry copied back by mistake would therefore show up as a changed array in the checks
        // below.
        keptDrawing = drawInCache(b, 0x55);
    }
    const std::vector<std::uint8_t> original = contents(moved);
    vm.giveUp(dead);
    // An entry counts as the bitmap's own only while the bitmap's id names it. The entry made for
    // this bitmap is now unclaimed, and the one it names belongs to another.
    vm.words(moved)[kWordCacheId] = cacheId(kept);  // names another entry
    vm.setClassTag(reused, 9);                      // the handle now holds an object of another class
    ASSERT_TRUE(cache.writeBackAll(nullptr));
    EXPECT_EQ(vm.collections(), 1);
    EXPECT_EQ(vm.bytes(deadArrays[0]), std::vector<std::uint8_t>(original));
    EXPECT_EQ(contents(moved), original);
    EXPECT_EQ(contents(reused), original);
    EXPECT_EQ(contents(kept), keptDrawing);
    EXPECT_EQ(cache.entryCount(), 0u);
}

TEST_F(SWBitmapCacheTest, NoWriteBackWhileAnEntryIsLocked) {
    // Holds two entries of 144 bytes with 12 left, so a third can enter only after a write-back.
    open(300);
    const std::uint32_t a = vm.newBitmap(kFormatRgb565, 8, 8), b = vm.newBitmap(kFormatRgb565, 8, 8);
    ASSERT_NE(cache.cacheBitmap(nullptr, a, nullptr), nullptr);
    {
        // Binding a pixel buffer to a cached bitmap takes a lock that lasts until the buffer is
        // destroyed at the end of this block.
        JavaPixelBuffer bound(vm, a, &cache);
        EXPECT_EQ(cache.lockCount(), 1u);
        EXPECT_FALSE(cache.writeBackAll(nullptr));
        ASSERT_NE(cache.cacheBitmap(nullptr, b, nullptr), nullptr);  // fits without one
        const std::uint32_t c = vm.newBitmap(kFormatRgb565, 8, 8);
        EXPECT_EQ(cache.cacheBitmap(nullptr, c, nullptr), nullptr);  // would need one
        EXPECT_NE(cacheId(a), 0u);
    }
    EXPECT_EQ(cache.lockCount(), 0u);
    EXPECT_TRUE(cache.writeBackAll(nullptr));
}

TEST_F(SWBitmapCacheTest, ScrubbingFlushZeroesTheFreePart) {
    for (const bool scrub : {false, true}) {
        // Reopening refills the buffer with 0xEE, so zeros from one round can't count in the next.
        open(1000);
        const std::uint32_t a = vm.newBitmap(kFormatRgb565, 8, 8);
        ASSERT_NE(cache.cacheBitmap(nullptr, a, nullptr), nullptr);
        ASSERT_TRUE(cache.flush(nullptr, scrub));
        EXPECT_EQ(std::count(buffer.begin() + 144, buffer.end(), 0), scrub ? 1000 - 144 : 0);
        // After the flush the entry's own 144 bytes are free as well, so scrubbing clears all
        // 1000. Without it, zeros may still occur among those 144 bytes, hence the count on the
        // right instead of 0.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), scrub ? 1000 : std::count(buffer.begin(), buffer.begin() + 144, 0));
    }
}

// The target of a pass and its alpha bitmap used to be inserted one after
// the other, so that the second insert could write the first back while its
// address was in use, and draw into whatever the cache held next.
TEST_F(SWBitmapCacheTest, StaleAddressOfTargetAndAlphaAcrossANearlyFullCache) {
    constexpr int kW = 16, kH = 12;
    // Target and alpha together take 608 and fit, but with the other bitmap the total is 824.
    // Inserted singly, the target would still fit at 616 and the alpha would then force a
    // write-back of it.
    open(700);  // the other bitmap takes 216, target and alpha 400 and 208
    TestDisplay display(16, 3, 240, 320);
    const std::uint32_t other = vm.newBitmap(kFormatRgb565, 10, 10);
    const std::uint32_t target = vm.newBitmap(kFormatRgb565, kW, kH), alpha = vm.newBitmap(kFormatAlpha8, kW, kH);
    vm.words(target)[kWordAlphaBitmap] = alpha;
    fill(other, 0x30);
    fill(target, 0x60);
    fill(alpha, 0x90);
    const std::vector<std::uint8_t> targetBefore = contents(target), alphaBefore = contents(alpha);
    ASSERT_NE(cache.cacheBitmap(nullptr, other, nullptr), nullptr);
    const std::vector<std::uint8_t> otherDrawing = drawInCache(other, 3);
    const std::uint32_t g = test::newGraphics(vm, 92, kW, kH);
    {
        // Scoped so that the buffer is gone before the first pass begins.
        JavaPixelBuffer pb(vm, target, &cache);
        ASSERT_TRUE(rasterCreateBitmapEngine(display, pb, test::engineMemory(vm, g), test::engineRoom(vm, g)));
    }
    // From here on the name hides the fixture's fill(), which has already set up the arrays.
    const auto fill = [](RasterEngine& e) { e.fillRect({2, 2, 4, 4}); };
    {
        // Room for both needs a write-back, which the locked bitmap forbids.
        JavaPixelBuffer locked(vm, other, &cache);
        const auto pass = test::runPass(vm, display, &cache, g, fill);
        EXPECT_FALSE(pass.began);
        EXPECT_EQ(pass.status, 52);
        // The one lock left is that of the buffer above; the failed pass keeps none of its own.
        EXPECT_EQ(cache.lockCount(), 1u);
        std::uint64_t bytes = 0;
        const std::uint8_t* data = cache.lookup(cacheId(other), &bytes);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + bytes), otherDrawing);
        // Neither bitmap may enter alone: a refused pass leaves both ids at 0 and, as checked
        // below, both sets of arrays unchanged.
        EXPECT_EQ(cacheId(target), 0u);
        EXPECT_EQ(cacheId(alpha), 0u);
    }
    EXPECT_EQ(contents(target), targetBefore);
    EXPECT_EQ(contents(alpha), alphaBefore);
    // Unlocked, the pass writes the cache back once and then holds both.
    const auto pass = test::runPass(vm, display, &cache, g, fill);
    EXPECT_EQ(pass.status, 0);
    // Room for the pair is made in a single step; a second write-back here would mean one of the
    // two had pushed the other out.
    EXPECT_EQ(cache.statistic(3), 1);
    EXPECT_EQ(contents(other), otherDrawing);
    // The pass drew in the cached copies, so they have to be written back before the arrays can be
    // examined.
    ASSERT_TRUE(cache.writeBackAll(nullptr));
    EXPECT_EQ(contents(other), otherDrawing);
    const auto t = contents(target), a = contents(alpha);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool in = x >= 2 && x < 6 && y >= 2 && y < 6;
            // The colour bytes are 0 both inside and outside the rectangle, so only the alpha
            // plane tells the two apart. For x = 2, y = 2 the colour is at bytes 68 and 69, and
            // the alpha at byte 34 is 255.
            EXPECT_EQ(t[y * 32 + 2 * x] | t[y * 32 + 2 * x + 1], 0) << x << "," << y;  // black, or cleared
            EXPECT_EQ(a[y * 16 + x], in ? 255 : 0) << x << "," << y;
        }
}

} // namespace
} // namespace tarnel::jvm
