// Creates the VM over the export fakes as the start-up does: the host
// layer's RAM block and file-system figures from the fakes, then vmInit.
#pragma once

#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"

#include <TarnelExports.h>

namespace tarnel::jvm::test {

inline VmStatus createVmOverFakes() {
    JvmResetHostState();
    JvmHostState& host = jvmHost();
    host.ticksPerSecond = KovGetNativeTicksPerSecond();
    std::uint32_t base = 0;
    host.ramBlockSize = KovGetFreeMemory(&base);
    host.ramBlock = reinterpret_cast<void*>(std::uintptr_t{base});
    DbFileSysInfo(host.fileSysInfo);
    return vmInit(JvmHostTable());
}

} // namespace tarnel::jvm::test
