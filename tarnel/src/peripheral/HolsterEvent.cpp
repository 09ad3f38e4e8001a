#include "HolsterEvent.h"

#include "kernel/SerializableEvent.h"

#include "util/TypeName.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<HolsterEvent> allocator;
} // namespace

SerializedForm HolsterEvent::serialize() const {
    SerializedForm form = Event::serialize();
    form.className = typeName<HolsterEvent>();
    form.writeArgument(inHolster);
    return form;
}

void HolsterEvent::deserialize(SerializedForm& form) {
    readArgument(form, inHolster);
}

} // namespace tarnel
