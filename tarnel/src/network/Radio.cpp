/*
 * Registers the radio interface with the module system under its qualified name.
 */
#include "Radio.h"

TARNEL_REGISTER_INTERFACE(tarnel::Radio);
