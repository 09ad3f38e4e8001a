/*
 * Converts a position to and from its text form; both directions must keep latitude first, or the
 * coordinates swap.
 */
#include "LocationEvent.h"

#include "kernel/SerializableEvent.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<LocationEvent> allocator;
} // namespace

SerializedForm LocationEvent::serialize() const {
    return writeEventForm(*this, latitude, longitude);
}

void LocationEvent::deserialize(SerializedForm& form) {
    readArgument(form, latitude);
    readArgument(form, longitude);
}

} // namespace tarnel
