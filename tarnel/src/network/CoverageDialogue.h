// CoverageDialogue: the tool dialogue in which the user sets the network
// coverage.
//
// A check box says whether the device is in coverage and a slider, labelled
// "<level> dBm", sets the signal level (from -120 to -40 dBm; -40 at
// first). Unchecking the box remembers the slider's level, disables the
// slider and fires NetworkCoverageEvent with -256; checking it restores the
// remembered level and fires it; moving the slider fires the new level.
// Whoever fires the event, the dialogue follows it: its handler (priority
// 50) sets the slider and the check box to the event's level.
//
// installMenuItem shows the BOOLEAN menu item "network-coverage", which
// shows the dialogue while it is checked; closing the dialogue unchecks it.
// The radio module calls it when it is built; the item and the handler are
// set up once per process. The dialogue is made on the UI thread when first
// shown; it fires its events, and changes its controls, on the UI thread.
#pragma once

#include "RadioEvents.h"

#include "simulator/DockableDialogue.h"

class wxCheckBox;
class wxSlider;
class wxStaticText;

namespace tarnel {

class CoverageDialogue : public DockableDialogue {
public:
    // The dialogue's page of the user guide.
    static constexpr int kHelpTopic = 1801;

    static void installMenuItem();

    // The dialogue while it exists (UI thread); null before it is first
    // shown.
    static CoverageDialogue* current();

    // The controls as a user works them (UI thread).
    void setCoverage(bool inCoverage);
    void moveSlider(int level);

    bool inCoverage() const;
    int sliderLevel() const;
    std::string levelText() const;

private:
    CoverageDialogue();
    void build();
    void follow(std::int32_t level);
    void showLevel(int level);

    static void onCoverage(const NetworkCoverageEvent& event);
    static void onMenuItem(bool checked);

    wxCheckBox* coverage_ = nullptr;
    wxSlider* slider_ = nullptr;
    wxStaticText* levelText_ = nullptr;
    int rememberedLevel_;
};

} // namespace tarnel
