// RunLoop: the VM's scheduler loop and nested runs.
//
// `vmRunThreads` gives the interpreter one thread at a time and acts on its
// answer: 1 switched out, 2 kill, 3 finished (thread end), 4 budget used (the
// next thread by credit), 6 uncaught exception; anything else is fatal and
// ends the loop with that value. Between slices it wakes due sleepers; when
// nothing can run it goes idle: it arms the host's wake timer for the next
// timed wake-up and waits in the host's device-event wait, or leaves when
// nothing can ever run again. `vmInvokeNested` runs one Java method to its
// end on the calling thread, without switching threads.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kWakeTimerId = 0x10000000;
inline constexpr std::uint32_t kCapTimerId = 0x30000000;
inline constexpr VmStatus kRunDeadlock = 10;
inline constexpr VmStatus kRunUncaught = 6;

VmStatus vmRunThreads(VmInstance* vm, VmThread* thread, VmModule* module, std::uint32_t codeOffset);
VmStatus vmInvokeNested(VmThread* thread, std::uint32_t moduleIndex, std::uint32_t codeOffset);
VmStatus vmRunNested(VmThread* thread, VmModule* module, std::uint32_t codeOffset);
// A status below 50 is answered unchanged (it is fatal); a Java status
// becomes the thread's pending exception (0), or is answered unchanged when
// no exception object can be made.
VmStatus vmStatusToThrow(VmThread* thread, VmStatus s);

} // namespace tarnel::jvm
