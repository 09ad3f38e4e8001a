#include "Plastics.h"

TARNEL_REGISTER_INTERFACE(tarnel::Plastics);
