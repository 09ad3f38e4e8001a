// The monochrome LCD road without a window: the monochrome driver with a
// recording glass, and the monochrome LCD code with its corner icon and
// hourglass reached through the exports and the LCD thread's dispatch,
// with doubles for the message queue, the native timers, the on-time
// recorder and the scheduler.
#include "DisplayDoubles.h"

#include "LcdMono.h"
#include "api/Exports.h"
#include "display/device/LcdThread.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace tarnel::testing {
namespace {

// A height that is not a multiple of 8 makes the rounding matter: a column takes 13 bytes with
// four bits to spare, and the whole frame 120 * 13 = 1560 bytes.
constexpr int kWidth = 120;
constexpr int kHeight = 100;

// A monochrome bitmap of our own, column-major like the frame buffer.
struct Bits {
    // The pixels start out white (all bits 0), and a column takes whole bytes, so a height of 9
    // needs two. The bitmap points into this object's own vector; a copy of a Bits would still
    // point at the pixels of the first.
    Bits(int w, int h) : bytes(std::size_t(w) * ((h + 7) / 8)), bitmap{LCD_BITMAP_MONOCHROME, std::uint16_t(w),
                                                                        std::uint16_t(h), nullptr} {
        bitmap.data = bytes.data();
    }
    int stride() const { return (bitmap.height + 7) / 8; }
    // In a bitmap 9 high, pixel (1, 8) is bit 0 of byte 1 * 2 + 1 = 3. Coordinates are not
    // checked, so callers must stay inside the bitmap.
    bool get(int x, int y) const { return bytes[std::size_t(x) * stride() + y / 8] & (1 << (y % 8)); }
    void set(int x, int y, bool on) {
        std::uint8_t& byte = bytes[std::size_t(x) * stride() + y / 8];
        byte = static_cast<std::uint8_t>(on ? byte | (1 << (y % 8)) : byte & ~(1 << (y % 8)));
    }
    std::vector<std::uint8_t> bytes;
    LcdBitmap bitmap;
};

// Reads the LCD code's frame buffer, which tells what was drawn and not what has reached the
// glass; for that the tests use rig.glass().
bool screenPixel(int x, int y) {
    const LcdBitmap& s = mono_lcd::screenBitmap();
    return static_cast<const std::uint8_t*>(s.data)[std::size_t(x) * ((s.height + 7) / 8) + y / 8] & (1 << (y % 8));
}

// The icon pictures have the same column layout as the frame buffer. The picture must have pixels,
// as its data pointer is used unchecked.
bool pictureBit(const LcdBitmap& picture, int x, int y) {
    return static_cast<const std::uint8_t*>(picture.data)[std::size_t(x) * ((picture.height + 7) / 8) + y / 8] &
           (1 << (y % 8));
}

// The tests look at a drawing in two places: the frame buffer, where drawing calls leave their
// pixels, and the glass, which changes when rectangles are sent to it. The helpers here compare
// parts of the glass with expected pictures and reduce what was sent to plain rectangles.
class MonoLcd : public RecordingServicesFixture {
protected:
    // All four parts must match exactly, the line number included, so a test using this also pins
    // the place that the log entry names.
    bool logged(int level, const std::string& file, int line, const std::string& text) const {
        for (const auto& e : log.entries()) {
            if (e.level == level && e.file == file && e.line == line && e.text == text) {
                return true;
            }
        }
        return false;
    }
    // Keeps the order in which the rectangles were sent, because tests also check that the corner
    // icon follows the rest.
    static std::vector<std::array<int, 4>> rectangles(const RecordingLcd& lcd) {
        std::vector<std::array<int, 4>> out;
        for (const auto& u : lcd.updates) {
            out.push_back({u.x, u.y, u.width, u.height});
        }
        return out;
    }
    // Hands the message straight to the dispatcher on the test's own thread, so its effects can be
    // checked as soon as this returns. Words that are not given are 0.
    static void dispatch(std::uint32_t device, std::uint32_t event, std::uint32_t w2 = 0) {
        const std::uint32_t message[7] = {device, event, w2, 0, 0, 0, 0};
        dispatchLcdThreadMessage(message);
    }
    // Whether the glass's corner shows the picture (7 x 8 at the top right).
    static bool cornerShows(const MonoLcdRig& rig, const std::function<bool(int, int)>& dark) {
        const auto glass = rig.glass();
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 7; ++x) {
                // The glass is indexed by row first, and true means dark. The corner starts at
                // column 120 - 7 = 113.
                if (glass[y][kWidth - 7 + x] != dark(x, y)) {
                    return false;
                }
            }
        }
        return true;
    }
    // Whether the glass's centre strip shows hourglass frame `frame` over
    // the frame buffer's white.
    static bool stripShows(const MonoLcdRig& rig, int frame) {
        const auto glass = rig.glass();
        const LcdBitmap& picture = lcdIcons.hourglass[frame];
        // For this screen the frame covers columns 54 to 64 and rows 41 to 57, both halves being
        // rounded down: (120 - 11) / 2 and (100 - 17) / 2.
        const int left = (kWidth - 11) / 2;
        const int top = (kHeight - 17) / 2;
        // The strip is checked over the full height of the screen: rows above and below the
        // picture must be white, so anything left there fails too.
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < 11; ++x) {
                const bool inFrame = y >= top && y < top + 17;
                if (glass[y][left + x] != (inFrame && pictureBit(picture, x, y - top))) {
                    return false;
                }
            }
        }
        return true;
    }
    // Looks only at the hourglass's 11 columns, over the full height. It holds only when nothing
    // else was drawn in them.
    static bool stripIsWhite(const MonoLcdRig& rig) {
        const auto glass = rig.glass();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < 11; ++x) {
                if (glass[y][(kWidth - 11) / 2 + x]) {
                    return false;
                }
            }
        }
        return true;
    }
};

