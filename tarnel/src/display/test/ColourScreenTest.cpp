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
#include "TestCardPicture.h"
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
    TestCardPicture expected(320, 240);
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
