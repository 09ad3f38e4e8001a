#include "jvm/core/HostServices.h"

#include <cstdio>
#include <cstdlib>

namespace tarnel::jvm {

namespace {
const VmHostServices* gHostServices = nullptr;
} // namespace

void vmSetHostServices(const VmHostServices* services) { gHostServices = services; }

const VmHostServices& vmHostServices() {
    if (!gHostServices) {
        // A native ran in a program that never created the VM through the
        // host layer: a wiring fault, not something a Java program can cause.
        std::fputs("host services not registered\n", stderr);
        std::abort();
    }
    return *gHostServices;
}

} // namespace tarnel::jvm
