// HostRasterServices: the raster layer's services in the running program:
// the VM's native heap and yield, the VM error screen and the simulator's
// 16-bit raster exports.
#pragma once

namespace tarnel::jvm {

// Installs them (once; later calls change nothing).
void JvmInstallRasterServices();

} // namespace tarnel::jvm
