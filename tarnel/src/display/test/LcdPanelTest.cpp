// The LCD panel: its own scaling of the picture (whole enlargements repeat
// pixels exactly, reductions average), the repaint rectangles of updates,
// and, on the display (Xvfb in the tests), the panel that FilteredLcd makes
// at the end of its chain.
#include "LcdTestSupport.h"

#include "display/LcdPanel.h"
#include "simulator/test/UiTestSupport.h"

#include <gtest/gtest.h>
#include <cstring>
#include <wx/frame.h>

namespace tarnel::test {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowApplication("lcd_panel_test"));

// A 4 x 2 picture (words 0x00RRGGBB): pixel (x, y) has red 10x + y, green
// 100 + y, blue 200.
std::vector<std::uint32_t> picture() {
    std::vector<std::uint32_t> bits;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            bits.push_back(std::uint32_t(10 * x + y) << 16 | std::uint32_t(100 + y) << 8 | 200);
        }
    }
    return bits;
}

TEST(LcdPanelScaling, AWholeEnlargementRepeatsEveryPixel) {
    const std::vector<std::uint32_t> bits = picture();
    std::vector<std::uint8_t> rgb;
    scaleLcdRegion(bits.data(), 4, 2, 2, 2, wxRect(0, 0, 8, 4), rgb);
    ASSERT_EQ(rgb.size(), 8u * 4 * 3);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t* p = &rgb[(y * 8 + x) * 3];
            EXPECT_EQ(p[0], 10 * (x / 2) + y / 2) << x << "," << y;
            EXPECT_EQ(p[1], 100 + y / 2);
            EXPECT_EQ(p[2], 200);
        }
    }
}

TEST(LcdPanelScaling, AHalvingAveragesTheFourPixelsItMerges) {
    const std::vector<std::uint32_t> bits = picture();
    std::vector<std::uint8_t> rgb;
    scaleLcdRegion(bits.data(), 4, 2, 0.5, 0.5, wxRect(0, 0, 2, 1), rgb);
    // Red of (0..1, 0..1): 0, 10, 1, 11 -> 5.5, rounded to 6; green 100.5 -> 101.
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{6, 101, 200, 26, 101, 200}));
}

TEST(LcdPanelScaling, ARegionInsideAnEnlargementStartsMidPixel) {
    const std::vector<std::uint32_t> bits = picture();
    std::vector<std::uint8_t> rgb;
    scaleLcdRegion(bits.data(), 4, 2, 3, 3, wxRect(4, 2, 3, 2), rgb);
    // Window x 4..6 lie on picture x 1, 1, 2; window y 2..3 on rows 0, 1.
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{10, 100, 200, 10, 100, 200, 20, 100, 200,
                                              11, 101, 200, 11, 101, 200, 21, 101, 200}));
}

TEST(LcdPanelScaling, SurfaceWordsHoldTheSamePixelsAsTheRgbBytes) {
    const std::vector<std::uint32_t> bits = picture();
    struct Case {
        double scale;
        wxRect region;
    };
    for (const Case& c : {Case{2, wxRect(0, 0, 8, 4)}, Case{0.5, wxRect(0, 0, 2, 1)}, Case{3, wxRect(4, 2, 3, 2)},
                          Case{1, wxRect(1, 0, 3, 2)}}) {
        std::vector<std::uint8_t> rgb;
        scaleLcdRegion(bits.data(), 4, 2, c.scale, c.scale, c.region, rgb);
        // Rows two words wider than the region, which stay untouched.
        const std::size_t stride = (std::size_t(c.region.width) + 2) * 4;
        std::vector<std::uint8_t> words(stride * c.region.height, 0xEE);
        scaleLcdRegionToWords(bits.data(), 4, 2, c.scale, c.scale, c.region, words.data(), stride);
        for (int y = 0; y < c.region.height; ++y) {
            for (int x = 0; x < c.region.width; ++x) {
                std::uint32_t word;
                std::memcpy(&word, &words[y * stride + x * 4], 4);
                const std::uint8_t* p = &rgb[(y * c.region.width + x) * 3];
                EXPECT_EQ(word, std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2]) << c.scale << " at " << x << "," << y;
            }
            EXPECT_EQ(words[y * stride + c.region.width * 4], 0xEE) << c.scale;
        }
    }
}

TEST(LcdPanelScaling, PaintRegionsAreWidenedToWholeLcdPixels) {
    struct Case {
        wxRect region;
        double scale;
        wxRect expected;
    };
    for (const Case& c : {Case{wxRect(7, 5, 2, 3), 2, wxRect(6, 4, 4, 4)}, Case{wxRect(6, 4, 4, 4), 2, wxRect(6, 4, 4, 4)},
                          Case{wxRect(7, 5, 2, 3), 1, wxRect(7, 5, 2, 3)}, Case{wxRect(1, 1, 1, 1), 3, wxRect(0, 0, 3, 3)},
                          Case{wxRect(7, 5, 2, 3), 0.5, wxRect(7, 5, 2, 3)}}) {
        EXPECT_EQ(alignToLcdPixels(c.region, c.scale, c.scale), c.expected) << c.scale;
    }
    EXPECT_EQ(repaintRectangle(3, 5, 1, 1, 2, 2), wxRect(6, 10, 2, 2));
    EXPECT_EQ(repaintRectangle(3, 5, 1, 1, 0.5, 0.5), wxRect(1, 2, 1, 1));
}

class LcdWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WindowApplication::ready) {
            GTEST_SKIP() << "no display";
        }
    }
    UiServices services_;
};

TEST_F(LcdWindow, ThePanelEndsTheChainAtTheFiltersOutputSizeAndShowsTheLatestPicture) {
    auto options = testing::filteredLcdOptions(160, 120, 0, {2});
    FilteredLcd lcd(*options);
    const std::vector<std::uint8_t> white(4 * 3 * 3, 0xFF);
    lcd.update(10, 20, 4, 3, white.data()); // before the panel exists: kept
    auto* panel = dynamic_cast<LcdPanel*>(lcd.window());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(lcd.window(), panel) << "made once";
    EXPECT_EQ(panel->GetName(), "LCD");
    EXPECT_EQ(panel->GetSize(), wxSize(320, 240));
    EXPECT_EQ(panel->width, 320);
    std::lock_guard lock(lcdChainMutex());
    // The kept white rectangle, enlarged, reached the panel's picture.
    const std::uint32_t* bits = panel->pixels();
    EXPECT_EQ(bits[40 * 320 + 20], 0xFFFFFFu);
    EXPECT_EQ(bits[46 * 320 + 28], 0u);
}

TEST_F(LcdWindow, ARectangleEndingAtTheEdgeIsTakenAndAPanelThatDiesLeavesTheChain) {
    auto options = testing::filteredLcdOptions(160, 120);
    FilteredLcd lcd(*options);
    wxWindow* panel = lcd.window();
    ASSERT_NE(panel, nullptr);
    const std::vector<std::uint8_t> grey(10 * 3, 0x80);
    lcd.update(150, 119, 10, 1, grey.data());
    {
        std::lock_guard lock(lcdChainMutex());
        EXPECT_EQ(static_cast<LcdPanel*>(panel)->pixels()[119 * 160 + 159], 0x808080u);
    }
    delete panel;
    lcd.update(0, 0, 10, 1, grey.data()); // no panel any more: kept only
    EXPECT_EQ(lcd.chainHead(), nullptr);
}

TEST_F(LcdWindow, EveryPixelOfARectangleOfAnyWidthReachesThePictureAsItsWord) {
    auto options = testing::filteredLcdOptions(160, 120);
    FilteredLcd lcd(*options);
    auto* panel = dynamic_cast<LcdPanel*>(lcd.window());
    ASSERT_NE(panel, nullptr);
    // Widths around the groups of pixels that are converted together, the
    // last ones ending at the picture's right edge and its last byte.
    for (int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 160}) {
        const int x = 160 - w, y = 119;
        std::vector<std::uint8_t> bgr;
        for (int i = 0; i < w; ++i) {
            bgr.insert(bgr.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(100 + i),
                                   static_cast<std::uint8_t>(200 + i)});
        }
        lcd.update(static_cast<std::uint16_t>(x), y, static_cast<std::uint16_t>(w), 1, bgr.data());
        std::lock_guard lock(lcdChainMutex());
        for (int i = 0; i < w; ++i) {
            const std::uint32_t expected = std::uint32_t(200 + i) % 256 << 16 | std::uint32_t(100 + i) % 256 << 8 | i;
            EXPECT_EQ(panel->pixels()[y * 160 + x + i], expected)
                << "width " << w << " pixel " << i;
        }
    }
}

TEST_F(LcdWindow, WordsFromTheColourDriverAreCopiedIntoThePicture) {
    auto options = testing::filteredLcdOptions(160, 120);
    FilteredLcd lcd(*options);
    auto* panel = dynamic_cast<LcdPanel*>(lcd.window());
    ASSERT_NE(panel, nullptr);
    // A rectangle whose rows lie three words apart, ending at the corner.
    const std::uint32_t words[5] = {0x112233, 0x445566, 0xBAD, 0x778899, 0xAABBCC};
    lcd.updateWords(158, 118, 2, 2, words, 3);
    std::lock_guard lock(lcdChainMutex());
    const std::uint32_t* bits = panel->pixels();
    EXPECT_EQ(bits[118 * 160 + 158], 0x112233u);
    EXPECT_EQ(bits[118 * 160 + 159], 0x445566u);
    EXPECT_EQ(bits[119 * 160 + 158], 0x778899u);
    EXPECT_EQ(bits[119 * 160 + 159], 0xAABBCCu);
    EXPECT_EQ(bits[117 * 160 + 159], 0u);
}

