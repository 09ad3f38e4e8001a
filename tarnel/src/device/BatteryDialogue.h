// BatteryDialogue: the docked tool window in which the user sets the
// simulated battery's level and charger.
//
// It changes nothing itself: its five level choices (full 100, low 15,
// very low 5, dead 0, other: the level field), the level field (pulled
// back into 0 to 100) and the charging box fire the battery events, and it
// follows the same events to show changes made elsewhere. A level is fired
// only when it differs from the one the dialogue last sent or found, so
// bringing the field back to that level fires nothing. Its layout is the
// resource "battery_properties" (controls "ID_FULL", "ID_LOW",
// "ID_VERY_LOW", "ID_DEAD", "ID_OTHER", "ID_LEVEL", "ID_CHARGING"), its
// help topic 1001. A layout that cannot be loaded leaves the controls null
// and every event ignored.
//
// There is at most one. openBatteryDialogue(true) opens it or raises the
// open one, (false) hides and destroys it; both run on the UI thread
// (handed there from other threads), so opening and closing never
// interleave. The event handlers run on the event thread and hand their
// control updates to the UI thread, which drops them once the dialogue
// has closed.
#pragma once

#include "BatteryChargingEvent.h"
#include "BatteryLevelEvent.h"

#include "simulator/DockableDialogue.h"

#include <cstdint>

class wxCheckBox;
class wxCommandEvent;
class wxSpinCtrl;

namespace tarnel {

class BatteryDialogue : public DockableDialogue,
                        public EventTemplate<BatteryLevelEvent, Event>::Handler,
                        public EventTemplate<BatteryChargingEvent, Event>::Handler {
public:
    BatteryDialogue();
    ~BatteryDialogue() override;

    void handle(const BatteryLevelEvent& event) override;
    void handle(const BatteryChargingEvent& event) override;

    // The open dialogue, or null. UI thread only.
    static BatteryDialogue* current();

    wxSpinCtrl* levelControl() const { return levelControl_; }
    wxCheckBox* chargingControl() const { return chargingControl_; }
    std::int32_t lastLevel() const { return lastLevel_; }

private:
    void setUp();
    void onRadioButton(wxCommandEvent& event);
    void onLevelEdited(int sourceId);
    void applyLevel();
    void checkRadioButton(const char* name);

    wxSpinCtrl* levelControl_ = nullptr;
    wxCheckBox* chargingControl_ = nullptr;
    std::int32_t lastLevel_ = -1;
};

// Opens (or raises) the battery dialogue, or closes it. Any thread.
void openBatteryDialogue(bool open);

} // namespace tarnel
