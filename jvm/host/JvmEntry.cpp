// PagerMain: the VM library's one export, which the simulator calls on the
// VM's kernel thread. Nothing leaves it: the run ends at its return.
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"

#include "jvm/core/VmServices.h"

#include <TarnelExports.h>
#include <cxxabi.h>

#include <cstdio>

using namespace tarnel::jvm;

extern "C" __attribute__((visibility("default"))) void PagerMain(void) {
    try {
        JvmResetHostState();
        JvmDeleteOrphans();
        jvmHost().stylus = JvmHasOption("JvmStylus");
        JvmOpenDebugFile(JvmGetOption("JvmDebugFile"));
        JvmDropCoverageTable();
        if (JvmHasOption("JvmCoverageAnalysis")) JvmLoadCoverageFiles(".");
        if (jvmHost().stylus) JvmSetNativeTimer(0x60000000, KovGetNativeTicksPerSecond() / 10, 1);
        vmStatusBlockInit();
        JvmStartUp();
    } catch (const abi::__forced_unwind&) {
        JvmCloseDebugFile();
        throw;  // the thread is being cancelled: it must unwind
    } catch (const JvmExitUnwind&) {
    } catch (const VmFatalError& e) {
        std::fprintf(stderr, "JVM fatal error %u left the start-up\n", e.code());
    } catch (...) {
        // Nothing leaves the library: its run simply ends.
    }
    JvmCloseDebugFile();
    // An instance whose guard words still hold gives back what it holds.
    if (VmInstance* vm = vmGlobalInstance(); vm && vmInstanceIsIntact(vm, vm->host))
        vmDestroyInstance(vm);
    vmForgetInstance();
}
