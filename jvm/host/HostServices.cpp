/*
 * Fills one constant table from the core's service list on the first call and returns that same
 * table on later calls.
 */
#include "jvm/host/HostServices.h"

#include "jvm/host/CodeSigning.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/FlashMargins.h"
#include "jvm/host/GroupStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/NativeSupport.h"
#include "jvm/host/OldObjects.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/PolicyRules.h"
#include "jvm/host/VmSystem.h"

namespace tarnel::jvm {

const VmHostServices& jvmHostServices() {
    static const VmHostServices services = [] {
        VmHostServices s;
// The list drives this line, so each service needs a function of exactly its listed name and type
// visible here.
#define TARNEL_VM_HOST_FILL(result, name, parameters, arguments) s.name = &name;
        TARNEL_VM_HOST_SERVICES(TARNEL_VM_HOST_FILL)
#undef TARNEL_VM_HOST_FILL
        return s;
    }();
    return services;
}

} // namespace tarnel::jvm