// --- The driver ---

TEST_F(MonoLcd, DriverReadsColumnsOfBandsTopBitFirst) {
    MonoLcdRig rig(kWidth, kHeight, false);
    struct Case {
        int height, sy, h;
        std::vector<int> darkRows; // source rows set in column 1
        std::vector<bool> expected; // column 1 of the output, top to bottom
    };
    // The rows are picked around the byte boundary. With a height of 9, row 8 is the lowest bit of
    // a column's second byte. Starting at row 7 reads the last bit of one byte and then the first
    // of the next, and rows 5 to 8 of the third case give dark, white, dark, dark.
    for (const Case& c : {Case{9, 0, 9, {8}, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
                          Case{9, 7, 2, {7}, {1, 0}},
                          Case{16, 5, 4, {5, 7, 8}, {1, 0, 1, 1}}}) {
        Bits bits(3, c.height);
        for (int row : c.darkRows) {
            bits.set(1, row, true);
        }
        // The rig is shared by all cases, so the rectangles of the one before have to go before
        // the count below.
        rig.lcd->updates.clear();
        rig.driver->lcdBitBltToLcd(&bits.bitmap, 0, c.sy, 3, c.h, 10, 20, 0);
        ASSERT_EQ(rig.lcd->updates.size(), 1u);
        const auto& u = rig.lcd->updates[0];
        EXPECT_EQ((std::array{u.x, u.y, u.width, u.height}), (std::array{10, 20, 3, c.h}));
        for (int i = 0; i < c.h; ++i) {
            // The output runs row by row with three bytes a pixel, unlike the source: column 1 of
            // row 2 starts at byte (2 * 3 + 1) * 3 = 21.
            const std::uint8_t* p = &u.pixels[(std::size_t(i) * 3 + 1) * 3];
            EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}),
                      (c.expected[i] ? std::array{0, 0, 0} : std::array{255, 255, 255}))
                << "height " << c.height << " row " << i;
            EXPECT_EQ(u.pixels[std::size_t(i) * 9], 255) << "column 0 stays white";
        }
    }
}

TEST_F(MonoLcd, DriverSendsWhiteForABitmapWithoutPixels) {
    MonoLcdRig rig(kWidth, kHeight, false);
    // A bitmap of size 0 by 0 with null data is not refused as too small for the 4 by 2 rectangle;
    // the driver sends the whole rectangle in white.
    LcdBitmap empty{LCD_BITMAP_MONOCHROME, 0, 0, nullptr};
    rig.driver->lcdBitBltToLcd(&empty, 0, 0, 4, 2, 6, 7, 0);
    ASSERT_EQ(rig.lcd->updates.size(), 1u);
    EXPECT_EQ(rectangles(*rig.lcd)[0], (std::array{6, 7, 4, 2}));
    EXPECT_EQ(rig.lcd->updates[0].pixels, std::vector<std::uint8_t>(4 * 2 * 3, 255));
}

