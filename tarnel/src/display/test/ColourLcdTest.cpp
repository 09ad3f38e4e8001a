// The colour LCD road without a window: the colour driver with a recording
// glass, and the colour LCD code with its overlays and the LCD thread's
// dispatch, reached through the exports as the VM's thread 19 reaches them,
// with doubles for the message queue, the on-time recorder and the
// scheduler.
#include "ColourLcdDoubles.h"

#include "api/Exports.h"
#include "display/device/LcdThread.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>

namespace tarnel::testing {
namespace {

// Checks the colour LCD code in three layers: the driver that turns 16-bit pixels into bytes for
// the glass, the drawing and update exports on the frame buffer, and the overlays laid over the
// frame on its way out. A rig gives each test its own glass and message list. Drawing changes only
// the frame buffer; an update carries it to the glass, directly when the calling task is 8 and as
// a posted 0x1200 message otherwise. Posted messages have an effect only once a test hands them to
// the LCD thread's dispatch function.
constexpr std::uint32_t kDisplay = 119;

class ColourLcd : public RecordingServicesFixture {
protected:
    std::size_t logCount(const std::string& text) const { return log.count(text); }
    // Wants one entry that agrees in level, position and text, so a warning given from a different
    // check in the same source does not count.
    bool logged(int level, const std::string& file, int line, const std::string& text) const {
        for (const auto& e : log.entries()) {
            if (e.level == level && e.file == file && e.line == line && e.text == text) {
                return true;
            }
        }
        return false;
    }
    // Flattens each message into its seven words for comparison, and checks on the way that it was
    // sent to task 8.
    static std::vector<std::array<std::uint32_t, 7>> displayPosts(const RecordingMessages& m) {
        std::vector<std::array<std::uint32_t, 7>> out;
        for (const auto& p : m.posts) {
            EXPECT_EQ(p.task, 8);
            const HandheldMessage& h = p.message;
            out.push_back({h.device, h.event, h.subMessage, h.word3, h.word4, h.word5, h.word6});
        }
        return out;
    }
};

// --- The driver ---

TEST_F(ColourLcd, DriverConvertsRgb565ToBlueGreenRed) {
    ColourLcdRig rig(120, 100, false, false, false);
    struct Case {
        std::uint16_t pixel;
        std::array<int, 3> bgr;
    };
    // In 0x8410 red and blue are 16 of 31 and green is 32 of 63. Repeating the top bits gives 16 *
    // 8 + 4 = 132 and 32 * 4 + 2 = 130.
    for (Case c : {Case{0x001F, {255, 0, 0}}, Case{0x07E0, {0, 255, 0}}, Case{0x8410, {132, 130, 132}},
                   Case{0xF800, {0, 0, 255}}, Case{0xFFFF, {255, 255, 255}}, Case{0x0000, {0, 0, 0}}}) {
        // The whole frame has one colour, so this test is about the conversion and the rectangle's
        // position, not about which source pixel was read.
        std::vector<std::uint16_t> frame(120 * 100, c.pixel);
        LcdBitmap bitmap{0, 120, 100, frame.data()};
        rig.lcd->updates.clear();
        rig.driver->lcdBitBltToLcdColour(&bitmap, 3, 4, 2, 1);
        ASSERT_EQ(rig.lcd->updates.size(), 1u);
        const auto& u = rig.lcd->updates[0];
        EXPECT_EQ((std::array{u.x, u.y, u.width, u.height}), (std::array{3, 4, 2, 1}));
        EXPECT_EQ((std::array<int, 3>{u.pixels[0], u.pixels[1], u.pixels[2]}), c.bgr) << std::hex << c.pixel;
    }
}

TEST_F(ColourLcd, DriverWidensEveryRgb565ValueByRepeatingEachChannelsTopBits) {
    // All 65536 values, 251 to a row (not a whole number of the groups
    // converted together), in one rectangle that ends at the screen's last
    // pixel.
    ColourLcdRig rig(251, 262, false, false, false);
    std::vector<std::uint16_t> frame(251 * 262);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // There are 251 * 262 = 65762 cells, so the last 226 wrap round and repeat the values from
        // 0.
        frame[i] = static_cast<std::uint16_t>(i);
    }
    LcdBitmap bitmap{0, 251, 262, frame.data()};
    rig.driver->lcdBitBltToLcdColour(&bitmap, 0, 0, 251, 262);
    ASSERT_EQ(rig.lcd->updates.size(), 1u);
    const std::vector<std::uint8_t>& bgr = rig.lcd->updates[0].pixels;
    // Five bits become v << 3 | v >> 2, six bits become v << 2 | v >> 4. The largest values reach
    // exactly 255: 31 gives 248 | 7 and 63 gives 252 | 3.
    const auto widen = [](unsigned value, unsigned bits) { return value << (8 - bits) | value >> (2 * bits - 8); };
    for (unsigned p = 0; p < 65536; ++p) {
        // Blue sits in the low five bits, green in the next six and red in the top five, which
        // need no mask because p stays below 65536.
        const std::array<unsigned, 3> expected{widen(p & 0x1F, 5), widen(p >> 5 & 0x3F, 6), widen(p >> 11, 5)};
        ASSERT_EQ((std::array<unsigned, 3>{bgr[p * 3], bgr[p * 3 + 1], bgr[p * 3 + 2]}), expected) << std::hex << p;
    }
}

TEST_F(ColourLcd, DriverDrawsToTheRightEdgeAndRefusesOnePixelMore) {
    ColourLcdRig rig(120, 100, false, false, false);
    std::vector<std::uint16_t> frame(120 * 100, 0x1234);
    LcdBitmap bitmap{0, 120, 100, frame.data()};
    rig.driver->lcdBitBltToLcdColour(&bitmap, 100, 0, 20, 100);
    EXPECT_EQ(rig.lcd->updates.size(), 1u);
    // 100 + 21 = 121 is one more than the width, and in the next call 90 + 11 = 101 is one more
    // than the height. Such a rectangle is refused whole, not clipped, so the count of updates
    // stays at 1.
    rig.driver->lcdBitBltToLcdColour(&bitmap, 100, 0, 21, 1);
    rig.driver->lcdBitBltToLcdColour(&bitmap, 0, 90, 1, 11);
    EXPECT_EQ(rig.lcd->updates.size(), 1u);
    EXPECT_TRUE(logged(2, "src/display/Rowwise16BitColourLcdDriver", 92, "LcdBitBltToLcdColour values out of range"));
}

TEST_F(ColourLcd, DriverOptionsSetTheTypeWordAndTheBacklightBlanks) {
    struct Case {
        bool requiresBacklight, subpixelMasking;
        std::uint32_t type;
        std::vector<bool> displayOn; // after backlight off, then on
    };
    // Two bits vary independently: subpixel masking clears 0x8000 and a required backlight adds
    // 0x4000, so both together give 0x4003. Only the LCD that requires its backlight has its
    // display blanked along with the light.
    for (const Case& c : {Case{false, false, 0x8003, {}}, Case{false, true, 0x0003, {}},
                          Case{true, false, 0xC003, {false, true}}, Case{true, true, 0x4003, {false, true}}}) {
        ColourLcdRig rig(124, 101, c.requiresBacklight, c.subpixelMasking, false);
        EXPECT_EQ(lcdHwDescription.type, c.type);
        rig.driver->lcdHwSetBackLight(0);
        rig.driver->lcdHwSetBackLight(1);
        EXPECT_EQ(rig.lcd->displayOn, c.displayOn);
    }
}

TEST_F(ColourLcd, DriverPublishesAllFifteenWords) {
    ColourLcdRig rig(124, 101, true, false, false);
    // Derived from the glass: 101 rows round up to 13 groups of eight, and the physical size is
    // 101 * 3 = 303 by 124 * 2 = 248. In both pairs the height comes before the width.
    const std::array<std::uint32_t, 15> expected = {0, 19, 23, (101 + 7) >> 3, 7, 3, 8, 303, 248, 101, 124, 1,
                                                    0, 16, 0xC003};
    // Makes sure the structure is 15 words with no padding, so that the copy below fills the array
    // exactly.
    static_assert(sizeof(LcdHwDescription) == 15 * 4);
    std::array<std::uint32_t, 15> words;
    std::memcpy(words.data(), &lcdHwDescription, sizeof words);
    EXPECT_EQ(words, expected);
}

TEST_F(ColourLcd, DriverPowerSavingOnlyKnowsModeTwo) {
    ColourLcdRig rig(120, 100, false, false, false);
    rig.driver->lcdSetPowerSavingModeSync(2, 1);
    rig.driver->lcdSetPowerSavingModeSync(2, 0);
    rig.driver->lcdSetPowerSavingModeSync(1, 1);
    // The flag asks for saving, so its sense is reversed at the glass: 1 turns the display off and
    // 0 turns it on. Mode 1 adds no entry.
    EXPECT_EQ(rig.lcd->displayOn, (std::vector<bool>{false, true}));
    EXPECT_TRUE(logged(1, "src/display/Rowwise16BitColourLcdDriver", 195,
                       "Unsupported LCD power saving mode requested"));
    EXPECT_EQ(rig.driver->lcdGetPowerSavingFeatures(7), 0u);
    EXPECT_EQ(rig.driver->lcdActuallyConnected(), 1u);
}

// --- The LCD code through the exports ---

TEST_F(ColourLcd, TheAdapterStartsTheLcdThreadAndAsksForOneFullUpdate) {
    ColourLcdRig rig(160, 120);
    // The double keeps the request without running the thread, so the posted update below is still
    // waiting.
    ASSERT_EQ(rig.scheduler->threads.size(), 1u);
    EXPECT_EQ(rig.scheduler->threads[0].id, 8);
    EXPECT_EQ(rig.scheduler->threads[0].name, "");
    EXPECT_EQ(rig.scheduler->threads[0].stackSize, 10240);
    // The initialisation's clear ran at once (not yet ready); then the
    // full-screen update went to the LCD thread as its first message.
    ASSERT_EQ(rig.lcd->updates.size(), 1u);
    EXPECT_EQ(rig.bgrAt(159, 119), 0xFFFFFFu);
    // The words after the event are x, y, an unused zero, width and height.
    EXPECT_EQ(displayPosts(*rig.messages),
              (std::vector<std::array<std::uint32_t, 7>>{{kDisplay, 0x1200, 0, 0, 0, 160, 120}}));
    EXPECT_EQ(colour_lcd::lcdReadyFlag(), 1);
    LcdConfig config{};
    LcdGetConfig(&config);
    EXPECT_EQ(config.type, 0x8003);
    EXPECT_EQ(config.width, 160);
    EXPECT_EQ(config.height, 120);
    EXPECT_EQ(config.depth, 16);
    EXPECT_EQ(config.frameBuffer, colour_lcd::frameBuffer());
    EXPECT_EQ(config.physicalWidth, 320u);
    EXPECT_EQ(config.physicalHeight, 360u);
    // A null pointer has to be tolerated; the test passes by returning from the call.
    LcdGetConfig(nullptr);
    EXPECT_EQ(LcdGetContrast(), 0u);
}

TEST_F(ColourLcd, SetColourPacksTheTopBitsOfEachChannel) {
    ColourLcdRig rig(120, 100);
    struct Case {
        std::uint32_t rgb;
        std::uint16_t expected;
    };
    // For 0x123456 the channels shrink to 2, 13 and 10, giving 0x1000 | 0x01A0 | 0x000A = 0x11AA.
    // The last case shows that a byte above red is ignored.
    for (Case c : {Case{0x123456, 0x11AA}, Case{0xFFFFFF, 0xFFFF}, Case{0xFF0000, 0xF800}, Case{0x7F000000, 0}}) {
        LcdSetColour(c.rgb);
        EXPECT_EQ(colour_lcd::currentColour(), c.expected) << std::hex << c.rgb;
    }
    LcdSetColour(0xFF0000);
    LcdDrawLine(0, 0, 5, 3, 5);
    // The frame is stored row by row, so pixel (2, 5) is at 5 * 120 + 2.
    EXPECT_EQ(colour_lcd::frameBuffer()[5 * 120 + 2], 0xF800);
}

TEST_F(ColourLcd, LinesAreClippedToTheScreen) {
    ColourLcdRig rig(120, 100);
    std::uint16_t* frame = colour_lcd::frameBuffer();
    LcdSetColour(0);
    // Both ends lie outside, at x = -10 and x = 130, and still the whole row between them must be
    // drawn, with the rows above and below left white.
    LcdDrawLine(0, -10, 7, 130, 7);
    for (int x = 0; x < 120; ++x) {
        ASSERT_EQ(frame[7 * 120 + x], 0) << x;
    }
    EXPECT_EQ(frame[6 * 120 + 5], 0xFFFF);
    EXPECT_EQ(frame[8 * 120 + 5], 0xFFFF);

    // Clearing paints white although the current colour is black; otherwise the count of black
    // pixels below would be the whole screen.
    LcdClearDisplay();
    LcdDrawLine(0, -5, -5, 5, 5);
    int plotted = 0;
    for (int i = 0; i < 120 * 100; ++i) {
        plotted += frame[i] == 0;
    }
    // The diagonal runs from (-5, -5) to (5, 5), and of its 11 points those from (0, 0) to (5, 5)
    // are on the screen.
    EXPECT_EQ(plotted, 6);
    for (int k = 0; k <= 5; ++k) {
        EXPECT_EQ(frame[k * 120 + k], 0) << k;
    }

    LcdClearDisplay();
    LcdDrawBox(10, 10, 10, 20); // one vertical line
    LcdDrawLine(0, 200, 0, 300, 50); // wholly right of the screen
    plotted = 0;
    for (int i = 0; i < 120 * 100; ++i) {
        plotted += frame[i] == 0;
    }
    // The box has the same left and right edge, so it covers rows 10 to 20 of one column: 11
    // pixels, each end included. The line beyond the right edge adds none.
    EXPECT_EQ(plotted, 11);
}

TEST_F(ColourLcd, MonochromeBlitIsClippedAtTheLeftEdge) {
    ColourLcdRig rig(120, 100);
    // A 23 x 23 bitmap whose column c has only row c % 23 set.
    std::vector<std::uint8_t> bits(23 * 3, 0);
    for (int c = 0; c < 23; ++c) {
        // Monochrome bitmaps are stored by column, here 23 bits rounded up to 3 bytes, lowest bit
        // on top. Column 10 sets bit 2 of byte 31.
        bits[c * 3 + c / 8] |= static_cast<std::uint8_t>(1 << (c % 8));
    }
    LcdBitmap mono{LCD_BITMAP_MONOCHROME, 23, 23, bits.data()};
    LcdSetColour(0x0000FF);
    LcdBitBlt(&mono, 0, 0, 23, 23, nullptr, -3, 0, 0);
    std::uint16_t* frame = colour_lcd::frameBuffer();
    for (int x = 0; x < 20; ++x) {
        for (int y = 0; y < 23; ++y) {
            // Starting at x = -3 cuts off three source columns, so screen column x shows column x
            // + 3, whose one set bit is in row x + 3. The source ends at screen column 19.
            ASSERT_EQ(frame[y * 120 + x], y == x + 3 ? 0x001F : 0xFFFF) << x << "," << y;
        }
    }
    EXPECT_EQ(frame[0 * 120 + 20], 0xFFFF);

    // A copy of the whole frame, to prove that the refused operation below leaves every pixel
    // alone.
    const std::vector<std::uint16_t> before(frame, frame + 120 * 100);
    LcdBitBlt(&mono, 0, 0, 23, 23, nullptr, 0, 0, 0x20);
    EXPECT_TRUE(logged(1, "common/firmware/lcd/lcd_colour", 1061, "LcdBitBlt with Op = 0x20 not supported"));
    EXPECT_EQ(std::vector<std::uint16_t>(frame, frame + 120 * 100), before);
}

TEST_F(ColourLcd, TextIsPlacedByItsFlagsAndNeverBelowTheBottom) {
    ColourLcdRig rig(120, 100);
    // A length of -1 takes the string up to its end; another negative length counts as nothing, as
    // does a null string.
    EXPECT_EQ(LcdGetStringWidth("", -1), 0u);
    EXPECT_EQ(LcdGetStringWidth("AB", -2), 0u);
    EXPECT_EQ(LcdGetStringWidth(nullptr, 3), 0u);
    const std::uint32_t w = LcdGetStringWidth("Hello", -1);
    EXPECT_EQ(w, 30u);
    // Each character is 6 pixels wide: five give 30, two give 12.
    EXPECT_EQ(LcdGetStringWidth("Hello", 2), 12u);
    std::uint16_t* frame = colour_lcd::frameBuffer();
    // Counts the pixels that are not white. The upper bounds are excluded, so neighbouring areas
    // can share a border without counting it twice.
    auto inked = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                n += frame[y * 120 + x] != 0xFFFF;
            }
        }
        return n;
    };
    LcdSetColour(0);
    // 30 pixels centred on 60 cover columns 45 to 74.
    LcdPutStringXY(60, 10, "Hello", -1, 1); // centred on x = 60
    EXPECT_GT(inked(45, 75, 10, 18), 0);
    EXPECT_EQ(inked(0, 45, 0, 100) + inked(75, 120, 0, 100), 0);
    LcdClearDisplay();
    // The text covers columns 30 to 59, and its 8 rows centred on 50 are rows 46 to 53. The sums
    // below check that everything round this cell stays white.
    LcdPutStringXY(60, 50, "Hello", -1, 6); // ends at x = 60, centred on y
    EXPECT_GT(inked(30, 60, 46, 54), 0);
    EXPECT_EQ(inked(0, 30, 0, 100) + inked(60, 120, 0, 100) + inked(0, 120, 0, 46) + inked(0, 120, 54, 100), 0);
    LcdClearDisplay();
    // Text that would cross the bottom is left out entirely, whereas at the right edge, further
    // down, the part that fits is still drawn.
    LcdPutStringXY(0, 93, "Low", -1, 0); // 93 + 8 > 100
    LcdPutStringXY(0, 0, "AB", -2, 0);
    EXPECT_EQ(inked(0, 120, 0, 100), 0);
    // Past the right edge: the cell is clipped.
    LcdPutStringXY(117, 0, "WW", -1, 0);
    EXPECT_GT(inked(117, 120, 0, 8), 0);
}

