// The colour screen end to end in one process: the real surface, colour
// driver and adapter, configured by the data archive's definitions and the
// zephra-colour profile, on a running simulated kernel. The test card is
// drawn on the VM's thread 19 through the exports; the picture the surface
// shows must equal the one this test computes from the card's tables with
// its own RGB565 conversion. The holster blanks it and brings it back.
#include "CommonColourLcdApi.h"
#include "LcdBuiltinData.h"
#include "TestCard.h"
#include "TestCardPicture.h"
#include "TarnelExports.h"
#include "display/FilteredLcd.h"
#include "display/Rowwise16BitColourLcdDriver.h"
#include "kernel/test/SchedulerFixture.h"
#include "module/ApplicationState.h"
#include "module/ConfigurationLoader.h"
#include "module/ModuleInfoLoader.h"
#include "module/NodeInfo.h"
#include "module/OptionDefinitions.h"
#include "peripheral/HolsterEvent.h"
#include "util/Path.h"

#include <gtest/gtest.h>
#include <wx/filesys.h>
#include <wx/fs_zip.h>
#include <wx/image.h>
#include <wx/xml/xml.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

// Defines the display's modules as the archive's definition files do (the
// other modules of the files are not linked here).
void defineDisplayModules() {
    const std::set<std::string> display = {"Lcd", "LcdDriver", "ColourLcdDriver", "LcdBacklight",
                                           "LcdApi", "ColourLcdApi", "OverlayApi", "LcdThemeApi",
                                           "LcdFilterApi", "FilteredLcd", "FastScaler",
                                           "Rowwise16BitColourLcdDriver", "CommonColourLcdApi"};
    for (const char* file : {"etc/interface.conf", "etc/implementation.conf"}) {
        NodeInfoPtr root = loadXmlFile(file);
        setAllowDefinitions(*root, true);
        for (wxXmlNode* child = root->element->GetChildren(); child != nullptr; child = child->GetNext()) {
            const std::string name = child->GetAttribute("name").utf8_string();
            if (child->GetName() == "module-definition" && display.count(name) != 0) {
                NodeInfo element(*root, child);
                DefineModule(findModuleInfo(name), element);
                readModuleSettings(findModuleInfo(name), element);
            }
        }
    }
}

class ColourScreen : public SchedulerFixture {
protected:
    ColourScreen() {
        wxFileSystem::AddHandler(new wxZipFSHandler);
        setResourceRoot(Path(TARNEL_DATA_ARCHIVE "#"));
        defineDisplayModules();
        NodeInfoPtr profile = loadXmlFile("etc/profile/handheld/zephra-colour.conf");
        applyModuleSettings(*profile);
        build();
        lcd.emplace(findModuleInfo("FilteredLcd").getOptionSet());
        driver.emplace(findModuleInfo("Rowwise16BitColourLcdDriver").getOptionSet());
        adapter.emplace(findModuleInfo("CommonColourLcdApi").getOptionSet());
    }
    ~ColourScreen() override {
        shutDown();
        adapter.reset();
        driver.reset();
        lcd.reset();
    }

    std::vector<std::uint8_t> shown() {
        wxImage image;
        lcd->snapshot(image);
        return std::vector<std::uint8_t>(image.GetData(), image.GetData() + image.GetWidth() * image.GetHeight() * 3);
    }

    std::optional<FilteredLcd> lcd;
    std::optional<Rowwise16BitColourLcdDriver> driver;
    std::optional<CommonColourLcdApi> adapter;
};

TEST_F(ColourScreen, TheTestCardAppearsAsItsTablesSayAndTheHolsterBlanksIt) {
    ASSERT_EQ(lcd->width, 320);
    ASSERT_EQ(lcd->height, 240);
    TestCardPicture expected(320, 240);
    expected.draw();
    const std::vector<std::uint8_t> picture = expected.rgb();

    std::atomic<int> drawn{-1};
    scheduler().createThread(
        19,
        [&drawn] {
            drawn = TestCardDraw();
            std::uint32_t message[7];
            for (;;) {
                KovGetMessage(message);
            }
        },
        "app", 0);
    start();
    ASSERT_TRUE(eventually([&] { return drawn.load() >= 0; }));
    EXPECT_EQ(drawn.load(), 1);
    EXPECT_TRUE(eventually([&] { return shown() == picture; }));
    const std::vector<std::uint8_t> last = shown();
    for (std::size_t i = 0; i < picture.size(); i += 3) {
        if (last[i] != picture[i] || last[i + 1] != picture[i + 1] || last[i + 2] != picture[i + 2]) {
            ADD_FAILURE() << "first difference at (" << (i / 3) % 320 << "," << (i / 3) / 320 << ")";
            break;
        }
    }

    const std::vector<std::uint8_t> blank(picture.size(), lcd->getBlankColour());
    HolsterEvent(true).fire();
    EXPECT_TRUE(eventually([&] { return shown() == blank; }));
    HolsterEvent(false).fire();
    EXPECT_TRUE(eventually([&] { return shown() == picture; }));
}

} // namespace
} // namespace tarnel::test
