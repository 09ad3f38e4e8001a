// Themes, status icons and the hourglass of the colour screen: theme
// records in a record store kept in memory, pictures reaching the glass
// through the colour driver, the hourglass driven by the LCD thread's
// dispatch with a double of the native timers.
#include "DisplayDoubles.h"

#include "LcdBuiltinData.h"
#include "LcdColour.h"
#include "api/Exports.h"
#include "display/device/LcdThread.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tarnel::testing {
namespace {

namespace lcd = colour_lcd;

// Packs the header record byte by byte, low byte first, so its layout doesn't depend on the host.
// Four 16-bit words and one 32-bit value make 12 bytes: header(1, 26, 26, 3, 0xFFFF) gives 01 00
// 1A 00 1A 00 03 00 FF FF 00 00.
std::vector<std::uint8_t> header(std::uint16_t version, std::uint16_t width, std::uint16_t height,
                                 std::uint16_t frames, std::uint32_t transparent) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t word : {version, width, height, frames}) {
        bytes.push_back(static_cast<std::uint8_t>(word));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(transparent >> (8 * i)));
    }
    return bytes;
}

// Everything one theme lookup returns. The image pointer is borrowed, so tests can compare it with
// the address of a built-in table.
struct Picture {
    std::uint32_t result;
    const std::uint16_t* image = nullptr;
    std::uint16_t width = 0, height = 0, frames = 0;
    std::uint32_t transparent = 0;
};

// The value-initialised Picture starts with a null image and zero sizes, so outputs the call
// leaves alone read as zero. The transparent colour comes before the frame count here, the reverse
// of the header record.
Picture themeImage(std::uint32_t id, std::uint16_t frame) {
    Picture p{};
    p.result = lcd::ThemeGetImage(id, frame, &p.image, &p.width, &p.height, &p.transparent, &p.frames);
    return p;
}

class ColourTheme : public RecordingServicesFixture {
protected:
    // Serves every message posted so far, in order, as the LCD thread does.
    void serve() {
        // The queue is emptied before anything is dispatched, so a message posted by a handler
        // lands in the new list and waits for the next serve() instead of disturbing this loop.
        auto posts = std::exchange(rig.screen.messages->posts, {});
        for (const auto& post : posts) {
            const HandheldMessage& m = post.message;
            const std::uint32_t words[7] = {m.device, m.event, m.subMessage, m.word3, m.word4, m.word5, m.word6};
            dispatchLcdThreadMessage(words);
        }
    }
    // Hands a message straight to the LCD thread's dispatch without the queue. Messages still
    // waiting in posts stay there until serve().
    void dispatch(std::uint32_t device, std::uint32_t event, std::uint32_t w2 = 0) {
        const std::uint32_t words[7] = {device, event, w2, 0, 0, 0, 0};
        dispatchLcdThreadMessage(words);
    }
    void tick() {
        // The timer has to expire before its message is dispatched, otherwise the handler would
        // see it still pending. A failed assertion here leaves only tick(), and the calling test
        // runs on.
        ASSERT_TRUE(rig.timers.expire(8, 1)) << "a tick needs a pending timer";
        dispatch(4, 1);
    }
    // Keeps only the journal's write entries, in order, so a test can check the storing sequence
    // without the other store operations.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& entry : rig.store.journal) {
            if (entry.rfind("write", 0) == 0) {
                out.push_back(entry);
            }
        }
        return out;
    }
    // The log entries since the last mark.
    std::vector<RecordingLog::Entry> newEntries() const {
        // Valid only while the log grows: were it cleared after a mark, mark_ would point past its
        // end. Without any mark the whole log counts as new.
        auto all = log.entries();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
    }
    void markLog() { mark_ = log.entries().size(); }
    // How many entries since the mark start with the prefix.
    std::size_t logged(const std::string& prefix) const {
        // Matching the start alone suits warnings that end in a varying part, such as a length or
        // an image address; loggedExactly() is for fixed texts.
        std::size_t count = 0;
        for (const auto& e : newEntries()) {
            count += e.text.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    std::size_t loggedExactly(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& e : newEntries()) {
            count += e.text == text ? 1 : 0;
        }
        return count;
    }
    // The glass pixel as RGB565 again.
    std::uint16_t glass(int x, int y) const {
        // Blue sits in the upper bits and red in the lowest byte. Keeping the top 5, 6 and 5 bits
        // drops whatever the widening to 8 bits filled in, so pure green, with g at 0xFF, becomes
        // 0xFC << 3 = 0x07E0 again.
        const std::uint32_t bgr = rig.screen.bgrAt(x, y);
        const std::uint32_t b = bgr >> 16, g = (bgr >> 8) & 0xFF, r = bgr & 0xFF;
        return static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
    }

    ColourThemeRig rig;

private:
    std::size_t mark_ = 0;
};

