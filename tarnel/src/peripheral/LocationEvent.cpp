#include "LocationEvent.h"

#include "kernel/SerializableEvent.h"

#include "util/TypeName.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<LocationEvent> allocator;
} // namespace

SerializedForm LocationEvent::serialize() const {
    SerializedForm form = Event::serialize();
    form.className = typeName<LocationEvent>();
    form.writeArgument(latitude);
    form.writeArgument(longitude);
    return form;
}

void LocationEvent::deserialize(SerializedForm& form) {
    readArgument(form, latitude);
    readArgument(form, longitude);
}

} // namespace tarnel
