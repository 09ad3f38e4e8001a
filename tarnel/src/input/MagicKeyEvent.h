// MagicKeyEvent: the keypad's magic-key chord was completed (Alt down, then
// a Shift down, then any key down, with nothing released in between). It
// carries the keypad value of the chord's last key; the power module resets
// the device for key 8. It is no keypad event and cannot be created by
// name.
#pragma once

#include "kernel/Event.h"

#include <cstdint>

namespace tarnel {

class MagicKeyEvent : public EventTemplate<MagicKeyEvent, Event> {
public:
    MagicKeyEvent() = default;
    explicit MagicKeyEvent(std::uint16_t key) : key(key) {}

    std::uint16_t key = 0;
};

} // namespace tarnel
