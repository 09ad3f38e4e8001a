// The tag that opens every code module, in its file and in its flash record:
// the first little-endian word of the 44-byte module header. A header of its
// own, so that the catalogue library and the module tools read the same word
// as the VM without including the VM's records.
#pragma once

#include <cstdint>

namespace tarnel {

inline constexpr std::uint32_t kModuleTag = 0xFFFFC0DE;

} // namespace tarnel
