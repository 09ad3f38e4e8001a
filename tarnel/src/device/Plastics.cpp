/*
 * Registers the four interfaces that NullPlastics implements together in one class.
 */
#include "Plastics.h"

#include "display/KeypadBacklight.h"
#include "display/SingleLed.h"
#include "display/TriColourLed.h"

TARNEL_REGISTER_INTERFACE(tarnel::Plastics);
TARNEL_REGISTER_INTERFACE(tarnel::KeypadBacklight);
TARNEL_REGISTER_INTERFACE(tarnel::SingleLed);
TARNEL_REGISTER_INTERFACE(tarnel::TriColourLed);
