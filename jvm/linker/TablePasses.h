// TablePasses: code-pass steps driven by listed fixup tables and by the
// method list, before the bytecode scan.
//
// Layout 0 lists every site: a code class-reference entry (table 26) writes
// its class reference's resolved LocalClassRef at each site; reset writes
// 255, 255. From layout 2 a module-slot entry (table 36) writes its slot
// byte at each site; reset writes 255. In layout 0 a method whose first
// code byte is an entry stub (252 or 254) has it and its three operand
// bytes turned into 255, and a method whose first byte is a native stub
// (9, 10 or 11) marks the module as having natives; each present caught
// class of a handler table names the module itself (slot 0).
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

struct VmInstance;

// 61 when a site lies outside the code or the table is malformed.
VmStatus vmFixClassRefs(std::span<const std::uint8_t> section, std::span<std::uint8_t> code, bool reset);
// Layout 0's class references named from the data section (table 28): each
// site, a data-section offset, gets the resolved LocalClassRef of its entry;
// reset writes 255, 255.
VmStatus vmFixDataClassRefs(std::span<std::uint8_t> section, bool reset);
VmStatus vmFixModuleSlots(std::span<const std::uint8_t> section, std::span<std::uint8_t> code, bool reset);

// Table 24: every listed virtual call gets the u16 slot of its method in
// the class's table, as seen from the class of the calling method. A method
// that is not there, or a class that is an interface, fails with the
// "Symbol '" detail (followed by " For virtual invocation." for an
// interface); reset writes 0xFFFF.
VmStatus vmFixVirtualCalls(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                           std::span<std::uint8_t> code, bool reset);

// Layout 0's walk over the methods of every class; `hasNatives` tells
// whether a native stub was met. 61 on a method outside the code.
VmStatus vmPrepareLayout0Methods(const VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                                 std::span<std::uint8_t> code, bool* hasNatives);

} // namespace tarnel::jvm