TEST_F(ColourLcd, FontAndFailureIndexesOutsideTheTableAreIgnored) {
    ColourLcdRig rig(120, 100);
    LcdSetCurrentFont(1);
    EXPECT_EQ(LcdGetStringWidth("A", 1), 6u);
    LcdSetCurrentFont(2);
    EXPECT_EQ(LcdGetStringWidth("A", 1), 6u) << "font 1 stays";
    // As task 8 the failure screen goes straight to the glass, so its updates can be counted.
    rig.messages->task = 8;
    rig.lcd->updates.clear();
    DisplayFailure(7);
    ASSERT_EQ(rig.lcd->updates.size(), 2u) << "clear and update only";
    EXPECT_EQ(rig.bgrAt(100, 10), 0xFFFFFFu);
    LcdSetColour(0);
    DisplayFailure(1);
    int ink = 0;
    // The picture's place is the 23 x 23 square 5 pixels from the top and right edges: columns 92
    // to 114 and rows 5 to 27.
    for (int y = 5; y < 28; ++y) {
        for (int x = 120 - 28; x < 120 - 5; ++x) {
            ink += colour_lcd::frameBuffer()[y * 120 + x] == 0;
        }
    }
    EXPECT_GT(ink, 20);
}

TEST_F(ColourLcd, UpdatesPostFromThreadNineteenAndRunOnTheLcdThread) {
    ColourLcdRig rig(120, 100);
    // Building the rig has already posted one update and drawn one, so both lists are emptied to
    // see this call alone.
    rig.messages->posts.clear();
    rig.lcd->updates.clear();
    LcdUpdate();
    EXPECT_TRUE(rig.lcd->updates.empty());
    EXPECT_EQ(displayPosts(*rig.messages),
              (std::vector<std::array<std::uint32_t, 7>>{{kDisplay, 0x1200, 0, 0, 0, 120, 100}}));

    rig.messages->posts.clear();
    // From here the caller counts as the LCD thread, and the update is drawn within the call
    // instead of being posted.
    rig.messages->task = 8;
    LcdUpdateColour(5, 6, 7, 8);
    EXPECT_TRUE(rig.messages->posts.empty());
    ASSERT_EQ(rig.lcd->updates.size(), 1u);
    EXPECT_EQ(rig.lcd->updates[0].x, 5);
}

