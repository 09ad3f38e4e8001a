#include "BatteryLevelEvent.h"

#include "kernel/SerializableEvent.h"

#include "util/TypeName.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<BatteryLevelEvent> allocator;
} // namespace

SerializedForm BatteryLevelEvent::serialize() const {
    SerializedForm form = Event::serialize();
    form.className = typeName<BatteryLevelEvent>();
    form.writeArgument(level);
    return form;
}

void BatteryLevelEvent::deserialize(SerializedForm& form) {
    readArgument(form, level);
}

} // namespace tarnel
