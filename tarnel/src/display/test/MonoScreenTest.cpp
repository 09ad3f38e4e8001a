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
#include "MonoTestCardPicture.h"
#include "TarnelExports.h"
#include "display/ColumnwiseMonochromeLcdDriver.h"
#include "display/FilteredLcd.h"
#include "kernel/test/SchedulerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

constexpr int kSide = MonoTestCardPicture::kSide;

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
    MonoTestCardPicture expected;
    expected.draw();
    const std::vector<std::uint8_t> picture = expected.rgb();

    EXPECT_EQ(drawOnThreadNineteen(&MonoCardDraw), 1);
    expectShown(picture);
}

} // namespace
} // namespace tarnel::test