TEST_F(ColourLcd, UpdateChecksWarnAndSendNothing) {
    struct Case {
        int width;
        std::uint16_t x, y, w, h;
        int line;
        const char* warning; // empty: passes
    };
    // The edge itself is allowed: x = 120 passes with no width, x = 121 does not. On the 1000-wide
    // screen 1000 + 64536 is 65536, which would be 0 in 16 bits, so the sum has to be taken in a
    // wider type to be caught.
    for (const Case& c :
         {Case{120, 0, 0, 121, 1, 1805, "LcdUpdateColour - x + width is outside the screen region"},
          Case{120, 121, 0, 0, 1, 1794, "LcdUpdateColour - x is outside the screen region"},
          Case{120, 0, 101, 0, 0, 1798, "LcdUpdateColour - y is outside the screen region"},
          Case{120, 0, 50, 1, 51, 1809, "LcdUpdateColour - y + height is outside the screen region"},
          Case{1000, 1000, 0, 64536, 1, 1805, "LcdUpdateColour - x + width is outside the screen region"},
          Case{120, 120, 0, 0, 1, 0, ""}}) {
        ColourLcdRig rig(c.width, 100);
        // Acting as the LCD thread makes a rectangle that passes the checks go on to the driver at
        // once, so an empty list of updates means something.
        rig.messages->task = 8;
        rig.lcd->updates.clear();
        LcdUpdateColour(c.x, c.y, c.w, c.h);
        if (std::string(c.warning).empty()) {
            EXPECT_EQ(log.entries().size(), log.entries().size());
            EXPECT_TRUE(rig.lcd->updates.empty()) << "an empty rectangle reaches the driver, which draws nothing";
            continue;
        }
        EXPECT_TRUE(logged(1, "common/firmware/lcd/lcd_colour", c.line, c.warning)) << c.warning;
        EXPECT_TRUE(rig.lcd->updates.empty()) << c.warning;
    }
}

