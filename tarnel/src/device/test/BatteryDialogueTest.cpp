// The battery dialogue on a real display (Xvfb in the tests), driven
// through window events: its controls follow the battery, its choices fire
// level events, and it follows changes made by remote control.
#include "DeviceTestSupport.h"

#include "device/BatteryDialogue.h"
#include "device/DefaultBatteryApi.h"

#include "api/Exports.h"

#include "util/test/TemporaryFolder.h"

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

namespace tarnel::device_test {
namespace {

// Registered while the program's statics are initialised, before any test runs; the test library
// owns and deletes the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

class BatteryDialogueTest : public DeviceFixture {
protected:
    void SetUp() override {
        if (!WindowEnvironment::ready) {
            // A skip here leaves out the test body, but TearDown still runs.
            GTEST_SKIP() << "needs a display";
        }
        setOption<int>(optionsOf<DefaultBatteryApi>(), "voltage", 4000);
        setOption<bool>(optionsOf<DefaultBatteryApi>(), "removable", true);
        make<BatteryApi, DefaultBatteryApi>();
    }
    // Closes the dialogue and delivers what is still pending, so that the next test does not start
    // with this one's window.
    void TearDown() override {
        openBatteryDialogue(false);
        deliver();
    }

    // Sets the battery as remote control would.
    void level(std::int32_t value) {
        BatteryLevelEvent(value).fire();
        deliver();
    }

    // The result is dereferenced unchecked, so use this only where the dialogue is expected to
    // come up.
    BatteryDialogue& open() {
        openBatteryDialogue(true);
        deliver();
        return *BatteryDialogue::current();
    }

