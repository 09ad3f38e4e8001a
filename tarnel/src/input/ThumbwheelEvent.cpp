/*
 * Gives the thumbwheel events one shared key and registers the three concrete ones for creation by
 * name.
 */
#include "ThumbwheelEvent.h"

#include "kernel/SerializableEvent.h"

namespace tarnel {

namespace {

// getKey returns a reference to this, so it has to outlive the events.
const Key thumbwheelKey{Key::kThumbwheel, 0};

Serializable<Event>::Allocator<ThumbwheelDownEvent> downAllocator;
Serializable<Event>::Allocator<ThumbwheelUpEvent> upAllocator;
Serializable<Event>::Allocator<ThumbwheelRolledEvent> rolledAllocator;

} // namespace

const Key& ThumbwheelEvent::getKey() const {
    return thumbwheelKey;
}

SerializedForm ThumbwheelRolledEvent::serialize() const {
    return writeEventForm(*this, amount);
}

void ThumbwheelRolledEvent::deserialize(SerializedForm& form) {
    readArgument(form, amount);
}

} // namespace tarnel
