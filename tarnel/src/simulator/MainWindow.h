// MainWindow: the simulator's frame, holding the device view and the menu
// bar. It is created hidden; closing it ends the session with exit code 0.
#pragma once

#include <wx/frame.h>

namespace tarnel {

class MainWindow : public wxFrame {
public:
    MainWindow();

private:
    void onClose(wxCloseEvent& event);
};

} // namespace tarnel
