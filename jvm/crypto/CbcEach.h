// CBC encryption of a run of 16-byte blocks that hands each ciphertext block
// to a sink as it is made, shared by the block functions that keep their
// state in vector registers. Each block is encrypted before the one before
// it goes to the sink, so that the rounds in flight overlap the sink's
// work. It stops at the first block the sink refuses, with the chain at
// that block.
#pragma once

#if defined(__x86_64__)
#include "jvm/crypto/Aes.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::jvm::cbc {

// `chained(in, chain)` is the ciphertext of the block `in` under `chain`.
template <class Chained>
__attribute__((always_inline)) inline bool encryptEach(const Chained& chained, std::uint8_t* chain,
                                                       const std::uint8_t* in, std::size_t blocks,
                                                       RijndaelBlockSink each, void* context) {
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto store = [](std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    std::uint8_t out[2][16];
    __m128i c = chained(load(in), load(chain));
    store(out[0], c);
    for (std::size_t i = 0; i < blocks; ++i) {
        if (i + 1 < blocks) {
            c = chained(load(in + 16 * (i + 1)), c);
            store(out[(i + 1) & 1], c);
        }
        if (!each(context, out[i & 1])) {
            std::memcpy(chain, out[i & 1], 16);
            return false;
        }
    }
    store(chain, c);
    return true;
}

} // namespace tarnel::jvm::cbc
#endif
