// Pushing and popping the graphics context levels kept in the object.
#include "jvm/raster/ContextStack.h"
#include "jvm/raster/test/GraphicsObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::FakeBitmaps;

class ContextStackTest : public testing::Test {
protected:
    // Gives the state words distinct values, so one saved or restored in the wrong place shows up.
    // Loop tests call this again for a new object, because a push narrows the clip and moves the
    // origin for whatever follows.
    void SetUp() override {
        graphics = test::newGraphics(vm, 104, 100, 80);
        auto& w = vm.words(graphics);
        for (std::uint32_t i = 9; i <= 26; ++i)
            w[i] = 1000 + i;
        w[9] = 10, w[10] = 10, w[11] = 60, w[12] = 50;  // clip
        w[13] = 5, w[14] = 7;                           // origin
    }
    // The words 9 to 26 that a push saves as one level. The array handle in word 3 and the depth
    // in word 4 lie outside it and are checked separately.
    std::vector<std::uint32_t> state() {
        const auto& w = vm.words(graphics);
        return {w.begin() + 9, w.begin() + 27};
    }
    // Reads saved level n straight from the array named by word 3, 18 words of 4 bytes each, so
    // level 1 starts at byte 72. A push must have made the level first, as the bounds aren't
    // checked here.
    std::vector<std::uint32_t> level(std::uint32_t n) {
        const auto& bytes = vm.bytes(vm.words(graphics)[3]);
        std::vector<std::uint32_t> out(18);
        std::memcpy(out.data(), bytes.data() + n * 72, 72);
        return out;
    }
    std::int32_t push(const RasterRect& clip, std::int32_t dx, std::int32_t dy, bool relative, bool* nonEmpty) {
        return rasterPushContext(vm, nullptr, graphics, clip, dx, dy, relative, nonEmpty);
    }
    RasterRect clip() {
        const auto& w = vm.words(graphics);
        return {std::int32_t(w[9]), std::int32_t(w[10]), std::int32_t(w[11]), std::int32_t(w[12])};
    }

    FakeBitmaps vm;
    std::uint32_t graphics = 0;
};

TEST_F(ContextStackTest, FirstPushMakesOneLevelAndPopRestoresIt) {
    const auto before = state();
    bool nonEmpty = false;
    ASSERT_EQ(push({0, 0, 20, 20}, 3, 4, false, &nonEmpty), 0);
    EXPECT_TRUE(nonEmpty);
    auto& w = vm.words(graphics);
    ASSERT_NE(w[3], 0u);
    EXPECT_EQ(vm.arrayBytes(w[3]), 18u * 4);
    EXPECT_EQ(level(0), before);
    // The depth counts the base state as well: 1 on a new object, 2 with one saved level.
    EXPECT_EQ(w[4], 2u);
    EXPECT_EQ(clip(), (RasterRect{10, 10, 15, 17}));  // {5, 7, 20, 20} clamped into the old clip
    EXPECT_EQ(w[13], 8u);
    EXPECT_EQ(w[14], 11u);
    EXPECT_EQ(w[21], 1021u + 3);  // the tile origin moves with the translation
    EXPECT_EQ(w[22], 1022u + 4);
    ASSERT_EQ(rasterPopContexts(vm, nullptr, graphics, 1), 0);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(w[4], 1u);
    // The pop clears the level it gave back but leaves the array attached.
    EXPECT_EQ(level(0), std::vector<std::uint32_t>(18, 0));
    EXPECT_EQ(vm.outstanding(), 0);
}

TEST_F(ContextStackTest, PushesGrowTheArrayAndPopsUnwindSeveralLevels) {
    const auto base = state();
    bool nonEmpty = false;
    ASSERT_EQ(push({0, 0, 50, 50}, 1, 1, false, &nonEmpty), 0);
    const auto one = state();
    ASSERT_EQ(push({2, 3, 30, 30}, 0, 0, true, &nonEmpty), 0);
    EXPECT_EQ(vm.words(graphics)[13], 5u + 1 + 2);  // clip-relative: also moved by the clip's corner
    EXPECT_EQ(vm.words(graphics)[14], 7u + 1 + 3);
    ASSERT_EQ(push({0, 0, 5, 5}, 0, 0, false, &nonEmpty), 0);
    // Three pushes leave room for exactly three levels, and level 0 still holds the base after the
    // array grew.
    EXPECT_EQ(vm.arrayBytes(vm.words(graphics)[3]), 3u * 72);
    EXPECT_EQ(level(0), base);
    EXPECT_EQ(level(1), one);
    EXPECT_EQ(vm.words(graphics)[4], 4u);
    // Three levels in one call must end at the state of level 0, not at that of level 2, which a
    // single pop would give.
    ASSERT_EQ(rasterPopContexts(vm, nullptr, graphics, 3), 0);
    EXPECT_EQ(state(), base);
    EXPECT_EQ(vm.words(graphics)[4], 1u);
}

