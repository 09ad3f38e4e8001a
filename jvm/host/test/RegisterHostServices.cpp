// Registers the host layer's service table at program start, for test
// programs that run natives over a VM made by the core's fake host rather
// than by vmInit (which registers it itself).
#include "jvm/host/HostServices.h"

namespace {

const bool gRegistered = [] {
    tarnel::jvm::vmSetHostServices(&tarnel::jvm::jvmHostServices());
    return true;
}();

} // namespace