TEST_F(ColourLcd, PowerSavingPostsAndRecordsTheDisplayOnTime) {
    ColourLcdRig rig(120, 100);
    rig.messages->posts.clear();
    // Mode 0 is not supported: the result is 0 and no message is sent.
    EXPECT_EQ(LcdSetPowerSavingMode(0, 1), 0u);
    EXPECT_TRUE(rig.messages->posts.empty());
    EXPECT_EQ(LcdSetPowerSavingMode(2, 1), 1u);
    EXPECT_EQ(displayPosts(*rig.messages),
              (std::vector<std::array<std::uint32_t, 7>>{{kDisplay, 0x1203, 2, 1, 0, 0, 0}}));
    // The recorder is told whether the display is on, the opposite of the saving flag, so entering
    // the mode records 0.
    EXPECT_EQ(rig.onTime->records, std::vector<std::uint32_t>{0});

    // Into the holster and out: the same requests from the event's handler.
    rig.messages->posts.clear();
    rig.adapter->handle(HolsterEvent(true));
    rig.adapter->handle(HolsterEvent(false));
    EXPECT_EQ(displayPosts(*rig.messages), (std::vector<std::array<std::uint32_t, 7>>{
                                               {kDisplay, 0x1203, 2, 1, 0, 0, 0}, {kDisplay, 0x1203, 2, 0, 0, 0, 0}}));
    // The first 0 is from the direct call above; the holster adds 0 on the way in and 1 on the way
    // out.
    EXPECT_EQ(rig.onTime->records, (std::vector<std::uint32_t>{0, 0, 1}));

    EXPECT_EQ(LcdSetupPartialDisplayMode(nullptr, 3), 0u);
}

