// The block functions of SHA-1 and SHA-256 with the processor's SHA
// instructions: the same results as the portable ones, which callers use
// unless `processorFeatures().sha` says the instructions are there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

void sha1CompressWithExtensions(std::uint32_t* h, const std::uint8_t* block);
// `k` is SHA-256's 64 round constants.
void sha256CompressWithExtensions(std::uint32_t* h, const std::uint8_t* block, const std::uint32_t* k);
// Runs of whole blocks, the state kept in registers from block to block.
void sha1BlocksWithExtensions(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count);
void sha256BlocksWithExtensions(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count, const std::uint32_t* k);

} // namespace tarnel::jvm
