// The skin window on the display (Xvfb in the tests): pictures of our own
// made for each test, the skin's indicators as they are drawn into the
// plastics, the zoom rules and the composed device picture.
#include "device/BitmapPlastics.h"
#include "device/SkinButton.h"

#include "display/test/LcdTestSupport.h"
#include "module/ApplicationState.h"
#include "module/OptionTypes.h"
#include "simulator/MainWindow.h"
#include "device/SnapshotDialogue.h"
#include "device/SnapshotGrabber.h"
#include "simulator/Menu.h"
#include "simulator/test/UiTestSupport.h"
#include "util/Exception.h"
#include "module/PathOption.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <wx/filesys.h>
#include <wx/fs_zip.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>
#include <wx/clipbrd.h>
#include <wx/image.h>

#include <fstream>
#include <wx/statusbr.h>

namespace tarnel::test {
namespace {

// Registered before any test runs, so that the one window application exists for all of them; the
// test library owns the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowApplication("skin_test"));

// The pictures: 200 x 160, a flat colour each, the LCD area at (20, 20)
// sized 160 x 100 for a 160 x 100 LCD, a key Q, the LED and the
// trackwheel.
constexpr int kWidth = 200;
constexpr int kHeight = 160;
// The index is the picture's number in the profile: 0 is the normal look, 1 the pressed one, 2 the
// lit one. As the colours differ, a single pixel tells which picture was drawn.
const wxColour kColours[3] = {wxColour(0x40, 0x40, 0x40), wxColour(0x80, 0x20, 0x20), wxColour(0x20, 0x60, 0xC0)};
// One entry of the profile's "buttons". An empty key means that the entry gets no key option.
struct Place {
    const char* type;
    const char* key;
    int x, y, width, height;
};
// The four places do not overlap: the LED ends at y 12 above the LCD, the key starts at y 130
// below it, and the wheel starts at x 186, right of the LCD's end at 180. A changed indicator
// therefore cannot colour another one's place.
const Place kLcd{"LCD", "", 20, 20, 160, 100};
const Place kKeyQ{"KEY", "Q", 20, 130, 20, 16};
const Place kLed{"LED", "", 100, 4, 12, 8};
const Place kWheel{"KEY", "THUMBWHEEL", 186, 40, 10, 40};

// Position and size are zoomed one by one with the skin's own rounding, so the expected places
// match at fractional zooms too. At zoom 2 the key Q is at (40, 260), sized 40 x 32.
wxRect rectOf(const Place& p, float zoom = 1) {
    return wxRect(BitmapPlastics::zoomed(p.x, zoom), BitmapPlastics::zoomed(p.y, zoom),
                  BitmapPlastics::zoomed(p.width, zoom), BitmapPlastics::zoomed(p.height, zoom));
}

// Every pixel of `rect` of `image` is `colour`.
bool filled(const wxImage& image, const wxRect& rect, const wxColour& colour) {
    // GetBottom and GetRight name the last row and column inside the rectangle, hence the + 1. The
    // rectangle must lie within the image; an empty one counts as filled.
    for (int y = rect.y; y < rect.GetBottom() + 1; ++y) {
        for (int x = rect.x; x < rect.GetRight() + 1; ++x) {
            if (image.GetRed(x, y) != colour.Red() || image.GetGreen(x, y) != colour.Green() ||
                image.GetBlue(x, y) != colour.Blue()) {
                return false;
            }
        }
    }
    return true;
}

// Sets up the main window, the menus and a 160 x 100 LCD for each test. The skin is left to
// makeSkin, because the tests need different pictures, form factors and views.
class Skin : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WindowApplication::ready) {
            GTEST_SKIP() << "no display";
        }
        // Needed by makeSkin, which writes its pictures as PNG files.
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
            wxImage::AddHandler(new wxPNGHandler);
        }
        // The enumeration options of makeSkin are set from these names, so the members have to be
        // defined before a skin is made. "Outsize" has a value above one byte for the form factor
        // test.
        for (const auto& [type, name, value] :
             std::initializer_list<std::tuple<const char*, const char*, int>>{
                 {"PlasticsObjectType", "LCD", 1}, {"PlasticsObjectType", "KEY", 2},
                 {"PlasticsObjectType", "LED", 3}, {"FormFactor", "Slate", 0},
                 {"FormFactor", "Outsize", 0x10A}, {"KeyType", "Q", 81}, {"KeyType", "THUMBWHEEL", 262}}) {
            Enumeration::defineMember(type, name, value);
        }
        main_ = new MainWindow;
        loadMenuLayoutFrom(*main_, TARNEL_MENU_LAYOUT);
        Lcd::InterfaceInfoType::instance().setRequired(true);
        lcdOptions_ = testing::filteredLcdOptions(160, 100, 255);
        lcd_.emplace(*lcdOptions_);
    }
    void TearDown() override {
        plastics_.reset();
        lcd_.reset();
        // Still null when SetUp skipped the test, since TearDown runs in that case as well.
        if (main_ != nullptr) {
            main_->Destroy();
            // Destroy only schedules the deletion of a top-level window; it takes place while the
            // events are pumped.
            pump();
        }
        resetMenus();
    }
    static void pump() {
        // Several rounds, because handling one event may queue another. The argument of Yield
        // makes a nested call return quietly instead of raising an error.
        for (int i = 0; i < 5; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
        }
    }

    // Writes `count` pictures and makes the skin with them; `broken`
    // writes the last one as bytes that are no picture.
    void makeSkin(int count, bool showPlastics = true, const char* formFactor = "Slate", bool broken = false) {
        // Builds by hand the option set a profile would supply: form factor, view, zooms, the
        // pictures and the buttons.
        auto set = std::make_shared<OptionSet>(&ImplementationInfoTemplate<BitmapPlastics>::instance(),
                                               "BitmapPlastics");
        std::shared_ptr<Option> form(createOption("enum:FormFactor", "form-factor"));
        form->setFromText(formFactor);
        set->addOption(form);
        testing::addOption(*set, "show-plastics", showPlastics);
        // The full skin at zoom 1 (automatic would enlarge these small
        // pictures); the other zooms unset.
        testing::addOption(*set, "lcd-zoom-with-plastics", 1.0f);
        // Added without a value: the options exist, but count as unset until something stores a
        // zoom in them.
        for (const char* zoom : {"user-specified-lcd-zoom", "lcd-zoom-without-plastics"}) {
            set->addOption(std::make_shared<OptionType<float>>(zoom));
        }
        // The options are named "0", "1" and so on, which is how a picture gets its number.
        auto images = std::make_shared<OptionSet>("images");
        for (int i = 0; i < count; ++i) {
            wxImage picture(kWidth, kHeight);
            picture.SetRGB(wxRect(0, 0, kWidth, kHeight), kColours[i].Red(), kColours[i].Green(), kColours[i].Blue());
            const std::string file = folder_.path() + "picture" + std::to_string(i) + ".png";
            if (broken && i == count - 1) {
                std::ofstream(file) << "no picture";
            } else {
                // A fatal assertion leaves only this function, not the test that called it. That
                // is why the tests wrap makeSkin in ASSERT_NO_FATAL_FAILURE.
                ASSERT_TRUE(picture.SaveFile(file, wxBITMAP_TYPE_PNG));
            }
            auto option = std::make_shared<OptionType<Path>>(std::to_string(i));
            option->assign(Path(file));
            images->addOption(option);
        }
        set->addSet(images);
        auto buttons = std::make_shared<OptionSet>("buttons");
        // The entries are named "a" to "d", as each sub-set needs a name of its own.
        char name = 'a';
        for (const Place& place : {kLcd, kKeyQ, kLed, kWheel}) {
            auto entry = std::make_shared<OptionSet>(std::string(1, name++));
            std::shared_ptr<Option> type(createOption("enum:PlasticsObjectType", "type"));
            type->setFromText(place.type);
            entry->addOption(type);
            testing::addOption(*entry, "x", place.x);
            testing::addOption(*entry, "y", place.y);
            testing::addOption(*entry, "width", place.width);
            testing::addOption(*entry, "height", place.height);
            if (std::string(place.key).size() > 0) {
                std::shared_ptr<Option> key(createOption("enum:KeyType", "key"));
                key->setFromText(place.key);
                entry->addOption(key);
            }
            buttons->addSet(entry);
        }
        set->addSet(buttons);
        // Kept beyond this call because the skin writes back to these options, and the tests read
        // the stored view and zooms from them.
        skinOptions_ = set;
        // A picture that cannot be decoded makes this constructor throw, and the exception passes
        // through to the test.
        plastics_.emplace(*set);
        pump();
    }
    // Pending repaints are handled first, so the picture includes the indicator change a test has
    // just made.
    wxImage shown() {
        pump();
        return plastics_->getPanel()->shownPicture();
    }

    // Members are destroyed in reverse order: the skin before its options, the LCD before its own,
    // and the services last.
    UiServices services_;
    testing::TemporaryFolder folder_{"tarnel-skin-"};
    MainWindow* main_ = nullptr;
    std::shared_ptr<OptionSet> lcdOptions_;
    std::optional<FilteredLcd> lcd_;
    std::shared_ptr<OptionSet> skinOptions_;
    std::optional<BitmapPlastics> plastics_;
};