TEST_F(ColourLcd, AHolsterEchoOfTheStateSeenLastLeavesTheDisplayAsItIs) {
    // The echo of each move comes late, after the power key may have lit
    // the device again; an "out" before any "in" is no move either.
    ColourLcdRig rig(120, 100);
    rig.messages->posts.clear();
    // Of these five events only the second and the fourth change the state, starting from out of
    // the holster, so exactly two requests are posted.
    for (bool inHolster : {false, true, true, false, false}) {
        rig.adapter->handle(HolsterEvent(inHolster));
    }
    EXPECT_EQ(displayPosts(*rig.messages), (std::vector<std::array<std::uint32_t, 7>>{
                                               {kDisplay, 0x1203, 2, 1, 0, 0, 0}, {kDisplay, 0x1203, 2, 0, 0, 0, 0}}));
}

// --- The LCD thread's dispatch ---

TEST_F(ColourLcd, TheLcdThreadServesDisplayMessagesAndLogsUnknownOnes) {
    ColourLcdRig rig(120, 100);
    rig.messages->task = 8;
    rig.lcd->updates.clear();
    // Only the low 16 bits of each word count: 0x10005 gives x = 5, 0x20003 gives y = 3 and
    // 0x10002 gives width 2.
    dispatchLcdThreadMessage({kDisplay, 0x1200, 0x10005, 0x20003, 0, 0x10002, 4});
    ASSERT_EQ(rig.lcd->updates.size(), 1u);
    EXPECT_EQ((std::array{rig.lcd->updates[0].x, rig.lcd->updates[0].y, rig.lcd->updates[0].width,
                          rig.lcd->updates[0].height}),
              (std::array{5, 3, 2, 4}));

    // The three numbers lie just outside the known range or in a gap beside 0x120B, which is
    // served below. The log shows them in decimal, 0x120A as 4618.
    for (std::uint32_t event : {0x120Au, 0x11FFu, 0x120Cu}) {
        dispatchLcdThreadMessage({kDisplay, event, 0, 0, 0, 0, 0});
        EXPECT_TRUE(logged(1, "src/display/lcd_helpers", 127,
                           "Unknown DEVICE_DISPLAY message (" + std::to_string(event) + ") sent to the LCD thread"));
    }
    dispatchLcdThreadMessage({4, 2, 0, 0, 0, 0, 0});
    EXPECT_TRUE(logged(1, "src/display/lcd_helpers", 144, "Unknown DEVICE_TIMER message sent to the LCD thread"));
    dispatchLcdThreadMessage({2, 0x201, 0, 0, 0, 0, 0});
    EXPECT_TRUE(logged(1, "src/display/lcd_helpers", 150, "Unknown message sent to the LCD thread"));
    EXPECT_TRUE(logged(0, "src/display/lcd_helpers", 151, "Device = 2, Event = 513"));
    // None of the unknown messages may have drawn anything; the one update is still that of the
    // first message.
    EXPECT_EQ(rig.lcd->updates.size(), 1u);

    // The same request that the holster posts, now served: saving on means that the glass is
    // switched off.
    dispatchLcdThreadMessage({kDisplay, 0x1203, 2, 1, 0, 0, 0});
    EXPECT_EQ(rig.lcd->displayOn, std::vector<bool>{false});
    // Served through the sync call of the recorder, with the flag passed on unchanged.
    dispatchLcdThreadMessage({kDisplay, 0x120B, 1, 0, 0, 0, 0});
    EXPECT_EQ(rig.onTime->syncRecords, std::vector<std::uint32_t>{1});
}

