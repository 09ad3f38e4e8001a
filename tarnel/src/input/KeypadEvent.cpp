#include "KeypadEvent.h"

#include "kernel/SerializableEvent.h"

#include "util/Enumeration.h"
#include "util/TypeName.h"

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

SerializedForm KeyEvent::serializeAs(const std::string& className) const {
    SerializedForm form = Event::serialize();
    form.className = className;
    form.addArgument(Enumeration::getName(Key::kEnumeration, static_cast<int>(key.code)));
    return form;
}

SerializedForm KeyEvent::serialize() const {
    return serializeAs(typeName<KeyEvent>());
}

void KeyEvent::deserialize(SerializedForm& form) {
    std::string name;
    readArgument(form, name);
    key.code = static_cast<std::uint32_t>(Enumeration::getValue(Key::kEnumeration, name));
    key.extraBits = 0;
}

SerializedForm KeyDownEvent::serialize() const {
    return serializeAs(typeName<KeyDownEvent>());
}

SerializedForm KeyUpEvent::serialize() const {
    return serializeAs(typeName<KeyUpEvent>());
}

SerializedForm CharEvent::serialize() const {
    SerializedForm form = Event::serialize();
    form.className = typeName<CharEvent>();
    form.addArgument(std::string(1, character));
    return form;
}

void CharEvent::deserialize(SerializedForm& form) {
    readArgument(form, character);
}

} // namespace tarnel
