#include "KeypadEvent.h"

#include "kernel/SerializableEvent.h"

#include "util/Enumeration.h"

namespace tarnel {

namespace {

const Key noKey{};

Serializable<Event>::Allocator<KeyDownEvent> keyDownAllocator;
Serializable<Event>::Allocator<KeyUpEvent> keyUpAllocator;
Serializable<Event>::Allocator<CharEvent> charAllocator;

} // namespace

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
    key.extraBits = 0;
}

SerializedForm KeyDownEvent::serialize() const {
    return writeEventForm(*this, keyName());
}

SerializedForm KeyUpEvent::serialize() const {
    return writeEventForm(*this, keyName());
}

SerializedForm CharEvent::serialize() const {
    return writeEventForm(*this, character);
}

void CharEvent::deserialize(SerializedForm& form) {
    readArgument(form, character);
}

} // namespace tarnel
