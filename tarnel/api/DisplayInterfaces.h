// The interfaces of the display, declared from
// operations/Display.h (see InterfaceTable.h).
#pragma once

#define TARNEL_OPERATIONS_FILE "api/operations/Display.h"
#include "api/DeclareInterfaces.h"
