// The keypad settings on a real menu bar (a display is needed: Xvfb in the
// test runs), with the host key codes generated for the data archive, and
// the clipboard paste through the display's clipboard.
#include "input/HostKeyboard.h"
#include "input/KeypadEvent.h"
#include "input/KeypadEventHandler.h"
#include "input/ThumbwheelEvent.h"
#include "input/KeypadSettings.h"
#include "input/KeystrokePaster.h"

#include "kernel/test/KernelTestSupport.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "simulator/HostSettings.h"
#include "simulator/Menu.h"
#include "module/Enumeration.h"
#include "util/test/RecordingServices.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnel {
namespace {

// Set by main once the window library has started. While it is false, the fixtures below skip
// their tests.
bool windowLibraryReady = false;

// Builds the configuration by hand as an option set. The settings object is not created in SetUp
// but by build(), so that a test can first add mappings or change options.
class KeypadSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!windowLibraryReady) {
            GTEST_SKIP() << "no display";
        }
        setLogBackend(&log);
        // Menu items are found by name through a shared registry, so it is emptied before the new
        // frame's layout is loaded.
        resetMenus();
        frame_ = new wxFrame(nullptr, wxID_ANY, "keys");
        loadMenuLayoutFrom(*frame_, TARNEL_MENU_LAYOUT);
        options_ = std::make_shared<OptionSet>("KeypadSettings");
        setBool("has-thumbwheel", true);
        setBool("cursor-right-is-escape", true);
        // Added without a value, which means no centre modifier until setCentreModifier assigns
        // one.
        options_->addOption(std::make_shared<EnumerationOption>("centre-modifier", "wxKeyCode"));
        descriptions_ = std::make_shared<OptionSet>("descriptions");
        mapping_ = std::make_shared<OptionSet>("mapping");
        options_->addSet(descriptions_);
        options_->addSet(mapping_);
    }
    // Also runs after a skipped SetUp, hence the null check on the frame. The settings go first,
    // while their options and menu items still exist, then the menus, then the frame that carries
    // them. The log backend is withdrawn last because it is a member of this fixture.
    void TearDown() override {
        settings.reset();
        if (frame_ != nullptr) {
            resetMenus();
            frame_->Destroy();
        }
        setLogBackend(nullptr);
    }

    void setBool(const std::string& name, bool value) {
        auto option = std::make_shared<OptionType<bool>>(name);
        option->assign(value);
        options_->addOption(option);
    }
    void setCentreModifier(int hostCode) {
        auto& option = optionCast<Enumeration>(options_->findOption("centre-modifier"));
        option.assign(Enumeration("wxKeyCode").setValue(hostCode));
    }
    // A child of "mapping": a device key and, when given, extra bits.
    void map(const std::string& hostName, int deviceCode, std::optional<int> extraBits = std::nullopt) {
        auto child = std::make_shared<OptionSet>(hostName);
        auto mapped = std::make_shared<EnumerationOption>("mapped-key", "KeyType");
        mapped->assign(Enumeration("KeyType").setValue(deviceCode));
        auto modifiers = std::make_shared<EnumerationOption>("modifiers", "KeyModifiers");
        // The option is added in either case but stays without a value when no bits are given;
        // such a mapping yields extra bits of 0.
        if (extraBits) {
            modifiers->assign(Enumeration("KeyModifiers").setValue(*extraBits));
        }
        child->addOption(mapped);
        child->addOption(modifiers);
        mapping_->addSet(child);
    }
    void describe(const std::string& keyName, const std::string& text) {
        auto option = std::make_shared<OptionType<std::string>>(keyName);
        option->assign(text);
        descriptions_->addOption(option);
    }
    // emplace destroys a previous object before it constructs the next, so two never exist
    // together. If the constructor throws, `settings` is left empty and build() can be called
    // again.
    KeypadSettings& build() {
        settings.emplace(*options_);
        return *settings;
    }
    // Returns the message of the error, or "constructed" when there was none, so that one
    // comparison covers both outcomes.
    std::string constructionError() {
        try {
            build();
        } catch (const Exception& error) {
            return error.getMessage();
        }
        return "constructed";
    }
    static int hostCode(const std::string& name) { return Enumeration::getValue("wxKeyCode", name); }

    // Declared first and so destroyed last: the kernel services outlive the settings and the
    // option sets.
    test::KernelServices kernel;
    testing::RecordingLog log;
    std::optional<KeypadSettings> settings;
    std::shared_ptr<OptionSet> options_;
    std::shared_ptr<OptionSet> descriptions_;
    std::shared_ptr<OptionSet> mapping_;
    wxFrame* frame_ = nullptr;
};

