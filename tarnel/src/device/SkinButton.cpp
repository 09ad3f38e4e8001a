/*
 * Creates a child window for each skin button and turns mouse presses on it into key events.
 * create resolves a label to an object type or a key and enters the button in the registries,
 * where buttonForKey and buttonForObject find it. A button shows its own picture while pressed and
 * otherwise the panel's picture beneath it. Its destructor takes it out of the registries, whether
 * destroyButtons or the parent window ends it.
 */
#include "SkinButton.h"

#include "PlasticsPanel.h"

#include "input/KeypadEventHandler.h"
#include "simulator/MainWindow.h"
#include "module/Enumeration.h"

#include <wx/dcclient.h>
#include <wx/image.h>

#include <map>
#include <utility>
#include <vector>

using namespace tarnel;

namespace {

constexpr const char* kObjectTypes = "PlasticsObjectType";

// The pointers do not own the buttons; as child windows they belong to the panel.
struct Registries {
    std::vector<Button*> all;
    std::map<std::pair<std::uint32_t, std::uint32_t>, Button*> byKey;
    std::map<int, Button*> byObject;
};

Registries& registries() {
    // Allocated once and never freed, so a button destroyed late in shutdown still finds a valid
    // registry.
    static auto* r = new Registries;
    return *r;
}

} // namespace

wxBEGIN_EVENT_TABLE(Button, wxControl)
    EVT_PAINT(Button::onPaint)
    EVT_ERASE_BACKGROUND(Button::onEraseBackground)
    EVT_LEFT_DOWN(Button::onLeftDown)
    EVT_LEFT_DCLICK(Button::onLeftDown)
    EVT_LEFT_UP(Button::onLeftUp)
    EVT_ENTER_WINDOW(Button::onEnter)
    EVT_LEAVE_WINDOW(Button::onLeave)
wxEND_EVENT_TABLE()

Button* Button::create(PlasticsPanel* panel, const wxPoint& position, const wxImage& picture,
                       const std::string& label) {
    // Zero marks an ordinary key from here on, so an object type must be nonzero to be treated as
    // one.
    int objectType = 0;
    Key key;
    if (Enumeration::hasMember(kObjectTypes, label)) {
        objectType = Enumeration::getValue(kObjectTypes, label);
    } else {
        key.code = static_cast<std::uint32_t>(Enumeration::getValue(Key::kEnumeration, label));
    }
    auto* button = new Button(panel, position, picture, objectType, key);
    if (objectType == 0) {
        KeypadEventHandler::attach(button);
        button->SetCursor(wxCursor(wxCURSOR_HAND));
    }
    Registries& r = registries();
    // A second button for the same key or object replaces the first in its map, while both stay in
    // `all` and are destroyed together.
    r.all.push_back(button);
    if (objectType != 0) {
        r.byObject[objectType] = button;
    } else {
        r.byKey[{key.code, key.extraBits}] = button;
    }
    return button;
}

Button::Button(PlasticsPanel* panel, const wxPoint& position, const wxImage& image, int type, const Key& k)
    : objectType(type), key(k), picture(image), panel_(panel) {
    // The base is default-constructed and created in a second step, so the background style is in
    // place before the native window exists.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(panel, wxID_ANY, position, wxSize(image.GetWidth(), image.GetHeight()), wxBORDER_NONE | wxWANTS_CHARS,
           wxDefaultValidator, "control");
}

Button::~Button() {
    // Windows also die with the main window; none stays registered.
    Registries& r = registries();
    std::erase(r.all, this);
    // Entries are matched by pointer, not by key, so destroying a replaced button leaves its
    // successor's entry in place.
    std::erase_if(r.byKey, [this](const auto& entry) { return entry.second == this; });
    std::erase_if(r.byObject, [this](const auto& entry) { return entry.second == this; });
}

std::string Button::labelText() const {
    if (objectType != 0) {
        return Enumeration::getName(kObjectTypes, objectType);
    }
    return describeKey(key);
}

void Button::refreshButton() {
    // GetPosition is relative to the scrolled window, but refreshPicture expects picture
    // coordinates. Its loop over the children then repaints this button too.
    panel_->refreshPicture(wxRect(panel_->CalcUnscrolledPosition(GetPosition()), GetSize()));
}

void Button::onPaint(wxPaintEvent& /*event*/) {
    wxPaintDC dc(this);
    // The mouse handlers below leave `pressed` alone; they track the click in mouseDown.
    if (pressed && picture.IsOk()) {
        dc.DrawBitmap(picture, 0, 0, false);
    } else {
        panel_->paintBeneath(dc, this, wxRect(GetClientSize()));
    }
}

// Also bound to the double click, which arrives in place of the second press of a quick pair;
// without that binding the press would send no key down.
void Button::onLeftDown(wxMouseEvent& /*event*/) {
    mouseDown = true;
    KeyDownEvent(key).fire();
}

void Button::onLeftUp(wxMouseEvent& event) {
    // The window system sends the release to the window that took the
    // press; a release away from the button sends nothing.
    if (!mouseDown || !wxRect(GetClientSize()).Contains(event.GetPosition())) {
        return;
    }
    mouseDown = false;
    KeyUpEvent(key).fire();
}

void Button::onEnter(wxMouseEvent& event) {
    event.Skip();
    setStatusText(labelText(), false);
}

void Button::onLeave(wxMouseEvent& event) {
    event.Skip();
    clearStatusText(labelText());
}

Button* buttonForKey(const Key& key) {
    auto& byKey = registries().byKey;
    // Code and extra bits must both match; a key with the same code but other extra bits is a
    // different entry.
    auto it = byKey.find({key.code, key.extraBits});
    return it != byKey.end() ? it->second : nullptr;
}

Button* buttonForObject(int objectType) {
    auto& byObject = registries().byObject;
    auto it = byObject.find(objectType);
    return it != byObject.end() ? it->second : nullptr;
}

void destroyButtons() {
    Registries& r = registries();
    // The list is emptied first because Destroy can run the destructor, which erases from `r.all`
    // and would invalidate a loop over it.
    const std::vector<Button*> all = std::exchange(r.all, {});
    for (Button* button : all) {
        button->Hide();
        button->Destroy();
    }
    // Cleared here as well, so lookups find none of these buttons even if a destructor runs later.
    r.byKey.clear();
    r.byObject.clear();
}