// The header is written last and deleted first, so in neither sequence does a header stand over
// frames that are missing.
TEST_F(ColourTheme, AThreeFrameHourglassIsStoredLastFrameFirstAndResetWhole) {
    std::vector<std::uint16_t> pixels(26 * 26 * 3);
    // Numbering the pixels from 1 makes frames distinguishable: the second starts at index 676 and
    // so with the value 677.
    std::iota(pixels.begin(), pixels.end(), std::uint16_t{1});
    EXPECT_EQ(LcdSetThemeImage(0, pixels.data(), 26, 26, 0xFFFF, 3), 1u);
    ASSERT_EQ(rig.screen.messages->posts.size(), 1u);
    const HandheldMessage& m = rig.screen.messages->posts[0].message;
    // The frame count 3 is the upper half of word3 and the height 26 the upper half of word6.
    // word4 is left out of the comparison.
    EXPECT_EQ((std::array{m.device, m.event, m.subMessage, m.word3, m.word5, m.word6}),
              (std::array<std::uint32_t, 6>{119, 0x1206, 0, 0x3FFFF, 26, (26u << 16) | 1}));
    serve();
    EXPECT_EQ(writes(), (std::vector<std::string>{"write 0x6003", "write 0x6002", "write 0x6001", "write 0x6019"}));
    EXPECT_EQ((rig.store.records[{0, 0x6019}]), header(1, 26, 26, 3, 0xFFFF));
    const Picture second = themeImage(0, 1);
    ASSERT_EQ(second.result, 1u);
    EXPECT_EQ(second.image[0], pixels[26 * 26]);
    EXPECT_EQ(second.frames, 3);
    // Cleared so that the comparison below covers the whole journal of the reset, and any extra
    // operation would fail it.
    rig.store.journal.clear();
    LcdSetDefaultThemeImage(0);
    serve();
    EXPECT_EQ(rig.store.journal,
              (std::vector<std::string>{"delete 0x6019", "delete 0x6001", "delete 0x6002", "delete 0x6003"}));
    EXPECT_TRUE(rig.store.records.empty());
}

TEST_F(ColourTheme, TheCallersBufferMayBeReusedAtOnce) {
    std::vector<std::uint16_t> pixels(20 * 10, 0x1234);
    EXPECT_EQ(LcdSetThemeImage(5, pixels.data(), 20, 10, 0, 1), 1u);
    // Overwritten between the call and serve(), when the record gets written. A message that
    // merely pointed at the caller's buffer would store 0xBEEF.
    std::fill(pixels.begin(), pixels.end(), 0xBEEF);
    serve();
    const auto& stored = rig.store.records.at({0, 0x6014});
    ASSERT_EQ(stored.size(), 400u);
    EXPECT_EQ(stored[0] | stored[1] << 8, 0x1234);
    EXPECT_EQ(stored[398] | stored[399] << 8, 0x1234);
}

