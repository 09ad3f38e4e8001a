// Thumbwheel events: the trackwheel pressed, released or rolled. Every
// thumbwheel event stands for the thumbwheel key, code 262. The three
// concrete classes are created by class name from remote control;
// ThumbwheelRolledEvent takes the signed roll amount.
#pragma once

#include "KeypadEvent.h"

#include <cstdint>

namespace tarnel {

class ThumbwheelEvent : public EventTemplate<ThumbwheelEvent, KeypadEvent> {
public:
    const Key& getKey() const override;
};

class ThumbwheelDownEvent : public EventTemplate<ThumbwheelDownEvent, ThumbwheelEvent> {};

class ThumbwheelUpEvent : public EventTemplate<ThumbwheelUpEvent, ThumbwheelEvent> {};

class ThumbwheelRolledEvent : public EventTemplate<ThumbwheelRolledEvent, ThumbwheelEvent> {
public:
    ThumbwheelRolledEvent() = default;
    explicit ThumbwheelRolledEvent(std::int32_t amount) : amount(amount) {}

    SerializedForm serialize() const override;
    void deserialize(SerializedForm& form) override;

    std::int32_t amount = 0;
};

} // namespace tarnel
