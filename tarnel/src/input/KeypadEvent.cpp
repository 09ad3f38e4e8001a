/*
 * Defines how keys are named and how key and character events are written to and read from
 * serialized forms, where a key travels as its enumeration name and a character as itself. Press
 * and release events of the thumbwheel key are not emitted as key events: emit fires the matching
 * thumbwheel event in their place and waits for it.
 */
#include "KeypadEvent.h"

#include "ThumbwheelEvent.h"

#include "kernel/SerializableEvent.h"

#include "module/Enumeration.h"

namespace tarnel {

namespace {

const Key noKey{};

Serializable<Event>::Allocator<KeyDownEvent> keyDownAllocator;
Serializable<Event>::Allocator<KeyUpEvent> keyUpAllocator;
Serializable<Event>::Allocator<CharEvent> charAllocator;

} // namespace

Key Key::fromCharacter(char character, std::uint32_t extraBits) {
    auto byte = static_cast<unsigned char>(character);
    std::uint32_t code = 0;
    if (byte < 0x80) {
        // A letter has one code in either case, its capital: 'q' (0x71) gives 0x51. Characters
        // from 0x80 up keep code 0.
        code = byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
    }
    return Key{code, extraBits};
}

std::map<std::uint32_t, std::string>& keyDescriptions() {
    // Created on the first call, so it is ready even for static initialisers in other sources.
    static std::map<std::uint32_t, std::string> descriptions;
    return descriptions;
}

std::string describeKey(const Key& key) {
    const auto& descriptions = keyDescriptions();
    auto found = descriptions.find(key.code);
    // An entry in the shared table takes precedence over the enumeration name.
    if (found != descriptions.end()) {
        return found->second;
    }
    return Enumeration::getName(Key::kEnumeration, static_cast<int>(key.code));
}

const Key& KeypadEvent::getKey() const {
    return noKey;
}

std::string KeyEvent::keyName() const {
    return Enumeration::getName(Key::kEnumeration, static_cast<int>(key.code));
}

SerializedForm KeyEvent::serialize() const {
    return writeEventForm(*this, keyName());
}

void KeyEvent::deserialize(SerializedForm& form) {
    std::string name;
    readArgument(form, name);
    key.code = static_cast<std::uint32_t>(Enumeration::getValue(Key::kEnumeration, name));
    // The form holds only the name, so extra bits do not survive it and an old value must not
    // remain.
    key.extraBits = 0;
}

SerializedForm KeyDownEvent::serialize() const {
    return writeEventForm(*this, keyName());
}

SerializedForm KeyUpEvent::serialize() const {
    return writeEventForm(*this, keyName());
}

void KeyDownEvent::emit() const {
    if (key.code == Key::kThumbwheel) {
        ThumbwheelDownEvent().fireAndWait();
        return;
    }
    EventTemplate::emit();
}

void KeyUpEvent::emit() const {
    if (key.code == Key::kThumbwheel) {
        ThumbwheelUpEvent().fireAndWait();
        return;
    }
    EventTemplate::emit();
}

SerializedForm CharEvent::serialize() const {
    return writeEventForm(*this, character);
}

void CharEvent::deserialize(SerializedForm& form) {
    readArgument(form, character);
}

} // namespace tarnel
