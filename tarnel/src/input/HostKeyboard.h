// The host keyboard's Caps Lock as the key road sees it.
//
// The keypad switches the host's Caps Lock off when the handheld's Caps
// Lock goes off, and the host keyboard handler reads it. The state belongs
// to the window system (platform/HostCapsLock.h: the X keyboard extension;
// without an X display it reads as off and cannot be changed). Tests put a
// stand-in in its place, so that they never touch the display's keyboard.
#pragma once

namespace tarnel {

// One host Caps Lock: its state, and a press and release of its key.
class HostCapsLockKey {
public:
    virtual ~HostCapsLockKey() = default;
    virtual bool isOn() = 0;
    // Presses and releases the key: the state turns over.
    virtual void toggle() = 0;
};

// Whether the host's Caps Lock is on.
bool getHostCapsLock();
// Presses and releases the host's Caps Lock key when its state differs
// from `on`; otherwise does nothing.
void setHostCapsLock(bool on);

// Makes `key` the host's Caps Lock (nullptr restores the display's own).
// The caller keeps it alive while it is installed.
void setHostCapsLockKey(HostCapsLockKey* key) noexcept;

} // namespace tarnel
