// The phone, new-call and supplementary-services dialogues on a real
// display (Xvfb in the tests) with the program's data archive, driven
// through window events, against the voice module on the timers'
// hand-moved clock.
#include "RadioTestSupport.h"
#include "device/test/DeviceTestSupport.h"

#include "network/DefaultRadio.h"
#include "network/DefaultRadioApi.h"
#include "network/DefaultVoiceApi.h"
#include "network/PhoneDialogue.h"
#include "network/RadioTypes.h"
#include "network/CoverageDialogue.h"
#include "network/SupplementaryServicesDialogue.h"

#include "api/Exports.h"
#include "clock/SystemTimeApi.h"
#include "simulator/UiThread.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/html/helpdata.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::radio_test {
namespace {

using device_test::WindowEnvironment;
using namespace voice;

// Registered during static initialization, before the tests run, so that WindowEnvironment::ready
// is settled when SetUp reads it. The test framework takes ownership of the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

// {event, word 3} of the radio messages to the virtual machine's task.
using Posted = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class PhoneDialogueTest : public device_test::DeviceFixture {
protected:
    void SetUp() override {
        if (!WindowEnvironment::ready) {
            // Skipping also returns from SetUp, so no module is built and `voice` stays null.
            GTEST_SKIP() << "needs a display";
        }
        build(radio::kGprs);
    }

    void TearDown() override {
        // Destroying a top-level window only marks it for deletion, so the list can be walked
        // meanwhile. The idle pass at the end deletes the windows, after the events still queued
        // have been delivered.
        for (wxWindow* window : wxTopLevelWindows) {
            if (dynamic_cast<DockableDialogue*>(window) != nullptr) {
                window->Destroy();
            }
        }
        deliver();
        wxTheApp->ProcessIdle();
    }

    // Makes the radio first and the voice module last, setting the options of each before it is
    // made. The radio is switched on by hand at the end, and the messages this causes are taken
    // from the queue, so each test starts with none.
    void build(std::uint8_t networkType) {
        setEnumeration(optionsOf<DefaultRadio>(), "type", "NETWORK_TYPE", networkType);
        setEnumeration(optionsOf<DefaultRadio>(), "bands", "RadioBands", 5);
        make<Radio, DefaultRadio>();
        make<InfoApi, FixedInfoApi>();
        make<TimeApi, SystemTimeApi>();
        setOption<bool>(optionsOf<DefaultRadioApi>(), "on-at-startup", false);
        setOption<std::string>(optionsOf<DefaultRadioApi>(), "imsi", "310150123456789");
        require<GprsRadioApi>();
        require<CdmaRadioApi>();
        require<IdenRadioApi>();
        make<RadioApi, DefaultRadioApi>();
        OptionSet& set = optionsOf<DefaultVoiceApi>();
        setOption<std::int32_t>(set, "maximum-calls", 7);
        setOption<std::int32_t>(set, "maximum-conference-members", 5);
        setOption<bool>(set, "answer-calls", false);
        setOption<std::string>(set, "barring-password", "9462");
        require<ConferenceCallApi>();
        require<SupplementaryServicesApi>();
        voice = &make<VoiceApi, DefaultVoiceApi>();
        RadioOnOff(1);
        deliver();
        queues.take(19);
    }

    void setEnumeration(OptionSet& set, const std::string& name, const std::string& enumeration, int value) {
        // An option set may not have the option yet; it is added with its enumeration so that the
        // value can be set.
        if (!set.containsOption(name, false)) {
            set.addOption(std::make_shared<EnumerationOption>(name, enumeration));
        }
        setOption<Enumeration>(set, name, Enumeration(enumeration).setValue(value));
    }

    // The radio messages the virtual machine's task received since the
    // last look.
    Posted posted() {
        Posted words;
        // Taking empties the queue, so messages of other devices are dropped too. Several tests
        // call posted() just to discard what their preparation caused.
        for (const auto& message : queues.take(19)) {
            if (message[0] == radio::kDeviceRadio) {
                words.emplace_back(message[1], message[3]);
            }
        }
        return words;
    }

    template <typename T>
    static T& control(wxWindow& window, const char* name) {
        // The cast gives null both for a missing name and for a control of another type.
        auto* found = dynamic_cast<T*>(window.FindWindow(XRCID(name)));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    // A command event from `control`, as the window library sends it, then
    // the fired events.
    void send(wxWindow& control, wxEventType type, int value = 0) {
        wxCommandEvent event(type, control.GetId());
        event.SetEventObject(&control);
        event.SetInt(value);
        // The handler runs inside this call, but the events it fires wait in the queue until
        // deliver.
        control.GetEventHandler()->ProcessEvent(event);
        deliver();
    }
    void press(wxWindow& window, const char* button) { send(control<wxButton>(window, button), wxEVT_BUTTON); }

    // Runs the command of the menu item directly, without opening a menu.
    void selectMenuItem(const char* name) {
        MenuItem& item = MenuItem::find(name);
        item.onCommand(item.getCommandId(), false);
        deliver();
    }

    static std::uint16_t dial(const std::string& number) {
        // RadioStartCall takes a pointer to writable characters, so it gets a copy.
        std::string text = number;
        return RadioStartCall(text.data(), 0);
    }

    DefaultVoiceApi* voice = nullptr;
};

// Follows one call from the dialogue to the device: the choice becomes the presentation of the
// event, the voice module adds an incoming call, the device is told of it and then rings, and a
// call window opens for the number.
TEST_F(PhoneDialogueTest, NewCallAsPrivateRingsWithPresentationOne) {
    selectMenuItem("new-call");
    NewCallDialogue* dialogue = NewCallDialogue::current();
    ASSERT_NE(dialogue, nullptr);
    EXPECT_TRUE(dialogue->IsShown());
    // ChangeValue sets the text without sending a text event.
    control<wxTextCtrl>(*dialogue, "ID_NUMBER").ChangeValue("5551234");
    control<wxChoice>(*dialogue, "ID_PRESENTATION").SetSelection(1);
    press(*dialogue, "wxID_OK");
    EXPECT_EQ(NewCallDialogue::current(), nullptr);
    ASSERT_EQ(voice->calls().size(), 1u);
    const Call& call = *voice->calls().begin()->second;
    EXPECT_EQ(call.number, "5551234");
    EXPECT_EQ(call.state, kIncoming);
    EXPECT_EQ(call.presentation, 1);
    EXPECT_EQ(posted(), (Posted{{kIncomingCall, 0}, {kRinging, 0}}));
    PhoneDialogue* phone = PhoneDialogue::find("5551234");
    ASSERT_NE(phone, nullptr);
    // The other party placed this call, so from its side the button can only end it.
    EXPECT_EQ(phone->connectLabel(), "&Disconnect");
}

// The program sends update-UI events only to the windows marked for them:
// the call button still follows the number at every idle pass.
TEST_F(PhoneDialogueTest, TheCallButtonFollowsTheNumberWhenOnlyMarkedWindowsGetUpdates) {
    sendIdleEventsToMarkedWindowsOnly();
    // The modes are global to the window library. The destructor puts them back even when a failed
    // assertion leaves the test early, so later tests are not affected.
    struct EveryWindowAgain {
        ~EveryWindowAgain() {
            wxIdleEvent::SetMode(wxIDLE_PROCESS_ALL);
            wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_ALL);
        }
    } restore;
    selectMenuItem("new-call");
    NewCallDialogue* dialogue = NewCallDialogue::current();
    ASSERT_NE(dialogue, nullptr);
    auto& number = control<wxTextCtrl>(*dialogue, "ID_NUMBER");
    auto& call = control<wxButton>(*dialogue, "wxID_OK");
    // Goes from empty to filled and back, so the button must be both enabled and disabled again.
    for (const char* text : {"", "5551234", ""}) {
        number.ChangeValue(text);
        // The button is updated in the idle pass, not when the text changes.
        wxTheApp->ProcessIdle();
        EXPECT_EQ(call.IsEnabled(), *text != '\0') << '"' << text << '"';
    }
}

// The device dials here, so the window plays the party being called: the first press answers and
// the second hangs up. The causes on offer change with the state, from reasons why a call cannot
// be set up to reasons why a connected one drops.
TEST_F(PhoneDialogueTest, ConnectAnswersTheDevicesCallThenHangsUp) {
    dial("5550000");
    deliver();
    PhoneDialogue* phone = PhoneDialogue::find("5550000");
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->connectLabel(), "&Connect");
    EXPECT_EQ(phone->offeredCauses(), (std::vector<std::int32_t>{17, 18, 19, 21, 1, 34}));
    press(*phone, "ID_CONNECT");
    EXPECT_EQ(posted(), (Posted{{kConnected, 3}}));
    EXPECT_TRUE(phone->isConnected());
    EXPECT_EQ(phone->status(), "Connected");
    EXPECT_EQ(phone->connectLabel(), "&Disconnect");
    EXPECT_EQ(phone->offeredCauses(), (std::vector<std::int32_t>{27, 38, 41}));
    press(*phone, "ID_CONNECT");
    // Hanging up a connected call posts the release twice.
    EXPECT_EQ(posted(), (Posted{{kReleased, 0}, {kReleased, 0}}));
    EXPECT_TRUE(voice->calls().empty());
    EXPECT_EQ(PhoneDialogue::find("5550000"), nullptr);
}

