/*
 * Checks the arithmetic of raster rectangles and the arena for short-lived blocks against exact
 * expected values. The rectangle helpers change a rectangle in place, so a case states what is
 * left in it as well as the returned flag. The arena tests share a fixture whose recording
 * services count native heap blocks and collect reported errors; that is how a test sees a request
 * leave the arena or a second arena being opened.
 */
#include "jvm/raster/RasterRect.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/StackAlloc.h"
#include "jvm/raster/test/RecordingServices.h"

#include <gtest/gtest.h>

namespace tarnel::jvm {
namespace {

TEST(RasterRectHelpers, IntersectCases) {
    // `after` matters even when the result is false: a clip that merely touches at x = 10 leaves a
    // rectangle of width 0, while a disjoint clip leaves the input as it was.
    struct Case {
        RasterRect rect, clip;
        bool result;
        RasterRect after;
    } cases[] = {
        {{0, 0, 10, 10}, {20, 0, 5, 5}, false, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, false, {10, 0, 0, 5}},
        {{0, 0, 10, 10}, {5, 5, 100, 100}, true, {5, 5, 5, 5}},
        {{0, 0, 0, 10}, {0, 0, 5, 5}, false, {0, 0, 0, 10}},
        {{INT32_MAX - 1, 0, INT32_MAX, 1}, {0, 0, 240, 320}, false, {INT32_MAX - 1, 0, INT32_MAX, 1}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 240, 320}, false,
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
        {{-5, -5, INT32_MAX, INT32_MAX}, {0, 0, 240, 320}, true, {0, 0, 240, 320}},
    };
    for (const Case& c : cases) {
        RasterRect r = c.rect;
        EXPECT_EQ(rectIntersect(r, c.clip), c.result);
        EXPECT_EQ(r, c.after);
    }
}

TEST(RasterRectHelpers, UnionsAndClamp) {
    RasterRect dirty;
    rectUnionLine(7, 3, 2, 3, dirty);
    EXPECT_EQ(dirty, (RasterRect{2, 3, 6, 1}));
    rectUnion({10, 0, 2, 2}, dirty);
    EXPECT_EQ(dirty, (RasterRect{2, 0, 10, 4}));
    RasterRect right{300, 10, 5, 5};
    rectClampTo({0, 0, 240, 320}, right);
    EXPECT_EQ(right, (RasterRect{240, 10, 0, 5}));
}

class ArenaTest : public ::testing::Test {
protected:
    test::RecordingServices services;
};

TEST_F(ArenaTest, RequestsAtTheArenaEdgeGoToTheNativeHeap) {
    StackAlloc arena;
    void* big = arena.alloc(2047);
    EXPECT_TRUE(arena.owns(big));
    void* one = arena.alloc(1);
    EXPECT_FALSE(arena.owns(one));
    EXPECT_EQ(services.heapBlocks(), 1);
    arena.free(one);
    EXPECT_EQ(services.heapBlocks(), 0);
}

TEST_F(ArenaTest, HugeAndExactRequestsNeverWrap) {
    StackAlloc arena;
    void* a = arena.alloc(16);
    // With 16 bytes taken, 2048 - 16 would end exactly at 2048 and still goes to the heap. The two
    // sizes near SIZE_MAX would wrap to small numbers if they were rounded up or added to the used
    // count before the comparison.
    for (std::size_t n : {std::size_t(2048), std::size_t(2048 - 16), SIZE_MAX, SIZE_MAX - 8}) {
        void* p = arena.alloc(n);
        EXPECT_FALSE(arena.owns(p)) << n;
        arena.free(p);
    }
    EXPECT_TRUE(arena.owns(a));
}

TEST_F(ArenaTest, BlocksAreAlignedAndFreedBytesAreNotReused) {
    StackAlloc arena;
    void* a = arena.alloc(3);
    arena.free(a);
    void* b = arena.alloc(5);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
}

TEST_F(ArenaTest, ASecondOpenArenaIsAFatalErrorAndTheFirstStaysOpen) {
    StackAlloc first;
    {
        StackAlloc second;
        ASSERT_EQ(services.errors.size(), 1u);
        EXPECT_EQ(services.errors[0].code, 106u);
        EXPECT_EQ(services.errors[0].message, "Multiple StackAllocs");
        EXPECT_FALSE(services.errors[0].continuable);
    }
    // Closing the refused arena must not clear the current one, which is still `first`.
    EXPECT_TRUE(first.owns(stackAllocCurrent(8)));
}

TEST_F(ArenaTest, CurrentArenaCallsNeedAnOpenArena) {
    EXPECT_EQ(stackAllocCurrent(8), nullptr);
    StackAlloc arena;
    EXPECT_TRUE(arena.owns(stackAllocCurrent(8)));
}

} // namespace
} // namespace tarnel::jvm
