// HostEntropy: fresh random bits from the host's kernel (getrandom), for the
// VM's random pool, whose other inputs are predictable on a simulator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::platform {

// Fills `length` bytes; false (and the buffer zeroed) when the kernel gives
// fewer, which a machine without a seeded kernel pool may do.
bool hostEntropy(void* buffer, std::size_t length);

// 32 fresh bits; 0 when the kernel has none.
std::uint32_t hostEntropyWord();

} // namespace tarnel::platform
