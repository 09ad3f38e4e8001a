/*
 * Builds an event from its text form: the class name picks the factory, then arguments are read.
 */
#include "SerializableEvent.h"

namespace tarnel {

std::unique_ptr<Event> createSerializedObject(SerializedForm& form) {
    std::unique_ptr<Event> event(Allocator<Event>::create(form.className));
    event->deserialize(form);
    return event;
}

} // namespace tarnel