TEST_F(ColourTheme, SizesOutOfRangeAreRefusedWithTheirWarnings) {
    // Larger than any case below describes, so even a size wrongly accepted would not read past
    // the buffer.
    std::vector<std::uint16_t> pixels(60 * 60 * 17);
    struct Case {
        std::uint32_t id;
        int width, height, frames;
        std::string text; // without the image address
    };
    // Each case breaks one limit. Id 0, the hourglass, is also checked for its frame count, and
    // its warning includes that count.
    for (const Case& c : {Case{1, 51, 10, 1, "width 51, height 10"}, Case{9, 10, 31, 1, "width 10, height 31"},
                          Case{2, 0, 10, 1, "width 0, height 10"}, Case{0, 26, 26, 17, "width 26, height 26, frames 17"},
                          Case{0, 51, 26, 1, "width 51, height 26, frames 1"},
                          Case{0, 26, 0, 1, "width 26, height 0, frames 1"}}) {
        markLog();
        EXPECT_EQ(LcdSetThemeImage(c.id, pixels.data(), static_cast<std::uint16_t>(c.width),
                                   static_cast<std::uint16_t>(c.height), 0, static_cast<std::uint16_t>(c.frames)),
                  0u);
        ASSERT_EQ(newEntries().size(), 1u);
        const auto e = newEntries()[0];
        SCOPED_TRACE(e.text);
        EXPECT_EQ(e.file, "common/firmware/lcd/lcd_colour");
        EXPECT_EQ(e.line, c.id == 0 ? 1600 : 1609);
        // The start and end of the text are compared separately because the image address between
        // them differs from run to run.
        EXPECT_EQ(e.text.rfind("Invalid params LcdSetThemeImage: id " + std::to_string(c.id) + " image 0x", 0), 0u);
        EXPECT_EQ(e.text.substr(e.text.size() - c.text.size()), c.text);
        // The exported synchronous form makes the same checks and stores
        // nothing.
        markLog();
        // This form takes height and frame count in the upper halves of their words, hence the
        // shifts by 16.
        SetThemeImageSync(c.id, pixels.data(), static_cast<std::uint16_t>(c.width),
                          static_cast<std::uint32_t>(c.height) << 16, static_cast<std::uint32_t>(c.frames) << 16);
        EXPECT_EQ(logged("Invalid params LcdSetThemeImage"), 1u);
    }
    EXPECT_TRUE(rig.screen.messages->posts.empty());
    EXPECT_TRUE(rig.store.records.empty());
    EXPECT_EQ(LcdSetThemeImage(3, nullptr, 10, 10, 0, 1), 0u) << "no pixels";
}

TEST_F(ColourTheme, UnreadableStoredIconsGiveBothWarningsAndTheDefault) {
    struct Case {
        const char* name;
        std::uint16_t headerId, dataId;
        std::vector<std::uint8_t> header;
        std::size_t dataBytes;
        std::uint32_t id;
    };
    // Apart from the first two cases and the short header, the data length fits one frame of the
    // stated size, so the header value alone must cause the refusal. In the first, 10 x 10 pixels
    // need 200 bytes and 150 are stored. A dataId of 0 means no data record is put.
    const std::vector<Case> cases = {
        {"wrong data length", 0x601A, 0x6016, header(1, 10, 10, 1, 0), 150, 1},
        {"no data", 0x601A, 0, header(1, 10, 10, 1, 0), 0, 1},
        {"width 0", 0x601A, 0x6016, header(1, 0, 10, 1, 0), 0, 1},
        {"icon too wide", 0x601C, 0x6011, header(1, 51, 10, 1, 0), 51 * 10 * 2, 2},
        {"icon too high", 0x601C, 0x6011, header(1, 10, 31, 1, 0), 10 * 31 * 2, 2},
        {"no frames", 0x601B, 0x6018, header(1, 10, 10, 0, 0), 200, 9},
        {"seventeen frames", 0x601B, 0x6018, header(1, 10, 10, 17, 0), 200, 9},
        {"short header", 0x6022, 0x6021, std::vector<std::uint8_t>(11, 1), 200, 10},
        {"hourglass too high", 0x6019, 0x6001, header(1, 20, 51, 1, 0), 20 * 51 * 2, 0},
    };
    for (const Case& c : cases) {
        rig.store.records.clear();
        markLog();
        rig.store.put(c.headerId, c.header);
        if (c.dataId != 0) {
            rig.store.put(c.dataId, std::vector<std::uint8_t>(c.dataBytes, 0x55));
        }
        const Picture p = themeImage(c.id, 0);
        Picture expected{};
        lcd::ThemeGetDefaultImage(c.id, 0, &expected.image, &expected.width, &expected.height, &expected.transparent,
                                  &expected.frames);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.result, 1u) << c.name;
        // Equal addresses show that the built-in picture itself came back, not a copy or the
        // stored data.
        EXPECT_EQ(p.image, expected.image) << c.name;
        EXPECT_EQ(p.width, expected.width) << c.name;
        EXPECT_EQ(logged("ThemeGetImage: invalid icon data, got len "), 1u) << c.name;
        EXPECT_EQ(loggedExactly("Returning default image"), 1u) << c.name;
    }
    EXPECT_EQ(log.count("ThemeGetImage: invalid icon data, got len 150."), 1u);
}