TEST_F(Skin, TheLcdSitsInItsAreaAndThePlasticsShowPictureZero) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    EXPECT_EQ(plastics_->getZoom(), 1.0f);
    // Making the skin moves the LCD's window onto the panel. At zoom 1 its position is the LCD
    // entry's x and y unchanged.
    EXPECT_EQ(lcd_->window()->GetParent(), plastics_->getPanel());
    EXPECT_EQ(lcd_->window()->GetPosition(), wxPoint(kLcd.x, kLcd.y));
    EXPECT_TRUE(filled(shown(), wxRect(0, 0, kWidth, kHeight - 60), kColours[0]) ||
                filled(shown(), rectOf(kKeyQ), kColours[0]));
}

TEST_F(Skin, ALitLedShowsPictureTwoAndATintedOneItsBrightenedColour) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    // The skin implements two LED interfaces, and both have a showLed; the cast chooses which one
    // is called.
    static_cast<SingleLed&>(*plastics_).showLed(true);
    EXPECT_TRUE(filled(shown(), rectOf(kLed), kColours[2]));
    static_cast<SingleLed&>(*plastics_).showLed(false);
    EXPECT_TRUE(filled(shown(), rectOf(kLed), kColours[0]));
    // Colour 0 switches a tri-colour LED off.
    static_cast<SingleLed&>(*plastics_).showLed(true);
    static_cast<TriColourLed&>(*plastics_).showLed(true, 0);
    EXPECT_TRUE(filled(shown(), rectOf(kLed), kColours[0]));
    // (32, 64, 128) is drawn as (128, 255, 255) inside a black outline.
    EXPECT_EQ(PlasticsPanel::tintColour(0x204080), wxColour(128, 255, 255));
    // Both expected colours fit a factor of four for each channel. Here 16, 32 and 48 become 64,
    // 128 and 192; above, 64 and 128 would become 256 and 512 and are held at 255.
    EXPECT_EQ(PlasticsPanel::tintColour(0x102030), wxColour(64, 128, 192));
}

