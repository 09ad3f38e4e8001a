// CBC runs of 16-byte blocks shared by the block functions that keep their
// state in vector registers (and by the block streams' inline forms):
// decryption several blocks at a time, and encryption that hands each
// ciphertext block to a sink as it is made. Each block is encrypted before
// the one before it goes to the sink, so that the rounds in flight overlap
// the sink's work. It stops at the first block the sink refuses, with the
// chain at that block.
#pragma once

#if defined(__x86_64__)
#include "jvm/crypto/Aes.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::jvm::cbc {

// Decryption of a run, `W` blocks at a time through `several(x, before)`
// (W independent blocks in place, whose rounds overlap, each xored with the
// ciphertext block before it) and the rest through `one(x, before)`. Each
// group is loaded whole before any of it is stored, so `in` and `out` may
// be the same.
template <int W, class Several, class One>
__attribute__((always_inline)) inline void decryptRun(const Several& several, const One& one, std::uint8_t* chain,
                                                      const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto store = [](std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    __m128i previous = load(chain);
    std::size_t i = 0;
    for (; i + W <= blocks; i += W) {
        __m128i before[W], x[W];
        before[0] = previous;
        #pragma GCC unroll 8
        for (int j = 0; j < W; ++j) {
            x[j] = load(in + 16 * (i + j));
            if (j + 1 < W) before[j + 1] = x[j];
        }
        previous = x[W - 1];
        several(x, before);
        #pragma GCC unroll 8
        for (int j = 0; j < W; ++j) store(out + 16 * (i + j), x[j]);
    }
    for (; i < blocks; ++i) {
        const __m128i c = load(in + 16 * i);
        store(out + 16 * i, one(c, previous));
        previous = c;
    }
    store(chain, previous);
}

// `chained(in, chain)` is the ciphertext of the block `in` under `chain`;
// `each(block)` takes a ciphertext block, or refuses it. OPAQUE: `each`
// is a call the compiler cannot see into.
template <bool OPAQUE, class Chained, class Sink>
__attribute__((always_inline)) inline bool encryptEach(const Chained& chained, std::uint8_t* chain,
                                                       const std::uint8_t* in, std::size_t blocks, const Sink& each) {
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto store = [](std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    std::uint8_t out[2][16];
    __m128i c = chained(load(in), load(chain));
    store(out[0], c);
    for (std::size_t i = 0; i < blocks; ++i) {
        const bool more = i + 1 < blocks;
        if (more) {
            c = chained(load(in + 16 * (i + 1)), c);
            store(out[(i + 1) & 1], c);
        }
        if (!each(out[i & 1])) {
            std::memcpy(chain, out[i & 1], 16);
            return false;
        }
        // Past a call the chain comes back from the block just made, read
        // once: kept live across it (a call clobbers every vector
        // register), it would be stored and read back a second time.
        if (OPAQUE && more) c = load(out[(i + 1) & 1]);
    }
    store(chain, c);
    return true;
}

template <class Chained>
__attribute__((always_inline)) inline bool encryptEach(const Chained& chained, std::uint8_t* chain,
                                                       const std::uint8_t* in, std::size_t blocks,
                                                       RijndaelBlockSink each, void* context) {
    return encryptEach<true>(chained, chain, in, blocks, [each, context](const std::uint8_t* block) {
        return each(context, block);
    });
}

} // namespace tarnel::jvm::cbc
#endif
