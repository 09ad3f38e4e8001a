// ModuleCleanup: emptying the module slots marked for removal.
//
// Constant objects that a marked code module's data record still holds for
// live handles are first packed into new flash chunks, so their handles stay
// good once the record goes. Chunk modules go at once; a code module goes
// unless that packing failed or a debugger is attached, in which case it
// stays and loses its mark.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kConstantChunkBytes = 61440;

// The number of module slots emptied.
std::uint32_t vmRemoveMarkedModules(VmInstance* vm);

} // namespace tarnel::jvm