// The generated enumeration names the window library's own codes.
TEST_F(KeypadSettingsTest, HostKeyNamesCarryTheLibrarysCodes) {
    struct Case {
        const char* name;
        int code;
    };
    // Control, Shift and Alt are given as plain numbers, which pins the values themselves and not
    // just the agreement between two sources.
    const Case cases[] = {
        {"WXK_BACK", WXK_BACK},   {"WXK_LEFT", WXK_LEFT},       {"WXK_RIGHT", WXK_RIGHT},
        {"WXK_UP", WXK_UP},       {"WXK_DOWN", WXK_DOWN},       {"WXK_NUMPAD_ENTER", WXK_NUMPAD_ENTER},
        {"WXK_CONTROL", 308},     {"WXK_SHIFT", 306},           {"WXK_ALT", 307},
        {"WXK_F24", WXK_F24},     {"WXK_WINDOWS_MENU", WXK_WINDOWS_MENU},
        {"LEFT_SHIFT", KeypadSettings::kLeftShift}, {"RIGHT_SHIFT", KeypadSettings::kRightShift},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostCode(c.name), c.code) << c.name;
    }
    // The library gives this code to WXK_COMMAND too, so the way back from code to name has to
    // settle on one of them.
    EXPECT_EQ(Enumeration::getName("wxKeyCode", WXK_CONTROL), "WXK_CONTROL");
}

TEST_F(KeypadSettingsTest, BuiltInTranslations) {
    struct Case {
        int hostCode;
        bool thumbwheel;
        bool rightIsEscape;
        std::uint32_t device;
    };
    // Device 0 means no device key. The plain WXK_SHIFT gives none, while the codes for the left
    // and right Shift do. The arrow chosen as escape gives 27 with or without a wheel; the other
    // arrows give 262 with a wheel and 0 without. Thus left with the wheel and right-is-escape off
    // is 27, and left without a wheel and right-is-escape on is 0.
    const Case cases[] = {
        {WXK_BACK, true, true, 8},
        {WXK_RETURN, true, true, 13},
        {WXK_NUMPAD_ENTER, true, true, 13},
        {WXK_ESCAPE, true, true, 27},
        {WXK_SPACE, true, true, 32},
        {WXK_DELETE, true, true, 127},
        {WXK_CONTROL, true, true, 256},
        {KeypadSettings::kLeftShift, true, true, 258},
        {KeypadSettings::kRightShift, true, true, 257},
        {WXK_SHIFT, true, true, 0},
        {WXK_ALT, true, true, 0},
        {'A', true, true, 65},
        {'Z', true, true, 90},
        {'a', true, true, 65},
        {'z', true, true, 90},
        {'1', true, true, 0},
        {WXK_TAB, true, true, 0},
        {WXK_RIGHT, true, true, 27},
        {WXK_LEFT, true, true, 262},
        {WXK_UP, true, true, 262},
        {WXK_DOWN, true, true, 262},
        {WXK_RIGHT, true, false, 262},
        {WXK_LEFT, true, false, 27},
        {WXK_LEFT, false, true, 0},
        {WXK_RIGHT, false, false, 0},
        {WXK_UP, false, true, 0},
        {WXK_DOWN, false, false, 0},
        {WXK_RIGHT, false, true, 27},
    };
    for (const Case& c : cases) {
        // The old settings go before the options are changed, so each row is read by a freshly
        // built object.
        settings.reset();
        optionCast<bool>(options_->findOption("has-thumbwheel")).assign(c.thumbwheel);
        optionCast<bool>(options_->findOption("cursor-right-is-escape")).assign(c.rightIsEscape);
        EXPECT_EQ(build().mapKey(c.hostCode), (Key{c.device, 0}))
            << c.hostCode << " thumbwheel " << c.thumbwheel << " right-escape " << c.rightIsEscape;
    }
}

