// SupplementaryServicesDialogue: the docked tool window in which the user
// plays the network operator, offering or withdrawing each supplementary
// service with a check box (the layout "supplementary_services_dialogue",
// help topic 1005). A box is checked while its service is offered; the
// boxes are read once, through RadioSsOptionQueryResult, when the window is
// built. Each click fires SupplementaryServiceProvisioningEvent, which the
// voice module turns into what the network offers.
//
// There is at most one (a second one fails with
// InstanceAlreadySetException). connectSupplementaryServicesMenu, called by
// the voice module when the services are simulated, shows the menu item
// "supplementary-services" and connects it to
// openSupplementaryServicesDialogue, which builds the window on the UI
// thread unless one exists; closing the window destroys it.
#pragma once

#include "module/Module.h"
#include "simulator/DockableDialogue.h"

#include <cstdint>

class wxCommandEvent;

namespace tarnel {

class SupplementaryServicesDialogue : public DockableDialogue, public Singleton<SupplementaryServicesDialogue> {
public:
    static constexpr int kHelpTopic = 1005;

    // Queues the window's building to the UI thread.
    SupplementaryServicesDialogue();
    ~SupplementaryServicesDialogue() override;

    // The SS_OPTION of a check box's name, or 0.
    static std::int32_t optionOf(const char* name);

private:
    void initOnUiThread();
    void onCheckBox(wxCommandEvent& event);
};

void connectSupplementaryServicesMenu();
// Any thread.
void openSupplementaryServicesDialogue();

} // namespace tarnel
