// The interfaces of the facilities without an implementation (Bluetooth, the
// Brenlow serial link, the smart card) and the hash meta-object, declared
// from operations/Unimplemented.h (see InterfaceTable.h).
#pragma once

#define TARNEL_OPERATIONS_FILE "api/operations/Unimplemented.h"
#include "api/DeclareInterfaces.h"
