// NativeBinding: native methods bound to their rows of the native table.
//
// A native method's code is a stub: opcode 9, 10 or 11, an argument-cell
// count and a u16 row index (little-endian, at code offset + 2), 0xFFFF
// while unbound. Binding scans the table's rows from row 0 up to the first
// row without a function; each row's name record holds the packed package,
// class and method names and the text signature (receiver first, no
// result), where an empty package or class stands for the previous row's
// and a new package forgets the remembered class. The first row whose
// names equal the method's class and name, and whose signature converts to
// one equal to the method's, gives the index; a method that matches no row
// stays unbound, which the link accepts.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

struct VmInstance;

inline constexpr std::uint8_t kFirstNativeStub = 9, kLastNativeStub = 11;

// Binds the native method at `codeOffset` of class `classIndex` in `code`
// (the module's code, header excluded); reset writes 0xFFFF. False when the
// stub does not lie inside the code.
bool vmBindNative(VmInstance* vm, VmModule* m, std::span<std::uint8_t> code, bool reset, std::uint32_t classIndex,
                  std::uint32_t codeOffset);

// Binds every native method of the module: those of the native-method list
// in layout 0, else every method whose first code byte is a native stub.
// `hasNatives` tells whether there was one. 61 on a list or method outside
// the module.
VmStatus vmBindModuleNatives(VmInstance* vm, VmModule* m, std::span<std::uint8_t> code, bool reset, bool* hasNatives);

} // namespace tarnel::jvm
