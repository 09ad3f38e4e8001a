// DebugHooks: where an attached debugger agent enters the core.
//
// The agent lives above the core (it links the core, never the other way),
// so the core reaches it through one table of functions that the agent puts
// in the VM instance at attach and takes out at detach. With no table the
// core does exactly what it does without a debugger.
//
// The module breakpoint table is read here too: a breakpoint is the opcode
// byte 0 written over an instruction, and the table keeps the opcode it
// replaced, so the interpreter can run that opcode with or without a session.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;
struct VmModule;
struct VmThread;

struct VmDebugHooks {
    // Before every instruction the checking path runs. The thread's saved
    // pc names the instruction and its stack top is stored. Answers the
    // opcode to run at the thread's saved pc afterwards (the debugger may
    // have moved it): the byte there, or for a breakpoint the opcode it replaced.
    unsigned (*instruction)(VmThread* t);
    // Exception dispatch: a handler was found (caught) or none was.
    void (*exception)(VmThread* t, ObjectRef exception, bool caught);
    // The run loop regains control (between slices, or idle): a pending break is sent.
    void (*runLoop)(VmInstance* vm, VmThread* t);
    // The start and end of every memory collection.
    void (*collection)(VmInstance* vm, bool start);
    // A new object or array.
    void (*allocated)(VmThread* t, ObjectRef object);
    // A handle whose object was freed (watches on it are dropped).
    void (*handleFreed)(VmInstance* vm, ObjectRef object);
    // The lock checks found a problem (ten words describing it), reported
    // to the debugger instead of ending in a fatal error: an inversion of
    // the lock order, or with `warning` a wait while holding another lock.
    void (*lockProblem)(VmThread* t, const std::uint32_t (&words)[10], bool warning);
};

// The lock report's words: the fatal error the report stands in for, the
// two objects, and the thread.
namespace lockreport {
inline constexpr unsigned kError = 0, kObject = 1, kOther = 2, kThread = 3;
}

// The breakpoint table entry {u16 code offset, u8 replaced opcode, u8
// active} of module m at a code offset; null when none.
std::uint8_t* vmFindBreakpoint(const VmModule* m, std::uint32_t codeOffset);
// The opcode a breakpoint replaced; 0 when there is none at the offset.
std::uint8_t vmReplacedOpcode(const VmModule* m, std::uint32_t codeOffset);
// The code as it runs: the byte at a code offset, or the opcode a
// breakpoint there replaced; and the little-endian 16-bit value of two such
// bytes. The offsets lie inside the module's code.
std::uint8_t vmCodeByteAt(const VmModule* m, std::uint32_t codeOffset);
std::uint16_t vmCodeU16At(const VmModule* m, std::uint32_t codeOffset);

} // namespace tarnel::jvm
