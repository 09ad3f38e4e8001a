// The colour screen end to end in one process: the real surface, colour
// driver and adapter, configured by the data archive's definitions and the
// zephra-colour profile, on a running simulated kernel. The test card is
// drawn on the VM's thread 19 through the exports; the picture the surface
// shows must equal the one this test computes from the card's tables with
// its own RGB565 conversion. The holster blanks it and brings it back.
#include "ArchiveDisplay.h"
#include "CommonColourLcdApi.h"
#include "LcdBuiltinData.h"
#include "TestCard.h"
#include "TarnelExports.h"
#include "display/FilteredLcd.h"
#include "display/Rowwise16BitColourLcdDriver.h"
#include "kernel/test/SchedulerFixture.h"
#include "peripheral/HolsterEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

// The picture as the card describes it, in RGB565, white to begin with.
class ExpectedPicture {
public:
    ExpectedPicture(int width, int height) : width_(width), height_(height), pixels_(width * height, 0xFFFF) {}

    static std::uint16_t pack(std::uint32_t rgb) {
        const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
    void set(int x, int y, std::uint16_t pixel) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) {
            pixels_[y * width_ + x] = pixel;
        }
    }
    void draw() {
        for (const TestCardRect& band : testCardBands) {
            for (int y = band.y; y < band.y + band.height; ++y) {
                for (int x = band.x; x < band.x + band.width; ++x) {
                    set(x, y, pack(band.rgb));
                }
            }
        }
        for (const TestCardLine& line : testCardLines) {
            for (int y = std::min(line.y1, line.y2); y <= std::max(line.y1, line.y2); ++y) {
                for (int x = std::min(line.x1, line.x2); x <= std::max(line.x1, line.x2); ++x) {
                    set(x, y, pack(line.rgb));
                }
            }
        }
        const LcdFont& font = lcdBuiltinFonts[0];
        for (const TestCardText& text : testCardTexts) {
            int x = text.x;
            for (const char* c = text.text; *c != '\0'; ++c) {
                const auto code = static_cast<unsigned char>(*c);
                const int columns = font.offsets[code + 1] - font.offsets[code];
                for (int column = 0; column < columns; ++column) {
                    const std::uint8_t bits = font.glyphs[font.offsets[code] + column];
                    for (int row = 0; row < 8; ++row) {
                        set(x + column, text.y + row, (bits >> row) & 1 ? pack(text.rgb) : 0xFFFF);
                    }
                }
                x += columns;
            }
        }
        for (int column = 0; column < TEST_CARD_MONO_WIDTH; ++column) {
            for (int row = 0; row < 8; ++row) {
                set(testCardMonoAt[0] + column, testCardMonoAt[1] + row,
                    (testCardMono[column] >> row) & 1 ? pack(testCardMonoColour) : 0xFFFF);
            }
        }
        for (int i = 0; i < TEST_CARD_COLOUR_SIZE * TEST_CARD_COLOUR_SIZE; ++i) {
            set(testCardColourAt[0] + i % TEST_CARD_COLOUR_SIZE, testCardColourAt[1] + i / TEST_CARD_COLOUR_SIZE,
                testCardColour[i]);
        }
        for (int i = 0; i < TEST_CARD_OVERLAY_SIZE * TEST_CARD_OVERLAY_SIZE; ++i) {
            if (testCardOverlay[i] != TEST_CARD_TRANSPARENT) {
                set(testCardOverlayAt[0] + i % TEST_CARD_OVERLAY_SIZE,
                    testCardOverlayAt[1] + i / TEST_CARD_OVERLAY_SIZE, testCardOverlay[i]);
            }
        }
    }
    // Red, green, blue bytes: each channel's top bits repeated into the
    // low bits it lacks.
    std::vector<std::uint8_t> rgb() const {
        std::vector<std::uint8_t> out;
        for (std::uint16_t p : pixels_) {
            const unsigned r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
            out.push_back(static_cast<std::uint8_t>(r << 3 | r >> 2));
            out.push_back(static_cast<std::uint8_t>(g << 2 | g >> 4));
            out.push_back(static_cast<std::uint8_t>(b << 3 | b >> 2));
        }
        return out;
    }

private:
    int width_, height_;
    std::vector<std::uint16_t> pixels_;
};

// The colour screen's modules.
const std::set<std::string> display = {"Lcd", "LcdDriver", "ColourLcdDriver", "LcdBacklight",
                                       "LcdApi", "ColourLcdApi", "OverlayApi", "LcdThemeApi",
                                       "LcdFilterApi", "FilteredLcd", "FastScaler",
                                       "Rowwise16BitColourLcdDriver", "CommonColourLcdApi"};

class ColourScreen : public ArchiveScreen<Rowwise16BitColourLcdDriver, CommonColourLcdApi> {
protected:
    ColourScreen()
        : ArchiveScreen(display, "etc/profile/handheld/zephra-colour.conf", "Rowwise16BitColourLcdDriver",
                        "CommonColourLcdApi") {}
};

TEST_F(ColourScreen, TheTestCardAppearsAsItsTablesSayAndTheHolsterBlanksIt) {
    ASSERT_EQ(lcd->width, 320);
    ASSERT_EQ(lcd->height, 240);
    ExpectedPicture expected(320, 240);
    expected.draw();
    const std::vector<std::uint8_t> picture = expected.rgb();

    EXPECT_EQ(drawOnThreadNineteen(&TestCardDraw), 1);
    expectShown(picture);

    const std::vector<std::uint8_t> blank(picture.size(), lcd->getBlankColour());
    HolsterEvent(true).fire();
    EXPECT_TRUE(eventually([&] { return shown() == blank; }));
    HolsterEvent(false).fire();
    EXPECT_TRUE(eventually([&] { return shown() == picture; }));
}

} // namespace
} // namespace tarnel::test
