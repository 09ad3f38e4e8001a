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
//
// A KeyDownEvent or KeyUpEvent of the thumbwheel key (262) reaches no key
// handler: its delivery fires a ThumbwheelDownEvent or ThumbwheelUpEvent
// in its place and waits for it, so a thumbwheel key pressed anywhere
// arrives as a thumbwheel event.
//
// keyDescriptions holds the texts that name device keys on the skin
// (filled by the keypad settings); describeKey gives a key's description,
// or its member name in "Key::KeyType" when it has none.
#pragma once

#include "kernel/Event.h"

#include <cstdint>
#include <map>
#include <string>

namespace tarnel {

// A device key: its code (a value of the enumeration "Key::KeyType", 0 for
// no key) and bits the keypad adds to the key's device message.
struct Key {
    static constexpr const char* kEnumeration = "Key::KeyType";

    static constexpr std::uint32_t kThumbwheel = 262;

    std::uint32_t code = 0;
    std::uint32_t extraBits = 0;

    // The key of a character: its upper-case form below 0x80 (a and A both
    // give 65), no key (0) from 0x80 up.
    static Key fromCharacter(char character, std::uint32_t extraBits = 0);

    bool operator==(const Key& other) const = default;
};

// The descriptions of device keys by code; a later entry for a code
// replaces an earlier one. Filled while the keypad settings are built and
// only read afterwards; it lives until the process ends.
std::map<std::uint32_t, std::string>& keyDescriptions();

// The key's entry in keyDescriptions, else the member name of its code in
// "Key::KeyType" (BadEnumerationMemberException when there is none).
std::string describeKey(const Key& key);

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
    // The thumbwheel key becomes a ThumbwheelDownEvent.
    void emit() const override;
};

class KeyUpEvent : public EventTemplate<KeyUpEvent, KeyEvent> {
public:
    KeyUpEvent() = default;
    explicit KeyUpEvent(const Key& key) { this->key = key; }
    SerializedForm serialize() const override;
    // The thumbwheel key becomes a ThumbwheelUpEvent.
    void emit() const override;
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
