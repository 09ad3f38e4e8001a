// TriColourLed: the pictured LED in a given colour, switched by the
// tri-colour LED module: off as (false, 0xFFFFFF), on as (true, colour),
// also for each blink phase and pattern step. Header-only like Plastics;
// registered in device/Plastics.cpp.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class TriColourLed : public GlobalInterface<TriColourLed> {
public:
    using GlobalInterface::GlobalInterface;

    // Stores `colour` (0x00RRGGBB); lit in it when `on` and the colour is
    // not 0, otherwise the colour becomes 0xFFFFFF and the LED is unlit.
    virtual void showLed(bool on, std::uint32_t colour) = 0;
};

} // namespace tarnel
