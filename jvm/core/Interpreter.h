// Interpreter: runs the bytecode of one Java thread for one slice.
//
// `vmInterpret` takes the thread's saved position (module, pc, stack top and
// frames), gives it a budget of 100 units (one per taken branch or switch,
// call and chain) and runs until the thread must hand the processor back:
// budget used (4), finished (3), switched out (1), or a status that only the
// run loop can handle. Opcodes are dispatched from the opcode table: the fast
// set runs in the threaded handlers (labels of one function, each jumping
// straight to the handler of the next opcode), the rest in the loop's own
// services or the slow executor. The loop lives in the same function, so the
// code pointer, locals base, stack top and budget stay its locals throughout;
// floating-point code (escape-prefixed opcodes, typed loads and stores) runs
// a stretch at a time in handlers of its own (FloatChain.h) and comes back
// to the handler of the first instruction behind the stretch.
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

// The handler table's two views: the normal one runs the fast opcodes in
// their threaded handlers; the single-step one sends every opcode back to the
// loop (a debugger session's view). The VM starts in the normal view.
enum class HandlerView : std::uint8_t { kNormal, kSingleStep };
void vmSetHandlerView(VmInstance* vm, HandlerView view);
// The handler table: 566 code addresses, the normal view (283 entries: the
// opcodes 0-255, then the escape opcodes X0-X26) followed by the
// single-step view. Every entry that has no handler is the fallback's.
inline constexpr unsigned kHandlerTableEntries = 566;
const void* const* vmHandlerTable();

// The current-thread word the handlers read (the loop sets it at every entry).
void vmSetCurrentThreadWord(VmThread* thread);

// Runs the threaded handlers from the handler of `opcode` (always taken from
// the normal view), the code pointer being behind its opcode byte, with the
// current thread's stack top and budget. Answers the address of the first
// opcode no handler took, with the thread's `stackTop` and `budget` stored;
// or null when a handler left with a status: the status is in the VM's
// interpreter exit status and the code pointer in its interpreter code
// pointer.
const std::uint8_t* vmEnterHandlers(const std::uint8_t* pc, std::uint32_t* locals, unsigned opcode);

} // namespace tarnel::jvm
