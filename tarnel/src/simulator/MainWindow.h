// MainWindow: the simulator's one top-level frame. It carries the menu bar,
// a status line and a single child, the device view, around which it sizes
// itself; it keeps itself inside the work area of its display.
//
// The frame is created hidden, without a maximise box, named "frame", with
// a one-field status bar "status_line" and the program's icon from the data
// archive ("res/tarnel.png"). Show refuses while there are no window
// settings (MainWindowSettings), and while the session has not started
// when those settings say "start-hidden"; showing fits the frame into the
// work area and repaints it at once. Fit sizes the frame around its child
// and lets it grow only as far as the child's maximum size allows;
// SetSizeHints with −1 for a maximum takes that default from the child.
// Closing the frame asks for the end of the session with exit code 0; the
// frame stays until the shutdown destroys it. Focus goes to the child.
//
// The status line shows a permanent text and temporary texts that each
// hold the line for 2000 ms; the permanent text returns when the last of
// them has run out. Its state lives on the UI thread only: the restore
// step is scheduled on the UTC callback queue and hands itself to the UI
// thread.
#pragma once

#include <wx/frame.h>
#include <wx/gdicmn.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tarnel {

class MainWindow : public wxFrame {
public:
    MainWindow();
    ~MainWindow() override;

    // The window library's deferred destruction; from here on the frame is
    // no longer the main window.
    bool Destroy() override;

    // The start-hidden rule, then the window library's Show; showing fits
    // the frame into the work area first and repaints it after.
    bool Show(bool show = true) override;
    void Fit() override;
    using wxFrame::SetSizeHints;
    void SetSizeHints(int minW, int minH, int maxW = -1, int maxH = -1, int incW = -1,
                      int incH = -1) override;
    void SetFocus() override;

    // The device view: the one child that is neither a bar of the frame nor
    // a top-level window; null when there is none.
    wxWindow* getChild() const;

private:
    void fitToWorkArea();
    void onClose(wxCloseEvent& event);
    void onSetFocus(wxFocusEvent& event);
    // A shown frame that grew past the work area's right or bottom edge
    // (the window library widens it to its menu bar when a menu item appears)
    // moves back inside; it is not shrunk, so the window library's own
    // minimum is never fought.
    void onSize(wxSizeEvent& event);

    // Set while the frame is being fitted into the work area, so that the
    // Fit inside that step does not start another.
    bool fitting_ = false;
};

// The main window; null before it is made and once its destruction has
// begun.
MainWindow* getMainWindow();

// Places a frame of `frame` inside `workArea`. A frame larger than the work
// area is first shrunk to it: `shrink` resizes the frame to the size it is
// given, fits it around its child again and returns its new maximum size
// (−1 for none). When the old maximum was the shrunk size and the new one
// is larger, the frame grows up to the new maximum again, at most to the
// work area. Then the frame moves left (up) until its right (bottom) edge
// is inside, and right (down) until its left (top) edge is. Returns the
// frame's new rectangle.
wxRect fitRectToWorkArea(const wxRect& workArea, const wxRect& frame, const wxSize& maxSize,
                         const std::function<wxSize(const wxSize&)>& shrink);

// UI thread: shows `text` in the status line. A permanent text stays until
// it is replaced or cleared, but waits while temporary texts are shown; a
// temporary one is shown at once and held for 2000 ms. Nothing happens
// without a main window.
void setStatusText(const std::string& text, bool temporary);
// UI thread: clears the permanent text, unless `text` is not empty and is
// not the text shown now (somebody else's text is shown).
void clearStatusText(const std::string& text);

// How the restore step of a temporary text is scheduled: run `step` once
// after `delayMs` on any thread. The UTC callback queue by default; an
// empty function puts it back.
using StatusRestoreScheduler = std::function<void(std::uint32_t delayMs, std::function<void()> step)>;
void setStatusRestoreScheduler(StatusRestoreScheduler scheduler);

} // namespace tarnel
