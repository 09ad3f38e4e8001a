/*
 * Builds a table of device keys from the options and answers mapKey from it. The table is fixed
 * once constructed, but cursorRightIsEscape_ refers to the live option, so a menu choice stored by
 * handle changes the next arrow lookup. mapKey also keeps state of its own: centreState_ is set
 * there and not cleared again, so a result can depend on the calls before it.
 */
#include "KeypadSettings.h"

#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/Enumeration.h"

#include <wx/defs.h>

namespace tarnel {

TARNEL_REGISTER_GLOBAL_MODULE(KeypadSettings);

namespace {

const char* const kHostKeyEnumeration = "wxKeyCode";

// The value of an enumeration option, 0 when it has none.
std::uint32_t optionalEnumerationValue(Option& option) {
    if (!option.isSet()) {
        return 0;
    }
    return static_cast<std::uint32_t>(optionCast<Enumeration>(option).getValue().getValue());
}

// The host code a child of "mapping" is named after.
std::int32_t hostCodeOf(const std::string& name) {
    // A single byte is taken as a code and not looked up as a member name: "a" gives 97, a byte of
    // 0xE9 gives -23.
    if (name.size() == 1) {
        return static_cast<signed char>(name[0]);
    }
    if (Enumeration::hasMember(kHostKeyEnumeration, name)) {
        return Enumeration::getValue(kHostKeyEnumeration, name);
    }
    throw Exception("Bad value \"" + name + "\".");
}

} // namespace

KeypadSettings::KeypadSettings(OptionSet& options)
    : cursorRightIsEscape_(optionCast<bool>(options.findOption("cursor-right-is-escape"))),
      mapEscapeItem_(MenuItem::find("map-escape")) {
    Option& thumbwheel = options.findOption("has-thumbwheel");
    auto& thumbwheelOption = optionCast<bool>(thumbwheel);
    thumbwheelOption.requireSet();
    hasThumbwheel_ = thumbwheelOption.getValue();

    // The menu item starts from the option's value, so the two agree before the first choice.
    mapEscapeItem_.setValue(cursorRightIsEscape_.getValue() ? "right" : "left");
    mapEscapeItem_.setShown(true);
    MenuItemSelectedEvent::Handler::connectFiltered(mapEscapeItem_.getId(), *this, 50);

    centreModifier_ = static_cast<std::int32_t>(optionalEnumerationValue(options.findOption("centre-modifier")));

    OptionSet& descriptions = options.findSet("descriptions");
    for (const auto& [name, option] : descriptions.getOptions()) {
        std::string text = option->getValueText();
        auto code = static_cast<std::uint32_t>(Enumeration::getValue(Key::kEnumeration, name));
        keyDescriptions()[code] = text;
    }

    OptionSet& mapping = options.findSet("mapping");
    for (const auto& [name, child] : mapping.getSets()) {
        std::int32_t hostCode = hostCodeOf(name);
        std::uint32_t extraBits = optionalEnumerationValue(child->findOption("modifiers"));
        auto& mappedKey = optionCast<Enumeration>(child->findOption("mapped-key"));
        auto code = static_cast<std::uint32_t>(mappedKey.getValue().getValue());
        // Two children that resolve to the same host code share one entry, and the later one wins.
        keyTable_[hostCode] = Key{code, extraBits};
    }
}

Key KeypadSettings::mapKey(std::int32_t hostCode) {
    if (hostCode == centreModifier_) {
        centreState_ |= kCentreBits;
        return Key{};
    }
    auto found = keyTable_.find(hostCode);
    // An explicit mapping to code 0 does not switch a host key off; the lookup goes on to the
    // built-in table.
    if (found != keyTable_.end() && found->second.code != 0) {
        Key key = found->second;
        if ((centreState_ & kCentreBits) == kCentreBits) {
            // Only the two centre bits go: extra bits of 0x181 become 0x001. The copy is changed,
            // not the table entry.
            key.extraBits &= ~kCentreBits;
        }
        return key;
    }
    return builtInKey(hostCode);
}

Key KeypadSettings::thumbwheelKey() const {
    // Without a thumbwheel the arrows that stand for it get code 0, and onKey passes them on to
    // the window.
    return hasThumbwheel_ ? Key{Key::kThumbwheel, 0} : Key{};
}

Key KeypadSettings::builtInKey(std::int32_t hostCode) const {
    switch (hostCode) {
    case WXK_BACK:
        return Key{8, 0};
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        return Key{13, 0};
    case WXK_ESCAPE:
        return Key{27, 0};
    case WXK_SPACE:
        return Key{32, 0};
    case WXK_DELETE:
        return Key{127, 0};
    case WXK_CONTROL:
        return Key{256, 0};
    case kLeftShift:
        return Key{258, 0};
    case kRightShift:
        return Key{257, 0};
    case WXK_LEFT:
        // Exactly one of Left and Right is Escape at a time; the other takes the thumbwheel key.
        return cursorRightIsEscape_.getValue() ? thumbwheelKey() : Key{27, 0};
    case WXK_RIGHT:
        return cursorRightIsEscape_.getValue() ? Key{27, 0} : thumbwheelKey();
    case WXK_UP:
    case WXK_DOWN:
        return thumbwheelKey();
    default:
        break;
    }
    if (hostCode >= 'A' && hostCode <= 'Z') {
        return Key{static_cast<std::uint32_t>(hostCode), 0};
    }
    // Lower-case codes give the same key as upper-case ones: 'a' is 97 - 97 + 65 = 65.
    if (hostCode >= 'a' && hostCode <= 'z') {
        return Key{static_cast<std::uint32_t>(hostCode - 'a' + 'A'), 0};
    }
    return Key{};
}

void KeypadSettings::handle(const MenuItemSelectedEvent& event) {
    // An event that names no item is taken as one for "map-escape".
    MenuItem* item = event.getItem() != nullptr ? event.getItem() : &mapEscapeItem_;
    cursorRightIsEscape_.assign(item->getValue() == "right");
}

} // namespace tarnel