TEST_F(Skin, ALitTriColourLedShowsItsBrightenedColourInsideItsOutline) {
    // Set before the skin is made and cleared again at the end, because the interface's record is
    // shared by all tests of the process.
    findInterfaceInfo("TriColourLedApi").setRequired(true);
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    static_cast<TriColourLed&>(*plastics_).showLed(true, 0x204080);
    const wxImage lit = shown();
    // The LED covers 12 x 8 pixels at (100, 4). Without its outline, 10 x 6 pixels at (101, 5) are
    // left to compare.
    const wxRect led = rectOf(kLed);
    // Inside the one-pixel outline.
    EXPECT_TRUE(filled(lit, wxRect(led.x + 1, led.y + 1, led.width - 2, led.height - 2), wxColour(128, 255, 255)));
    findInterfaceInfo("TriColourLedApi").getRequiredOption().clearValue();
}

TEST_F(Skin, TheBacklightShowsPictureTwoAndRollsFlipTheWheel) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    plastics_->setKeypadBacklight(1);
    EXPECT_TRUE(filled(shown(), rectOf(kKeyQ), kColours[2]));
    plastics_->setKeypadBacklight(0);
    EXPECT_TRUE(filled(shown(), rectOf(kKeyQ), kColours[0]));
    // A roll switches the wheel between pictures 2 and 0, whatever its direction and distance: the
    // roll by -3 flips it once, back to picture 0. Pressing the wheel shows picture 1.
    plastics_->handle(ThumbwheelRolledEvent(1));
    EXPECT_TRUE(filled(shown(), rectOf(kWheel), kColours[2]));
    plastics_->handle(ThumbwheelRolledEvent(-3));
    EXPECT_TRUE(filled(shown(), rectOf(kWheel), kColours[0]));
    plastics_->handle(ThumbwheelDownEvent());
    EXPECT_TRUE(filled(shown(), rectOf(kWheel), kColours[1]));
}

