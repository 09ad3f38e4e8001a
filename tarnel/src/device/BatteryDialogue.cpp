/*
 * Opens, fills and closes the one battery window and ties its controls to the battery events. The
 * constructor only queues setUp(), which loads the layout, binds the controls and shows the
 * current battery state. Edits of the level end in applyLevel(), which corrects the value and
 * fires an event if it is new. Events coming in are copied and queued for the UI thread, where
 * openDialogue decides whether they still concern this window.
 */
#include "BatteryDialogue.h"

#include "api/Exports.h"
#include "simulator/Dialogue.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace tarnel {

namespace {

const char* const kSource = "src/device/BatteryDialogue";
const char* const kLayout = "battery_properties";
constexpr int kHelpTopic = 1001;
constexpr std::uint32_t kChargingBit = 0x1;

// The radio buttons with a level of their own.
struct LevelChoice {
    const char* name;
    std::int32_t level;
};
constexpr LevelChoice kLevelChoices[] = {{"ID_FULL", 100}, {"ID_LOW", 15}, {"ID_VERY_LOW", 5}, {"ID_DEAD", 0}};
const char* const kOther = "ID_OTHER";
const char* const kLevel = "ID_LEVEL";
const char* const kCharging = "ID_CHARGING";

// The open dialogue; read and written on the UI thread only.
BatteryDialogue* openDialogue = nullptr;

const char* radioButtonOf(std::int32_t level) {
    // Only an exact match selects a named button: 15 gives ID_LOW, 16 gives ID_OTHER.
    for (const LevelChoice& choice : kLevelChoices) {
        if (choice.level == level) {
            return choice.name;
        }
    }
    return kOther;
}

void openOnUiThread(bool open) {
    if (open) {
        if (openDialogue == nullptr) {
            openDialogue = new BatteryDialogue;
        } else if (openDialogue->GetHandle() != nullptr) {
            // Reached only with a native window: a dialogue whose queued setup has not run yet may
            // have none to raise.
            openDialogue->Raise();
        }
        return;
    }
    BatteryDialogue* closing = openDialogue;
    // Cleared before the window goes, so that setup or control updates still queued for it fail
    // their comparison with openDialogue and stop.
    openDialogue = nullptr;
    if (closing == nullptr) {
        return;
    }
    if (closing->GetHandle() != nullptr) {
        closing->Hide();
    }
    closing->Destroy();
}

// Runs `function` on the UI thread: now when the caller is on it.
void onUiThread(std::function<void()> function) {
    if (services().shell().isUiThread()) {
        function();
    } else {
        callFunctionOnUiThreadAsync(std::move(function));
    }
}

} // namespace

void openBatteryDialogue(bool open) {
    onUiThread([open] { openOnUiThread(open); });
}

BatteryDialogue* BatteryDialogue::current() {
    return openDialogue;
}

BatteryDialogue::BatteryDialogue() {
    // Setup has to wait: openOnUiThread() assigns openDialogue only after this constructor has
    // returned, and the check inside needs that value.
    callFunctionOnUiThreadAsync([this] {
        if (openDialogue == this) {
            try {
                setUp();
            } catch (const Exception& exception) {
                LogPrint(1, kSource, __LINE__, "%s", exception.what());
            }
        }
    });
    EventTemplate<BatteryLevelEvent, Event>::Handler::connect(*this, 50);
}

BatteryDialogue::~BatteryDialogue() {
    // Covers a window destroyed by another route than openOnUiThread(), which has already cleared
    // the pointer.
    if (openDialogue == this) {
        openDialogue = nullptr;
    }
}

