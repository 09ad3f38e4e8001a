// KeystrokePaster: the menu item "paste" types the text on the host's
// clipboard into the handheld.
//
// Every byte of the text becomes one CharEvent, fired in text order without
// pacing, filtering or a length limit; the keypad hands each to the device
// as a typed character. The text is taken as ISO-8859-1: a character above
// 0xFF becomes '?'. Pasting exactly the simulator's own name first shows a
// short quotation (caption "Quote") and then types it all the same.
//
// The menu handler runs on the event thread, which may not wait for the UI
// thread, so it hands the paste to the UI thread without waiting; the
// clipboard is read there. A clipboard that cannot be opened, or holds no
// text, types nothing.
#pragma once

#include "module/Module.h"
#include "simulator/Menu.h"

#include <string>
#include <vector>

namespace tarnel {

class KeystrokePaster : public GlobalModule<KeystrokePaster>, public MenuItemSelectedEvent::Handler {
public:
    // Throws MenuItemNotFoundException without the menu item "paste".
    explicit KeystrokePaster(OptionSet& options);

    // "paste" was chosen: the paste runs on the UI thread.
    void handle(const MenuItemSelectedEvent& event) override;

    // Reads the clipboard and fires its text (UI thread).
    static void paste();

    // The bytes the text is typed as: ISO-8859-1, '?' for any other
    // character.
    static std::vector<char> textBytes(const std::wstring& text);
};

} // namespace tarnel
