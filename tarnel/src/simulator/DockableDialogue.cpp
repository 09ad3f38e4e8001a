/*
 * Loads a tool dialogue from a named layout, places it when first shown and lets its handlers veto
 * an OK close. init() must run on the UI thread; Show(), closeWithOk(), EndModal() and Destroy()
 * queue themselves there when called from another thread, so the dialogue must still exist when
 * the queued call runs. Placement uses the shared dock lists, and the destructor gives the stretch
 * back.
 */
#include "DockableDialogue.h"

#include "DockPlacement.h"
#include "UiThread.h"

#include "util/Exception.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <mutex>

namespace tarnel {
namespace {

constexpr const char* kSource = "src/simulator/DockableDialogue";

std::mutex helpLock;
ToolDialogueHelp installedHelp;

// Returns a copy so that the callbacks run without the lock held; one that installs new help
// doesn't block on it.
ToolDialogueHelp currentHelp() {
    std::lock_guard lock(helpLock);
    return installedHelp;
}

DockRect rectOf(const wxRect& r) {
    return DockRect {r.x, r.y, r.width, r.height};
}

} // namespace

void setToolDialogueHelp(ToolDialogueHelp help) {
    std::lock_guard lock(helpLock);
    installedHelp = std::move(help);
}

DockableDialogue::DockableDialogue() {
    // The close request of closeWithOk may be vetoed by the dialogue's own
    // handlers, but must not end as the library's default close (a Cancel).
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (!closingWithOk_)
            event.Skip();
    });
}

DockableDialogue::~DockableDialogue() {
    toolDialogueDocks().remove(this);
}

void DockableDialogue::init(const std::string& xrcName, int helpTopic) {
    if (!isUiThread()) {
        const char* text = "DockableDialogue::init must be called on the UI thread";
        LogPrint(2, kSource, __LINE__, "%s", text);
        services().failures().catastrophicAssertionFailure(kSource, __LINE__, text);
    }
    xrcName_ = xrcName;
    helpTopic_ = helpTopic;
    if (!wxXmlResource::Get()->LoadDialog(this, nullptr, wxString::FromUTF8(xrcName)))
        throw Exception("Error loading " + xrcName);
    ToolDialogueHelp help = currentHelp();
    // Availability is asked once, here. onHelp fetches the callbacks anew, so help installed later
    // works through the help event while the button keeps its state.
    if (wxWindow* button = FindWindow(XRCID("wxID_HELP")))
        button->Enable(help.available && help.available());
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onHelp(); }, XRCID("wxID_HELP"));
    Bind(wxEVT_HELP, [this](wxHelpEvent&) { onHelp(); });
}

void DockableDialogue::onHelp() {
    ToolDialogueHelp help = currentHelp();
    if (help.show)
        help.show(helpTopic_);
}

bool DockableDialogue::Show(bool show) {
    if (!isUiThread()) {
        callOnUiThreadAsync(new FunctionWithResult<void>([this, show] { Show(show); }));
        return true;
    }
    // Docking happens before the window appears, and once only, so a dialogue hidden and shown
    // again stays where the user moved it.
    if (show && !docked_)
        dock();
    return wxDialog::Show(show);
}

void DockableDialogue::dock() {
    wxWindow* main = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    if (main != nullptr && main != this) {
        int index = wxDisplay::GetFromWindow(main);
        wxDisplay display(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
        DockRect mainRect = rectOf(main->GetRect());
        DockLists::Placement placement =
            toolDialogueDocks().dock(this, mainRect, rectOf(GetRect()), rectOf(display.GetClientArea()));
        dockSide_ = placement.side;
        if (placement.side != DockSide::None) {
            Move(mainRect.x + placement.offsetX, mainRect.y + placement.offsetY);
            // Offsets count from the main window's top-left corner, so a size change shifts only
            // the right and bottom edges.
            if (placement.side == DockSide::Right || placement.side == DockSide::Bottom) {
                // The connection ends with whichever of the two windows goes first.
                mainSize_ = main->GetSize();
                main->Bind(wxEVT_SIZE, &DockableDialogue::onMainWindowSize, this);
            }
        } else {
            // No side has room: the middle of the display, rather than the
            // corner where the window library leaves an unplaced window,
            // over the device.
            const wxRect area = display.GetClientArea();
            const wxSize size = GetSize();
            Move(area.x + std::max(0, (area.width - size.x) / 2), area.y + std::max(0, (area.height - size.y) / 2));
        }
    } else {
        // With empty rectangles no side passes its room test, so the dialogue is recorded under
        // None and not moved.
        toolDialogueDocks().dock(this, {}, rectOf(GetRect()), {});
    }
    docked_ = true;
}

void DockableDialogue::onMainWindowSize(wxSizeEvent& event) {
    // Lets the main window's own size handling run too.
    event.Skip();
    auto* main = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (main == nullptr || IsBeingDeleted())
        return;
    const wxSize size = main->GetSize();
    const wxPoint at = GetPosition();
    // The change is added to the current position: a main window growing from 800 to 900 wide
    // moves a right-docked dialogue by 100 and keeps any shift the user made.
    if (dockSide_ == DockSide::Right && size.x != mainSize_.x)
        Move(at.x + size.x - mainSize_.x, at.y);
    else if (dockSide_ == DockSide::Bottom && size.y != mainSize_.y)
        Move(at.x, at.y + size.y - mainSize_.y);
    mainSize_ = size;
}

// Sends a close request that handlers can veto, then closes with OK. From another thread, true
// means only that the call was queued.
bool DockableDialogue::closeWithOk() {
    if (!isUiThread()) {
        callOnUiThreadAsync(new FunctionWithResult<void>([this] { closeWithOk(); }));
        return true;
    }
    wxCloseEvent request(wxEVT_CLOSE_WINDOW, GetId());
    request.SetEventObject(this);
    request.SetCanVeto(true);
    // Set only while the request is handled, so that the constructor's handler holds back the
    // default close for this request alone.
    closingWithOk_ = true;
    HandleWindowEvent(request);
    closingWithOk_ = false;
    if (request.GetVeto())
        return false;
    // A modal dialogue just ends its loop and remains its owner's to delete; a modeless one
    // destroys itself, so callers must not use it afterwards.
    if (IsModal()) {
        wxDialog::EndModal(wxID_OK);
    } else {
        Hide();
        Destroy();
    }
    return true;
}

void DockableDialogue::EndModal(int returnCode) {
    if (!isUiThread()) {
        callOnUiThreadAsync(new FunctionWithResult<void>([this, returnCode] { EndModal(returnCode); }));
        return;
    }
    // The modal path sends no close request, so nothing can veto it. A modeless dialogue takes the
    // vetoable path and the return code is dropped.
    if (IsModal())
        wxDialog::EndModal(returnCode);
    else
        closeWithOk();
}

bool DockableDialogue::Destroy() {
    if (!isUiThread()) {
        callOnUiThreadAsync(new FunctionWithResult<void>([this] { Destroy(); }));
        return true;
    }
    return wxDialog::Destroy();
}

} // namespace tarnel
