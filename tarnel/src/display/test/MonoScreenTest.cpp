// The monochrome screen end to end in one process: the real surface,
// monochrome driver and adapter, configured by the data archive's
// definitions and the zephra-classic profile, on a running simulated
// kernel. The monochrome test card is drawn on the VM's thread 19 through
// the exports; the picture the surface shows must be black and white as
// this test computes it from the card's tables, with the status icon that
// the card's icon bits choose in the top-right corner.
#include "ArchiveDisplay.h"
#include "CommonLcdApi.h"
#include "LcdBuiltinData.h"
#include "MonoTestCard.h"
#include "TarnelExports.h"
#include "display/ColumnwiseMonochromeLcdDriver.h"
#include "display/FilteredLcd.h"
#include "kernel/test/SchedulerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

constexpr int kSide = 160;

// The card's picture: true for a dark pixel.
class ExpectedPicture {
public:
    ExpectedPicture() : dark_(kSide * kSide, false) {}

    void set(int x, int y, bool dark) {
        if (x >= 0 && y >= 0 && x < kSide && y < kSide) {
            dark_[y * kSide + x] = dark;
        }
    }
    void draw() {
        for (const MonoCardShape& box : monoCardBoxes) {
            // Clamped to the screen, so a side past an edge runs along it.
            const int left = std::clamp(std::min(box.x1, box.x2), 0, kSide - 1);
            const int right = std::clamp(std::max(box.x1, box.x2), 0, kSide - 1);
            const int top = std::clamp(std::min(box.y1, box.y2), 0, kSide - 1);
            const int bottom = std::clamp(std::max(box.y1, box.y2), 0, kSide - 1);
            for (int x = left; x <= right; ++x) {
                set(x, top, true);
                set(x, bottom, true);
            }
            for (int y = top; y <= bottom; ++y) {
                set(left, y, true);
                set(right, y, true);
            }
        }
        for (const MonoCardShape& line : monoCardLines) {
            for (int y = std::min(line.y1, line.y2); y <= std::max(line.y1, line.y2); ++y) {
                for (int x = std::min(line.x1, line.x2); x <= std::max(line.x1, line.x2); ++x) {
                    set(x, y, true);
                }
            }
        }
        for (int column = 0; column < MONO_CARD_BITMAP_WIDTH; ++column) {
            const unsigned bits = monoCardBitmap[column * 2] | monoCardBitmap[column * 2 + 1] << 8;
            for (int row = 0; row < MONO_CARD_BITMAP_HEIGHT; ++row) {
                set(monoCardBitmapAt[0] + column, monoCardBitmapAt[1] + row, (bits >> row) & 1);
            }
        }
        // Bits 0 and 2: status icon 1, straight onto the glass.
        const LcdBitmap& icon = lcdMonochromeIconSet.status[0];
        for (int column = 0; column < 7; ++column) {
            const std::uint8_t bits = static_cast<const std::uint8_t*>(icon.data)[column];
            for (int row = 0; row < 8; ++row) {
                set(kSide - 7 + column, row, (bits >> row) & 1);
            }
        }
    }
    std::vector<std::uint8_t> rgb() const {
        std::vector<std::uint8_t> out;
        for (bool dark : dark_) {
            out.insert(out.end(), 3, dark ? 0 : 255);
        }
        return out;
    }

private:
    std::vector<bool> dark_;
};

// The monochrome screen's modules.
const std::set<std::string> display = {"Lcd",           "LcdDriver",       "MonochromeLcdDriver",
                                       "LcdBacklight",  "LcdApi",          "MonochromeLcdApi",
                                       "LcdFilterApi",  "FilteredLcd",     "FastScaler",
                                       "ColumnwiseMonochromeLcdDriver", "CommonLcdApi"};

class MonoScreen : public ArchiveScreen<ColumnwiseMonochromeLcdDriver, CommonLcdApi> {
protected:
    MonoScreen()
        : ArchiveScreen(display, "etc/profile/handheld/zephra-classic.conf", "ColumnwiseMonochromeLcdDriver",
                        "CommonLcdApi") {}
};

TEST_F(MonoScreen, TheCardAppearsInBlackAndWhiteWithTheChosenCornerIcon) {
    ASSERT_EQ(lcd->width, kSide);
    ASSERT_EQ(lcd->height, kSide);
    ExpectedPicture expected;
    expected.draw();
    const std::vector<std::uint8_t> picture = expected.rgb();

    EXPECT_EQ(drawOnThreadNineteen(&MonoCardDraw), 1);
    expectShown(picture);
}

} // namespace
} // namespace tarnel::test
