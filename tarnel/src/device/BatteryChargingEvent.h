// BatteryChargingEvent: a charger was connected (true) or removed (false).
// Fired by the battery dialogue and created by class name from remote
// control, e.g. BatteryChargingEvent(true); only the words true and false
// are read, and a new event by name starts with false.
#pragma once

#include "kernel/Event.h"

namespace tarnel {

class BatteryChargingEvent : public EventTemplate<BatteryChargingEvent, Event> {
public:
    BatteryChargingEvent() = default;
    explicit BatteryChargingEvent(bool charging) : charging(charging) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    bool charging = false;
};

} // namespace tarnel