TEST_F(KeypadSettingsTest, MappingsComeBeforeTheBuiltInTable) {
    map("WXK_BACK", 127);
    // A mapping to device key 0 does not switch the key off. The built-in table answers instead,
    // and Delete still gives 127.
    map("WXK_DELETE", 0);
    map("RIGHT_SHIFT", 258, 0x40);
    // A mapping of one character is matched exactly, before letters are folded to capitals. That
    // is why q and Q can lead to different keys, 81 and 80.
    map("q", 81);
    map("Q", 80, 0x01);
    map("\xe9", 69);
    build();
    EXPECT_EQ(settings->mapKey(WXK_BACK), (Key{127, 0}));
    EXPECT_EQ(settings->mapKey(WXK_DELETE), (Key{127, 0}));
    EXPECT_EQ(settings->mapKey(KeypadSettings::kRightShift), (Key{258, 0x40}));
    EXPECT_EQ(settings->mapKey('Q'), (Key{80, 0x01}));
    EXPECT_EQ(settings->mapKey('q'), (Key{81, 0}));
    // The name is a single byte and is matched by its value as a signed char: 0xe9 is found under
    // -23, while the positive 233 finds neither a mapping nor a built-in key.
    EXPECT_EQ(settings->mapKey(static_cast<signed char>('\xe9')), (Key{69, 0}));
    EXPECT_EQ(settings->mapKey(0xe9), (Key{}));
}

// Once the centre modifier's host key has been mapped, the bits 0x180 are removed from later
// results: 0x181 becomes 0x001. The key itself gives no device key, even though a mapping to 65
// exists for it. A second use changes nothing more, so this is not a toggle.
TEST_F(KeypadSettingsTest, TheCentreModifierDropsItsBitsFromItsFirstUseOn) {
    setCentreModifier(WXK_ALT);
    map("X", 88, 0x181);
    map("WXK_ALT", 65);
    build();
    EXPECT_EQ(settings->mapKey('X'), (Key{88, 0x181}));
    EXPECT_EQ(settings->mapKey(WXK_ALT), (Key{}));
    EXPECT_EQ(settings->mapKey('X'), (Key{88, 0x001}));
    EXPECT_EQ(settings->mapKey(WXK_ALT), (Key{}));
    EXPECT_EQ(settings->mapKey('X'), (Key{88, 0x001}));
    // The state belongs to the settings object, so a new one built from the same options gives the
    // full 0x181 again.
    settings.reset();
    build();
    EXPECT_EQ(settings->mapKey('X'), (Key{88, 0x181}));
}

TEST_F(KeypadSettingsTest, ConfigurationErrorsStopConstruction) {
    map("NOT_A_KEY", 65);
    EXPECT_EQ(constructionError(), "Bad value \"NOT_A_KEY\".");
    // Each fault is removed before the next is added; otherwise the constructor could stop at the
    // earlier one.
    mapping_->clear();
    describe("NOSUCHKEY", "x");
    EXPECT_EQ(constructionError(), "The enumeration Key::KeyType has no member named NOSUCHKEY");
    descriptions_->clear();
    options_->findOption("has-thumbwheel").clearValue();
    // Here it matters only that construction fails when the value is missing; the wording is left
    // open.
    EXPECT_NE(constructionError(), "constructed");
}

TEST_F(KeypadSettingsTest, DescriptionsGoToTheSharedTable) {
    describe("ESCAPE", "Back");
    describe("THUMBWHEEL", "Wheel");
    build();
    EXPECT_EQ(describeKey(Key{27, 0}), "Back");
    EXPECT_EQ(describeKey(Key{262, 0}), "Wheel");
    // The table is shared and outlives the settings object, so it is emptied to keep these texts
    // from later tests.
    keyDescriptions().clear();
}

