// NativeSupport: the core's helpers for natives and VM services, and the
// host layer's trace lines of recorded exceptions.
#pragma once

#include "jvm/core/NativeSupport.h"

#include <cstdint>

namespace tarnel::jvm {

// One line of a recorded exception trace of `length` bytes (lines 0 and 1
// the exception's class and message, then module, class, method and code
// offset per frame), cut to the buffer; false when the line does not exist
// or names a module that is not listed.
bool vmBuildTraceback(const VmInstance* vm, const std::uint8_t* trace, std::uint32_t length, std::uint32_t line,
                      char* buffer, std::uint32_t size);

} // namespace tarnel::jvm
