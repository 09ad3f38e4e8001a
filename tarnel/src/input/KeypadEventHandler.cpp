/*
 * Turns a window's wx key, mouse and focus events into fired device events. Keyboard keys are
 * paired through the handler's own heldKeys, so a key-up follows only a key-down that was fired,
 * and releaseAllKeys can close what is still open. The mouse buttons keep their state in two flags
 * shared by the handlers of all windows, which releaseAllKeys leaves alone. In onKey the order
 * counts: Alt and the menu keys are sorted out before Caps Lock is compared and the key is mapped.
 */
#include "KeypadEventHandler.h"

#include "HostKeyboard.h"
#include "KeypadSettings.h"
#include "ThumbwheelEvent.h"

#include <wx/window.h>

#include <memory>
#include <vector>

namespace tarnel {

namespace {

// Every handler attach made; they live until the process ends.
std::vector<std::shared_ptr<KeypadEventHandler>>& keypadEventHandlers() {
    // Allocated and never deleted, so no handler is destroyed during static destruction at exit.
    static auto* handlers = new std::vector<std::shared_ptr<KeypadEventHandler>>;
    return *handlers;
}

// The right button holds Escape and the middle button the thumbwheel, for
// every window at once.
bool escapeHeld = false;
bool thumbwheelHeld = false;

constexpr std::uint32_t kEscape = 27;

bool thumbwheelAvailable() {
    return KeypadSettings::hasInstance() && KeypadSettings::instance().hasThumbwheel();
}

} // namespace

wxBEGIN_EVENT_TABLE(KeypadEventHandler, wxEvtHandler)
    EVT_KEY_DOWN(KeypadEventHandler::onKey)
    EVT_KEY_UP(KeypadEventHandler::onKey)
    EVT_CHAR(KeypadEventHandler::onChar)
    EVT_MOUSEWHEEL(KeypadEventHandler::onMouseWheel)
    EVT_MIDDLE_DOWN(KeypadEventHandler::onMouseButton)
    EVT_MIDDLE_DCLICK(KeypadEventHandler::onMouseButton)
    EVT_MIDDLE_UP(KeypadEventHandler::onMouseButton)
    EVT_RIGHT_DOWN(KeypadEventHandler::onMouseButton)
    EVT_RIGHT_DCLICK(KeypadEventHandler::onMouseButton)
    EVT_RIGHT_UP(KeypadEventHandler::onMouseButton)
    EVT_KILL_FOCUS(KeypadEventHandler::onKillFocus)
wxEND_EVENT_TABLE()

void KeypadEventHandler::attach(wxWindow* window) {
    auto handler = std::make_shared<KeypadEventHandler>();
    window->PushEventHandler(handler.get());
    KeypadEventHandler* raw = handler.get();
    window->Bind(wxEVT_DESTROY, [window, raw](wxWindowDestroyEvent& event) {
        // Destroy events of child windows travel up to this window too; without the test a dying
        // child would strip the handler from its living parent.
        if (event.GetEventObject() == window) {
            window->RemoveEventHandler(raw);
        }
        event.Skip();
    });
    keypadEventHandlers().push_back(std::move(handler));
}

void KeypadEventHandler::onKey(wxKeyEvent& event) {
    if (!KeypadSettings::hasInstance()) {
        event.Skip();
        return;
    }
    const int code = event.GetKeyCode();
    if (event.AltDown() || code == WXK_ALT) {
        releaseAllKeys();
        event.Skip();
        return;
    }
    if (code == WXK_WINDOWS_MENU || code == WXK_MENU) {
        return;
    }
    // capsLock starts out false, so the first key event with Caps Lock already on fires
    // CapsLockEvent(true).
    if (getHostCapsLock() != capsLock) {
        capsLock = !capsLock;
        CapsLockEvent(capsLock).fire();
    }
    std::int32_t hostCode = code;
    if (code == WXK_SHIFT) {
        hostCode = event.GetRawKeyCode() == kLeftShiftKeysym ? KeypadSettings::kLeftShift : KeypadSettings::kRightShift;
    }
    const Key key = KeypadSettings::instance().mapKey(hostCode);
    if (key.code == 0) {
        event.Skip();
        return;
    }
    const bool down = event.GetEventType() == wxEVT_KEY_DOWN;
    const bool arrow = code == WXK_UP || code == WXK_DOWN;
    // Handled before heldKeys is consulted, which would drop the auto-repeat that keeps the wheel
    // rolling.
    if (key.code == Key::kThumbwheel && arrow) {
        if (down) {
            ThumbwheelRolledEvent(code == WXK_UP ? -1 : 1).fire();
        }
        return;
    }
    if (down) {
        // The set compares codes only. Two host keys mapped to one device code count as one held
        // key: the second press is dropped, the first release fires the key-up, and the second
        // release finds nothing to erase.
        if (!heldKeys.insert(key).second) {
            return;
        }
    } else if (heldKeys.erase(key) == 0) {
        return;
    }
    if (key.code == Key::kThumbwheel) {
        if (down) {
            ThumbwheelDownEvent().fire();
        } else {
            ThumbwheelUpEvent().fire();
        }
    } else if (down) {
        KeyDownEvent(key).fire();
    } else {
        KeyUpEvent(key).fire();
    }
}

void KeypadEventHandler::onChar(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    // wx sends no character event for a key-down that was not skipped, so the keys onKey has fired
    // do not arrive here a second time.
    if (!event.AltDown() && code >= 0x20 && code <= 0x7E) {
        CharEvent(static_cast<char>(code)).fire();
        return;
    }
    event.Skip();
}

void KeypadEventHandler::onMouseWheel(wxMouseEvent& event) {
    if (thumbwheelAvailable() && event.GetWheelDelta() != 0) {
        // A rotation of 240 with a delta of 120 gives -2, the same direction as the Up arrow.
        ThumbwheelRolledEvent(-event.GetWheelRotation() / event.GetWheelDelta()).fire();
    }
}

void KeypadEventHandler::onMouseButton(wxMouseEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_MIDDLE_DOWN || type == wxEVT_MIDDLE_DCLICK) {
        if (thumbwheelAvailable()) {
            // A second press without a release in between first closes the open one, so downs and
            // ups keep alternating.
            if (thumbwheelHeld) {
                ThumbwheelUpEvent().fire();
            }
            thumbwheelHeld = true;
            ThumbwheelDownEvent().fire();
        }
    } else if (type == wxEVT_MIDDLE_UP) {
        if (thumbwheelAvailable() && thumbwheelHeld) {
            thumbwheelHeld = false;
            ThumbwheelUpEvent().fire();
        }
    } else if (type == wxEVT_RIGHT_DOWN || type == wxEVT_RIGHT_DCLICK) {
        if (escapeHeld) {
            KeyUpEvent(Key{kEscape, 0}).fire();
        }
        escapeHeld = true;
        KeyDownEvent(Key{kEscape, 0}).fire();
    } else if (type == wxEVT_RIGHT_UP && escapeHeld) {
        escapeHeld = false;
        KeyUpEvent(Key{kEscape, 0}).fire();
    }
}

void KeypadEventHandler::onKillFocus(wxFocusEvent& /*event*/) {
    releaseAllKeys();
}

void KeypadEventHandler::releaseAllKeys() {
    for (const Key& key : heldKeys) {
        KeyUpEvent(key).fire();
    }
    // The host's own key-up for these keys may still come; it then finds nothing in heldKeys and
    // fires nothing.
    heldKeys.clear();
}

} // namespace tarnel