// Choosing a value in the menu writes the option, and mapKey follows it at the next call. The
// settings object is not rebuilt in between.
TEST_F(KeypadSettingsTest, MapEscapeSwapsTheArrowsAtTheNextKey) {
    optionCast<bool>(options_->findOption("cursor-right-is-escape")).assign(false);
    build();
    MenuItem& item = MenuItem::find("map-escape");
    EXPECT_TRUE(item.isShown());
    EXPECT_EQ(item.getValue(), "left");
    EXPECT_EQ(settings->mapKey(WXK_LEFT), (Key{27, 0}));
    EXPECT_EQ(settings->mapKey(WXK_RIGHT), (Key{262, 0}));
    item.setValue("right");
    EXPECT_TRUE(optionCast<bool>(options_->findOption("cursor-right-is-escape")).getValue());
    EXPECT_EQ(settings->mapKey(WXK_LEFT), (Key{262, 0}));
    EXPECT_EQ(settings->mapKey(WXK_RIGHT), (Key{27, 0}));
    item.setValue("left");
    EXPECT_EQ(settings->mapKey(WXK_RIGHT), (Key{262, 0}));
}

// ---- Clipboard paste ----

class KeystrokePasterTest : public KeypadSettingsTest {
protected:
    void SetUp() override {
        KeypadSettingsTest::SetUp();
        // The skip in the base class returns from the base SetUp alone. Without this check the
        // code below would run with no options or menus.
        if (IsSkipped()) {
            return;
        }
        paster.emplace(*options_);
        // Characters are stored as unsigned values, so 0xE9 is compared as 233 and not as -23.
        connection_ = CharEvent::connect(
            [this](const CharEvent& event) { typed.push_back(static_cast<unsigned char>(event.character)); }, 50);
    }
    void TearDown() override {
        // A plain connection does not disconnect itself when destroyed, and the handler uses
        // `typed`. The paster then goes before the base class takes away its menus and options.
        connection_.disconnect();
        paster.reset();
        KeypadSettingsTest::TearDown();
    }
    static void putOnClipboard(const wxString& text) {
        ASSERT_TRUE(wxTheClipboard->Open());
        // The clipboard takes ownership of the data object. It must be closed again before the
        // paster can open it.
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
    // Chooses "paste" and lets the UI thread type.
    void choosePaste() {
        // Firing only queues the selection; the pump delivers it and lets the typing happen before
        // the test looks at `typed`.
        MenuItemSelectedEvent(&MenuItem::find("paste")).fire();
        kernel.shell.pump();
    }

    std::optional<KeystrokePaster> paster;
    std::vector<int> typed;
    boost::signals2::connection connection_;
};

TEST_F(KeystrokePasterTest, EveryByteBecomesOneCharacterInOrder) {
    EXPECT_TRUE(MenuItem::find("paste").isShown());
    putOnClipboard("a\tb");
    choosePaste();
    EXPECT_EQ(typed, (std::vector<int>{97, 9, 98}));
    typed.clear();
    // Line ends are typed as they stand, with "\r\n" giving two characters. The second paste
    // repeats the text because the first leaves it on the clipboard.
    putOnClipboard("x\ny\r\n");
    choosePaste();
    choosePaste();
    EXPECT_EQ(typed, (std::vector<int>{'x', '\n', 'y', '\r', '\n', 'x', '\n', 'y', '\r', '\n'}));
}

TEST_F(KeystrokePasterTest, TextIsTypedAsLatinOne) {
    // Six bytes of UTF-8 make three characters. The first is U+00E9, which Latin-1 has as 0xE9;
    // the euro sign has no place there and becomes a question mark.
    putOnClipboard(wxString::FromUTF8("\xc3\xa9\xe2\x82\xac!"));
    choosePaste();
    EXPECT_EQ(typed, (std::vector<int>{0xE9, '?', '!'}));
}

TEST_F(KeystrokePasterTest, TheOwnNameShowsTheQuotationThenIsTyped) {
    putOnClipboard("Tarnel");
    choosePaste();
    EXPECT_EQ(typed, (std::vector<int>{'T', 'a', 'r', 'n', 'e', 'l'}));
    std::size_t quotations = 0;
    for (const auto& entry : log.entries()) {
        // Adds 1 for each log entry that contains the text, so the check below demands exactly one
        // such entry.
        quotations += entry.text.find("keys pressed by the one who built it") != std::string::npos;
    }
    EXPECT_EQ(quotations, 1u);
}

TEST_F(KeystrokePasterTest, AnEmptyOrTextlessClipboardTypesNothing) {
    putOnClipboard("");
    choosePaste();
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
    choosePaste();
    EXPECT_TRUE(typed.empty());
    // The clipboard cannot be opened twice, so success here shows that the paste closed it even
    // though it found no text.
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->Close();
}

// The host keyboard handler on a window of the display, with the keypad
// settings above and a Caps Lock of the test's own.
class KeypadEventHandlerTest : public KeypadSettingsTest {
protected:
    // Stands in for the host's key. Tests set `on` directly to act as a change made outside the
    // program.
    class CapsLock : public HostCapsLockKey {
    public:
        bool isOn() override { return on; }
        void toggle() override { on = !on; }
        bool on = false;
    };

