/*
 * Turns the user's work on a check box and a slider into NetworkCoverageEvents, and moves the same
 * controls when such an event comes from elsewhere. The event handler stores the level in an
 * atomic and queues an update for the UI thread, where the window follows it if one exists; a
 * window built later starts from the stored level. Following an event changes controls but fires
 * nothing, so an event of the dialogue's own that comes back to it ends there. The window's
 * controls may be used only after build has found them.
 */
#include "CoverageDialogue.h"

#include "RadioTypes.h"

#include "simulator/Dialogue.h"
#include "simulator/Menu.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/Services.h"

#include <wx/checkbox.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace tarnel {

namespace {

const char* const kLayout = "coverage_dialogue";
const char* const kMenuItem = "network-coverage";
constexpr int kHandlerPriority = 50;

// The level of the last coverage event, for a dialogue made later.
std::atomic<std::int32_t>& lastLevel() {
    // Begins at the start level, so a dialogue opened before the first coverage event shows that
    // level.
    static std::atomic<std::int32_t> level{radio::kStartLevel};
    return level;
}

// Returned by reference because onMenuItem sets the pointer and the window's destroy handler
// clears it.
CoverageDialogue*& dialogue() {
    static CoverageDialogue* current = nullptr;
    return current;
}

// Returns without waiting for the function, so a lambda passed here must not capture references to
// the caller's locals.
void onUiThread(std::function<void()> function) {
    services().shell().callOnUiThreadAsync(new FunctionWithResult<void>(std::move(function)));
}

// A missing child and a child of another class both give null from dynamic_cast and throw, so the
// control pointers are not null once build has returned.
template <typename T>
T* requireChild(wxWindow& window, const char* name) {
    auto* child = dynamic_cast<T*>(window.FindWindow(XRCID(name)));
    if (child == nullptr) {
        throw Exception(std::string("Error loading ") + kLayout + ": no " + name);
    }
    return child;
}

} // namespace

void CoverageDialogue::installMenuItem() {
    static std::once_flag once;
    std::call_once(once, [] {
        MenuItem& item = MenuItem::find(kMenuItem);
        item.setType(MenuItem::BOOLEAN);
        item.setShown(true);
        // Connected for the rest of the run, as the item is.
        EventTemplate<MenuItemSelectedEvent, Event>::connect(
            static_cast<std::uint32_t>(item.getId()),
            [](const MenuItemSelectedEvent& event) {
                // The check mark is the window's: read on the UI thread.
                MenuItem* selected = event.getItem();
                onUiThread([selected] { onMenuItem(selected != nullptr && selected->getValue() == "true"); });
            },
            kHandlerPriority);
        // Connected apart from any window, so levels are recorded even while no dialogue exists.
        EventTemplate<NetworkCoverageEvent, Event>::connect(&CoverageDialogue::onCoverage, kHandlerPriority);
    });
}

CoverageDialogue* CoverageDialogue::current() {
    return dialogue();
}

CoverageDialogue::CoverageDialogue() : rememberedLevel_(radio::kStartLevel) {}

void CoverageDialogue::build() {
    init(kLayout, kHelpTopic);
    coverage_ = requireChild<wxCheckBox>(*this, "ID_COVERAGE");
    slider_ = requireChild<wxSlider>(*this, "ID_LEVEL");
    levelText_ = requireChild<wxStaticText>(*this, "ID_LEVEL_TEXT");
    coverage_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { setCoverage(event.IsChecked()); });
    slider_->Bind(wxEVT_SLIDER, [this](wxCommandEvent& event) { moveSlider(event.GetInt()); });
    // The event is not skipped, so handling of the close does not go on from here to the default
    // handler; this only unchecks the menu item.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) { MenuItem::find(kMenuItem).setValue("false"); });
    follow(lastLevel().load());
}

void CoverageDialogue::onMenuItem(bool checked) {
    CoverageDialogue* window = dialogue();
    if (!checked) {
        if (window != nullptr) {
            window->Show(false);
        }
        return;
    }
    if (window == nullptr) {
        // The layout is loaded once even if the window is destroyed and made again. The pointer is
        // stored after build, so a build that throws leaves dialogue() null and the next check of
        // the item tries again.
        static std::once_flag loaded;
        std::call_once(loaded, [] { loadXrcResource(kLayout); });
        window = new CoverageDialogue;
        window->build();
        dialogue() = window;
        window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
            // Destroy events of child windows travel up to this handler too; without the test, the
            // loss of one control would clear the pointer to a living window.
            if (event.GetWindow() == window) {
                dialogue() = nullptr;
            }
            event.Skip();
        });
    }
    window->Show(true);
    window->coverage_->SetFocus();
}

void CoverageDialogue::onCoverage(const NetworkCoverageEvent& event) {
    const std::int32_t level = event.level;
    // Stored before the update is queued, so a window built in between already starts at this
    // level and the queued follow merely repeats it.
    lastLevel().store(level);
    onUiThread([level] {
        if (CoverageDialogue* window = dialogue()) {
            window->follow(level);
        }
    });
}

// With the slider at -70, unchecking stores -70 and fires kNoCoverage; checking again puts the
// slider back to -70 and fires -70.
void CoverageDialogue::setCoverage(bool inCoverage) {
    coverage_->SetValue(inCoverage);
    slider_->Enable(inCoverage);
    if (inCoverage) {
        slider_->SetValue(rememberedLevel_);
        showLevel(rememberedLevel_);
        NetworkCoverageEvent(rememberedLevel_).fire();
    } else {
        rememberedLevel_ = slider_->GetValue();
        NetworkCoverageEvent(radio::kNoCoverage).fire();
    }
}

void CoverageDialogue::moveSlider(int level) {
    slider_->SetValue(level);
    // Read back from the slider, so the label and the event carry the level the control really
    // holds.
    rememberedLevel_ = slider_->GetValue();
    showLevel(rememberedLevel_);
    NetworkCoverageEvent(rememberedLevel_).fire();
}

void CoverageDialogue::follow(std::int32_t level) {
    if (level == radio::kNoCoverage) {
        // A box that is still checked means the loss of coverage came from elsewhere, so the
        // slider's level is saved here. If the box is already unchecked, the level was saved
        // before.
        if (coverage_->GetValue()) {
            rememberedLevel_ = slider_->GetValue();
        }
        coverage_->SetValue(false);
        slider_->Enable(false);
        return;
    }
    coverage_->SetValue(true);
    slider_->Enable(true);
    slider_->SetValue(static_cast<int>(level));
    rememberedLevel_ = slider_->GetValue();
    showLevel(static_cast<int>(level));
}

void CoverageDialogue::showLevel(int level) {
    levelText_->SetLabel(wxString::Format("%d dBm", level));
}

bool CoverageDialogue::inCoverage() const {
    return coverage_->GetValue();
}

int CoverageDialogue::sliderLevel() const {
    return slider_->GetValue();
}

std::string CoverageDialogue::levelText() const {
    return levelText_->GetLabel().ToStdString();
}

} // namespace tarnel
