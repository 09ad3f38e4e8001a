// The block functions of SHA-1, SHA-256 and SHA-512 over runs of whole
// blocks with the processor's 256-bit integer vectors (AVX2, with BMI1 and
// BMI2 for the rounds): the message schedules of two blocks at once in the
// two halves of a vector, added to the round constants ahead of the rounds,
// which run in ordinary registers, the schedule of the next two blocks made
// alongside the rounds of the first. The same results as the plain forms,
// which callers use unless `processorFeatures().avx2` says the vectors are
// there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

void sha1BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count);
// `k` is SHA-256's 64 round constants.
void sha256BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count, const std::uint32_t* k);
// `k` is SHA-512's 80 round constants.
void sha512BlocksWithVectors(std::uint64_t* h, const std::uint8_t* blocks, std::size_t count, const std::uint64_t* k);

} // namespace tarnel::jvm