TEST_F(MonoLcd, DriverRefusesRectanglesOutsideTheScreenOrTheBitmap) {
    MonoLcdRig rig(kWidth, kHeight, false);
    Bits bits(20, 20);
    struct Case {
        int sx, sy, w, h, dx, dy;
    };
    // The first two miss the screen by one pixel (101 + 20 = 121 and 81 + 20 = 101), and the
    // fourth and fifth miss the bitmap by one (1 + 20 = 21). In the last, position plus width does
    // not fit in an int, so a bounds check that simply adds them could wrap and let it through.
    for (Case c : {Case{0, 0, 20, 20, 101, 0}, Case{0, 0, 20, 20, 0, 81}, Case{0, 0, 20, 20, -1, 0},
                   Case{1, 0, 20, 1, 0, 0}, Case{0, 1, 1, 20, 0, 0}, Case{-1, 0, 2, 2, 0, 0},
                   Case{0, 0, -2, 2, 0, 0}, Case{0, 0, 0x7FFFFFFF, 1, 0x7FFFFFFF, 0}}) {
        rig.driver->lcdBitBltToLcd(&bits.bitmap, c.sx, c.sy, c.w, c.h, c.dx, c.dy, 0);
    }
    EXPECT_TRUE(rig.lcd->updates.empty());
    // Only the fourth case can produce this text, which gives the source position, the size and
    // then the target.
    EXPECT_EQ(log.count("LcdBitBltToLcd: rectangle 1,0 20x1 to 0,0 is outside the screen or bitmap"), 1u);
    rig.driver->lcdBitBltToLcd(&bits.bitmap, 0, 0, 20, 20, 100, 80, 0);
    EXPECT_EQ(rig.lcd->updates.size(), 1u) << "the bottom-right corner is inside";
    // The last argument is the operation. The driver knows 0, the plain copy, but not 8, which
    // LcdBitBlt does take.
    rig.driver->lcdBitBltToLcd(&bits.bitmap, 0, 0, 1, 1, 0, 0, 8);
    EXPECT_TRUE(logged(2, "src/display/ColumnwiseMonochromeLcdDriver", 58, "Unknown LcdBitBltToLcd operation"));
}

TEST_F(MonoLcd, DriverPowerSavingContrastAndDescription) {
    // The height of 101 shows that the description rounds up to whole bytes: (101 + 7) >> 3 is 13,
    // where plain division would give 12.
    MonoLcdRig rig(124, 101, false);
    rig.driver->lcdSetPowerSavingModeSync(2, 1);
    rig.driver->lcdSetPowerSavingModeSync(2, 0);
    rig.driver->lcdSetPowerSavingModeSync(1, 1);
    // In mode 2 a value of 1 switches the display off and 0 switches it on. Mode 1 is only logged,
    // so there are two entries and not three.
    EXPECT_EQ(rig.lcd->displayOn, (std::vector<bool>{false, true}));
    EXPECT_TRUE(logged(1, "src/display/ColumnwiseMonochromeLcdDriver", 109,
                       "Unsupported LCD power saving mode requested"));
    EXPECT_EQ(rig.driver->lcdGetPowerSavingFeatures(3), 0u);
    rig.driver->lcdHwAdjustContrast(12);
    EXPECT_EQ(rig.driver->contrast(), 12u);
    EXPECT_TRUE(rig.lcd->updates.empty());
    const std::array<std::uint32_t, 15> expected = {31, 8, 7, (101 + 7) >> 3, 7, 3, 8, 303, 248, 101, 124, 1, 0, 1, 1};
    std::array<std::uint32_t, 15> words;
    // Comparing the start of the structure as fifteen raw words pins the order and width of its
    // fields along with their values.
    std::memcpy(words.data(), &lcdHwDescription, sizeof words);
    EXPECT_EQ(words, expected);
}

// --- The LCD code ---

