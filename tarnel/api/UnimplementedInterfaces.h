// The interfaces of the facilities without an implementation (Bluetooth, the
// Brenlow serial link, the smart card) and the hash meta-object, declared
// from operations/Unimplemented.h (see InterfaceTable.h).
#pragma once

#include "api/InterfaceTable.h"

namespace tarnel {

#define TARNEL_INTERFACE TARNEL_DECLARE_INTERFACE
#define TARNEL_OPERATION TARNEL_DECLARE_OPERATION
#define TARNEL_OWN_OPERATION TARNEL_DECLARE_OWN_OPERATION
#include "api/operations/Unimplemented.h"
#undef TARNEL_INTERFACE
#undef TARNEL_OPERATION
#undef TARNEL_OWN_OPERATION

} // namespace tarnel