TEST_F(PhoneDialogueTest, FailSendsTheChosenCause) {
    IncomingCallEvent("5551234", 0).fire();
    deliver();
    posted();
    PhoneDialogue* phone = PhoneDialogue::find("5551234");
    ASSERT_NE(phone, nullptr);
    // Positions count from 0, so 3 picks the fourth set-up cause of 17, 18, 19, 21, which is the
    // 21 expected below.
    control<wxChoice>(*phone, "ID_CAUSE").SetSelection(3);
    press(*phone, "ID_FAIL");
    EXPECT_EQ(posted(), (Posted{{kFailed, 21}}));
    EXPECT_TRUE(voice->calls().empty());
    EXPECT_EQ(PhoneDialogue::find("5551234"), nullptr);
}

// The device rejects the call, so the window stays to show why, with its controls disabled. It
// must still be there after 1990 ms and be gone at 2010 ms, which places the closing at two
// seconds.
TEST_F(PhoneDialogueTest, AReasonIsShownAndTheWindowClosesTwoSecondsLater) {
    IncomingCallEvent("5551234", 0).fire();
    deliver();
    // The calls are kept by their identifier, so the key of the only entry is the one to reject.
    RadioRejectCall(voice->calls().begin()->first);
    deliver();
    PhoneDialogue* phone = PhoneDialogue::find("5551234");
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->status(), "Call not answered");
    EXPECT_FALSE(phone->controlsEnabled());
    run(1990);
    EXPECT_EQ(PhoneDialogue::find("5551234"), phone);
    run(20);
    EXPECT_EQ(PhoneDialogue::find("5551234"), nullptr);
}

