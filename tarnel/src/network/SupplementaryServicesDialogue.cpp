/*
 * Shows a check box for each supplementary service and turns clicks into provisioning events. The
 * menu item queues the making of the window to the UI thread; the constructor then queues the
 * loading of the layout, so the window exists for a moment before it has controls. One table links
 * box names to service codes and serves both directions: reading the state when the window is
 * built and finding the service of a clicked box. Closing destroys the window, so the next opening
 * reads the state afresh.
 */
#include "SupplementaryServicesDialogue.h"

#include "VoiceEvent.h"

#include "api/Exports.h"
#include "simulator/Dialogue.h"
#include "simulator/Menu.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"

#include <wx/checkbox.h>
#include <wx/xrc/xmlres.h>

#include <mutex>

namespace tarnel {

namespace {

const char* const kSource = "src/network/SupplementaryServicesDialogue";
const char* const kLayout = "supplementary_services_dialogue";
const char* const kMenuItem = "supplementary-services";

// The name must match the control's name in the layout; the option is the code passed to the voice
// module.
struct Box {
    const char* name;
    std::int32_t option;
};

// In the order the dialogue handles them.
constexpr Box kBoxes[] = {
    {"ID_CFU", 33},   {"ID_CFB", 41},   {"ID_CFNRY", 42},      {"ID_CFNRC", 43},
    {"ID_BAOC", 146}, {"ID_BOIC", 147}, {"ID_BOIC_EXHC", 148}, {"ID_BAIC", 154},
    {"ID_BICROAM", 155}, {"ID_CLIP", 17}, {"ID_CLIR", 18}, {"ID_CW", 65},
};
} // namespace

// Compares the text, not the pointers, so any string with the same characters finds its box.
std::int32_t SupplementaryServicesDialogue::optionOf(const char* name) {
    for (const Box& box : kBoxes) {
        if (std::string(box.name) == name) {
            return box.option;
        }
    }
    return 0;
}

SupplementaryServicesDialogue::SupplementaryServicesDialogue() {
    callFunctionOnUiThreadAsync([this] {
        // Still this window: it is destroyed only on the UI thread.
        if (Singleton<SupplementaryServicesDialogue>::hasInstance() &&
            &Singleton<SupplementaryServicesDialogue>::instance() == this) {
            initOnUiThread();
        }
    });
}

SupplementaryServicesDialogue::~SupplementaryServicesDialogue() = default;

void SupplementaryServicesDialogue::initOnUiThread() {
    try {
        loadXrcResource(kLayout);
        init(kLayout, kHelpTopic);
    } catch (const Exception& error) {
        LogPrint(1, kSource, __LINE__, "%s", error.what());
        // A window whose layout failed to load is destroyed, so that the menu item can make a new
        // one instead of finding this one still present.
        Destroy();
        return;
    }
    for (const Box& box : kBoxes) {
        if (auto* check = dynamic_cast<wxCheckBox*>(FindWindow(XRCID(box.name)))) {
            // Any nonzero result checks the box: 1 (available) and 3 (also active) look the same
            // here.
            check->SetValue(RadioSsOptionQueryResult(static_cast<std::uint32_t>(box.option)) != 0);
        }
    }
    // One handler serves all the boxes and tells them apart by the event's id.
    Bind(wxEVT_CHECKBOX, &SupplementaryServicesDialogue::onCheckBox, this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        Hide();
        Destroy();
    });
    Show(true);
}

void SupplementaryServicesDialogue::onCheckBox(wxCommandEvent& event) {
    for (const Box& box : kBoxes) {
        if (event.GetId() == XRCID(box.name)) {
            SupplementaryServiceProvisioningEvent(box.option, event.IsChecked()).fire();
            return;
        }
    }
    LogPrint(1, kSource, __LINE__, "Unknown check box");
}

void openSupplementaryServicesDialogue() {
    // Made on the UI thread, where it is destroyed, so the check and the
    // making cannot interleave with a closing.
    callFunctionOnUiThreadAsync([] {
        // Selecting the menu item again while the window exists does nothing.
        if (!Singleton<SupplementaryServicesDialogue>::hasInstance()) {
            new SupplementaryServicesDialogue;
        }
    });
}

void connectSupplementaryServicesMenu() {
    static std::once_flag once;
    // A repeated call must not connect a second handler for the same item.
    std::call_once(once, [] {
        MenuItem& item = MenuItem::find(kMenuItem);
        item.setShown(true);
        // Connected for the rest of the run, as the item is.
        EventTemplate<MenuItemSelectedEvent, Event>::connect(
            static_cast<std::uint32_t>(item.getId()),
            [](const MenuItemSelectedEvent&) { openSupplementaryServicesDialogue(); }, 50);
    });
}

} // namespace tarnel