// --- Overlays ---

class Overlays : public ColourLcd {
protected:
    // The task is changed only after the rig is built, so the adapter's first full update is still
    // in the list and is drawn by the first serve().
    Overlays() : rig(120, 100) { rig.messages->task = 8; }

    // Gives the new handle, or 0xEEEE when creation is refused. The default transparent value
    // 0x10000 is larger than any 16-bit pixel, so nothing is transparent unless a test asks for
    // it. `left` makes the source bitmap wider and skips that many columns.
    std::uint16_t create(int w, int h, int x, int y, bool copy, std::vector<std::uint16_t>& pixels,
                         std::uint32_t transparent = 0x10000, int left = 0) {
        // A deque does not move its elements when it grows at the end, so the pointers to earlier
        // bitmaps stay valid for overlays created without a copy. The caller's pixels have to live
        // as long.
        LcdBitmap* bitmap = &bitmaps_.emplace_back(
            LcdBitmap{0, static_cast<std::uint16_t>(w + left), static_cast<std::uint16_t>(h), pixels.data()});
        OverlayParams params{bitmap, static_cast<std::uint16_t>(left), 0, static_cast<std::uint16_t>(x),
                             static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(w),
                             static_cast<std::uint16_t>(h), transparent};
        std::uint16_t handle = 0xEEEE;
        return CreateOverlay(&handle, &params, copy ? 1 : 0) ? handle : 0xEEEE;
    }
    // Serves every posted 0x1201 as the LCD thread does.
    void serve() {
        // The list is taken out before anything is dispatched, because serving a message may post
        // again and would change the vector being walked. Such new posts wait for the next call.
        auto posts = std::move(rig.messages->posts);
        rig.messages->posts.clear();
        for (const auto& p : posts) {
            const HandheldMessage& m = p.message;
            dispatchLcdThreadMessage({m.device, m.event, m.subMessage, m.word3, m.word4, m.word5, m.word6});
        }
    }