TEST_F(LcdWindow, Rgb565PixelsFromTheColourDriverAreTurnedStraightIntoThePicture) {
    auto options = testing::filteredLcdOptions(160, 120);
    FilteredLcd lcd(*options);
    auto* panel = dynamic_cast<LcdPanel*>(lcd.window());
    ASSERT_NE(panel, nullptr);
    // Each channel's top bits fill the bits it lacks; the words are worked
    // out by hand from the 5-6-5 fields.
    struct Case {
        std::uint16_t rgb565;
        std::uint32_t word;
    };
    const Case cases[] = {{0x0000, 0x000000}, {0xFFFF, 0xFFFFFF}, {0xF800, 0xFF0000}, {0x07E0, 0x00FF00},
                          {0x001F, 0x0000FF}, {0x8410, 0x848284}, {0x0821, 0x080408}, {0x7BEF, 0x7B7D7B},
                          {0x1234, 0x1045A5}};
    constexpr int kCount = sizeof cases / sizeof cases[0];
    // Rows of widths around the groups converted together, read 200 pixels
    // apart from one frame buffer and ending at the picture's right edge.
    std::vector<std::uint16_t> frame(2 * 200, 0xBAD);
    for (int w : {1, 7, 8, 9, 17, 160}) {
        for (int i = 0; i < w; ++i) {
            frame[i] = cases[i % kCount].rgb565;
            frame[200 + i] = cases[(i + 1) % kCount].rgb565;
        }
        const int x = 160 - w;
        lcd.updateRgb565(static_cast<std::uint16_t>(x), 118, static_cast<std::uint16_t>(w), 2, frame.data(), 200);
        std::lock_guard lock(lcdChainMutex());
        for (int i = 0; i < w; ++i) {
            EXPECT_EQ(panel->pixels()[118 * 160 + x + i], cases[i % kCount].word) << "width " << w << " pixel " << i;
            EXPECT_EQ(panel->pixels()[119 * 160 + x + i], cases[(i + 1) % kCount].word)
                << "width " << w << " pixel " << i;
        }
    }
    // A rectangle beyond the screen is refused and changes nothing.
    lcd.updateRgb565(159, 119, 2, 1, frame.data(), 200);
    std::lock_guard lock(lcdChainMutex());
    EXPECT_EQ(panel->pixels()[119 * 160 + 159], cases[160 % kCount].word);
}

TEST_F(LcdWindow, APanelFirstInTheChainShowsTheKeptPictureAndCopiesItBeforeItChangesUnseenOrGoes) {
    auto options = testing::filteredLcdOptions(160, 120, 0x40);
    auto lcd = std::make_unique<FilteredLcd>(*options);
    auto* panel = dynamic_cast<LcdPanel*>(lcd->window());
    ASSERT_NE(panel, nullptr);
    const std::uint32_t words[2] = {0x112233, 0x445566};
    lcd->updateWords(10, 20, 2, 1, words, 2);
    {
        std::lock_guard lock(lcdChainMutex());
        EXPECT_TRUE(panel->showsKeptPicture());
        EXPECT_EQ(panel->pixels()[20 * 160 + 11], 0x445566u);
    }
    // Text drawn into the picture shows with the update that follows, not
    // before; the rest of the picture stays.
    lcd->putString(0, 100, "AB", 0);
    {
        std::lock_guard lock(lcdChainMutex());
        EXPECT_FALSE(panel->showsKeptPicture());
        EXPECT_EQ(panel->pixels()[100 * 160 + 1], 0x404040u) << "text before its update";
        EXPECT_EQ(panel->pixels()[20 * 160 + 10], 0x112233u);
    }
    lcd->update();
    {
        std::lock_guard lock(lcdChainMutex());
        EXPECT_TRUE(panel->showsKeptPicture());
        EXPECT_NE(panel->pixels()[100 * 160 + 1], 0x404040u) << "text after its update";
    }
    // Off shows the blank picture and on the kept one again, with what
    // arrived meanwhile.
    lcd->setDisplayOn(false);
    lcd->updateWords(10, 20, 1, 1, words + 1, 1);
    {
        std::lock_guard lock(lcdChainMutex());
        EXPECT_EQ(panel->pixels()[20 * 160 + 10], 0x404040u);
    }
    lcd->setDisplayOn(true);
    {
        std::lock_guard lock(lcdChainMutex());
        EXPECT_EQ(panel->pixels()[20 * 160 + 10], 0x445566u);
    }
    // A rectangle that reaches the panel itself is copied into its own
    // picture, which keeps the rest of what was shown.
    panel->updateWords(0, 0, 1, 1, words, 1);
    {
        std::lock_guard lock(lcdChainMutex());
        EXPECT_FALSE(panel->showsKeptPicture());
        EXPECT_EQ(panel->pixels()[0], 0x112233u);
        EXPECT_EQ(panel->pixels()[20 * 160 + 10], 0x445566u);
    }
    lcd->updateWords(10, 20, 2, 1, words, 2);
    // The panel outlives the LCD in the window that took it, showing the
    // last picture from its own copy.
    wxFrame frame(nullptr, wxID_ANY, "");
    panel->Reparent(&frame);
    lcd.reset();
    std::lock_guard lock(lcdChainMutex());
    EXPECT_FALSE(panel->showsKeptPicture());
    EXPECT_EQ(panel->pixels()[20 * 160 + 10], 0x112233u);
    EXPECT_EQ(panel->pixels()[20 * 160 + 11], 0x445566u);
}

} // namespace
} // namespace tarnel::test
