/*
 * Writes the charging flag into the event's serialized form, reads it back, and registers an
 * allocator for the class.
 */
#include "BatteryChargingEvent.h"

#include "kernel/SerializableEvent.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<BatteryChargingEvent> allocator;
} // namespace

SerializedForm BatteryChargingEvent::serialize() const {
    return writeEventForm(*this, charging);
}

void BatteryChargingEvent::deserialize(SerializedForm& form) {
    readArgument(form, charging);
}

} // namespace tarnel
