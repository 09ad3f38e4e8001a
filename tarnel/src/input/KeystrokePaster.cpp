/*
 * Types the clipboard's text as character events. The constructor shows the menu item and connects
 * to it, handle passes the work to the UI thread, and paste reads the clipboard there and fires
 * one event for each byte from textBytes.
 */
#include "KeystrokePaster.h"

#include "KeypadEvent.h"

#include "simulator/Dialogue.h"
#include "util/FunctionWithResult.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

namespace tarnel {

TARNEL_REGISTER_GLOBAL_MODULE(KeystrokePaster);

namespace {

const char* const kOwnName = "Tarnel";
const char* const kQuotation = "A handheld on the desk, its keys pressed by the one who built it.";

} // namespace

KeystrokePaster::KeystrokePaster(OptionSet&) {
    MenuItem& item = MenuItem::find("paste");
    item.setShown(true);
    MenuItemSelectedEvent::Handler::connectFiltered(item.getId(), *this, 50);
}

void KeystrokePaster::handle(const MenuItemSelectedEvent&) {
    // paste is static and the lambda captures nothing, so the queued call does not depend on this
    // object.
    callFunctionOnUiThreadAsync([] { paste(); });
}

std::vector<char> KeystrokePaster::textBytes(const std::wstring& text) {
    std::vector<char> bytes;
    bytes.reserve(text.size());
    for (wchar_t character : text) {
        // The cast makes a negative wchar_t a large number, so it becomes '?' too. 0xE9 is kept,
        // 0x20AC is replaced.
        bytes.push_back(static_cast<std::uint32_t>(character) <= 0xFF ? static_cast<char>(character) : '?');
    }
    return bytes;
}

void KeystrokePaster::paste() {
    wxClipboard* clipboard = wxTheClipboard;
    // A failed Open returns without Close; after a successful one the paths below meet at the
    // Close.
    if (clipboard == nullptr || !clipboard->Open()) {
        return;
    }
    if (clipboard->IsSupported(wxDF_UNICODETEXT) || clipboard->IsSupported(wxDF_TEXT)) {
        wxTextDataObject data;
        if (clipboard->GetData(data)) {
            wxString text = data.GetText();
            if (text == kOwnName) {
                showInformation(kQuotation, "Quote", true, false);
            }
            for (char byte : textBytes(text.ToStdWstring())) {
                CharEvent(byte).fire();
            }
        }
    }
    clipboard->Close();
}

} // namespace tarnel
