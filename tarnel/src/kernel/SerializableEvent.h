// Events created by class name from their text form.
//
// Remote control names an event class in a text such as
// BatteryLevelEvent(40); createSerializedObject finds the class's factory
// in the registry of event classes (Allocator<Event>, whose names compare
// without regard to the case of A to Z), makes a default event and lets it
// read its arguments. Each text-creatable class defines one static
// Serializable<Event>::Allocator<E> in its own unit; constructing it
// registers the class under its short name (typeName<E>()), replacing an
// earlier entry of that name. The registry is filled during static
// initialisation and only read afterwards.
//
// The argument readers follow the one rule of command and event texts
// (SerializedForm::readValue): a missing or empty required argument throws
// BadSerializationException("Insufficient arguments"); an argument that is
// not wholly a value of the field's type throws it with the reason "Bad
// argument", so that an event with a bad argument is never fired.
#pragma once

#include "Event.h"

#include "module/Allocator.h"
#include "util/SerializedForm.h"
#include "util/TypeName.h"

#include <memory>
#include <string>

namespace tarnel {

template <typename E>
class Serializable<Event>::Allocator : public AllocatorTemplate<Event, E> {
public:
    Allocator() { tarnel::Allocator<Event>::registerClass(typeName<E>(), this); }
};

// The written form of an event of class E: the form of its Event part
// under E's class name, with `fields` appended in order (booleans as true
// and false, numbers in decimal, texts as they are).
template <typename E, typename... Fields>
SerializedForm writeEventForm(const E& event, const Fields&... fields) {
    SerializedForm form = event.Event::serialize();
    form.className = typeName<E>();
    (form.writeArgument(fields), ...);
    return form;
}

// Creates the event named by the form's class name and lets it read the
// form's arguments. Throws ClassNotFoundException or what deserialize
// throws.
std::unique_ptr<Event> createSerializedObject(SerializedForm& form);

// Reads the next argument into `value` (see above). Throws
// BadSerializationException("Insufficient arguments", "") when the
// argument is missing or empty.
template <typename T>
void readArgument(SerializedForm& form, T& value) {
    form.readArgument(value);
}

// As above, but a missing or empty argument gives `fallback`.
template <typename T>
void readArgument(SerializedForm& form, T& value, const T& fallback) {
    std::string argument = form.nextArgument();
    if (argument.empty()) {
        value = fallback;
        return;
    }
    SerializedForm::readValue(argument, value);
}

} // namespace tarnel
