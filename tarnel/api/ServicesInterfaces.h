// The interfaces of the device OS services and the simulated flash, declared from
// operations/Services.h (see InterfaceTable.h).
#pragma once

#define TARNEL_OPERATIONS_FILE "api/operations/Services.h"
#include "api/DeclareInterfaces.h"
