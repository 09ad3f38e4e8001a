// HeadsetEvent: the headset was plugged in (true) or pulled out (false).
// Fired by the headset menu item and created by class name from remote
// control, e.g. HeadsetEvent(true); only the words true and false are read,
// and a new event by name starts with false.
#pragma once

#include "kernel/Event.h"

namespace tarnel {

class HeadsetEvent : public EventTemplate<HeadsetEvent, Event> {
public:
    HeadsetEvent() = default;
    explicit HeadsetEvent(bool connected) : connected(connected) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    bool connected = false;
};

} // namespace tarnel