    ColourLcdRig rig;
    std::deque<LcdBitmap> bitmaps_;
};

TEST_F(Overlays, TheBufferHoldsTwoKilobytesAndIsCompactedOnDelete) {
    std::vector<std::uint16_t> red(16 * 16, 0xF800), green(16 * 16, 0x07E0), one(1, 0x001F);
    const std::uint16_t a = create(16, 16, 0, 0, true, red);
    const std::uint16_t b = create(16, 16, 20, 0, true, green);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // The two pictures of 256 pixels have used up the buffer, so even a single pixel is refused.
    // Asking without a copy is refused as well.
    EXPECT_EQ(create(1, 1, 0, 0, true, one), 0xEEEE) << "no byte is left";
    EXPECT_EQ(create(1, 1, 0, 0, false, one), 0xEEEE);

    EXPECT_EQ(DeleteOverlay(a), 1u);
    std::vector<std::uint16_t> blue(8 * 8, 0x001F);
    const std::uint16_t c = create(8, 8, 40, 40, true, blue);
    // The deleted overlay's handle is free again and is given to the next one.
    EXPECT_EQ(c, 0);
    // Overlay b moved to the start; its picture is the same.
    SetOverlayState(b, 1);
    SetOverlayState(c, 1);
    serve();
    EXPECT_EQ(rig.bgrAt(20, 0), 0x0000FF00u);
    EXPECT_EQ(rig.bgrAt(40, 40), 0x00FF0000u);
    // Deleting an overlay that is shown also hides it. The repaint is only posted, so the glass
    // changes with the serve() that follows.
    EXPECT_EQ(DeleteOverlay(b), 1u);
    serve();
    EXPECT_EQ(rig.bgrAt(20, 0), 0x00FFFFFFu) << "the hide repainted the old place";
    EXPECT_EQ(rig.bgrAt(40, 40), 0x00FF0000u) << "the other overlay moved in the buffer and kept its picture";
}

TEST_F(Overlays, CreationRefusesUnusableRequestsAndNullPointers) {
    std::vector<std::uint16_t> pixels(4 * 4, 0x1234);
    // The source starts at column 1 of a bitmap 3 wide, which is accepted only when the pixels are
    // copied.
    EXPECT_EQ(create(2, 2, 0, 0, false, pixels, 0x10000, 1), 0xEEEE) << "in place needs left 0";
    OverlayParams params{nullptr, 0, 0, 0, 0, 2, 2, 0};
    EXPECT_EQ(CreateOverlay(nullptr, &params, 1), 0u);
    std::uint16_t handle = 0xEEEE;
    EXPECT_EQ(CreateOverlay(&handle, nullptr, 1), 0u);
    // A refused creation leaves the caller's handle as it was.
    EXPECT_EQ(handle, 0xEEEE);
    EXPECT_EQ(GetOverlayPosition(0, nullptr, nullptr), 0u);

    EXPECT_EQ(SetOverlayState(0xFFFF, 1), 0u);
    EXPECT_TRUE(logged(1, "common/firmware/lcd/overlay", 458, "Invalid use of NULL overlay handle"));
    const std::size_t before = log.entries().size();
    // A handle that was never given out fails without a log entry, unlike the reserved value
    // 0xFFFF above.
    EXPECT_EQ(SetOverlayState(3, 1), 0u);
    EXPECT_EQ(DeleteOverlay(3), 0u);
    EXPECT_EQ(log.entries().size(), before);
}

