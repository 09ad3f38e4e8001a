// HolsterEvent: the handheld was put into its holster (true) or taken out
// (false). Created by class name from remote control, e.g.
// HolsterEvent(true); only the words true and false are read, and a new
// event by name starts with false.
#pragma once

#include "kernel/Event.h"

namespace tarnel {

class HolsterEvent : public EventTemplate<HolsterEvent, Event> {
public:
    HolsterEvent() = default;
    explicit HolsterEvent(bool inHolster) : inHolster(inHolster) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    bool inHolster = false;
};

} // namespace tarnel
