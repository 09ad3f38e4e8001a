// NativeTable: how the interpreter reaches native method bodies.
//
// The host's native table (host slot `nativeTable`) is an array of rows
// {packed name record, function}, ended by a row without a function. A
// native body (opcodes 9-11) names its row (0xFFFF, or a row at or beyond
// the end, answers 68 Error without a call);
// the function gets the thread, reads its arguments from `thread->sp` (the
// first argument word) and writes its result words there, and answers a
// status: 0, or 1 to switch the thread out, 13, 14 or 33 to have a Java
// method run before its caller goes on (the static initialiser of the class
// in the VM's pending-class word; the no-argument constructor of the object
// it returned, which stays the result; the method whose code offset and
// module index it wrote into the two words at and above its stack top, with
// the argument words it pushed below them), or a VM condition below 50, or a
// Java exception status from 50 up.
#pragma once

#include "jvm/core/VmStatus.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

using NativeFunction = VmStatus (*)(VmThread* thread);

struct NativeRow {
    const void* name;  // packed name record; null for an empty row
    NativeFunction function;
};

inline constexpr std::uint32_t kUnboundNative = 0xFFFF;

// The rows before the first row without a function (the table's end).
inline std::uint32_t vmNativeRowCount(const void* table) {
    std::uint32_t n = 0;
    if (const auto* rows = static_cast<const NativeRow*>(table))
        while (rows[n].function) ++n;
    return n;
}

} // namespace tarnel::jvm
