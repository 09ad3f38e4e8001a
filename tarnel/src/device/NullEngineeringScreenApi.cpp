/*
 * Registers the do-nothing implementation, whose whole behaviour is inline in its header.
 */
#include "NullEngineeringScreenApi.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::NullEngineeringScreenApi);