// Every op of the bit blit against a per-pixel oracle, between bitmaps
// and within the screen (overlapping moves), clipped at every edge.
TEST_F(MonoLcd, BlitMatchesThePixelRuleOfEveryOp) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    // The fixed seed gives the same noise on every run, so a failing case can be repeated.
    std::mt19937 random(7);
    struct Case {
        int srcX, srcY, w, h, dstX, dstY;
        bool fromScreen;
    };
    // The cases cover unaligned and byte-aligned rows, clipping and overlap. With a target of (-5,
    // -9), source columns 5 to 39 land on 0 to 34 and rows 9 to 39 on 0 to 30; at (100, 90) only
    // 20 by 10 pixels fit. The moves within the screen go down, up, right, and left with down, and
    // the last copies the screen onto itself.
    const std::vector<Case> cases = {
        {0, 0, 30, 20, 5, 3, false},    {3, 5, 17, 11, 40, 13, false}, {0, 0, 40, 40, -5, -9, false},
        {0, 0, 40, 40, 100, 90, false}, {-3, -4, 12, 12, 0, 0, false}, {0, 8, 16, 16, 8, 24, false},
        {10, 10, 30, 30, 10, 13, true}, {10, 13, 30, 30, 10, 10, true}, {10, 10, 30, 30, 13, 10, true},
        {20, 20, 30, 30, 17, 22, true}, {8, 8, 24, 16, 16, 8, true},     {0, 0, 120, 100, 0, 0, true}};
    for (std::uint32_t op : {0u, 8u, 16u, 24u, 32u, 64u, 128u, 5u}) {
        for (const Case& c : cases) {
            Bits source(40, 40);
            for (auto& byte : source.bytes) {
                byte = static_cast<std::uint8_t>(random());
            }
            // Noise is written directly into the frame buffer, so that a pixel changed outside the
            // target rectangle is likely to show; on a white screen a stray clear would go unseen.
            LcdBitmap& screen = const_cast<LcdBitmap&>(mono_lcd::screenBitmap());
            auto* frame = static_cast<std::uint8_t*>(screen.data);
            for (std::size_t i = 0; i < std::size_t(kWidth) * ((kHeight + 7) / 8); ++i) {
                frame[i] = static_cast<std::uint8_t>(random());
            }
            // The oracle needs the screen as it was before the blit: in an overlapping move, a
            // pixel may be overwritten before its turn as a source comes.
            std::vector<std::vector<bool>> before(kWidth, std::vector<bool>(kHeight));
            for (int x = 0; x < kWidth; ++x) {
                for (int y = 0; y < kHeight; ++y) {
                    before[x][y] = screenPixel(x, y);
                }
            }
            const LcdBitmap* src = c.fromScreen ? &screen : &source.bitmap;
            const int srcW = c.fromScreen ? kWidth : 40;
            const int srcH = c.fromScreen ? kHeight : 40;
            // A null target stands for the screen.
            LcdBitBlt(const_cast<LcdBitmap*>(src), c.srcX, c.srcY, c.w, c.h, nullptr, c.dstX, c.dstY, op);
            auto expected = before;
            for (int j = 0; j < c.w; ++j) {
                for (int i = 0; i < c.h; ++i) {
                    const int sx = c.srcX + j, sy = c.srcY + i, dx = c.dstX + j, dy = c.dstY + i;
                    // A pixel that falls outside the source or the screen is skipped, and the
                    // target keeps its old value there.
                    if (sx < 0 || sy < 0 || sx >= srcW || sy >= srcH || dx < 0 || dy < 0 || dx >= kWidth ||
                        dy >= kHeight) {
                        continue;
                    }
                    const bool s = c.fromScreen ? bool(before[sx][sy]) : source.get(sx, sy);
                    const bool d = before[dx][dy];
                    bool result = false;
                    // Op 128 lets the source's dark pixels erase the target. Op 16 and the 5,
                    // which has no case of its own, both end in the default: they clear the
                    // rectangle whatever the source holds.
                    switch (op) {
                    case 0: result = s; break;
                    case 8: result = !s; break;
                    case 24: result = true; break;
                    case 32: result = s || d; break;
                    case 64: result = s && d; break;
                    case 128: result = d && !s; break;
                    default: result = false; break;
                    }
                    expected[dx][dy] = result;
                }
            }
            for (int x = 0; x < kWidth; ++x) {
                for (int y = 0; y < kHeight; ++y) {
                    ASSERT_EQ(screenPixel(x, y), bool(expected[x][y]))
                        << "op " << op << " case " << (&c - cases.data()) << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(MonoLcd, FillsWithoutASourceInvertSetOrClear) {
    MonoLcdRig rig(kWidth, kHeight);
    LcdBitBlt(nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0);
    // Without a source, op 24 darkens columns 3 to 12 and rows 5 to 15; the checks take both end
    // pixels and the ones just past them.
    LcdBitBlt(nullptr, 3, 5, 10, 11, nullptr, 3, 5, 24);
    EXPECT_TRUE(screenPixel(3, 5) && screenPixel(12, 15) && !screenPixel(13, 15) && !screenPixel(3, 16));
    // Op 8 without a source inverts what is there, in columns 0 to 6 and rows 0 to 8. Pixel (3, 5)
    // was dark and turns white, (0, 0) turns dark, and (7, 5) lies just outside and stays dark.
    LcdBitBlt(nullptr, 0, 0, 7, 9, nullptr, 0, 0, 8);
    EXPECT_TRUE(screenPixel(0, 0) && !screenPixel(3, 5) && screenPixel(7, 5) && !screenPixel(7, 4));
    LcdBitBlt(nullptr, 0, 0, kWidth, kHeight, nullptr, 0, 0, 16);
    const LcdBitmap& screen = mono_lcd::screenBitmap();
    const auto* frame = static_cast<const std::uint8_t*>(screen.data);
    // Whole bytes are compared, so the four spare bits at the end of each column must be 0 as
    // well.
    EXPECT_TRUE(std::all_of(frame, frame + kWidth * ((kHeight + 7) / 8), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(MonoLcd, AFullScreenBlitIsSentOnceThenOnlyTheCornerIcon) {
    MonoLcdRig rig(kWidth, kHeight);
    // Task 8 is the LCD thread's own, so LcdUpdate sends at once; from another task it would only
    // post a message and the glass would not change here.
    rig.messages->task = 8;
    Bits picture(kWidth, kHeight);
    picture.set(0, 0, true);
    picture.set(kWidth - 1, kHeight - 1, true);
    rig.lcd->updates.clear();
    LcdBitBlt(&picture.bitmap, 0, 0, kWidth, kHeight, nullptr, 0, 0, 0);
    LcdUpdate();
    // The corner goes out after the picture, since the full-screen rectangle covers the corner
    // too.
    EXPECT_EQ(rectangles(*rig.lcd), (std::vector<std::array<int, 4>>{{0, 0, kWidth, kHeight}, {kWidth - 7, 0, 7, 8}}));
    const auto glass = rig.glass();
    EXPECT_TRUE(glass[0][0] && glass[kHeight - 1][kWidth - 1] && !glass[1][1]);
    rig.lcd->updates.clear();
    // Nothing was drawn since the last update, so no rectangle but the corner's is left to send.
    LcdUpdate();
    EXPECT_EQ(rectangles(*rig.lcd), (std::vector<std::array<int, 4>>{{kWidth - 7, 0, 7, 8}}));
}

TEST_F(MonoLcd, UpdatesFromOtherTasksArePostedToTheLcdThread) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->posts.clear();
    // The current task is not set to 8 here, which is what makes this call post instead of send.
    LcdUpdate();
    ASSERT_EQ(rig.messages->posts.size(), 1u);
    const HandheldMessage& m = rig.messages->posts[0].message;
    EXPECT_EQ(rig.messages->posts[0].task, 8);
    EXPECT_EQ((std::array{m.device, m.event, m.subMessage, m.word3, m.word5, m.word6}),
              (std::array<std::uint32_t, 6>{119, 0x1200, 0, 0, kWidth, kHeight}));
}

TEST_F(MonoLcd, ABoxPastTheLeftEdgeIsDrawnAlongColumnZero) {
    MonoLcdRig rig(kWidth, kHeight);
    // The corners may come in any order. The side at -5 is moved to column 0 and drawn there,
    // while the inside, such as row 20, stays white.
    LcdDrawBox(20, 30, -5, 10);
    for (int y = 10; y <= 30; ++y) {
        EXPECT_TRUE(screenPixel(0, y) && screenPixel(20, y)) << y;
    }
    for (int x = 1; x < 20; ++x) {
        EXPECT_TRUE(screenPixel(x, 10) && screenPixel(x, 30) && !screenPixel(x, 20)) << x;
    }
    EXPECT_FALSE(screenPixel(0, 9) || screenPixel(0, 31) || screenPixel(21, 10));
    // This box spans rows -9 to 50, so pixel (0, 40) would be dark if its right side at -1 were
    // moved to column 0 like the one above.
    LcdDrawBox(-9, -9, -1, 50);
    EXPECT_FALSE(screenPixel(0, 40)) << "a box wholly off the screen draws nothing";
}

TEST_F(MonoLcd, LinesSetClearOrInvertAndOpZeroOnlyMarksItsRectangle) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    LcdDrawLine(24, 0, 0, 9, 3);
    EXPECT_TRUE(screenPixel(0, 0) && screenPixel(9, 3) && screenPixel(3, 1));
    // Inverting the same line must hit exactly the pixels that were set, so all of them turn white
    // again.
    LcdDrawLine(8, 0, 0, 9, 3);
    EXPECT_FALSE(screenPixel(0, 0) || screenPixel(9, 3) || screenPixel(3, 1));
    // Sends what the first two lines touched, so that the next update holds only the rectangle of
    // the op 0 line.
    LcdUpdate();
    rig.lcd->updates.clear();
    LcdDrawLine(0, 5, 5, 20, 9);
    EXPECT_FALSE(screenPixel(5, 5) || screenPixel(20, 9));
    LcdUpdate();
    // Both end points count: columns 5 to 20 are 16 and rows 5 to 9 are 5. The corner icon's
    // rectangle follows, hence front().
    EXPECT_EQ(rectangles(*rig.lcd).front(), (std::array{5, 5, 16, 5}));
}

TEST_F(MonoLcd, ContrastIsClampedAndPassedToTheDriver) {
    MonoLcdRig rig(kWidth, kHeight);
    EXPECT_EQ(LcdGetContrast(), 15u);
    // The level is passed as unsigned but judged as signed: -1 arrives as 0xFFFFFFFF and still
    // ends at 0, not at the upper limit of 31.
    for (auto [level, stored] : {std::pair{40, 31}, std::pair{-1, 0}, std::pair{20, 20}}) {
        LcdSetContrast(static_cast<std::uint32_t>(level));
        EXPECT_EQ(LcdGetContrast(), std::uint32_t(stored));
        EXPECT_EQ(rig.driver->contrast(), std::uint32_t(stored));
    }
}

TEST_F(MonoLcd, TheIconBitsChooseTheCornerPicture) {
    struct Case {
        std::uint8_t bits;
        int icon;
    };
    // Several bits may be set, and the result counts from 1, with 0 for no icon. Bit 0x02 wins
    // over 0x01 and 0x04 (0x07 gives 4), 0x05 wins over 0x40 (0x45 gives 1), and 0x40 wins over
    // 0x20. Either of 0x10 and 0x08 gives 7 alone, but both together give none.
    for (Case c : {Case{0x05, 1}, Case{0x01, 2}, Case{0x04, 3}, Case{0x02, 4}, Case{0x07, 4}, Case{0x40, 6},
                   Case{0x20, 5}, Case{0x60, 6}, Case{0x45, 1}, Case{0x10, 7}, Case{0x08, 7}, Case{0x18, 0},
                   Case{0x80, 0}, Case{0x00, 0}}) {
        EXPECT_EQ(mono_lcd::chosenStatusIcon(c.bits), c.icon) << int(c.bits);
    }
}

TEST_F(MonoLcd, TheCornerShowsTheStatusIconAndClearingRestoresTheSavedCorner) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    // The box runs along the border of the corner area, which gives the saved corner a pattern
    // that cannot be taken for blank screen.
    LcdDrawBox(kWidth - 7, 0, kWidth - 1, 7);
    LcdUpdate();
    auto savedCorner = [](int x, int y) { return x == 0 || x == 6 || y == 0 || y == 7; };
    EXPECT_TRUE(cornerShows(rig, savedCorner));
    // Bits 0 and 2 make 0x05, which chooses icon 1, and icon n is entry n - 1 of the status
    // pictures: hence status[0] below.
    LcdSetIcon(0, 1);
    LcdSetIcon(2, 1);
    EXPECT_TRUE(cornerShows(rig, savedCorner)) << "setting bits redraws nothing";
    LcdPasteIcons();
    EXPECT_TRUE(cornerShows(rig, [](int x, int y) { return pictureBit(lcdIcons.status[0], x, y); }));
    LcdSetIcon(0, 0);
    LcdSetIcon(2, 0);
    // With no bit set, pasting brings back the box, although the icon had replaced it on the
    // glass.
    LcdPasteIcons();
    EXPECT_TRUE(cornerShows(rig, savedCorner));
}

TEST_F(MonoLcd, DisablingIconsLeavesTheShownIconAndUpdatesDoNotRedrawIt) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    // Bit 1 alone is 0x02, which chooses icon 4, so the picture is status[3].
    LcdSetIcon(1, 1);
    LcdPasteIcons();
    LcdIconsEnabled(0);
    EXPECT_TRUE(cornerShows(rig, [](int x, int y) { return pictureBit(lcdIcons.status[3], x, y); }));
    rig.lcd->updates.clear();
    LcdDrawLine(24, 0, 0, 3, 0);
    LcdUpdate();
    // Only the line's own 4 by 1 rectangle goes out; with icons enabled a corner rectangle would
    // follow it.
    EXPECT_EQ(rectangles(*rig.lcd), (std::vector<std::array<int, 4>>{{0, 0, 4, 1}}));
    LcdIconsEnabled(1);
    LcdUpdate();
    EXPECT_EQ(rectangles(*rig.lcd).back(), (std::array{kWidth - 7, 0, 7, 8}));
}

TEST_F(MonoLcd, ScreenContextRedirectsDrawingAndUpdates) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    Bits other(kWidth, kHeight);
    // The call returns the bitmap that was drawn to until now, which lets a caller put it back
    // later.
    LcdBitmap* previous = static_cast<LcdBitmap*>(LcdScreenContext(&other.bitmap));
    EXPECT_EQ(previous, &mono_lcd::screenBitmap());
    LcdDrawBox(2, 2, 4, 4);
    EXPECT_TRUE(other.get(2, 2));
    EXPECT_FALSE(screenPixel(2, 2));
    LcdConfig config{};
    LcdGetConfig(&config);
    // The configuration follows the redirection: it gives the other bitmap's pixels as the frame
    // buffer.
    EXPECT_EQ(config.frameBuffer, other.bitmap.data);
    EXPECT_EQ((std::array<int, 4>{config.type, config.maxContrast, config.width, config.depth}),
              (std::array<int, 4>{1, 31, kWidth, 1}));
    rig.lcd->updates.clear();
    LcdUpdate();
    // The whole screen is sent, not just the box's 3 by 3 pixels, and the glass shows the other
    // bitmap's content.
    EXPECT_EQ(rectangles(*rig.lcd).front(), (std::array{0, 0, kWidth, kHeight}));
    EXPECT_TRUE(rig.glass()[2][2]);
    // Ends the redirection while the other bitmap still exists; it is destroyed before the rig,
    // and the LCD code must not be left pointing at it.
    LcdScreenContext(nullptr);
}

// --- The hourglass, with the LCD thread's dispatch and a timer double ---

TEST_F(MonoLcd, TheHourglassFrameChangesEverySecondTickThroughSevenFrames) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    // Event 0x1204 asks for the hourglass with 1 and withdraws the request with 0. The first frame
    // is up before any tick has come.
    dispatch(119, 0x1204, 1);
    ASSERT_EQ(rig.timers->starts.size(), 1u);
    const auto& start = rig.timers->starts[0];
    EXPECT_EQ((std::array<std::uint32_t, 5>{std::uint32_t(start.task), std::uint32_t(start.timer), start.minimum,
                                            start.maximum, start.flag}),
              (std::array<std::uint32_t, 5>{8, 1, 6553, 9830, 0}));
    EXPECT_TRUE(stripShows(rig, 0));
    std::vector<int> frames;
    for (int tick = 0; tick < 14; ++tick) {
        // The timer double only lets the timer run out; the test delivers the tick message itself.
        // Each tick has to arm the timer again, or the next round would fail here.
        ASSERT_TRUE(rig.timers->expire(8, 1));
        dispatch(4, 1);
        frames.push_back(mono_lcd::hourglassFrame());
        ASSERT_TRUE(stripShows(rig, frames.back())) << tick;
    }
    // The frame moves on with every even tick: tick 2 brings frame 1, tick 12 frame 6, and tick 14
    // goes back to frame 0.
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 0}));
}

