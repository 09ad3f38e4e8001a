// Button: one window of the skin over one entry of the profile's "buttons"
// (a pictured key, the LED or the LCD area).
//
// A key button turns left clicks into the key's KeyDownEvent and KeyUpEvent
// (the release only over the button that took the press), carries the host
// keyboard handler, and names its key on the status line while hovered.
// Other buttons mark their place, send key code 0 and show their kind's
// name. A button shows its key pressed (its piece of the pressed picture)
// whatever pressed the key; released, it paints the plastics beneath it,
// since child windows are not see-through. It never takes the focus.
//
// The registries (all buttons, buttons by key, buttons by object type)
// hold the buttons of the current zoom; a later button of the same key or
// type replaces an earlier one in its map. UI thread only.
#pragma once

#include "input/KeypadEvent.h"

#include <wx/bitmap.h>
#include <wx/control.h>

#include <string>

class PlasticsPanel;

class Button : public wxControl {
public:
    // Creates the window at `position` with the size of `picture` (the
    // pressed look) and registers it. `label` is a "PlasticsObjectType"
    // member or a "Key::KeyType" member; a label that is neither throws the
    // enumeration's exception (and makes no window).
    static Button* create(PlasticsPanel* panel, const wxPoint& position, const wxImage& picture,
                          const std::string& label);

    ~Button() override;

    bool AcceptsFocus() const override { return false; }

    // Asks the panel to repaint the button's place.
    void refreshButton();

    int objectType = 0;
    tarnel::Key key;
    bool pressed = false;
    wxBitmap picture;
    bool mouseDown = false;

private:
    Button(PlasticsPanel* panel, const wxPoint& position, const wxImage& picture, int objectType,
           const tarnel::Key& key);
    std::string labelText() const;

    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& /*event*/) {}
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onEnter(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);

    PlasticsPanel* panel_;

    wxDECLARE_EVENT_TABLE();
};

// The button registered for a key, or for an object type; null when none.
Button* buttonForKey(const tarnel::Key& key);
Button* buttonForObject(int objectType);
// Destroys every button and empties the registries.
void destroyButtons();
