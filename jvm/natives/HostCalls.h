// HostCalls: the host layer's services as natives call them, through the
// table the host registers with the core (jvm/core/HostServices.h), so the
// natives library does not link the host layer. hostsvc::name(...) calls the
// host function of that name. The one header through which the natives see
// the host layer's declarations.
#pragma once

#include "jvm/core/HostServices.h"
#include "jvm/core/VmInstance.h"
#include "jvm/host/CodeSigning.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/FlashMargins.h"
#include "jvm/host/GroupStore.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/NativeSupport.h"
#include "jvm/host/OldObjects.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/PolicyRules.h"
#include "jvm/host/VmSystem.h"

namespace tarnel::jvm::hostsvc {

#define TARNEL_VM_HOST_CALL(result, name, parameters, arguments)                                                      \
    inline result name parameters { return vmHostServices().name arguments; }
TARNEL_VM_HOST_SERVICES(TARNEL_VM_HOST_CALL)
#undef TARNEL_VM_HOST_CALL

} // namespace tarnel::jvm::hostsvc