TEST_F(MonoLcd, TheHourglassStaysUntilTheLastRequestAndGoesOnTheSecondTick) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    dispatch(119, 0x1204, 1);
    dispatch(119, 0x1204, 1);
    EXPECT_EQ(rig.timers->starts.size(), 1u) << "two starts leave one timer";
    EXPECT_EQ(rig.timers->pending.size(), 1u);
    // Requests are counted. One of the two is still open after this, so the tick that follows must
    // leave the hourglass up.
    dispatch(119, 0x1204, 0);
    rig.timers->expire(8, 1);
    dispatch(4, 1);
    EXPECT_TRUE(mono_lcd::hourglassVisible());
    // Withdrawing the last request does not erase anything yet: the picture goes with the second
    // tick after it.
    dispatch(119, 0x1204, 0);
    rig.timers->expire(8, 1);
    dispatch(4, 1);
    EXPECT_TRUE(mono_lcd::hourglassVisible()) << "finishing: still up after the first tick";
    EXPECT_FALSE(stripIsWhite(rig));
    rig.timers->expire(8, 1);
    dispatch(4, 1);
    EXPECT_FALSE(mono_lcd::hourglassVisible());
    EXPECT_TRUE(stripIsWhite(rig));
    EXPECT_TRUE(rig.timers->pending.empty()) << "the last tick does not re-arm";
}

