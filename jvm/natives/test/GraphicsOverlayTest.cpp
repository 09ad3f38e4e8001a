// Overlays over the fake LCD: the slots' checks, the simulator overlays of a
// 16-bit screen made, moved, shown, hidden and replaced by the flushes, and
// mono and grey overlays composed into the LCD buffer.
#include "jvm/natives/test/ScreenModule.h"

namespace tarnel::jvm {
namespace {

using namespace test;

class GraphicsOverlayTest : public GraphicsDrawingTest {
protected:
    // Draws a point (so the flush has something to push) and flushes; the
    // LCD calls of that flush.
    std::vector<std::string> flushCalls(ObjectRef g, int x = 0, int y = 0) {
        EXPECT_EQ(run(0, "drawPoint", {g, u(x), u(y)}), "");
        lcd().calls.clear();
        EXPECT_EQ(run(0, "update", {g}), "");
        return lcd().calls;
    }
};

TEST_F(GraphicsOverlayTest, SlotsOutsideTheFourAndBitmapsOffTheScreen) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    const ObjectRef fits = colourBitmap(24, 2, 0x07E0), wide = colourBitmap(25, 2, 0x07E0);
    const struct {
        const char* what;
        std::vector<std::uint32_t> args;
        const char* raised;
    } cases[] = {
        {"slot 4", {4, fits, 0, 0}, "ArrayIndexOutOfBoundsException"},
        {"slot -1", {u(-1), fits, 0, 0}, "ArrayIndexOutOfBoundsException"},
        {"one pixel too wide", {3, wide, 0, 0}, ""},
        {"one pixel too far right", {3, fits, 1, 0}, ""},
        {"above the screen", {3, fits, 0, u(-1)}, ""},
        {"below the screen", {3, fits, 0, 19}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(run(0, "overlay", c.args), c.raised) << c.what;
    EXPECT_EQ(flushCalls(g), std::vector<std::string>{"colour 0,0,1,1"});
    for (std::uint32_t i = 0; i < kOverlaySlots; ++i) EXPECT_EQ(gfxDisplay().overlay(i).visible, 0) << i;
}

TEST_F(GraphicsOverlayTest, OverlaysBeforeTheDisplayIsEnabledAreDropped) {
    start(kScreens[2]);
    EXPECT_EQ(run(0, "owner", {u(kOwnerId)}), "");
    EXPECT_EQ(run(0, "overlay", {0, colourBitmap(4, 4, 0), 2, 3}), "");
    EXPECT_EQ(run(0, "enable", {}), "");
    const ObjectRef g = screenGraphics();
    setWord(g, 2, 1);
    EXPECT_EQ(run(0, "createScreen", {g}), "");
    EXPECT_EQ(flushCalls(g), std::vector<std::string>{"colour 0,0,1,1"});
}

TEST_F(GraphicsOverlayTest, ColourScreensMakeMoveHideAndReplaceSimulatorOverlays) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    const ObjectRef a = colourBitmap(4, 4, 0xF800, 0x00FF00), b = colourBitmap(2, 2, 0x001F);
    lcd().calls.clear();
    EXPECT_EQ(run(0, "overlay", {1, a, 2, 3}), "");
    // Nothing reaches the simulator until a flush pushes something.
    EXPECT_EQ(run(0, "update", {g}), "");
    EXPECT_TRUE(lcd().calls.empty());
    EXPECT_EQ(flushCalls(g), (std::vector<std::string>{"colour 0,0,1,1", "create 2,3,4,4,2016", "state 1,1"}));
    EXPECT_EQ(flushCalls(g), (std::vector<std::string>{"colour 0,0,1,1", "position 1,2,3", "state 1,1"}));
    EXPECT_EQ(run(0, "overlay", {1, 0, 5, 6}), "");
    EXPECT_EQ(flushCalls(g), (std::vector<std::string>{"colour 0,0,1,1", "state 1,0"}));
    // The same bitmap again: its overlay is reused.
    EXPECT_EQ(run(0, "overlay", {1, a, 7, 8}), "");
    EXPECT_EQ(flushCalls(g), (std::vector<std::string>{"colour 0,0,1,1", "position 1,7,8", "state 1,1"}));
    // Another bitmap: the old overlay goes at once, a new one comes at the flush.
    lcd().calls.clear();
    EXPECT_EQ(run(0, "overlay", {1, b, 0, 0}), "");
    EXPECT_EQ(lcd().calls, std::vector<std::string>{"delete 1"});
    EXPECT_EQ(flushCalls(g), (std::vector<std::string>{"colour 0,0,1,1", "create 0,0,2,2,65535", "state 2,1"}));
    lcd().calls.clear();
    gfxHideOverlays();
    EXPECT_EQ(lcd().calls, std::vector<std::string>{"state 2,0"});
}

// CreateOverlay's answer was once ignored: the slot kept no overlay and the
// flush went on to show overlay 0xFFFF.
TEST_F(GraphicsOverlayTest, FailedCreateOverlayShowsNothing) {
    const ObjectRef g = ownedScreen(kScreens[2]);
    lcd().createOverlayFails = true;
    EXPECT_EQ(run(0, "overlay", {0, colourBitmap(4, 4, 0), 1, 1}), "");
    EXPECT_EQ(flushCalls(g), (std::vector<std::string>{"colour 0,0,1,1", "create 1,1,4,4,65535"}));
    lcd().calls.clear();
    gfxHideOverlays();
    EXPECT_TRUE(lcd().calls.empty());
    // It is tried again at the next flush.
    lcd().createOverlayFails = false;
    EXPECT_EQ(flushCalls(g), (std::vector<std::string>{"colour 0,0,1,1", "create 1,1,4,4,65535", "state 1,1"}));
}

TEST_F(GraphicsOverlayTest, MonoAndGreyOverlaysAreComposedIntoTheLcdBuffer) {
    {
        SCOPED_TRACE("mono");
        const ObjectRef g = ownedScreen(kScreens[0]);
        EXPECT_EQ(run(0, "overlay", {2, monoBitmap(3, 3, {{0, 0}, {1, 1}, {2, 2}}), 5, 6}), "");
        EXPECT_EQ(flushCalls(g, 20, 1), (std::vector<std::string>{"bitblt 20,1,1,1", "bitblt 0,0,3,3", "update"}));
        Picture want(24, 20);
        want.set(20, 1);
        for (int i = 0; i < 3; ++i) want.set(5 + i, 6 + i);
        EXPECT_EQ(frame(), want.rows);
        gfxDisplay().reset();
    }
    {
        SCOPED_TRACE("grey");
        const ObjectRef g = ownedScreen(kScreens[1]);
        EXPECT_EQ(run(0, "overlay", {0, greyBitmap(2, 5, 3), 10, 12}), "");
        EXPECT_EQ(flushCalls(g, 20, 1), (std::vector<std::string>{"colour 20,1,1,1", "colour 0,0,24,20"}));
        Picture want(24, 20);
        want.set(20, 1);
        want.fill(10, 12, 2, 5);
        EXPECT_EQ(frame(), want.rows);
    }
}

} // namespace
} // namespace tarnel::jvm