TEST_F(Skin, AZoomChangeKeepsTheIndicatorsAndTheSameZoomRebuildsNoButtons) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    plastics_->setKeypadBacklight(1);
    static_cast<SingleLed&>(*plastics_).showLed(true);
    plastics_->handle(ThumbwheelRolledEvent(1));
    // Remembered only to be compared with the button after the next call. A change to another zoom
    // replaces the buttons, so the pointer must not be used after that.
    Button* before = buttonForKey(Key{81, 0});
    ASSERT_NE(before, nullptr);
    plastics_->setShowPlastics(true, 1);
    EXPECT_EQ(buttonForKey(Key{81, 0}), before) << "the same zoom rebuilt the buttons";
    // All three indicators were switched on at zoom 1 and are not set again, so at zoom 2 they
    // must come from the skin's own state.
    plastics_->setShowPlastics(true, 2);
    EXPECT_EQ(plastics_->getZoom(), 2.0f);
    const wxImage zoomed = shown();
    EXPECT_EQ(zoomed.GetSize(), wxSize(2 * kWidth, 2 * kHeight));
    EXPECT_TRUE(filled(zoomed, rectOf(kKeyQ, 2), kColours[2])) << "backlight";
    EXPECT_TRUE(filled(zoomed, rectOf(kLed, 2), kColours[2])) << "LED";
    EXPECT_TRUE(filled(zoomed, rectOf(kWheel, 2), kColours[2])) << "wheel frame";
    // The LCD follows the skin's zoom: 160 x 100 becomes 320 x 200.
    EXPECT_EQ(lcd_->window()->GetSize(), wxSize(320, 200));
}

TEST_F(Skin, TheLcdOnlyViewRemembersNoBacklightAndTheSnapshotShowsTheNormalPlastics) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    // Even with the plastics hidden, the device picture has the full 200 x 160 size. The key's
    // place shows picture 0, although the backlight was switched on in this view.
    plastics_->setShowPlastics(false, 1);
    plastics_->setKeypadBacklight(1);
    wxImage device;
    plastics_->getDeviceImage(device);
    EXPECT_EQ(device.GetSize(), wxSize(kWidth, kHeight));
    EXPECT_TRUE(filled(device, rectOf(kKeyQ), kColours[0]));
}

