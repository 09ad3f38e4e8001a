/*
 * Makes HolsterEvent available for creation by name and converts its single flag to and from text.
 */
#include "HolsterEvent.h"

#include "kernel/SerializableEvent.h"

namespace tarnel {

namespace {
Serializable<Event>::Allocator<HolsterEvent> allocator;
} // namespace

SerializedForm HolsterEvent::serialize() const {
    return writeEventForm(*this, inHolster);
}

void HolsterEvent::deserialize(SerializedForm& form) {
    readArgument(form, inHolster);
}

} // namespace tarnel
