// The interfaces of the data transports, declared from
// operations/Transport.h (see InterfaceTable.h).
#pragma once

#define TARNEL_OPERATIONS_FILE "api/operations/Transport.h"
#include "api/DeclareInterfaces.h"