TEST_F(Skin, TheDevicePictureHasTheLedAndTheLcdWithWhiteSeeThrough) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    static_cast<SingleLed&>(*plastics_).showLed(true);
    // A black 10 x 10 square at (4, 6) on the white LCD.
    const std::vector<std::uint8_t> black(10 * 10 * 3, 0);
    // The position counts from the LCD's corner. The LCD area starts at (20, 20), so the square is
    // expected at (24, 26) in the device picture.
    lcd_->update(4, 6, 10, 10, black.data());
    wxImage device;
    plastics_->getDeviceImage(device);
    ASSERT_EQ(device.GetSize(), wxSize(kWidth, kHeight));
    EXPECT_TRUE(filled(device, rectOf(kLed), kColours[2]));
    EXPECT_TRUE(filled(device, wxRect(kLcd.x + 4, kLcd.y + 6, 10, 10), *wxBLACK));
    // An untouched part of the LCD, at (40, 40) in the device picture. It is white there, and
    // white lets the plastics through.
    EXPECT_TRUE(filled(device, wxRect(kLcd.x + 20, kLcd.y + 20, 30, 30), kColours[0])) << "white shows the plastics";
}

// The only test of this program that uses the display's clipboard, which
// every test process on the display shares.
TEST_F(Skin, CopyDeviceAndCopyLcdFromTheMenuCopyTheirPictures) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    Plastics::InterfaceInfoType::instance().setRequired(true);
    // Constructing the module connects the menu items, so the events fired below reach its
    // handlers.
    SnapshotGrabber grabber(ModuleInfoTemplate<SnapshotGrabber, 1>::instance().getOptionSet());
    static_cast<SingleLed&>(*plastics_).showLed(true);
    const std::vector<std::uint8_t> black(10 * 10 * 3, 0);
    lcd_->update(4, 6, 10, 10, black.data());
    pump();
    {
        // Text replaces whatever an earlier program left, so a bitmap found later must come from
        // the copy command. The block closes the clipboard again before the command tries to open
        // it.
        wxClipboardLocker lock;
        ASSERT_TRUE(!!lock);
        wxTheClipboard->SetData(new wxTextDataObject("before"));
    }
    // The picture a copy command leaves on the clipboard.
    const auto copied = [](const char* item) {
        // Firing alone copies nothing yet: the picture is put on the clipboard while the events
        // are pumped, so pump has to come before the clipboard is read.
        MenuItemSelectedEvent(&MenuItem::find(item)).fire();
        pump();
        wxClipboardLocker lock;
        wxBitmapDataObject data;
        if (!lock || !wxTheClipboard->IsSupported(wxDF_BITMAP) || !wxTheClipboard->GetData(data)) {
            // An empty image stands for "no bitmap there" and fails the caller's IsOk check.
            return wxImage();
        }
        return data.GetBitmap().ConvertToImage();
    };
    const wxImage device = copied("copy-device");
    ASSERT_TRUE(device.IsOk()) << "nothing copied";
    ASSERT_EQ(device.GetSize(), wxSize(kWidth, kHeight));
    EXPECT_TRUE(filled(device, rectOf(kKeyQ), kColours[0])) << "the plastics are picture 0";
    EXPECT_TRUE(filled(device, rectOf(kLed), kColours[2])) << "the lit LED";
    EXPECT_TRUE(filled(device, wxRect(kLcd.x + 4, kLcd.y + 6, 10, 10), *wxBLACK)) << "the LCD picture";
    EXPECT_TRUE(filled(device, wxRect(kLcd.x + 20, kLcd.y + 20, 30, 30), kColours[0])) << "white shows the plastics";
    // "copy-lcd" copies the LCD's picture alone.
    const wxImage lcd = copied("copy-lcd");
    ASSERT_TRUE(lcd.IsOk()) << "nothing copied";
    ASSERT_EQ(lcd.GetSize(), wxSize(kLcd.width, kLcd.height));
    // The LCD's own picture has no offset, so the square is at (4, 6), and its white stays white
    // because there are no plastics behind it.
    EXPECT_TRUE(filled(lcd, wxRect(4, 6, 10, 10), *wxBLACK));
    EXPECT_TRUE(filled(lcd, wxRect(20, 20, 30, 30), *wxWHITE));
}

