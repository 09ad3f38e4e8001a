#include "BatteryChargingEvent.h"

#include "kernel/SerializableEvent.h"

#include "util/TypeName.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<BatteryChargingEvent> allocator;
} // namespace

SerializedForm BatteryChargingEvent::serialize() const {
    SerializedForm form = Event::serialize();
    form.className = typeName<BatteryChargingEvent>();
    form.writeArgument(charging);
    return form;
}

void BatteryChargingEvent::deserialize(SerializedForm& form) {
    readArgument(form, charging);
}

} // namespace tarnel
