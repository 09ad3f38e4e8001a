// Interpreter: runs the bytecode of one Java thread for one slice.
//
// `vmInterpret` takes the thread's saved position (module, pc, stack top and
// frames), gives it a budget of 100 units (one per taken branch or switch,
// call and chain) and runs until the thread must hand the processor back:
// budget used (4), finished (3), switched out (1), or a status that only the
// run loop can handle. Opcodes are dispatched from the opcode table: the fast
// set runs in one tight switch (the threaded handlers: the code pointer,
// locals base, stack top and budget stay working values until an opcode that
// needs the loop), the rest in the loop's own switch or the slow executor.
// Failures are plain status returns; nothing unwinds across the handlers.
// Exceptions (statuses 50 and up) are returned to the run loop while the
// exception objects and handler dispatch are not built.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::int32_t kSliceBudget = 100;

VmStatus vmInterpret(VmThread* thread);

} // namespace tarnel::jvm
