/*
 * Carries the event's single argument, connected, to and from its serialized form; both directions
 * must use the same field.
 */
#include "HeadsetEvent.h"

#include "kernel/SerializableEvent.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<HeadsetEvent> allocator;
} // namespace

SerializedForm HeadsetEvent::serialize() const {
    return writeEventForm(*this, connected);
}

void HeadsetEvent::deserialize(SerializedForm& form) {
    readArgument(form, connected);
}

} // namespace tarnel