TEST_F(MonoLcd, DisablingErasesTheHourglassAndEnablingShowsItAgain) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    dispatch(119, 0x1204, 1);
    // The timer has run out, but its tick has not been delivered when the disabling event comes;
    // no timer may be left pending afterwards.
    rig.timers->expire(8, 1);
    dispatch(119, 0x1205, 0);
    EXPECT_TRUE(stripIsWhite(rig));
    EXPECT_TRUE(rig.timers->pending.empty());
    dispatch(119, 0x1205, 1);
    // The request from before the disabling still counts, so the hourglass returns without a new
    // one and starts again at frame 0.
    EXPECT_TRUE(stripShows(rig, 0));
    EXPECT_EQ(rig.timers->pending.size(), 1u) << "enabling restarts the timer";
    dispatch(119, 0x1205, 1);
    EXPECT_EQ(rig.timers->starts.size(), 2u) << "enabling while enabled does nothing";
    // With the only request withdrawn, disabling and enabling once more must leave the screen
    // white and start no timer.
    dispatch(119, 0x1204, 0);
    dispatch(119, 0x1205, 0);
    dispatch(119, 0x1205, 1);
    EXPECT_EQ(rig.timers->starts.size(), 2u) << "nothing requested: enabling shows nothing";
    EXPECT_TRUE(stripIsWhite(rig));
}