void BatteryDialogue::setUp() {
    loadXrcResource(kLayout);
    init(kLayout, kHelpTopic);
    // The close box takes the same route as a call from outside, so openDialogue is cleared before
    // the window is destroyed.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) { openBatteryDialogue(false); });
    Bind(wxEVT_CHECKBOX, [](wxCommandEvent& event) { BatteryChargingEvent(event.IsChecked()).fire(); },
         XRCID(kCharging));
    Bind(wxEVT_RADIOBUTTON, &BatteryDialogue::onRadioButton, this);
    Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& event) { onLevelEdited(event.GetId()); }, XRCID(kLevel));
    Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& event) { onLevelEdited(event.GetId()); }, XRCID(kLevel));
    // Applies a typed level when the focus moves to another control, without Enter. Skip() lets
    // the window's normal focus handling go on.
    Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
        onLevelEdited(event.GetWindow() != nullptr ? event.GetWindow()->GetId() : wxID_ANY);
        event.Skip();
    });
    Show();

    // Recorded before the level field is filled, so that a change notice caused by the filling
    // finds no new level to fire.
    lastLevel_ = static_cast<std::int32_t>(KovGetBatteryLevel());
    checkRadioButton(radioButtonOf(lastLevel_));
    // levelControl_ is still null here, so a focus event raised by SetFocus() leaves
    // onLevelEdited() early instead of applying the layout's initial value.
    if (wxWindow* button = FindWindow(XRCID(radioButtonOf(lastLevel_)))) {
        button->SetFocus();
    }
    levelControl_ = dynamic_cast<wxSpinCtrl*>(FindWindow(XRCID(kLevel)));
    if (levelControl_ != nullptr) {
        levelControl_->SetValue(static_cast<int>(KovGetBatteryLevel()));
    }
    chargingControl_ = dynamic_cast<wxCheckBox*>(FindWindow(XRCID(kCharging)));
    if (chargingControl_ != nullptr) {
        chargingControl_->SetValue((KovGetBatteryStatus() & kChargingBit) != 0);
    }
    EventTemplate<BatteryChargingEvent, Event>::Handler::connect(*this, 50);
}

void BatteryDialogue::checkRadioButton(const char* name) {
    if (auto* button = dynamic_cast<wxRadioButton*>(FindWindow(XRCID(name)))) {
        button->SetValue(true);
    }
}

void BatteryDialogue::onRadioButton(wxCommandEvent& event) {
    if (levelControl_ == nullptr || !event.IsChecked()) {
        return;
    }
    // ID_OTHER is not in the table, so choosing it keeps the field's value. Choosing ID_LOW puts
    // 15 there, which applyLevel() then fires if the last level was another.
    for (const LevelChoice& choice : kLevelChoices) {
        if (event.GetId() == XRCID(choice.name)) {
            levelControl_->SetValue(choice.level);
        }
    }
    applyLevel();
}

void BatteryDialogue::onLevelEdited(int sourceId) {
    if (levelControl_ == nullptr) {
        return;
    }
    if (sourceId == XRCID(kLevel)) {
        checkRadioButton(kOther);
    }
    applyLevel();
}

void BatteryDialogue::applyLevel() {
    // Callers must have checked levelControl_ for null. A value of 130 is written back as 100 and
    // fired as 100.
    const int value = levelControl_->GetValue();
    const int level = std::clamp(value, 0, 100);
    if (level != value) {
        levelControl_->SetValue(level);
    }
    if (level != lastLevel_) {
        lastLevel_ = level;
        // When this event comes back to handle(), the field already holds the level, so the chosen
        // radio button is left alone.
        BatteryLevelEvent(level).fire();
    }
}

void BatteryDialogue::handle(const BatteryLevelEvent& event) {
    // Copied because the queued function runs after this call, when the event may be gone.
    const std::int32_t level = event.level;
    callFunctionOnUiThreadAsync([this, level] {
        if (openDialogue != this || levelControl_ == nullptr || levelControl_->GetValue() == level) {
            return;
        }
        checkRadioButton(kOther);
        levelControl_->SetValue(level);
    });
}

void BatteryDialogue::handle(const BatteryChargingEvent& event) {
    const bool charging = event.charging;
    callFunctionOnUiThreadAsync([this, charging] {
        if (openDialogue != this || chargingControl_ == nullptr || chargingControl_->GetValue() == charging) {
            return;
        }
        // Setting the box from code raises no wxEVT_CHECKBOX, so the change is not fired a second
        // time.
        chargingControl_->SetValue(charging);
    });
}

} // namespace tarnel
