// The interfaces of serial ports and USB, declared from
// operations/Serial.h (see InterfaceTable.h).
#pragma once

#define TARNEL_OPERATIONS_FILE "api/operations/Serial.h"
#include "api/DeclareInterfaces.h"