TEST_F(Skin, SnapshotDeviceFromTheMenuOpensItsDialogueOnThePlasticsWithTheLedAndTheLcd) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    // The dialogue's layout comes from the data archive, as in the program.
    wxFileSystem::AddHandler(new wxZipFSHandler);
    wxXmlResource::Get()->InitAllHandlers();
    setResourceRoot(Path(TARNEL_DATA_ARCHIVE "#"));
    // The proposed file name starts with the session's name.
    if (OptionSet::getProfileSet().lookupOption("session-name") == nullptr) {
        auto session = std::make_shared<OptionType<std::string>>("session-name");
        session->assign("skin");
        OptionSet::getProfileSet().addOption(session);
    }
    Plastics::InterfaceInfoType::instance().setRequired(true);
    SnapshotGrabber grabber(ModuleInfoTemplate<SnapshotGrabber, 1>::instance().getOptionSet());
    static_cast<SingleLed&>(*plastics_).showLed(true);
    const std::vector<std::uint8_t> black(10 * 10 * 3, 0);
    lcd_->update(4, 6, 10, 10, black.data());
    pump();

    MenuItemSelectedEvent(&MenuItem::find("snapshot-device")).fire();
    pump();
    SnapshotDialogue* dialogue = nullptr;
    // The command returns no dialogue, so it is looked up among the top-level windows. The IsShown
    // test leaves out a window that is closed but not yet deleted.
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* open = dynamic_cast<SnapshotDialogue*>(window); open != nullptr && open->IsShown()) {
            dialogue = open;
        }
    }
    ASSERT_NE(dialogue, nullptr) << "no snapshot dialogue; reports: " << ::testing::PrintToString(services_.failures.reports());
    EXPECT_FALSE(dialogue->isLcdOnly());
    const wxImage& device = dialogue->getImage();
    ASSERT_EQ(device.GetSize(), wxSize(kWidth, kHeight));
    EXPECT_TRUE(filled(device, rectOf(kKeyQ), kColours[0])) << "the plastics are picture 0";
    EXPECT_TRUE(filled(device, rectOf(kLed), kColours[2])) << "the lit LED";
    EXPECT_TRUE(filled(device, wxRect(kLcd.x + 4, kLcd.y + 6, 10, 10), *wxBLACK)) << "the LCD picture";
    EXPECT_TRUE(filled(device, wxRect(kLcd.x + 20, kLcd.y + 20, 30, 30), kColours[0])) << "white shows the plastics";
    // The dialogue belongs to no one else and would stay open for later tests. The reference to
    // its picture is not used after this call.
    dialogue->Destroy();
    pump();
}

TEST_F(Skin, WithoutPicturesTheDevicePictureIsTheLcdAndTheViewIsTheLcdAlone) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(0));
    // The skin was asked to show plastics, but with no pictures it falls back to the LCD alone and
    // stores that in the option too. The device picture is then 160 x 100, and the fallback is not
    // reported as a failure.
    EXPECT_FALSE(plastics_->isShowingPlastics());
    EXPECT_FALSE(optionCast<bool>(skinOptions_->findOption("show-plastics")).getValue());
    wxImage device;
    plastics_->getDeviceImage(device);
    EXPECT_EQ(device.GetSize(), wxSize(160, 100));
    EXPECT_TRUE(services_.failures.reports().empty());
}