TEST_F(PhoneDialogueTest, AnEmptyReasonClosesAtOnceAndOneWindowPerNumber) {
    IncomingCallEvent("5551234", 0).fire();
    // A second event for the same number must reuse the open window.
    IncomingCallEvent("5551234", 0).fire();
    deliver();
    EXPECT_EQ(PhoneDialogue::openCount(), 1u);
    // With no reason to show, the window closes without the clock being moved.
    InternalCallDisconnectedEvent("5551234", "").fire();
    deliver();
    EXPECT_EQ(PhoneDialogue::openCount(), 0u);
}

// A flood of call events from remote control used to open a window each,
// hundreds of them, which kept the UI thread busy for minutes.
TEST_F(PhoneDialogueTest, AFloodOfCallEventsOpensAtMostTheBoundOfCallWindows) {
    // Numbers run from 5551000, five more than there may be windows. The first number left without
    // one is 5551000 plus the bound; the log names it as 5551032, so the bound is 32.
    for (std::size_t i = 0; i < PhoneDialogue::kMaxOpenWindows + 5; ++i) {
        IncomingCallEvent("555" + std::to_string(1000 + i), 0).fire();
    }
    deliver();
    EXPECT_EQ(PhoneDialogue::openCount(), PhoneDialogue::kMaxOpenWindows);
    EXPECT_NE(PhoneDialogue::find("5551000"), nullptr);
    EXPECT_EQ(PhoneDialogue::find("555" + std::to_string(1000 + PhoneDialogue::kMaxOpenWindows)), nullptr);
    EXPECT_EQ(log.count("Too many call windows are open; none is opened for 5551032"), 1u);
    // The events are delivered in order: this one closes a window first, and the freed place goes
    // to the new call.
    InternalCallDisconnectedEvent("5551000", "").fire();
    IncomingCallEvent("5559999", 0).fire();
    deliver();
    EXPECT_NE(PhoneDialogue::find("5559999"), nullptr);
}

// The call is still ringing after 9990 ms and forwarded by 10010 ms. The device sees an ordinary
// release with 0, while the call window stays open to show where the call went.
TEST_F(PhoneDialogueTest, NoReplyForwardsAfterTenSeconds) {
    std::string number = "5559999";
    RadioSetForwardingNumber(number.c_str(), kCfnry);
    IncomingCallEvent("5551234", 0).fire();
    deliver();
    posted();
    run(9990);
    EXPECT_EQ(voice->calls().size(), 1u);
    run(20);
    EXPECT_TRUE(voice->calls().empty());
    EXPECT_EQ(posted(), (Posted{{kReleased, 0}}));
    PhoneDialogue* phone = PhoneDialogue::find("5551234");
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->status(), "Call forwarded to 5559999");
}

