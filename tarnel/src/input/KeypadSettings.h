// KeypadSettings: the host keyboard's configuration of the handheld, and
// the translation of host key codes into device keys.
//
// Host key codes are the window library's key codes (WXK_ symbols; letter
// keys report their upper-case code), with two codes of our own for the
// Shift keys, which the library reports as one: kLeftShift and kRightShift.
// At construction the module reads its options once: "has-thumbwheel", the
// host key of the centre modifier ("centre-modifier"), the explicit
// mappings (the child sets of "mapping", each named after its host key: one
// character for that character's code, taken as a signed byte, or a member
// of the enumeration "wxKeyCode"; each with "mapped-key" and "modifiers")
// and the descriptions of device keys ("descriptions", into
// keyDescriptions). "cursor-right-is-escape" stays live: it says whether
// the Right or the Left arrow is the device's Escape key, and the menu item
// "map-escape" shows and switches it.
//
// mapKey translates one host code: the centre modifier gives no key (and
// from its first use on, the extra bits 0x180 are dropped from every mapped
// key), then the explicit mappings, then the built-in table. It runs on the
// UI thread; the menu handler runs on the event thread.
#pragma once

#include "KeypadEvent.h"

#include "module/Module.h"
#include "module/Option.h"
#include "simulator/Menu.h"

#include <cstdint>
#include <map>

namespace tarnel {

class KeypadSettings : public GlobalModule<KeypadSettings>, public MenuItemSelectedEvent::Handler {
public:
    // The host codes of the left and right Shift keys.
    static constexpr std::int32_t kLeftShift = 1000;
    static constexpr std::int32_t kRightShift = 1001;
    // The bits of the centre modifier, set in centreState at its first use
    // and dropped from the extra bits of mapped keys from then on.
    static constexpr std::uint32_t kCentreBits = 0x180;

    // Throws the option framework's exceptions for missing, mistyped or
    // unset options, MenuItemNotFoundException without "map-escape",
    // BadEnumerationMemberException for a description of an unknown key,
    // and Exception("Bad value \"NAME\".") for a mapping named after no
    // host key.
    explicit KeypadSettings(OptionSet& options);

    // The device key of a host key code; code 0 when there is none.
    // Throws OptionNotSetException for an arrow while
    // "cursor-right-is-escape" has no value.
    Key mapKey(std::int32_t hostCode);

    bool hasThumbwheel() const { return hasThumbwheel_; }

    // "map-escape" was chosen: its value "right" makes the Right arrow the
    // Escape key, any other the Left arrow.
    void handle(const MenuItemSelectedEvent& event) override;

private:
    Key builtInKey(std::int32_t hostCode) const;
    Key thumbwheelKey() const;

    std::map<std::int32_t, Key> keyTable_;
    std::int32_t centreModifier_ = 0;
    std::uint32_t centreState_ = 0;
    bool hasThumbwheel_ = false;
    OptionType<bool>& cursorRightIsEscape_;
    MenuItem& mapEscapeItem_;
};

} // namespace tarnel