    void SetUp() override {
        KeypadSettingsTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Settings and Caps Lock key are in place before the handler is attached to the window.
        build();
        setHostCapsLockKey(&capsLock_);
        KeypadEventHandler::attach(frame_);
        connections_.push_back(KeyDownEvent::connect(
            [this](const KeyDownEvent& e) { fired.push_back("down " + std::to_string(e.key.code)); }, 50));
        connections_.push_back(
            KeyUpEvent::connect([this](const KeyUpEvent& e) { fired.push_back("up " + std::to_string(e.key.code)); }, 50));
        connections_.push_back(CapsLockEvent::connect(
            [this](const CapsLockEvent& e) { fired.push_back("caps " + std::to_string(e.capsLockOn)); }, 50));
        connections_.push_back(CharEvent::connect(
            [this](const CharEvent& e) { fired.push_back("char " + std::to_string(e.character)); }, 50));
        connections_.push_back(ThumbwheelRolledEvent::connect(
            [this](const ThumbwheelRolledEvent& e) { fired.push_back("roll " + std::to_string(e.amount)); }, 50));
    }
    void TearDown() override {
        for (auto& connection : connections_) {
            connection.disconnect();
        }
        // The registered key is a member of this fixture, so the pointer is withdrawn before the
        // fixture goes.
        setHostCapsLockKey(nullptr);
        KeypadSettingsTest::TearDown();
    }
    // Sends a key or character event to the window; true when it went on
    // to the window.
    bool send(wxEventType type, int code, bool alt = false) {
        // The event is handed straight to the window's handler chain. GetSkipped() is true when
        // the handler let it pass on, and false when it kept it.
        wxKeyEvent event(type);
        event.m_keyCode = code;
        event.SetAltDown(alt);
        event.SetEventObject(frame_);
        frame_->GetEventHandler()->ProcessEvent(event);
        return event.GetSkipped();
    }
    // Fired events wait in the queue until it is drained, so `fired` stays empty before this. The
    // exchange hands over the list and leaves an empty one for the next step.
    std::vector<std::string> drain() {
        defaultEventQueue().drain();
        return std::exchange(fired, {});
    }