TEST_F(Skin, APictureThatCannotBeDecodedFailsConstructionNamingItsPath) {
    // Caught by hand, because the message is checked as well: picture 0 is valid, so the path
    // named must be that of the broken picture 1.
    try {
        makeSkin(2, true, "Slate", true);
        ADD_FAILURE() << "the skin was made";
    } catch (const Exception& error) {
        EXPECT_NE(error.getMessage().find(folder_.path() + "picture1.png"), std::string::npos) << error.getMessage();
    }
}

TEST_F(Skin, TheFormFactorIsTheLowByteOfItsValue) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3, true, "Outsize"));
    // "Outsize" has the value 0x10A; the high byte is dropped and 0x0A is left.
    EXPECT_EQ(plastics_->getFormFactor(), 0x0A);
}

TEST_F(Skin, TheZoomMenuStoresTheViewsZoomAndAppliesIt) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    MenuItem& zoom = MenuItem::find("lcd-zoom");
    EXPECT_TRUE(zoom.isShown());
    EXPECT_EQ(zoom.getValue(), "1");
    zoom.setValue("2");
    // Choosing a zoom only queues an event. Draining runs its handlers, and pumping then finishes
    // the window work.
    defaultEventQueue().drain();
    pump();
    EXPECT_EQ(plastics_->getZoom(), 2.0f);
    EXPECT_EQ(lcd_->window()->GetSize(), wxSize(320, 200));
    // The plastics are showing, so the zoom is stored for that view, and the option of the
    // LCD-only view stays unset.
    EXPECT_EQ(optionCast<float>(skinOptions_->findOption("lcd-zoom-with-plastics")).getValue(), 2.0f);
    EXPECT_FALSE(skinOptions_->findOption("lcd-zoom-without-plastics").isSet());
    zoom.setValue("1");
    defaultEventQueue().drain();
    pump();
    EXPECT_EQ(plastics_->getZoom(), 1.0f);
    EXPECT_EQ(lcd_->window()->GetSize(), wxSize(160, 100));
}

TEST_F(Skin, AZoomTheMenuDoesNotListIsStillApplied) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    plastics_->setShowPlastics(true, 1.5f);
    // 160 x 100 times 1.5 is 240 x 150, although the menu offers no such zoom.
    EXPECT_EQ(lcd_->window()->GetSize(), wxSize(240, 150));
    EXPECT_EQ(plastics_->getZoom(), 1.5f);
    // The menu shows no choice, and a listed zoom checks its entry again.
    MenuItem& zoom = MenuItem::find("lcd-zoom");
    EXPECT_EQ(zoom.getValue(), "");
    wxMenu* choices = zoom.hostEntry()->GetSubMenu();
    ASSERT_NE(choices, nullptr);
    for (wxMenuItem* entry : choices->GetMenuItems()) {
        EXPECT_FALSE(entry->IsChecked()) << entry->GetItemLabelText();
    }
    plastics_->setShowPlastics(true, 2.0f);
    EXPECT_EQ(zoom.getValue(), "2");
    const auto& values = zoom.getValues();
    // The entries stand in the order of the values, which lets the loops below pair them by
    // position.
    ASSERT_EQ(choices->GetMenuItemCount(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(choices->FindItemByPosition(i)->IsChecked(), values[i].first == "2") << values[i].first;
    }
    // Choosing the checked entry again: the window library unchecks it
    // before the command arrives, and the mark comes back.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].first != "2") {
            continue;
        }
        wxMenuItem* entry = choices->FindItemByPosition(i);
        // Imitates the library's own unchecking. The command then goes through the main window, as
        // a real choice would.
        entry->Check(false);
        wxCommandEvent chosen(wxEVT_MENU, entry->GetId());
        main_->ProcessWindowEvent(chosen);
        EXPECT_TRUE(entry->IsChecked());
        EXPECT_EQ(zoom.getValue(), "2");
    }
}

