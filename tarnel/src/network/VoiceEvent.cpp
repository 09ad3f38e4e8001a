#include "VoiceEvent.h"

#include "kernel/SerializableEvent.h"

#include "util/TypeName.h"

namespace tarnel {

namespace {

Serializable<Event>::Allocator<OutgoingCallAcceptedEvent> outgoingAcceptedAllocator;
Serializable<Event>::Allocator<IncomingCallEvent> incomingAllocator;
Serializable<Event>::Allocator<ExternalCallDisconnectedEvent> disconnectedAllocator;

// The Event part's form renamed to the class, with the number as the first
// argument, blanks included.
template <typename E>
SerializedForm formOf(const E& event) {
    SerializedForm form = event.Event::serialize();
    form.className = typeName<E>();
    form.addArgument(event.number);
    return form;
}

} // namespace

SerializedForm OutgoingCallAcceptedEvent::serialize() const {
    return formOf(*this);
}

void OutgoingCallAcceptedEvent::deserialize(SerializedForm& form) {
    readArgument(form, number);
}

SerializedForm IncomingCallEvent::serialize() const {
    return formOf(*this);
}

void IncomingCallEvent::deserialize(SerializedForm& form) {
    readArgument(form, number);
}

SerializedForm ExternalCallDisconnectedEvent::serialize() const {
    SerializedForm form = formOf(*this);
    form.writeArgument(failureCause);
    return form;
}

void ExternalCallDisconnectedEvent::deserialize(SerializedForm& form) {
    readArgument(form, number);
    readArgument(form, failureCause, 0);
}

} // namespace tarnel
