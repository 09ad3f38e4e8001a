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
// A Java status (50 and up) becomes the exception object of its class and is
// delivered to the handler that catches it, in this frame or a caller's; a
// thread whose exception nothing catches leaves with 6 and the object as its
// pending exception. A status whose exception class is not registered goes
// to the run loop unchanged. Static calls, static access and instance
// creation first check their class and run its static initialiser once per
// process.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::int32_t kSliceBudget = 100;

VmStatus vmInterpret(VmThread* thread);

} // namespace tarnel::jvm
