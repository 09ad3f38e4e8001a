// CoreNatives: the natives of the runtime's base classes for class objects,
// object identity, arrays, raw number bits, the double math functions and
// integers written as text. Each is a row of the native table
// (NativeTable.txt); the table declares them itself, so this header only
// carries the helpers other natives share.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"

#include "jvm/natives/NativeCall.h"

#include <cstdint>
#include <string>

namespace tarnel::jvm {

// The digits of a value in a radix (outside 2..36: 10), lower case, with a
// leading '-' for a negative value; at most 65 characters.
std::string natRadixText(std::int64_t value, std::int32_t radix);

// The identity hash of a reference: its handle times 0xDEADBEEF; 0 for null.
std::uint32_t natIdentityHashOf(ObjectRef ref);

// Runs one selector of the math self-test; false when a checked result is wrong.
bool natRunMathSelfTest(std::int32_t selector);

// The body of a native over the reference in cell 0: 53 for null, else the
// int that f answers for it goes into cell 0.
template <class F>
VmStatus natAnswerIntOf(VmThread* thread, F f) {
    const ObjectRef ref = natRefArg(thread, 0);
    if (vmRefHandle(ref) == 0) return status::kNullPointer;
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(f(ref)));
    return status::kOk;
}

} // namespace tarnel::jvm
