// HostCapsLock: the Caps Lock of the keyboard attached to the host's
// display.
//
// On X11 the state is the locked Lock modifier of the core keyboard, read
// and changed through the X keyboard extension, over one connection of its
// own to the display that $DISPLAY names, opened at the first call and kept
// for the life of the process. Locking or unlocking the modifier is what a
// press and release of the Caps Lock key does, and the keyboard's light
// follows it. Without an X display (no $DISPLAY, a display that refuses the
// connection, a server without the extension) there is no host Caps Lock:
// it reads as off and setting it does nothing. The calls may come from any
// thread; one lock serialises them.
#pragma once

namespace tarnel::platform {

class HostCapsLock {
public:
    // Whether the host's Caps Lock is on; false without an X display.
    static bool isOn();
    // Locks (true) or unlocks (false) the host's Caps Lock and waits until
    // the display has done it. False when there is no X display to ask.
    static bool set(bool on);
    // Whether an X display with the keyboard extension answers.
    static bool isAvailable();
};

} // namespace tarnel::platform
