// KeypadBacklight: the pictured keypad backlight, switched by the
// backlight module whenever the keypad part of the backlight changes.
//
// setKeypadBacklight(on): any non-zero value shows the backlit plastics,
// 0 the normal picture; repeating the state shown changes nothing. The
// skin remembers the state for the whole-device picture. Header-only like
// Plastics; registered in device/Plastics.cpp.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class KeypadBacklight : public GlobalInterface<KeypadBacklight> {
public:
    using GlobalInterface::GlobalInterface;

    virtual void setKeypadBacklight(std::uint32_t on) = 0;
};

} // namespace tarnel
