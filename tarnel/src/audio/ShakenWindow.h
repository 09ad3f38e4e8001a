// ShakenWindow: the window the vibrator moves, the main window by default.
//
// Its operations are called on the UI thread only. Tests put a stand-in in
// place with setShakenWindow.
#pragma once

namespace tarnel {

struct WindowPosition {
    int x;
    int y;
    bool operator==(const WindowPosition&) const = default;
};

class ShakenWindow {
public:
    virtual ~ShakenWindow() = default;
    virtual bool isIconized() = 0;
    virtual WindowPosition getPosition() = 0;
    // Moves the window, keeping its size.
    virtual void move(WindowPosition position) = 0;
    // Centres the window on its parent, or on the screen without one.
    virtual void centre() = 0;
};

// The window in force: the stand-in, else the main window; null while there
// is none. UI thread.
ShakenWindow* shakenWindow();
// Puts a stand-in in place (nullptr: the main window again).
void setShakenWindow(ShakenWindow* window);

} // namespace tarnel
