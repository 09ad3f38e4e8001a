// KeypadEventHandler: the PC's keyboard and mouse as the device's keys and
// thumbwheel, while a window of the simulated device has the focus.
//
// attach pushes a handler in front of a window's own handlers, so that it
// sees the window's key, character, wheel, middle- and right-button and
// focus-loss events first. Keys go through the keypad settings' mapKey and
// fire KeyDownEvent and KeyUpEvent; a device key already held is not fired
// again (the window system's auto-repeat and a second host key of the same
// device key are dropped). Up and Down on the thumbwheel key roll it on
// every key-down; the wheel rolls it by whole notches; the middle button
// presses it; the right button holds the device's Escape key. Alt and Alt
// combinations release every held key and go on to the window (its
// menus); the context-menu key is swallowed. Printable characters of keys
// that map to no device key arrive as CharEvents. Focus loss releases the
// held keys. Without a keypad settings module, keys and characters go on
// to the window and the wheel and the middle button do nothing.
//
// The window system's key code stands for the host key, with the keypad
// settings' pseudo-codes for the left and right Shift keys: the event's raw
// key (an X keysym) tells them apart. Caps Lock is read from the host
// keyboard before every key event and reported when it changed.
//
// Handlers live until the process ends (the registry owns them); each is
// taken off its window's chain when the window is destroyed, since the
// window system insists that a dying window has no handlers pushed. All of
// it runs on the UI thread.
#pragma once

#include "KeypadEvent.h"

#include <wx/event.h>

#include <cstdint>
#include <set>

class wxWindow;

namespace tarnel {

class KeypadEventHandler : public wxEvtHandler {
public:
    // The X keysym of the left Shift key, as the raw key code of its events.
    static constexpr std::uint32_t kLeftShiftKeysym = 0xFFE1;

    // Pushes a new handler onto `window`'s chain and keeps it.
    static void attach(wxWindow* window);

    void onKey(wxKeyEvent& event);
    void onChar(wxKeyEvent& event);
    void onMouseWheel(wxMouseEvent& event);
    void onMouseButton(wxMouseEvent& event);
    void onKillFocus(wxFocusEvent& event);

    // Fires a key-up for every held key, in ascending code order.
    void releaseAllKeys();

private:
    struct ByCode {
        bool operator()(const Key& a, const Key& b) const { return a.code < b.code; }
    };

    std::set<Key, ByCode> heldKeys;
    bool capsLock = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnel
