/*
 * Writes the battery level into the event's serialized form, reads it back, and registers an
 * allocator for the class.
 */
#include "BatteryLevelEvent.h"

#include "kernel/SerializableEvent.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<BatteryLevelEvent> allocator;
} // namespace

SerializedForm BatteryLevelEvent::serialize() const {
    return writeEventForm(*this, level);
}

void BatteryLevelEvent::deserialize(SerializedForm& form) {
    readArgument(form, level);
}

} // namespace tarnel