TEST_F(MonoLcd, TheAdapterInstallsTheMonochromeIconSetAndStartsTheLcdThread) {
    MonoLcdRig rig(kWidth, kHeight);
    ASSERT_EQ(rig.scheduler->threads.size(), 1u);
    EXPECT_EQ(rig.scheduler->threads[0].id, 8);
    EXPECT_EQ(rig.scheduler->threads[0].stackSize, 10240);
    EXPECT_EQ(lcdIcons.hourglass[0].width, 11);
    EXPECT_EQ(lcdIcons.hourglass[0].type, 2u);
    // The seven pictures fill entries 0 to 6, and the entry after them has type 0.
    EXPECT_EQ(lcdIcons.hourglass[7].type, 0u);
    EXPECT_EQ(lcdIcons.large.height, 24);
    EXPECT_EQ(lcdIcons.status[7].data, lcdMonochromeIconSet.status[7].data);
    // The depth in the hardware description decides which icon set is copied into lcdIcons, and
    // the pixel pointers tell the two sets apart.
    lcdHwDescription.bitsPerPixel = 16;
    selectLcdIconSet();
    EXPECT_EQ(lcdIcons.status[0].data, lcdColourIconSet.status[0].data);
    EXPECT_EQ(lcdIcons.status[0].type, 2u);
    // The description and the icons are globals that outlive this test, so the monochrome choice
    // is put back for the tests that follow.
    lcdHwDescription.bitsPerPixel = 1;
    selectLcdIconSet();
}