TEST_F(ColourTheme, DefaultsNewerVersionsAndMissingFrames) {
    const Picture eleventh = themeImage(0, 10);
    EXPECT_EQ(eleventh.result, 1u);
    // Frames count from 0 and lie one after another, so frame 10, the last of 11, starts 10 * 676
    // = 6760 pixels in.
    EXPECT_EQ(eleventh.image, lcdDefaultHourglassFrames + 10 * 26 * 26);
    EXPECT_EQ((std::array<int, 4>{eleventh.width, eleventh.height, eleventh.frames, int(eleventh.transparent)}),
              (std::array<int, 4>{26, 26, 11, 0xFFFF}));
    EXPECT_EQ(themeImage(0, 11).result, 0u);
    EXPECT_EQ(log.count("ThemeGetDefaultImage: request for invalid hourglass frame."), 1u);
    const Picture icon = themeImage(10, 0);
    // The icon table is not indexed by id - 1 throughout: id 3 is at index 2, but id 10 is at
    // index 7.
    EXPECT_EQ(icon.image, lcdDefaultThemeIcons[7]);
    EXPECT_EQ((std::array<int, 4>{icon.width, icon.height, icon.frames, int(icon.transparent)}),
              (std::array<int, 4>{23, 19, 1, 0}));

    // Sizes and data length are valid, so only version 2 can cause the fallback. Both records are
    // deleted, not just the header.
    rig.store.put(0x601D, header(2, 10, 10, 1, 0));
    rig.store.put(0x6012, std::vector<std::uint8_t>(200));
    EXPECT_EQ(themeImage(3, 0).image, lcdDefaultThemeIcons[2]);
    EXPECT_EQ(log.count("ThemeGetImage: themed icon record version is unrecognized, deleting."), 1u);
    EXPECT_TRUE(rig.store.records.empty());

    // With two stored frames, index 2 is refused. The lookup doesn't fall back to the default
    // hourglass, though that has a frame 2.
    rig.store.put(0x6019, header(1, 10, 10, 2, 0));
    rig.store.put(0x6001, std::vector<std::uint8_t>(200));
    rig.store.put(0x6002, std::vector<std::uint8_t>(200));
    EXPECT_EQ(themeImage(0, 1).result, 1u);
    EXPECT_EQ(themeImage(0, 2).result, 0u);
    EXPECT_EQ(log.count("ThemeGetImage: requesting a non-existant frame."), 1u);
}

TEST_F(ColourTheme, StoreFailuresAreReportedAndStop) {
    std::vector<std::uint16_t> pixels(100);
    struct Case {
        int failOn;
        std::string warning;
    };
    // For id 5 the header is record 0x601F and the data 0x6014. The two failures hit successive
    // steps of storing: removing the old header, then writing the data.
    for (const Case& c : {Case{0x601F, "ThemeSetImage: failed to delete header record."},
                          Case{0x6014, "ThemeSetImage: failed to update data record."}}) {
        rig.store.failOn = c.failOn;
        markLog();
        EXPECT_EQ(lcd::ThemeSetImage(5, 0, pixels.data(), 10, 10, 0, 1), 0u);
        EXPECT_EQ(loggedExactly(c.warning), 1u);
    }
    // -1 matches no record id, so this store succeeds and leaves a picture for the failing reset
    // below.
    rig.store.failOn = -1;
    EXPECT_EQ(lcd::ThemeSetImage(5, 0, pixels.data(), 10, 10, 0, 1), 1u);
    rig.store.failOn = 0x6014;
    lcd::ThemeResetImage(5);
    EXPECT_EQ(log.count("ThemeResetImage: failed to delete data record."), 1u);
}