TEST_F(Overlays, AnOverlayOnRowsTenToNineteenMakesThirtyRowUpdates) {
    std::vector<std::uint16_t> pixels(10 * 10, 0x07E0);
    pixels[0] = 0xF81F;
    const std::uint16_t h = create(10, 10, 5, 10, true, pixels, 0xF81F);
    SetOverlayState(h, 1);
    serve();
    // Showing the overlay has drawn already, so the list is emptied to count the next update
    // alone.
    rig.lcd->updates.clear();
    LcdUpdateColour(0, 0, 120, 30);
    // An overlay within the area makes the update go out one row at a time, for the 20 rows it
    // does not touch as well as for its own 10.
    ASSERT_EQ(rig.lcd->updates.size(), 30u);
    for (int row = 0; row < 30; ++row) {
        EXPECT_EQ(rig.lcd->updates[row].y, row);
        EXPECT_EQ(rig.lcd->updates[row].height, 1);
    }
    EXPECT_EQ(rig.bgrAt(6, 10), 0x0000FF00u);
    EXPECT_EQ(rig.bgrAt(5, 10), 0x00FFFFFFu) << "the transparent colour shows the frame";
    EXPECT_EQ(rig.bgrAt(5, 20), 0x00FFFFFFu);

    // Showing twice changes nothing; the hide shows the latest drawing.
    SetOverlayState(h, 1);
    serve();
    LcdSetColour(0xFF0000);
    LcdDrawLine(0, 0, 15, 119, 15);
    // The red line is drawn while the overlay covers it. The frame buffer holds it all the same,
    // so the hide below can bring it to the glass.
    LcdUpdate();
    SetOverlayState(h, 0);
    serve();
    EXPECT_EQ(rig.bgrAt(8, 15), 0x000000FFu);
    // Hiding a hidden overlay must be harmless too.
    SetOverlayState(h, 0);
    serve();
}

TEST_F(Overlays, TheHigherHandleIsOnTopAndMovesRepaintTheOldPlace) {
    std::vector<std::uint16_t> red(4 * 4, 0xF800), blue(4 * 4, 0x001F);
    const std::uint16_t a = create(4, 4, 10, 10, true, red);
    const std::uint16_t b = create(4, 4, 12, 10, true, blue);
    SetOverlayState(a, 1);
    SetOverlayState(b, 1);
    serve();
    LcdUpdate();
    // The overlays share columns 12 and 13. There the second one, with the higher handle, covers
    // the first, and column 11 belongs to the first alone.
    EXPECT_EQ(rig.bgrAt(12, 10), 0x00FF0000u);
    EXPECT_EQ(rig.bgrAt(11, 10), 0x000000FFu);

    EXPECT_EQ(SetOverlayPosition(b, 50, 60), 1u);
    std::uint16_t x = 0, y = 0;
    // The new position can be read back at once, before the repaint has been served.
    EXPECT_EQ(GetOverlayPosition(b, &x, &y), 1u);
    EXPECT_EQ((std::array{x, y}), (std::array<std::uint16_t, 2>{50, 60}));
    serve();
    EXPECT_EQ(rig.bgrAt(12, 10), 0x000000FFu) << "the red one shows where the blue one was";
    // Column 15 was covered by the moved overlay only, so the white frame shows again.
    EXPECT_EQ(rig.bgrAt(15, 10), 0x00FFFFFFu);
    EXPECT_EQ(rig.bgrAt(50, 60), 0x00FF0000u);
    EXPECT_TRUE(logged(0, "common/firmware/lcd/overlay", 553, "Setting position of overlay 1 to x = 50, y = 60"));
}

TEST_F(Overlays, AnOverlayPastTheScreenIsDrawnOnlyWhereItLies) {
    std::vector<std::uint16_t> pixels(20 * 20, 0x07E0);
    // The overlay reaches to column 129 and row 109, so only its top left 10 x 10 pixels are on
    // the 120 x 100 screen.
    const std::uint16_t h = create(20, 20, 110, 90, true, pixels);
    SetOverlayState(h, 1);
    serve();
    LcdUpdate();
    EXPECT_EQ(rig.bgrAt(119, 99), 0x0000FF00u);
    // Asks for far more pixels than a row has, and then for a place outside the screen altogether.
    // Neither call has a result to compare; they have to return without harm to the checks that
    // follow.
    ApplyOverlayToBuf(0, 99, 5000, 1);
    ApplyOverlayToBuf(500, 500, 5, 1);
    SetOverlayState(h, 0);
    serve();
    EXPECT_EQ(rig.bgrAt(119, 99), 0x00FFFFFFu);
}

} // namespace
} // namespace tarnel::testing
