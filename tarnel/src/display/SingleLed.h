// SingleLed: the pictured LED in one colour, switched by the single-LED
// module for on, off and each blink phase. Header-only like Plastics;
// registered in device/Plastics.cpp.
#pragma once

#include "module/Module.h"

namespace tarnel {

class SingleLed : public GlobalInterface<SingleLed> {
public:
    using GlobalInterface::GlobalInterface;

    // Shows the LED lit (true) or unlit (false) and remembers which.
    virtual void showLed(bool on) = 0;
};

} // namespace tarnel