TEST_F(Skin, HoveringNamesTheKeyAndTheLcdPosition) {
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    wxStatusBar* status = main_->GetStatusBar();
    ASSERT_NE(status, nullptr);
    Button* q = buttonForKey(Key{81, 0});
    ASSERT_NE(q, nullptr);
    // The events are handed straight to the button's handler, so the test does not depend on where
    // the real pointer is.
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    q->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(status->GetStatusText(0), "Q");
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    q->GetEventHandler()->ProcessEvent(leave);
    EXPECT_EQ(status->GetStatusText(0), "");
    wxMouseEvent motion(wxEVT_MOTION);
    motion.m_x = 12;
    motion.m_y = 40;
    lcd_->window()->GetEventHandler()->ProcessEvent(motion);
    // At zoom 1 the window's coordinates are the LCD's pixels, so (12, 40) appears unchanged.
    EXPECT_EQ(status->GetStatusText(0), "LCD: (12,40)");
    // The pointer's entry alone names its place (a jump into the LCD may
    // bring no move).
    lcd_->window()->GetEventHandler()->ProcessEvent(leave);
    wxMouseEvent entry(wxEVT_ENTER_WINDOW);
    entry.m_x = 30;
    entry.m_y = 7;
    lcd_->window()->GetEventHandler()->ProcessEvent(entry);
    EXPECT_EQ(status->GetStatusText(0), "LCD: (30,7)");
}

TEST_F(Skin, InSvvModeHoveringTheLcdShowsNothing) {
    // Goes into the global set, which outlives the test. It is therefore set back to false once
    // the LCD and the skin have been made.
    auto svv = std::make_shared<OptionType<bool>>("svv-mode");
    svv->assign(true);
    OptionSet::getGlobalSet().addOption(svv);
    lcd_.emplace(*lcdOptions_); // its panel reads the mode when it is made
    ASSERT_NO_FATAL_FAILURE(makeSkin(3));
    svv->assign(false);
    wxMouseEvent motion(wxEVT_MOTION);
    motion.m_x = 12;
    motion.m_y = 40;
    lcd_->window()->GetEventHandler()->ProcessEvent(motion);
    EXPECT_EQ(main_->GetStatusBar()->GetStatusText(0), "");
}

// Needs no fixture: the zoom rules are static functions of sizes, so they are tested without a
// display too.
TEST(SkinZoom, AutomaticZoomsFollowTheWorkArea) {
    EXPECT_EQ(BitmapPlastics::automaticLcdOnlyZoom(wxSize(1600, 1200), 320, 240), 2.0f);
    EXPECT_EQ(BitmapPlastics::automaticLcdOnlyZoom(wxSize(1024, 768), 320, 240), 1.0f);
    EXPECT_EQ(BitmapPlastics::automaticLcdOnlyZoom(wxSize(1024, 768), 0, 0), 1.0f);
    struct Case {
        wxSize area, picture, lcdArea;
        float zoom;
    };
    // A 440 x 560 picture doubled would be 1120 high, too much for 1024, so it stays at 1; halved
    // to 220 x 280 it fits 400 x 300. The small picture may grow to 2, and an empty picture gives
    // 1.
    for (const Case& c : {Case{{1280, 1024}, {440, 560}, {320, 240}, 1.0f},
                          Case{{400, 300}, {440, 560}, {320, 240}, 0.5f},
                          Case{{1280, 1024}, {200, 160}, {160, 100}, 2.0f},
                          Case{{1280, 1024}, {0, 0}, {160, 100}, 1.0f}}) {
        EXPECT_EQ(BitmapPlastics::automaticSkinZoom(c.area, c.picture, c.lcdArea, 320, 240), c.zoom)
            << c.area.x << "x" << c.area.y << " " << c.picture.x << "x" << c.picture.y;
    }
    // 115 times 0.5 is 57.5, and the fraction is dropped.
    EXPECT_EQ(BitmapPlastics::zoomed(115, 0.5f), 57);
    EXPECT_EQ(BitmapPlastics::zoomed(60, 2.0f), 120);
}

} // namespace
} // namespace tarnel::test
