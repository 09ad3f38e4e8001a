// Voice and call events: the simulated telephone calls between the voice
// module, the phone dialogues and remote control.
//
// VoiceEvent is the root of the family; ExternalCallEvent collects what the
// other party or the network does to a call. The other party calls the
// device (IncomingCallEvent), answers the device's call
// (OutgoingCallAcceptedEvent) or hangs up (ExternalCallDisconnectedEvent,
// failure cause 0 for a normal release). These three are created by class
// name from remote control, e.g. IncomingCallEvent(5551234): the number is
// required and only its first word is read; the failure cause is optional
// (0 when absent). OutgoingCallEvent (the device dials) and
// IncomingCallAcceptedEvent (the device answers) tell the other party what
// the device does; InternalCallDisconnectedEvent tells why the device side
// ended a call, with an empty reason when there is nothing to show.
// VoiceChannelEvent tells whether a voice channel is in use.
//
// SupplementaryServiceProvisioningEvent, outside the family, offers or
// withdraws one supplementary service of the simulated network.
#pragma once

#include "kernel/Event.h"

#include <cstdint>
#include <string>

namespace tarnel {

class VoiceEvent : public EventTemplate<VoiceEvent, Event> {};

class ExternalCallEvent : public EventTemplate<ExternalCallEvent, VoiceEvent> {};

class OutgoingCallAcceptedEvent : public EventTemplate<OutgoingCallAcceptedEvent, ExternalCallEvent> {
public:
    OutgoingCallAcceptedEvent() = default;
    explicit OutgoingCallAcceptedEvent(std::string number) : number(std::move(number)) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    std::string number;
};

class IncomingCallEvent : public EventTemplate<IncomingCallEvent, ExternalCallEvent> {
public:
    IncomingCallEvent() = default;
    IncomingCallEvent(std::string number, std::int32_t presentation)
        : number(std::move(number)), presentation(presentation) {}

    // Writes and reads the number only; presentation stays 0 from text.
    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    std::string number;
    // 0 allowed, 1 private, 2 unknown.
    std::int32_t presentation = 0;
};

class ExternalCallDisconnectedEvent : public EventTemplate<ExternalCallDisconnectedEvent, ExternalCallEvent> {
public:
    ExternalCallDisconnectedEvent() = default;
    ExternalCallDisconnectedEvent(std::string number, std::int32_t failureCause)
        : number(std::move(number)), failureCause(failureCause) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    std::string number;
    std::int32_t failureCause = 0;
};

class OutgoingCallEvent : public EventTemplate<OutgoingCallEvent, ExternalCallEvent> {
public:
    explicit OutgoingCallEvent(std::string number = {}) : number(std::move(number)) {}

    std::string number;
};

class IncomingCallAcceptedEvent : public EventTemplate<IncomingCallAcceptedEvent, ExternalCallEvent> {
public:
    explicit IncomingCallAcceptedEvent(std::string number = {}) : number(std::move(number)) {}

    std::string number;
};

class InternalCallEvent : public EventTemplate<InternalCallEvent, VoiceEvent> {};

class InternalCallDisconnectedEvent : public EventTemplate<InternalCallDisconnectedEvent, InternalCallEvent> {
public:
    InternalCallDisconnectedEvent() = default;
    InternalCallDisconnectedEvent(std::string number, std::string reason)
        : number(std::move(number)), reason(std::move(reason)) {}

    std::string number;
    std::string reason;
};

// The voice channel has just opened (the first call exists) or closed (no
// call is left). Fired by the voice module; the network module closes the
// data channel while the voice channel is open.
class VoiceChannelEvent : public EventTemplate<VoiceChannelEvent, VoiceEvent> {
public:
    explicit VoiceChannelEvent(bool open = false) : open(open) {}

    bool open;
};

// The simulated network offers (`provisioned`) or withdraws a supplementary
// service, by its SS_OPTION code. Fired by the supplementary-services
// dialogue; the voice module updates what the network offers. Its text form
// writes the code and "true" or "false" and reads nothing.
class SupplementaryServiceProvisioningEvent
    : public EventTemplate<SupplementaryServiceProvisioningEvent, Event> {
public:
    explicit SupplementaryServiceProvisioningEvent(std::int32_t option = 0, bool provisioned = false)
        : option(option), provisioned(provisioned) {}

    SerializedForm serialize() const override;

    std::int32_t option;
    bool provisioned;
};

} // namespace tarnel
