// BatteryLevelEvent: the simulated battery has a new charge level, in
// percent (0 empty, 100 full; not checked or clamped). Fired by the battery
// dialogue and created by class name from remote control, e.g.
// BatteryLevelEvent(40); a new event by name starts at 100.
#pragma once

#include "kernel/Event.h"

#include <cstdint>

namespace tarnel {

class BatteryLevelEvent : public EventTemplate<BatteryLevelEvent, Event> {
public:
    BatteryLevelEvent() = default;
    explicit BatteryLevelEvent(std::int32_t level) : level(level) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    std::int32_t level = 100;
};

} // namespace tarnel
