// Breakpoints: a module's breakpoint table, and which code offsets start a
// method.
//
// A breakpoint is the opcode byte 0 written over an instruction in the
// module's code record (a flash AND-write clears the byte); the table keeps
// the replaced opcode. Entries are 4 bytes {u16 code offset, u8 replaced
// opcode, u8 active}, sorted by offset (equal offsets keep their insertion
// order), in transient memory. Each new breakpoint is also kept as a 12-byte
// record {0xFFFFBBBB, code record handle, u16 offset, u8 opcode, one byte
// not set} in "VMBreakpoints", so that a later start can restore the code.
#pragma once

#include "jvm/core/DebugHooks.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

struct VmInstance;

inline constexpr std::uint32_t kBreakpointRecordTag = 0xFFFFBBBB;
inline constexpr std::uint16_t kModuleHasBreakpoints = 1u << 2;  // module flag
inline constexpr VmStatus kBadCodeOffset = 11;

// The table entry at a code offset, and the opcode it replaced: DebugHooks.h.
void vmDisarmBreakpoint(VmModule* m, std::uint32_t codeOffset);
// Sets (or re-arms) a breakpoint: 0; 11 for an offset at or past the code
// size; 52 when the table or the record cannot be had.
VmStatus vmSetBreakpoint(VmInstance* vm, VmModule* m, std::uint32_t codeOffset);

// System Startup: puts back the code bytes that the breakpoints kept in
// "VMBreakpoints" replaced (each code record is rewritten whole), empties
// that database and rebuilds the breakpoint address table. 52 when a code
// record cannot be copied.
VmStatus vmRestoreBreakpoints(VmInstance* vm);
// The breakpoint address table: the count, then the code address of every
// breakpoint of the loaded modules in module order; none without
// breakpoints. 52 when it cannot be had.
VmStatus vmBuildBreakpointTable(VmInstance* vm);
bool vmIsBreakpointAddress(const VmInstance* vm, const std::uint8_t* address);

// Whether some class of the data section lists a method starting there.
bool vmIsMethodStart(std::span<const std::uint8_t> dataSection, std::uint32_t codeOffset);

// Sets the bits of the module's index and of each member of its sibling set
// in a bit array over module indexes (513 bits).
void vmModuleSetForRemoval(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> bits);

// The reasons (jvm/core/ModuleUse.h) for which the module or its sibling
// set is still in use; 0 when nothing refers to them, 1 when the set
// cannot be built.
std::uint32_t vmModuleInUse(VmInstance* vm, const VmModule* m);

// Whether the module can be taken out of the VM, after a collection (and a
// persistent one when objects in groups still refer to it): 0 yes; 1 when
// objects in groups still use it; 2 when it is otherwise in use, imported,
// or a sibling set member and mode bit 0 is clear.
std::uint32_t vmCanRemoveModule(VmInstance* vm, const VmModule* m, std::uint32_t mode);

} // namespace tarnel::jvm
