#include "HeadsetEvent.h"

#include "kernel/SerializableEvent.h"

#include "util/TypeName.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<HeadsetEvent> allocator;
} // namespace

SerializedForm HeadsetEvent::serialize() const {
    SerializedForm form = Event::serialize();
    form.className = typeName<HeadsetEvent>();
    form.writeArgument(connected);
    return form;
}

void HeadsetEvent::deserialize(SerializedForm& form) {
    readArgument(form, connected);
}

} // namespace tarnel
