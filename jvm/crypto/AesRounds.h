// The processor's AES rounds over a run of 16-byte blocks, with the round
// keys of a record (as the key setup leaves it, 16-byte blocks) held in
// registers: the block functions' CBC runs and the block streams' inline
// forms share them. Every function here runs only where the processor has
// the AES instructions (`processorFeatures().aes`), the wide forms only
// where it has them on 256-bit vectors (`processorFeatures().vaes`).
#pragma once

#if defined(__x86_64__)
#include "jvm/crypto/Aes.h"
#include "jvm/crypto/CbcEach.h"

#include <immintrin.h>

#define TARNEL_AES_ROUNDS __attribute__((target("aes,sse4.1")))
#define TARNEL_WIDE_AES_ROUNDS __attribute__((target("aes,sse4.1,avx2,vaes")))

namespace tarnel::jvm {

// CBC runs with the round keys held in registers: NR is the record's round
// count, INVERSE its direction. Encrypting is a chain of dependent blocks;
// decrypting takes several blocks at a time, whose rounds overlap.
template <int NR, bool INVERSE>
struct AesRoundsRun {
    __m128i rk[NR + 1];

    TARNEL_AES_ROUNDS explicit AesRoundsRun(const RijndaelState& state) {
        int k = state.firstRoundKey;
        for (int r = 0; r <= NR; ++r, k += state.step)
            rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.roundKeys + k));
    }

    TARNEL_AES_ROUNDS __m128i block(__m128i x) const {
        x = _mm_xor_si128(x, rk[0]);
        #pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) x = INVERSE ? _mm_aesdec_si128(x, rk[r]) : _mm_aesenc_si128(x, rk[r]);
        return INVERSE ? _mm_aesdeclast_si128(x, rk[NR]) : _mm_aesenclast_si128(x, rk[NR]);
    }

    // The block of `in` xor the chain `c`, with `in` and the first round key
    // combined first: only one xor waits for the chain. (The empty asm keeps
    // the compiler from regrouping the xors so that both wait for it.)
    TARNEL_AES_ROUNDS __m128i chained(__m128i in, __m128i c) const {
        __m128i early = _mm_xor_si128(in, rk[0]);
        asm("" : "+x"(early));
        __m128i x = _mm_xor_si128(early, c);
        #pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) x = INVERSE ? _mm_aesdec_si128(x, rk[r]) : _mm_aesenc_si128(x, rk[r]);
        return INVERSE ? _mm_aesdeclast_si128(x, rk[NR]) : _mm_aesenclast_si128(x, rk[NR]);
    }

    // Decrypting: the block `x` xor `before`, which goes in with the last
    // round key (the last round ends with that key's xor), off the path of
    // the rounds.
    TARNEL_AES_ROUNDS __m128i blockThenXor(__m128i x, __m128i before) const {
        x = _mm_xor_si128(x, rk[0]);
        #pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) x = INVERSE ? _mm_aesdec_si128(x, rk[r]) : _mm_aesenc_si128(x, rk[r]);
        const __m128i last = _mm_xor_si128(rk[NR], before);
        return INVERSE ? _mm_aesdeclast_si128(x, last) : _mm_aesenclast_si128(x, last);
    }

    // W independent blocks, as blockThenXor, whose rounds overlap.
    template <int W>
    TARNEL_AES_ROUNDS void severalThenXor(__m128i (&x)[W], const __m128i (&before)[W]) const {
        #pragma GCC unroll 8
        for (int j = 0; j < W; ++j) x[j] = _mm_xor_si128(x[j], rk[0]);
        #pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) {
            #pragma GCC unroll 8
            for (int j = 0; j < W; ++j) x[j] = INVERSE ? _mm_aesdec_si128(x[j], rk[r]) : _mm_aesenc_si128(x[j], rk[r]);
        }
        #pragma GCC unroll 8
        for (int j = 0; j < W; ++j) {
            const __m128i last = _mm_xor_si128(rk[NR], before[j]);
            x[j] = INVERSE ? _mm_aesdeclast_si128(x[j], last) : _mm_aesenclast_si128(x[j], last);
        }
    }
};

template <int NR, bool INVERSE>
struct AesRoundsSeveral {
    const AesRoundsRun<NR, INVERSE>& run;
    template <int W>
    TARNEL_AES_ROUNDS void operator()(__m128i (&x)[W], const __m128i (&before)[W]) const {
        run.template severalThenXor<W>(x, before);
    }
};
template <int NR, bool INVERSE>
struct AesRoundsOne {
    const AesRoundsRun<NR, INVERSE>& run;
    TARNEL_AES_ROUNDS __m128i operator()(__m128i x, __m128i before) const { return run.blockThenXor(x, before); }
};

