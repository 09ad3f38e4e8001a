/*
 * Reads and switches the X server's locked Lock modifier through Xkb. Each public call takes the
 * mutex first and then asks display() for the shared connection, so that function's statics and
 * the traffic on the connection are used by one thread at a time.
 */
#include "HostCapsLock.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <mutex>

namespace tarnel::platform {

namespace {

std::mutex& connectionMutex() {
    static std::mutex mutex;
    return mutex;
}

// The display with the keyboard extension, or null. Called with the lock
// held; a display that was tried and failed is not tried again.
Display* display() {
    static bool tried = false;
    static Display* connection = nullptr;
    if (tried) {
        return connection;
    }
    tried = true;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    int result = 0;
    Display* opened = XkbOpenDisplay(nullptr, nullptr, nullptr, &major, &minor, &result);
    if (opened != nullptr && result == XkbOD_Success) {
        connection = opened;
    } else if (opened != nullptr) {
        XCloseDisplay(opened);
    }
    return connection;
}

} // namespace

bool HostCapsLock::isAvailable() {
    std::lock_guard<std::mutex> lock(connectionMutex());
    return display() != nullptr;
}

bool HostCapsLock::isOn() {
    std::lock_guard<std::mutex> lock(connectionMutex());
    Display* connection = display();
    if (connection == nullptr) {
        return false;
    }
    XkbStateRec state{};
    if (XkbGetState(connection, XkbUseCoreKbd, &state) != Success) {
        return false;
    }
    return (state.locked_mods & LockMask) != 0;
}

bool HostCapsLock::set(bool on) {
    std::lock_guard<std::mutex> lock(connectionMutex());
    Display* connection = display();
    if (connection == nullptr) {
        return false;
    }
    // The first LockMask picks the modifier to change and the last argument gives its new value,
    // so Num Lock and the others stay as they are.
    XkbLockModifiers(connection, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    // Xlib may only have queued the request; XSync sends it and waits until the server has
    // processed it.
    XSync(connection, False);
    return true;
}

} // namespace tarnel::platform