TEST_F(ColourTheme, IdSevenResetsEveryTheme) {
    std::vector<std::uint16_t> pixels(10 * 10 * 2, 0x7777);
    for (std::uint32_t id : {1u, 9u, 10u}) {
        LcdSetThemeImage(id, pixels.data(), 10, 10, 0, 1);
    }
    LcdSetThemeImage(0, pixels.data(), 10, 10, 0xFFFF, 2);
    serve();
    // Three icons take a header and one data record each, and the two-frame hourglass a header and
    // two: 6 + 3 = 9.
    EXPECT_EQ(rig.store.records.size(), 2u * 3 + 3);
    LcdSetDefaultThemeImage(7);
    serve();
    EXPECT_TRUE(rig.store.records.empty());
    // With a picture, id 7 goes on to store it as the hourglass.
    LcdSetThemeImage(9, pixels.data(), 10, 10, 0, 1);
    LcdSetThemeImage(7, pixels.data(), 10, 10, 0xFFFF, 2);
    serve();
    EXPECT_FALSE(rig.store.has(0x601B));
    EXPECT_TRUE(rig.store.has(0x6019) && rig.store.has(0x6001) && rig.store.has(0x6002));
    std::vector<std::uint16_t> many(10 * 10 * 17, 0x1111);
    // The warning names id 0 because the picture is checked as an hourglass. That check comes
    // before the reset, so the stored hourglass survives.
    LcdSetThemeImage(7, many.data(), 10, 10, 0xFFFF, 17);
    serve();
    EXPECT_EQ(logged("Invalid params LcdSetThemeImage: id 0 image 0x"), 1u);
    EXPECT_TRUE(rig.store.has(0x6019)) << "too many frames: nothing changes";
    LcdSetDefaultThemeImage(8);
    serve();
    EXPECT_EQ(log.count("SetThemeImageSync: Invalid icon id."), 1u);
}

TEST_F(ColourTheme, TheIconBitsChooseTheTwoIcons) {
    struct Case {
        std::uint8_t bits;
        std::uint32_t first, second;
    };
    // Theme 8 stands for no icon. For the first icon bit 1 wins, and bits 0 and 2 together give 3.
    // For the second, bit 7 wins; bits 3 and 4 each give 6 but cancel out together, so 0x18 gives
    // 8 and 0x98 gives 10.
    for (Case c : {Case{0x05, 3, 8}, Case{0x07, 9, 8}, Case{0x01, 2, 8}, Case{0x04, 1, 8}, Case{0x02, 9, 8},
                   Case{0x10, 8, 6}, Case{0x18, 8, 8}, Case{0x08, 8, 6}, Case{0x98, 8, 10}, Case{0x80, 8, 10},
                   Case{0x20, 8, 5}, Case{0x60, 8, 4}, Case{0x00, 8, 8}}) {
        EXPECT_EQ(lcd::firstIconTheme(c.bits), c.first) << int(c.bits);
        EXPECT_EQ(lcd::secondIconTheme(c.bits), c.second) << int(c.bits);
    }
}

TEST_F(ColourTheme, PastedIconsReachTheGlassAndDisablingHidesThem) {
    LcdSetIcon(0, 1);
    LcdSetIcon(2, 1);
    LcdSetIcon(4, 1);
    EXPECT_EQ(lcd::shownIconTheme(0), 8u) << "setting bits shows nothing";
    LcdPasteIcons();
    EXPECT_EQ(lcd::shownIconTheme(0), 3u);
    EXPECT_EQ(lcd::shownIconTheme(1), 6u);
    // An ink pixel of the default icon of theme 3 at the top-right corner.
    const std::uint16_t* icon = lcdDefaultThemeIcons[2];
    int inkAt = 0;
    // In the default icons 0 is the transparent value, so the first other pixel is one that gets
    // drawn. The search relies on the icon having such a pixel.
    while (icon[inkAt] == 0) {
        ++inkAt;
    }
    // The 23-pixel-wide icon ends at the right edge of the 160-pixel screen. An index of 30 would
    // be column 137 + 7 = 144, row 1.
    const int x = 160 - 23 + inkAt % 23;
    const int y = inkAt / 23;
    EXPECT_EQ(glass(x, y), icon[inkAt]);
    LcdIconsEnabled(0);
    EXPECT_EQ(lcd::shownIconTheme(0), 8u);
    EXPECT_EQ(glass(x, y), 0xFFFF) << "the background returns";
    // Disabling keeps the icon bits, so the icon returns without another LcdSetIcon or
    // LcdPasteIcons.
    LcdIconsEnabled(1);
    EXPECT_EQ(glass(x, y), icon[inkAt]);
    LcdSetIcon(1, 1);
    LcdPasteIcons();
    EXPECT_EQ(lcd::shownIconTheme(0), 9u);
}

