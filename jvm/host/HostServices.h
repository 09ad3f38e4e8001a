// The host layer's table of the services natives call (jvm/core/HostServices.h);
// vmInitInstance registers it with the core.
#pragma once

#include "jvm/core/HostServices.h"

namespace tarnel::jvm {

const VmHostServices& jvmHostServices();

} // namespace tarnel::jvm