TEST_F(ContextStackTest, PushOutsideTheClipGivesAnEmptyClip) {
    // With the origin at 5, 7 and the clip spanning x 10 to 70 and y 10 to 60, the first starts at
    // x 205, the second ends at y -33 and the third has a negative width. An empty result is still
    // a successful push.
    for (const RasterRect r : {RasterRect{200, 0, 10, 10}, RasterRect{0, -50, 10, 10}, RasterRect{20, 20, -5, 10}}) {
        SetUp();
        bool nonEmpty = true;
        ASSERT_EQ(push(r, 0, 0, false, &nonEmpty), 0);
        EXPECT_FALSE(nonEmpty) << r.x << "," << r.y;
        EXPECT_TRUE(clip().empty());
    }
}

TEST_F(ContextStackTest, PopToBaseOnAFreshObjectDoesNothing) {
    const auto before = state();
    const GraphicsStateSnapshot snapshot(vm, nullptr, graphics);
    ASSERT_TRUE(snapshot.valid());
    EXPECT_EQ(snapshot.depth(), 1);
    EXPECT_EQ(rasterPopContexts(vm, nullptr, graphics, snapshot.depth() - 1), 0);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(vm.words(graphics)[3], 0u);
    EXPECT_EQ(vm.thrown(), 0);
}

TEST_F(ContextStackTest, OverPopThrowsAndChangesNothing) {
    bool nonEmpty = false;
    ASSERT_EQ(push({0, 0, 20, 20}, 3, 4, false, &nonEmpty), 0);
    const auto pushed = state();
    const auto saved = level(0);
    // Depth 2 allows one pop. The refused call returns 0 as a good one does, so the exception is
    // what tells them apart.
    EXPECT_EQ(rasterPopContexts(vm, nullptr, graphics, 2), 0);
    EXPECT_EQ(vm.thrown(), 1);
    EXPECT_EQ(state(), pushed);
    EXPECT_EQ(level(0), saved);
    EXPECT_EQ(vm.words(graphics)[4], 2u);
    EXPECT_EQ(vm.outstanding(), 0);
}

TEST_F(ContextStackTest, FailuresGive52WithTheDepthUnchanged) {
    bool nonEmpty = false;
    vm.failAllocations(true);
    EXPECT_EQ(push({0, 0, 20, 20}, 0, 0, false, &nonEmpty), 52);
    EXPECT_EQ(vm.words(graphics)[4], 1u);
    EXPECT_EQ(vm.words(graphics)[3], 0u);
    vm.failAllocations(false);
    vm.failPins(true);
    EXPECT_EQ(push({0, 0, 20, 20}, 0, 0, false, &nonEmpty), 52);
    EXPECT_EQ(rasterPopContexts(vm, nullptr, graphics, 1), 52);
    EXPECT_EQ(vm.words(graphics)[4], 1u);
    EXPECT_EQ(vm.outstanding(), 0);
}

// A depth word that no array of the object can back is refused before any
// level is read or written.
TEST_F(ContextStackTest, DepthBeyondItsArrayIsRefused) {
    // 0 is below the base depth, 5 would need four saved levels while word 3 is still 0, and
    // 0x80000000 is negative when read as signed.
    for (const std::uint32_t depth : {0u, 5u, 0x80000000u}) {
        SetUp();
        vm.words(graphics)[4] = depth;
        bool nonEmpty = false;
        EXPECT_EQ(push({0, 0, 20, 20}, 0, 0, false, &nonEmpty), 60) << depth;
        EXPECT_EQ(vm.words(graphics)[4], depth);
    }
    vm.words(graphics)[4] = 5;
    // The same bad depth gives 52 from a pop where a push gives 60; a negative count gives 60.
    EXPECT_EQ(rasterPopContexts(vm, nullptr, graphics, 1), 52);
    EXPECT_EQ(rasterPopContexts(vm, nullptr, graphics, -1), 60);
    EXPECT_EQ(vm.words(graphics)[4], 5u);
}

} // namespace
} // namespace tarnel::jvm