TEST_F(ColourTheme, AStoredIconReplacesTheDefaultWhileItsIconShows) {
    LcdSetIcon(6, 1);
    LcdPasteIcons();
    std::vector<std::uint16_t> pixels(12 * 8, 0x07E0);
    LcdSetThemeImage(4, pixels.data(), 12, 8, 0xFFFF0000, 1);
    serve();
    EXPECT_EQ(lcd::shownIconTheme(1), 4u);
    // A 12-pixel-wide icon aligned right covers columns 148 to 159, so column 147 must show
    // background where the wider default icon used to be.
    EXPECT_EQ(glass(159, 0), 0x07E0);
    EXPECT_EQ(glass(147, 0), 0xFFFF);
    LcdSetDefaultThemeImage(4);
    serve();
    const std::uint16_t* icon = lcdDefaultThemeIcons[3];
    for (int i = 0; i < 23 * 19; ++i) {
        // Checks the full 23 x 19 area, so leftovers of the smaller green icon would be found:
        // transparent pixels must show the white background.
        ASSERT_EQ(glass(160 - 23 + i % 23, i / 23), icon[i] != 0 ? icon[i] : 0xFFFF) << i;
    }
}

// --- The hourglass ---

TEST_F(ColourTheme, TheHourglassStaysUntilTheLastRequestAndGoesOnTheSecondTick) {
    dispatch(119, 0x1204, 1);
    dispatch(119, 0x1204, 1);
    EXPECT_EQ(rig.timers.starts.size(), 1u) << "two starts leave one timer";
    EXPECT_EQ(rig.timers.pending.size(), 1u);
    EXPECT_TRUE(lcd::hourglassVisible());
    // Despite its name this is the left edge of the centred picture, (160 - 26) / 2 = 67; the top
    // edge is (120 - 26) / 2 = 47.
    const int centre = (160 - 26) / 2;
    const std::uint16_t* frame0 = lcdDefaultHourglassFrames;
    EXPECT_EQ(glass(centre, (120 - 26) / 2), frame0[0]);
    dispatch(119, 0x1204, 0);
    tick();
    EXPECT_TRUE(lcd::hourglassVisible());
    EXPECT_EQ(lcd::hourglassFrame(), 1);
    dispatch(119, 0x1204, 0);
    tick();
    EXPECT_TRUE(lcd::hourglassVisible()) << "still up after the first tick";
    tick();
    EXPECT_FALSE(lcd::hourglassVisible());
    EXPECT_TRUE(rig.timers.pending.empty()) << "the last tick does not re-arm";
    EXPECT_EQ(glass(centre, (120 - 26) / 2), 0xFFFF);
}

TEST_F(ColourTheme, DisablingErasesTheHourglassAndEnablingShowsItAgain) {
    dispatch(119, 0x1204, 1);
    // The timer expires without its message being dispatched, so the frame stays 0 and no timer is
    // pending. The one counted at the end must come from enabling.
    rig.timers.expire(8, 1);
    const int x = (160 - 26) / 2;
    const int y = (120 - 26) / 2;
    dispatch(119, 0x1205, 0);
    EXPECT_FALSE(lcd::hourglassVisible());
    EXPECT_EQ(glass(x, y), 0xFFFF);
    dispatch(119, 0x1205, 1);
    EXPECT_TRUE(lcd::hourglassVisible());
    EXPECT_EQ(glass(x, y), lcdDefaultHourglassFrames[0]);
    EXPECT_EQ(rig.timers.pending.size(), 1u) << "enabling restarts the timer";
}

TEST_F(ColourTheme, ANewHourglassThemeShowsFromItsFirstFrameAtOnce) {
    dispatch(119, 0x1204, 1);
    // Moves the animation on to frame 1, so that frame 0 after the new theme proves a restart.
    tick();
    std::vector<std::uint16_t> pixels(20 * 20 * 2, 0x001F);
    LcdSetThemeImage(0, pixels.data(), 20, 20, 0xFFFF0000, 2);
    serve();
    EXPECT_EQ(lcd::hourglassFrame(), 0);
    // The 20 x 20 picture is centred on columns 70 to 89 and rows 50 to 69, which include this
    // pixel.
    EXPECT_EQ(glass(80, 60), 0x001F);
    EXPECT_EQ(lcd::hourglassRecord().width, 20);
}

} // namespace
} // namespace tarnel::testing
