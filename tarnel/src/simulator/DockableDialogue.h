// DockableDialogue: the base of the simulator's tool windows.
//
// The layout comes from a dialogue resource loaded by name (init, on the UI
// thread; the resource file must have been loaded before). Show, Destroy,
// closeWithOk and EndModal may be called from any thread: off the UI thread
// they hand themselves to the UI thread without waiting and return true.
// The first time a dialogue is shown it docks beside the main window
// (DockPlacement) and stays where it docked, also when the main window
// moves; when the main window grows or shrinks (a zoom), a dialogue docked
// on its right or bottom edge moves by the change, so that it stays beside
// the window and never over it. Destroying a dialogue frees its stretch. The help button (the child named "wxID_HELP", enabled only when
// the application has help) and the help key open the tool's help topic.
#pragma once

#include "DockPlacement.h"

#include <wx/dialog.h>

#include <functional>
#include <string>

namespace tarnel {

// The application's help as the tool dialogues see it.
struct ToolDialogueHelp {
    std::function<bool()> available;
    std::function<void(int topic)> show;
};

// Installs the application's help (without one, help buttons are disabled
// and the help key does nothing).
void setToolDialogueHelp(ToolDialogueHelp help);

class DockableDialogue : public wxDialog {
public:
    DockableDialogue();
    ~DockableDialogue() override;

    bool Destroy() override;
    bool Show(bool show = true) override;
    void EndModal(int returnCode) override;

    // Closes the dialogue as confirmed: a close request that may be vetoed
    // (false then), then the end of the modal run with the OK code, or hiding
    // and destroying a modeless dialogue.
    virtual bool closeWithOk();
    // Loads the dialogue resource `xrcName` into this object. UI thread
    // only; throws Exception("Error loading " + name) when it cannot.
    virtual void init(const std::string& xrcName, int helpTopic);

    bool isDocked() const { return docked_; }

private:
    void dock();
    void onHelp();
    void onMainWindowSize(wxSizeEvent& event);

    std::string xrcName_;
    int helpTopic_ = 0;
    bool docked_ = false;
    DockSide dockSide_ = DockSide::None;
    wxSize mainSize_;  // the main window's size when this dialogue last followed it
    bool closingWithOk_ = false;
};

} // namespace tarnel