// Needs no window or module, since the causes depend on the network type alone, so this also runs
// without a display.
TEST(PhoneDialogueCauses, OneMoreCauseOnIden) {
    const std::pair<std::uint8_t, std::size_t> cases[] = {
        {radio::kGprs, 6}, {radio::kCdma, 6}, {radio::kIden, 7}};
    for (const auto& [type, count] : cases) {
        EXPECT_EQ(PhoneDialogue::settingUpCauses(type).size(), count) << int(type);
    }
}

class ServicesDialogueTest : public PhoneDialogueTest {
protected:
    // Answers null when the menu command made no dialogue, so that the caller's assertion reports
    // it.
    SupplementaryServicesDialogue* open() {
        selectMenuItem("supplementary-services");
        return Singleton<SupplementaryServicesDialogue>::hasInstance()
                   ? &Singleton<SupplementaryServicesDialogue>::instance()
                   : nullptr;
    }
};

// The names of the check boxes, each of which must start checked.
const char* const kBoxNames[] = {"ID_CFU",  "ID_CFB",  "ID_CFNRY",   "ID_CFNRC", "ID_BAOC", "ID_BOIC",
                                 "ID_BOIC_EXHC", "ID_BAIC", "ID_BICROAM", "ID_CLIP", "ID_CLIR", "ID_CW"};

TEST_F(ServicesDialogueTest, OpenedTwiceIsOneDialogueWithEveryBoxChecked) {
    SupplementaryServicesDialogue* first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(open(), first);
    int shown = 0;
    // Counts real windows as well, because a stray second window would not be seen by comparing
    // pointers.
    for (wxWindow* window : wxTopLevelWindows) {
        shown += dynamic_cast<SupplementaryServicesDialogue*>(window) != nullptr && window->IsShown() ? 1 : 0;
    }
    EXPECT_EQ(shown, 1);
    for (const char* name : kBoxNames) {
        EXPECT_TRUE(control<wxCheckBox>(*first, name).GetValue()) << name;
    }
}

TEST_F(ServicesDialogueTest, UncheckingUnconditionalForwardingWithdrawsIt) {
    std::string number = "5559999";
    // Forwarding is made active first, so that withdrawing the service has something to end.
    RadioSetForwardingNumber(number.c_str(), kCfu);
    SupplementaryServicesDialogue* dialogue = open();
    ASSERT_NE(dialogue, nullptr);
    auto& box = control<wxCheckBox>(*dialogue, "ID_CFU");
    // SetValue changes the box without sending an event, so the test sends the click's event
    // itself.
    box.SetValue(false);
    send(box, wxEVT_CHECKBOX, 0);
    // Withdrawing the service clears the offer and also stops the forwarding that was active.
    EXPECT_EQ(RadioSsOptionQueryResult(kCfu), 0u);
    EXPECT_EQ(RadioIsCfuActive(), 0u);
    box.SetValue(true);
    send(box, wxEVT_CHECKBOX, 1);
    // Checking the box again restores the offer.
    EXPECT_EQ(RadioSsOptionQueryResult(kCfu), 1u);
}

TEST_F(ServicesDialogueTest, ClosingEndsItSoTheMenuMakesANewOne) {
    SupplementaryServicesDialogue* first = open();
    ASSERT_NE(first, nullptr);
    first->Close();
    // Closing leaves the actual deletion to the idle pass, and the single instance is released
    // with it.
    wxTheApp->ProcessIdle();
    EXPECT_FALSE(Singleton<SupplementaryServicesDialogue>::hasInstance());
    EXPECT_NE(open(), nullptr);
}

// The coverage dialogue's help button used to open a blank page: its topic
// was missing from the guide.
TEST_F(ServicesDialogueTest, HelpTopicsOfTheRadioDialoguesAreInTheUserGuide) {
    wxHtmlHelpData guide;
    ASSERT_TRUE(guide.AddBook(wxString::FromUTF8(Path::toUrl(TARNEL_DATA_ARCHIVE "#tarnel-user.htb"))));
    // Each dialogue passes a number to the help, and the book maps that number to a page.
    const std::pair<int, const char*> topics[] = {
        {SupplementaryServicesDialogue::kHelpTopic, ":supplementary-services.html"},
        {CoverageDialogue::kHelpTopic, ":network-coverage.html"},
    };
    for (const auto& [topic, ending] : topics) {
        const std::string page = guide.FindPageById(topic).utf8_string();
        // Only the ending is compared, because the beginning of the page address depends on where
        // the archive lies.
        EXPECT_TRUE(page.ends_with(ending)) << topic << ": " << page;
    }
}

} // namespace
} // namespace tarnel::radio_test
