/*
 * Gives four events their text form and reads three of them back. Each deserialize takes the
 * fields in the order its serialize passes them to writeEventForm, so the two must change
 * together.
 */
#include "VoiceEvent.h"

#include "kernel/SerializableEvent.h"

namespace tarnel {

namespace {

// Nothing names these three objects again; they do their work when they are constructed during
// static initialization.
Serializable<Event>::Allocator<OutgoingCallAcceptedEvent> outgoingAcceptedAllocator;
Serializable<Event>::Allocator<IncomingCallEvent> incomingAllocator;
Serializable<Event>::Allocator<ExternalCallDisconnectedEvent> disconnectedAllocator;

} // namespace

SerializedForm OutgoingCallAcceptedEvent::serialize() const {
    return writeEventForm(*this, number);
}

void OutgoingCallAcceptedEvent::deserialize(SerializedForm& form) {
    readArgument(form, number);
}

SerializedForm IncomingCallEvent::serialize() const {
    return writeEventForm(*this, number);
}

void IncomingCallEvent::deserialize(SerializedForm& form) {
    readArgument(form, number);
}

SerializedForm ExternalCallDisconnectedEvent::serialize() const {
    return writeEventForm(*this, number, failureCause);
}

void ExternalCallDisconnectedEvent::deserialize(SerializedForm& form) {
    readArgument(form, number);
    readArgument(form, failureCause, 0);
}

SerializedForm SupplementaryServiceProvisioningEvent::serialize() const {
    return writeEventForm(*this, option, provisioned);
}

} // namespace tarnel