TEST_F(MonoLcd, AHolsterEventSwitchesTheDisplayThroughPowerSavingModeTwo) {
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    rig.adapter->handle(HolsterEvent(true));
    rig.adapter->handle(HolsterEvent(false));
    EXPECT_EQ(rig.lcd->displayOn, (std::vector<bool>{false, true}));
    // Going into the holster records 0 and coming out records 1, in step with the display going
    // off and on.
    EXPECT_EQ(rig.onTime->records, (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(MonoLcd, AHolsterEchoOfTheStateSeenLastLeavesTheDisplayAsItIs) {
    // The echo of each move comes late, after the display was switched by
    // other means; an "out" before any "in" is no move either.
    MonoLcdRig rig(kWidth, kHeight);
    rig.messages->task = 8;
    // Of the five events only the second and the fourth change the state, so the display switches
    // twice and two records are made.
    rig.adapter->handle(HolsterEvent(false));
    rig.adapter->handle(HolsterEvent(true));
    rig.adapter->handle(HolsterEvent(true));
    rig.adapter->handle(HolsterEvent(false));
    rig.adapter->handle(HolsterEvent(false));
    EXPECT_EQ(rig.lcd->displayOn, (std::vector<bool>{false, true}));
    EXPECT_EQ(rig.onTime->records, (std::vector<std::uint32_t>{0, 1}));
}

} // namespace
} // namespace tarnel::testing
