#include "KeypadBacklight.h"
#include "Plastics.h"
#include "SingleLed.h"
#include "TriColourLed.h"

TARNEL_REGISTER_INTERFACE(tarnel::Plastics);
TARNEL_REGISTER_INTERFACE(tarnel::KeypadBacklight);
TARNEL_REGISTER_INTERFACE(tarnel::SingleLed);
TARNEL_REGISTER_INTERFACE(tarnel::TriColourLed);
