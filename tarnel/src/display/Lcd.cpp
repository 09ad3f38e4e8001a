/*
 * Holds the registration of the Lcd interface, whose class is header-only.
 */
#include "Lcd.h"

TARNEL_REGISTER_INTERFACE(tarnel::Lcd);
