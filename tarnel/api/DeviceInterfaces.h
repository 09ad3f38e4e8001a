// The interfaces of the keypad and the device services, declared from
// operations/Device.h (see InterfaceTable.h).
#pragma once

#define TARNEL_OPERATIONS_FILE "api/operations/Device.h"
#include "api/DeclareInterfaces.h"