    template <typename T>
    T& control(const char* name) {
        auto* found = dynamic_cast<T*>(BatteryDialogue::current()->FindWindow(XRCID(name)));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    // The command event `type` from `control` (checked, when it has a
    // state), as the window library sends it; then the fired events.
    void send(wxWindow& control, wxEventType type) {
        wxCommandEvent event(type, control.GetId());
        event.SetEventObject(&control);
        // A checked radio button or ticked box carries 1 in its event, so a handler that asks the
        // event for its state sees it as set.
        event.SetInt(1);
        control.GetEventHandler()->ProcessEvent(event);
        deliver();
    }

    // Clicks a radio button: it becomes checked and tells its parent.
    void click(const char* name) {
        // Setting the value from code sends no event, so the command has to be sent separately.
        auto& button = control<wxRadioButton>(name);
        button.SetValue(true);
        send(button, wxEVT_RADIOBUTTON);
    }

    // The levels of the level events fired from now on.
    std::vector<std::int32_t> fired;
    // The handler captures this fixture, so the connection must end with it. Being declared after
    // the list, it is destroyed first and cannot write to a list that is gone.
    boost::signals2::scoped_connection firedCounter =
        BatteryLevelEvent::connect([this](const BatteryLevelEvent& event) { fired.push_back(event.level); }, 60);
};

TEST_F(BatteryDialogueTest, OpensWithTheBatterysLevelAndCharger) {
    level(40);
    // Setting the level was itself recorded. Once the list is cleared, an entry could only come
    // from opening the dialogue, which must read the battery without firing.
    fired.clear();
    BatteryDialogue& dialogue = open();
    EXPECT_TRUE(dialogue.IsShown());
    EXPECT_TRUE(control<wxRadioButton>("ID_OTHER").GetValue());
    EXPECT_EQ(control<wxSpinCtrl>("ID_LEVEL").GetValue(), 40);
    EXPECT_EQ(dialogue.lastLevel(), 40);
    EXPECT_FALSE(control<wxCheckBox>("ID_CHARGING").GetValue());
    EXPECT_TRUE(fired.empty());
}

// ID_LOW stands for level 15: one click moves the field, fires one event and reaches the battery.
// The second click sends the same command, but the level is already 15, so the list keeps its
// single entry.
TEST_F(BatteryDialogueTest, AChoiceFiresItsLevelOnce) {
    level(40);
    open();
    fired.clear();
    click("ID_LOW");
    EXPECT_EQ(control<wxSpinCtrl>("ID_LEVEL").GetValue(), 15);
    EXPECT_EQ(fired, std::vector<std::int32_t>{15});
    EXPECT_EQ(KovGetBatteryLevel(), 15u);
    click("ID_LOW");
    EXPECT_EQ(fired, std::vector<std::int32_t>{15}) << "the same level again fires nothing";
}

TEST_F(BatteryDialogueTest, ALevelTypedOutsideTheRangeIsPulledBack) {
    level(40);
    open();
    fired.clear();
    auto& field = control<wxSpinCtrl>("ID_LEVEL");
    // Set as text, like typing, so that 250 gets into the field and the Enter event has something
    // to correct. The field and the single fired event must both show 100.
    field.SetValue("250");
    send(field, wxEVT_TEXT_ENTER);
    EXPECT_EQ(field.GetValue(), 100);
    EXPECT_TRUE(control<wxRadioButton>("ID_OTHER").GetValue());
    EXPECT_EQ(fired, std::vector<std::int32_t>{100});
}

TEST_F(BatteryDialogueTest, RemoteChangesShowAndFireNothingBack) {
    level(40);
    open();
    // Moves the choice away from ID_OTHER first, so that the check below sees a real change. Level
    // 15 is the one ID_LOW stands for, yet a remote change must select ID_OTHER. A second entry in
    // the list would mean that the dialogue had echoed the event.
    click("ID_FULL");
    fired.clear();
    level(15);
    EXPECT_EQ(control<wxSpinCtrl>("ID_LEVEL").GetValue(), 15);
    EXPECT_TRUE(control<wxRadioButton>("ID_OTHER").GetValue()) << "not ID_LOW";
    EXPECT_EQ(fired, std::vector<std::int32_t>{15}) << "the remote event alone";
    BatteryChargingEvent(true).fire();
    deliver();
    EXPECT_TRUE(control<wxCheckBox>("ID_CHARGING").GetValue());
}

TEST_F(BatteryDialogueTest, TickingTheBoxFiresTheCharger) {
    open();
    auto& box = control<wxCheckBox>("ID_CHARGING");
    box.SetValue(true);
    send(box, wxEVT_CHECKBOX);
    // Bit 0 of the status is the charger; the mask keeps the other bits out of the comparison.
    EXPECT_EQ(KovGetBatteryStatus() & 1, 1u);
}

TEST_F(BatteryDialogueTest, TheMenuItemTwiceOpensOneDialogueAndClosingEndsIt) {
    MenuItem& item = MenuItem::find("battery-properties");
    item.onCommand(item.getCommandId(), false);
    deliver();
    BatteryDialogue* first = BatteryDialogue::current();
    ASSERT_NE(first, nullptr);
    item.onCommand(item.getCommandId(), false);
    deliver();
    EXPECT_EQ(BatteryDialogue::current(), first);
    // The same current() does not rule out a second window, so the shown dialogues among the
    // top-level windows are counted too.
    int dialogues = 0;
    for (wxWindow* window : wxTopLevelWindows) {
        dialogues += dynamic_cast<BatteryDialogue*>(window) != nullptr && window->IsShown() ? 1 : 0;
    }
    EXPECT_EQ(dialogues, 1);
    first->Close();
    deliver();
    EXPECT_EQ(BatteryDialogue::current(), nullptr);
}

TEST_F(BatteryDialogueTest, AMissingLayoutLeavesTheControlsNullAndEventsIgnored) {
    testing::TemporaryFolder empty("tarnel-no-layout-");
    setResourceRoot(Path(empty.path()));
    BatteryDialogue& dialogue = open();
    // Restored as soon as the dialogue has been built, because the resource root outlives this
    // test.
    setResourceRoot(Path(TARNEL_DATA_ARCHIVE "#"));
    EXPECT_EQ(dialogue.levelControl(), nullptr);
    EXPECT_EQ(dialogue.chargingControl(), nullptr);
    fired.clear();
    // Both events reach a dialogue without controls. It must ignore them, while the battery still
    // takes over the level.
    level(15);
    BatteryChargingEvent(true).fire();
    deliver();
    EXPECT_EQ(fired, std::vector<std::int32_t>{15});
    EXPECT_EQ(KovGetBatteryLevel(), 15u) << "the battery still applies it";
}

} // namespace
} // namespace tarnel::device_test
