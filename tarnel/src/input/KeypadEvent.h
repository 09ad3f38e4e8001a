// Key events: every piece of device key input travels as one of these.
//
// KeypadEvent is the root of the keypad family; KeyEvent carries a device
// key (KeyDownEvent on press, KeyUpEvent on release); CharEvent injects one
// character; CapsLockEvent tells the host keyboard's Caps Lock state; the
// thumbwheel events (ThumbwheelEvent.h) report the trackwheel. Handlers of
// a class hear the events of its subclasses after the subclasses' own
// handlers. getKey gives the key an event stands for: its own for the key
// events, {0, 0} for the others of this family.
//
// KeyDownEvent, KeyUpEvent and CharEvent are created by class name from
// remote control: the key events take one member name of the enumeration
// "Key::KeyType" (an unknown name throws BadEnumerationMemberException),
// CharEvent the first character that is not blank.
#pragma once

#include "kernel/Event.h"

#include <cstdint>

namespace tarnel {

// A device key: its code (a value of the enumeration "Key::KeyType", 0 for
// no key) and bits the keypad adds to the key's device message.
struct Key {
    static constexpr const char* kEnumeration = "Key::KeyType";

    std::uint32_t code = 0;
    std::uint32_t extraBits = 0;

    bool operator==(const Key& other) const = default;
};

class KeypadEvent : public EventTemplate<KeypadEvent, Event> {
public:
    virtual const Key& getKey() const;
};

class KeyEvent : public EventTemplate<KeyEvent, KeypadEvent> {
public:
    KeyEvent() = default;
    explicit KeyEvent(const Key& key) : key(key) {}

    const Key& getKey() const override { return key; }
    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    Key key;

protected:
    // The key's member name in "Key::KeyType", as the text form writes it.
    std::string keyName() const;
};

class KeyDownEvent : public EventTemplate<KeyDownEvent, KeyEvent> {
public:
    KeyDownEvent() = default;
    explicit KeyDownEvent(const Key& key) { this->key = key; }
    SerializedForm serialize() const override;
};

class KeyUpEvent : public EventTemplate<KeyUpEvent, KeyEvent> {
public:
    KeyUpEvent() = default;
    explicit KeyUpEvent(const Key& key) { this->key = key; }
    SerializedForm serialize() const override;
};

class CharEvent : public EventTemplate<CharEvent, KeypadEvent> {
public:
    CharEvent() = default;
    explicit CharEvent(char character) : character(character) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    char character = 0;
};

class CapsLockEvent : public EventTemplate<CapsLockEvent, KeypadEvent> {
public:
    CapsLockEvent() = default;
    explicit CapsLockEvent(bool on) : capsLockOn(on) {}

    bool capsLockOn = false;
};

} // namespace tarnel