    CapsLock capsLock_;
    std::vector<std::string> fired;
    std::vector<boost::signals2::connection> connections_;
};

// Both host keys map to device key 13. The second press finds it already held and the two releases
// count as one, so four host events give two.
TEST_F(KeypadEventHandlerTest, EnterAndTheKeypadEnterAreOneKeyHeld) {
    send(wxEVT_KEY_DOWN, WXK_RETURN);
    send(wxEVT_KEY_DOWN, WXK_NUMPAD_ENTER);
    send(wxEVT_KEY_UP, WXK_RETURN);
    send(wxEVT_KEY_UP, WXK_NUMPAD_ENTER);
    EXPECT_EQ(drain(), (std::vector<std::string>{"down 13", "up 13"}));
}

// The state is compared when a key arrives. The change is reported ahead of that key, and not
// again at its release.
TEST_F(KeypadEventHandlerTest, ACapsLockChangedElsewhereIsReportedFirst) {
    capsLock_.on = true;
    send(wxEVT_KEY_DOWN, 'A');
    send(wxEVT_KEY_UP, 'A');
    EXPECT_EQ(drain(), (std::vector<std::string>{"caps 1", "down 65", "up 65"}));
}

// B was pressed before A, yet the releases come in order of key code, 65 then 66. The F pressed
// with Alt fires nothing and is left to the window, for instance for its menus.
TEST_F(KeypadEventHandlerTest, AltReleasesTheHeldKeysInOrderAndGoesToTheWindow) {
    send(wxEVT_KEY_DOWN, 'B');
    send(wxEVT_KEY_DOWN, 'A');
    EXPECT_TRUE(send(wxEVT_KEY_DOWN, 'F', true));
    EXPECT_EQ(drain(), (std::vector<std::string>{"down 66", "down 65", "up 65", "up 66"}));
    send(wxEVT_KEY_UP, 'A'); // no longer held
    EXPECT_TRUE(drain().empty());
}

// A key without a device key must go on to the window, since the library makes the character event
// only from a key press that was not consumed. The '1' then arrives as character 49. Tab and
// characters typed with Alt are left to the window and fire nothing.
TEST_F(KeypadEventHandlerTest, KeysWithoutADeviceKeyGoOnAndTheirCharactersArrive) {
    EXPECT_TRUE(send(wxEVT_KEY_DOWN, '1'));
    EXPECT_FALSE(send(wxEVT_CHAR, '1'));
    EXPECT_TRUE(send(wxEVT_CHAR, '\t'));
    EXPECT_TRUE(send(wxEVT_CHAR, 'x', true));
    EXPECT_EQ(drain(), (std::vector<std::string>{"char 49"}));
}

TEST_F(KeypadEventHandlerTest, APartialWheelNotchRollsByNothing) {
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    // 30 of 120 is a quarter notch, and whole division makes it 0, but the event is fired all the
    // same.
    wheel.m_wheelRotation = 30;
    wheel.m_wheelDelta = 120;
    frame_->GetEventHandler()->ProcessEvent(wheel);
    // -240 / 120 is -2, fired with the sign turned round as 2. The earlier 30 is not carried over:
    // a sum of -210 would have given 1.
    wheel.m_wheelRotation = -240;
    frame_->GetEventHandler()->ProcessEvent(wheel);
    EXPECT_EQ(drain(), (std::vector<std::string>{"roll 0", "roll 2"}));
}

} // namespace
} // namespace tarnel

// LeakSanitizer looks this function up by its plain C name, which is why it stands outside the
// namespaces. Leaks with one of these libraries in their call stack are not reported, so they do
// not fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo\n";
}

// The window library runs as in the program; the enumerations come from
// the generated host key codes and a few device keys of the test's own.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // An unattended run: dialogues take their default answer.
    tarnel::setCommandLine({"input_keypad_settings_test", "--automate"});
    std::ifstream keyCodes(TARNEL_KEY_CODES);
    tarnel::readEnumerationDefinitions(keyCodes);
    // The device keys that the tests map to or name in descriptions. NOSUCHKEY must stay absent
    // for the configuration error test. The first entry spells out std::pair to fix the element
    // type; the others follow it.
    for (auto [name, value] : {std::pair{"A", 65}, {"E", 69}, {"P", 80}, {"Q", 81}, {"X", 88}, {"ESCAPE", 27},
                               {"DELETE", 127}, {"RIGHT_SHIFT", 258}, {"THUMBWHEEL", 262}}) {
        tarnel::Enumeration::defineMember("KeyType", name, value);
    }
    // CENTRE_ALT includes the ALT bit: 0x181 without 0x180 leaves 0x01, which the centre modifier
    // test relies on.
    for (auto [name, value] : {std::pair{"ALT", 0x01}, {"LEFT", 0x40}, {"CENTRE_ALT", 0x181}}) {
        tarnel::Enumeration::defineMember("KeyModifiers", name, value);
    }
    // Without a display the library is not started and the flag stays false, so the tests skip and
    // the run does not fail.
    if (std::getenv("DISPLAY") != nullptr) {
        wxApp::SetInstance(new wxApp);
        // OnInit is called only after a successful start. The application object has to be set
        // beforehand, or the library would look for one of its own.
        tarnel::windowLibraryReady = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    }
    return RUN_ALL_TESTS();
}
