// The display state over the fake LCD of the export harness: start-up at
// each depth, drawing through a graphics session on a screen engine built
// by its row, who may draw and flush, and the LCD calls each flush makes.
#include "jvm/natives/test/ScreenModule.h"

namespace tarnel::jvm {
namespace {

using namespace test;

// Drives the display through the native rows, with the calling process as the first argument of
// run, and checks both the drawn pixels and the recorded LCD calls. A screen must be configured
// and its front buffers set up before createScreen can build an engine in a graphics object, and
// drawing needs that engine. Fills change the pixels and grow the dirty rectangle; an update from
// a process allowed to flush sends that area to the LCD and empties it. The display state outlives
// a loop pass, so loops that switch screens reset it at the end of each pass.
TEST_F(GraphicsDisplayTest, OwnerDrawsAndFlushesAtEachDepth) {
    const RasterRect black{3, 5, 7, 9};
    for (const Screen& s : kScreens) {
        SCOPED_TRACE(s.name);
        start(s);
        EXPECT_EQ(run(0, "owner", {u(kOwnerId)}), "");
        EXPECT_EQ(run(0, "enable", {}), "");
        const ObjectRef g = screenGraphics();
        EXPECT_EQ(run(0, "createScreen", {g}), "");
        // Filling the whole screen first makes all of it dirty, so the first flush covers 24 by 20
        // although the black rectangle is smaller.
        EXPECT_EQ(fill(0, g, 0xFFFFFF, {0, 0, 24, 20}), 0);
        EXPECT_EQ(fill(0, g, 0x000000, black), 0);
        // Drops whatever set-up recorded, so that the comparison below sees the calls of this
        // flush alone.
        lcd().calls.clear();
        EXPECT_EQ(run(0, "update", {g}), "");
        EXPECT_EQ(frame(), expected(24, 20, black));
        const std::vector<std::vector<std::string>> calls = {
            {"bitblt 0,0,24,20", "update"}, {"colour 0,0,24,20", "colour 0,0,24,20"}, {"colour 0,0,24,20"}};
        EXPECT_EQ(lcd().calls, calls[s.depth == 1 ? 0 : s.depth == 2 ? 1 : 2]);
        const RasterRect* dirty = gfxDirtyRect();
        EXPECT_TRUE(dirty->width == 0 && dirty->height == 0);

        // The dirty rectangle is what was drawn since the last flush.
        EXPECT_EQ(fill(0, g, 0xFFFFFF, {4, 6, 2, 3}), 0);
        lcd().calls.clear();
        EXPECT_EQ(run(0, "update", {g}), "");
        // Only a partial flush tells the two grey calls apart: the first carries the dirty
        // rectangle, the second still covers the whole screen.
        const std::vector<std::vector<std::string>> later = {
            {"bitblt 4,6,2,3", "update"}, {"colour 4,6,2,3", "colour 0,0,24,20"}, {"colour 4,6,2,3"}};
        EXPECT_EQ(lcd().calls, later[s.depth == 1 ? 0 : s.depth == 2 ? 1 : 2]);

        // Nothing drawn: no LCD call at all.
        lcd().calls.clear();
        EXPECT_EQ(run(0, "update", {g}), "");
        EXPECT_TRUE(lcd().calls.empty());
        gfxDisplay().reset();
    }
}

TEST_F(GraphicsDisplayTest, OthersDrawNothingAndTheirFlushWaitsForTheOwner) {
    start(kScreens[2]);
    EXPECT_EQ(run(0, "owner", {u(kOwnerId)}), "");
    EXPECT_EQ(run(0, "enable", {}), "");
    const ObjectRef g = screenGraphics();
    ASSERT_EQ(run(0, "createScreen", {g}), "");
    const std::string white = frame();
    // A drawer reference of 0 would match the privileged drawer's 0.
    wrU32(vmRefToAddress(p.vm, g) + 6 * 4, g);
    // A process that may not draw gets no error: the fill returns 0 but touches no pixel and
    // leaves the dirty rectangle empty.
    EXPECT_EQ(fill(kOtherProcess, g, 0, {0, 0, 4, 4}), 0);
    EXPECT_EQ(frame(), white);
    EXPECT_TRUE(gfxDirtyRect()->empty());

    EXPECT_EQ(fill(0, g, 0, {1, 2, 3, 4}), 0);
    lcd().calls.clear();
    // A refused flush raises nothing either. It must keep the dirty rectangle, since the later
    // update from process 0 relies on it to send the 3 by 4 area.
    EXPECT_EQ(run(kOtherProcess, "update", {g}), "");
    EXPECT_TRUE(lcd().calls.empty());
    EXPECT_EQ(gfxDirtyRect()->width, 3);
    EXPECT_EQ(run(0, "update", {g}), "");
    EXPECT_EQ(lcd().calls, std::vector<std::string>{"colour 1,2,3,4"});
}

TEST_F(GraphicsDisplayTest, PrivilegedDrawerKeepsItsRectangleFromOthers) {
    start(kScreens[2]);
    EXPECT_EQ(run(0, "owner", {u(kOwnerId)}), "");
    const ObjectRef rect = vmNewInstance(thread, cls("Rect"));
    // The Rect's four words are x, y, width and height. The width of 100 exceeds the screen's 24
    // on purpose, to reach the clamping.
    for (std::uint32_t i = 0; i < 4; ++i) wrU32(vmRefToAddress(p.vm, rect) + 4 * i, std::vector<std::uint32_t>{0, 0, 100, 10}[i]);
    const ObjectRef drawer = screenGraphics();  // any reference serves
    const ObjectRef g = screenGraphics();
    ASSERT_EQ(run(0, "createScreen", {g}), "");
    EXPECT_EQ(run(0, "privileged", {drawer, 0}), "NullPointerException");
    EXPECT_EQ(run(0, "privileged", {drawer, rect}), "");
    const RasterRect reserved = gfxDisplay().reservedRect();
    EXPECT_EQ((std::vector<std::int32_t>{reserved.x, reserved.y, reserved.width, reserved.height}),
              (std::vector<std::int32_t>{0, 0, 24, 10}));  // clamped to the screen
    // Asks for the whole screen, but rows 0 to 9 are reserved, so only the rows from 10 down turn
    // black. No update follows, so frame() shows drawing that has not been flushed.
    EXPECT_EQ(fill(0, g, 0, {0, 0, 24, 20}), 0);
    EXPECT_EQ(frame(), expected(24, 20, {0, 10, 24, 10}));
    // The privileged drawer's own object ignores the reservation.
    wrU32(vmRefToAddress(p.vm, g) + 6 * 4, drawer);
    // The caller is a process whose fills are otherwise dropped; the match of the object's drawer
    // word with the privileged drawer is what lets it draw.
    EXPECT_EQ(fill(kOtherProcess, g, 0, {0, 0, 24, 20}), 0);
    EXPECT_EQ(frame(), expected(24, 20, {0, 0, 24, 20}));
}

TEST_F(GraphicsDisplayTest, SetDisplayOwnerRefusesUnsignedCallers) {
    start(kScreens[2]);
    const struct {
        const char* who;
        std::uint32_t process;
        bool signedCaller;
        const char* raised;
        // The owner expected afterwards; -1 marks a refusal, which must leave the owner unset.
        std::int32_t owner;
    } cases[] = {
        {"an unsigned application", kOtherProcess, false, "SecurityException", -1},
        {"an unsigned application naming itself", kOtherProcess, false, "SecurityException", -1},
        {"the system process", 0, false, "", kOwnerId},
        {"a signed application", kOtherProcess, true, "", kOtherId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        // Clears the owner left by the case before, so that a refused call cannot pass or fail on
        // an old value.
        gfxDisplay().setDisplayOwner(-1);
        p.host().referenceAllowed = c.signedCaller;
        // Refused cases still name a real id, kOtherId, so the exception comes from who is calling
        // and not from the argument.
        EXPECT_EQ(run(c.process, "owner", {u(c.owner == -1 ? kOtherId : c.owner)}), c.raised);
        EXPECT_EQ(gfxDisplay().displayOwnerProcess(), c.owner);
    }
}

TEST_F(GraphicsDisplayTest, EnginesThatCannotBeBuiltAndNestedSessions) {
    const struct {
        const char* what;
        Screen screen;
        const char* cls;
        const char* raised;
    } cases[] = {
        {"mono, room 80", kScreens[0], "SmallGraphics", "InstantiationException"},
        {"colour, room 80", kScreens[2], "SmallGraphics", "InstantiationException"},
        {"16 bits on type 1", {"", 1, 16}, "Graphics", "InstantiationException"},
        {"grey, room 96", kScreens[1], "Graphics", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting works even for the mismatched type and depth; the mismatch shows only when
        // createScreen tries to build an engine.
        start(c.screen);
        EXPECT_EQ(run(0, "createScreen", {screenGraphics(c.cls)}), c.raised);
        gfxDisplay().reset();
    }
    start(kScreens[2]);
    const ObjectRef g = screenGraphics();
    ASSERT_EQ(run(0, "createScreen", {g}), "");
    GraphicsSession outer(thread, g);
    EXPECT_TRUE(outer.pinned());
    // A second session on an object already in use gets no clip to draw in and reports a nonzero
    // code from end(). It must not disturb the outer session, which still ends with 0.
    GraphicsSession inner(thread, g);
    EXPECT_FALSE(inner.nextClip());
    EXPECT_EQ(inner.end(), 52);
    EXPECT_EQ(outer.end(), 0);
}

TEST_F(GraphicsDisplayTest, StartUpReadsTheTypeWordAndReportsFailedFrontBuffers) {
    lcd().configure(5, 16, 24, 20);
    ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
    EXPECT_EQ(gfxScreenDepth(), 2u);
    // The 20 is the screen's height, as a grey buffer stores columns: 20 pixels of 2 bits are 40
    // bits, which take two 32-bit words, or 8 bytes.
    EXPECT_EQ(gfxDisplay().frontStride(), 8u);  // (20 + 15) / 16 words
    // The configured depth is 16 both times; bit 32 of the type word alone moves the result from 2
    // to 16.
    lcd().configure(5 | 32, 16, 24, 20);
    ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
    EXPECT_EQ(gfxScreenDepth(), 16u);

    services_.refuse = true;
    for (const Screen& s : {kScreens[0], kScreens[1]}) {
        lcd().configure(s.type, s.depth, 24, 20);
        EXPECT_FALSE(gfxInitFrontBuffers(p.vm));
    }
    // The exact list also shows that the two successful start-ups above reported nothing.
    EXPECT_EQ(services_.errors, (std::vector<std::string>{"fatal 106 Mono front buffer alloc failed",
                                                          "fatal 106 Greyscale front buffer alloc failed"}));
}

TEST_F(GraphicsDisplayTest, ScreenProperties) {
    const struct {
        const char* what;
        std::uint16_t type, depth, maxContrast;
        std::uint32_t physicalWidth, physicalHeight;
        // Expected answers by row name. For mono, hres is 24 * 1000000 / 2400 = 10000, and a
        // physical width of 0 answers 0 instead of dividing. The contrast steps fit 100 /
        // (maxContrast + 1): 100 / 32 gives 3 and 100 / 1 gives 100.
        std::vector<std::pair<const char*, std::uint32_t>> answers;
    } cases[] = {
        {"mono", 1, 1, 31, 2400, 10, {{"colours", 2}, {"greyOrColour", 0}, {"contrastStep", 3}, {"hasContrast", 1},
                                      {"hres", 10000}, {"vres", 0}, {"height", 20}, {"width", 24}}},
        {"grey with flags", 2 | 0x40, 2, 0, 0, 0, {{"colours", 4}, {"greyOrColour", 1}, {"contrastStep", 100},
                                                   {"hasContrast", 0}, {"flags", 0x40}, {"hres", 0}}},
        {"colour", 3, 16, 0, 24, 20, {{"colours", 65536}, {"greyOrColour", 1}, {"hres", 1000000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lcd().configure(c.type, c.depth, 24, 20);
        lcd().maxContrast = c.maxContrast;
        lcd().physicalWidth = c.physicalWidth;
        lcd().physicalHeight = c.physicalHeight;
        ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
        for (const auto& [name, value] : c.answers) EXPECT_EQ(callAs(0, name, {}), value) << name;
        gfxDisplay().reset();
    }

    lcd().configure(1, 1, 24, 20);
    lcd().maxContrast = 31;
    ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
    EXPECT_EQ(run(0, "setContrast", {50}), "");
    // The percentage is scaled to the LCD's range and cut: 50 * 31 / 100 = 15.
    EXPECT_EQ(lcd().calls, std::vector<std::string>{"contrast 15"});
    // The percentage itself is remembered; working back from level 15 would give 48.
    EXPECT_EQ(callAs(0, "contrast", {}), 50u);
    EXPECT_EQ(run(0, "setContrast", {101}), "IllegalArgumentException");
    EXPECT_EQ(run(0, "setContrast", {u(-1)}), "IllegalArgumentException");
    // The refused values 101 and -1 leave the earlier setting in place.
    EXPECT_EQ(callAs(0, "contrast", {}), 50u);
    lcd().maxContrast = 0;
    ASSERT_TRUE(gfxInitFrontBuffers(p.vm));
    EXPECT_EQ(run(0, "setContrast", {50}), "UnsupportedOperationException");

    // Mono picks black or white, and grey repeats the mean of the channels: 0x10, 0x20 and 0x30
    // give 0x20. Type 3 keeps 5, 6 and 5 bits and fills the low bits from the high ones, so blue
    // 0x56 becomes 0x50 and then 0x52. Type 4 answers 0.
    const struct {
        std::uint32_t type, colour, nearest;
    } colours[] = {
        {1, 0x808080, 0xFFFFFF}, {1, 0x7D7D7D, 0}, {2, 0x102030, 0x202020}, {3, 0x123456, 0x103452}, {4, 0x123456, 0},
    };
    for (const auto& c : colours)
        EXPECT_EQ(gfxNearestColourOf(c.type, c.colour), c.nearest) << c.type << " " << std::hex << c.colour;
    EXPECT_EQ(callAs(0, "nearest", {0x808080}), 0xFFFFFFu);  // the mono screen above
}

} // namespace
} // namespace tarnel::jvm
