// Declares, in namespace tarnel, the interfaces of the operation table that
// TARNEL_OPERATIONS_FILE names (see InterfaceTable.h). Each family header
// defines that name and includes this file; no include guard, on purpose.
#include "api/InterfaceTable.h"

namespace tarnel {

#define TARNEL_INTERFACE TARNEL_DECLARE_INTERFACE
#define TARNEL_OPERATION TARNEL_DECLARE_OPERATION
#define TARNEL_OWN_OPERATION TARNEL_DECLARE_OWN_OPERATION
#include TARNEL_OPERATIONS_FILE
#undef TARNEL_INTERFACE
#undef TARNEL_OPERATION
#undef TARNEL_OWN_OPERATION

} // namespace tarnel

#undef TARNEL_OPERATIONS_FILE