// The chain and the round keys are reloaded after each call to the sink
// (the call clobbers the vector registers).
template <int NR, bool INVERSE>
struct AesRoundsChained {
    const AesRoundsRun<NR, INVERSE>& run;
    TARNEL_AES_ROUNDS __m128i operator()(__m128i in, __m128i chain) const { return run.chained(in, chain); }
};

// CBC decryption of a run, eight blocks at a time (one block's rounds take
// four times as long as the unit takes to start two: eight in flight keep
// it busy), the rest one by one.
template <int NR, bool INVERSE>
TARNEL_AES_ROUNDS inline void cbcDecryptWithAesRounds(const RijndaelState& state, std::uint8_t* chain,
                                                      const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    const AesRoundsRun<NR, INVERSE> run(state);
    cbc::decryptRun<8>(AesRoundsSeveral<NR, INVERSE>{run}, AesRoundsOne<NR, INVERSE>{run}, chain, in, out, blocks);
}

// CBC decryption of a run on 256-bit vectors, two blocks to a register and
// each round key in both halves of one: sixteen blocks at a time in eight
// registers (which ran about an eighth faster than eight in four: more
// rounds in flight), the rest in groups of eight, four and two and a last
// block alone.
template <int NR, bool INVERSE>
struct WideAesRoundsRun {
    __m256i rk[NR + 1];

    TARNEL_WIDE_AES_ROUNDS explicit WideAesRoundsRun(const RijndaelState& state) {
        const AesRoundsRun<NR, INVERSE> narrow(state);
        for (int r = 0; r <= NR; ++r) rk[r] = _mm256_broadcastsi128_si256(narrow.rk[r]);
    }

    TARNEL_WIDE_AES_ROUNDS static __m256i load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }

    // The P pairs of blocks from `in`, each block xor the ciphertext block
    // before it (`previous` for the first, then the blocks of `in`), into
    // `out`; `previous` becomes the last block. Every block is read before
    // any is written, so `in` and `out` may be the same.
    template <int P>
    TARNEL_WIDE_AES_ROUNDS void pairs(__m128i& previous, const std::uint8_t* in, std::uint8_t* out) const {
        __m256i x[P];
        #pragma GCC unroll 8
        for (int j = 0; j < P; ++j) x[j] = _mm256_xor_si256(load(in + 32 * j), rk[0]);
        #pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) {
            #pragma GCC unroll 8
            for (int j = 0; j < P; ++j)
                x[j] = INVERSE ? _mm256_aesdec_epi128(x[j], rk[r]) : _mm256_aesenc_epi128(x[j], rk[r]);
        }
        // The blocks before are the run's own bytes a block back, but for
        // the first, which is `previous`: read as the last round needs them,
        // the xor going in with the last round key.
        const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(previous),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), 1);
        previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32 * P - 16));
        #pragma GCC unroll 8
        for (int j = 0; j < P; ++j) {
            const __m256i last = _mm256_xor_si256(rk[NR], j == 0 ? first : load(in + 32 * j - 16));
            x[j] = INVERSE ? _mm256_aesdeclast_epi128(x[j], last) : _mm256_aesenclast_epi128(x[j], last);
        }
        #pragma GCC unroll 8
        for (int j = 0; j < P; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), x[j]);
    }

    // One block, as pairs.
    TARNEL_WIDE_AES_ROUNDS void one(__m128i& previous, const std::uint8_t* in, std::uint8_t* out) const {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i x = _mm_xor_si128(c, _mm256_castsi256_si128(rk[0]));
        #pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) {
            const __m128i k = _mm256_castsi256_si128(rk[r]);
            x = INVERSE ? _mm_aesdec_si128(x, k) : _mm_aesenc_si128(x, k);
        }
        const __m128i last = _mm_xor_si128(_mm256_castsi256_si128(rk[NR]), previous);
        x = INVERSE ? _mm_aesdeclast_si128(x, last) : _mm_aesenclast_si128(x, last);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
        previous = c;
    }
};

template <int NR, bool INVERSE>
TARNEL_WIDE_AES_ROUNDS inline void cbcDecryptWithWideAesRounds(const RijndaelState& state, std::uint8_t* chain,
                                                               const std::uint8_t* in, std::uint8_t* out,
                                                               std::size_t blocks) {
    const WideAesRoundsRun<NR, INVERSE> run(state);
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    std::size_t i = 0;
    for (; i + 16 <= blocks; i += 16) run.template pairs<8>(previous, in + 16 * i, out + 16 * i);
    if (i + 8 <= blocks) {
        run.template pairs<4>(previous, in + 16 * i, out + 16 * i);
        i += 8;
    }
    if (i + 4 <= blocks) {
        run.template pairs<2>(previous, in + 16 * i, out + 16 * i);
        i += 4;
    }
    if (i + 2 <= blocks) {
        run.template pairs<1>(previous, in + 16 * i, out + 16 * i);
        i += 2;
    }
    if (i < blocks) run.one(previous, in + 16 * i, out + 16 * i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
}

} // namespace tarnel::jvm
#endif
