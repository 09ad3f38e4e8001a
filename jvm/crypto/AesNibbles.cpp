// Compiled twice: as it stands for SSSE3, and by AesNibblesVex.cpp, which
// names another target, encoding record and rounds' namespace first, for
// AVX2. The rounds and their tables are in AesNibblesRounds.h.
#include "jvm/crypto/AesNibbles.h"

#include "jvm/crypto/AesNibblesRounds.h"
#include "jvm/crypto/CbcEach.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#ifndef TARNEL_NIBBLES_TARGET
#define TARNEL_NIBBLES_TARGET "ssse3"
#define TARNEL_NIBBLES_ENCODING kSsse3
#define TARNEL_NIBBLES_ROUNDS ssse3
#endif

namespace tarnel::jvm::nibbles {

namespace {

using namespace TARNEL_NIBBLES_ROUNDS;

#define TARNEL_SSSE3 __attribute__((target(TARNEL_NIBBLES_TARGET)))

#if defined(TARNEL_NIBBLES_WIDE)
// The same on two blocks in a 32-byte register: AVX2's byte shuffle works
// on each 16-byte half by itself, so a table is its 16 bytes in both halves.
struct TwoLanes {
    using V = __m256i;
    TARNEL_SSSE3 static V table(const std::uint8_t* p) { return _mm256_broadcastsi128_si256(load(p)); }
    TARNEL_SSSE3 static V widen(__m128i v) { return _mm256_broadcastsi128_si256(v); }
    TARNEL_SSSE3 static V nibbleMask() { return _mm256_set1_epi8(0x0F); }
    TARNEL_SSSE3 static V bitXor(V a, V b) { return _mm256_xor_si256(a, b); }
    TARNEL_SSSE3 static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    TARNEL_SSSE3 static V down4(V a) { return _mm256_srli_epi16(a, 4); }
    TARNEL_SSSE3 static V shuffle(V table, V index) { return _mm256_shuffle_epi8(table, index); }
};
#endif


// W registers `x` of blocks (bytes) through every round of one direction,
// in place: kNr rounds with each round's tables fixed when kNr is given,
// else `nr` rounds in a loop.
template <bool INVERSE, int W, class Keys, class L = OneLane, int kNr = 0>
TARNEL_SSSE3 __attribute__((always_inline)) inline void rounds(const Keys& key, int nr, typename L::V (&x)[W]) {
    using V = typename L::V;
    const Tables::Direction& d = tables().direction[INVERSE];
    if constexpr (kNr > 0) nr = kNr;
    const V first = L::widen(key(0));
    #pragma GCC unroll 4
    for (int w = 0; w < W; ++w) x[w] = coordinatesOf<L>(d, d.low, L::bitXor(x[w], first));
    V io[W], jo[W];
    toLastInversion<INVERSE, W, Keys, L, kNr>(key, nr, x, io, jo);
    const V last = L::widen(key(nr));
    #pragma GCC unroll 4
    for (int w = 0; w < W; ++w) x[w] = lastRound<INVERSE, L>(nr, last, io[w], jo[w]);
}

template <bool INVERSE, class Keys>
TARNEL_SSSE3 inline __m128i block(const Keys& keys, int nr, __m128i v) {
    __m128i x[1] = {v};
    rounds<INVERSE>(keys, nr, x);
    return x[0];
}

// A single block makes its keys as the rounds go, off the rounds' path,
// with its round count fixed for the record's.
template <bool INVERSE, int NR>
TARNEL_SSSE3 void cryptFixed(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    const PreparedKeys<INVERSE> keys(state);
    __m128i x[1] = {load(in)};
    rounds<INVERSE, 1, PreparedKeys<INVERSE>, OneLane, NR>(keys, NR, x);
    store(out, x[0]);
}

template <bool INVERSE>
TARNEL_SSSE3 void cryptIn(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    switch (state.nr) {
    case 10: cryptFixed<INVERSE, 10>(state, in, out); break;
    case 11: cryptFixed<INVERSE, 11>(state, in, out); break;
    case 12: cryptFixed<INVERSE, 12>(state, in, out); break;
    case 13: cryptFixed<INVERSE, 13>(state, in, out); break;
    default: cryptFixed<INVERSE, 14>(state, in, out); break;
    }
}


template <bool INVERSE, int NR>
TARNEL_SSSE3 void cbcEncryptFixed(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t blocks) {
    // A run of no blocks reads nothing and leaves the chain as it was.
    if (blocks == 0) return;
    const Chain<INVERSE, NR> run(state);
    __m128i x = run.start(in, chain), c = _mm_setzero_si128();
    for (std::size_t i = 0; i < blocks; ++i) {
        c = run.step(x, i + 1 < blocks ? in + 16 * (i + 1) : nullptr);
        store(out + 16 * i, c);
    }
    store(chain, c);
}

template <bool INVERSE>
TARNEL_SSSE3 void cbcEncryptIn(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t blocks) {
    switch (state.nr) {
    case 10: cbcEncryptFixed<INVERSE, 10>(state, chain, in, out, blocks); break;
    case 11: cbcEncryptFixed<INVERSE, 11>(state, chain, in, out, blocks); break;
    case 12: cbcEncryptFixed<INVERSE, 12>(state, chain, in, out, blocks); break;
    case 13: cbcEncryptFixed<INVERSE, 13>(state, chain, in, out, blocks); break;
    default: cbcEncryptFixed<INVERSE, 14>(state, chain, in, out, blocks); break;
    }
}

template <bool INVERSE>
TARNEL_SSSE3 bool cbcEachIn(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                            std::size_t blocks, RijndaelBlockSink each, void* context) {
    const auto sink = [each, context](const std::uint8_t* block) { return each(context, block); };
    switch (state.nr) {
    case 10: return cbcEncryptAsMade<INVERSE, 10>(state, chain, in, blocks, sink);
    case 11: return cbcEncryptAsMade<INVERSE, 11>(state, chain, in, blocks, sink);
    case 12: return cbcEncryptAsMade<INVERSE, 12>(state, chain, in, blocks, sink);
    case 13: return cbcEncryptAsMade<INVERSE, 13>(state, chain, in, blocks, sink);
    default: return cbcEncryptAsMade<INVERSE, 14>(state, chain, in, blocks, sink);
    }
}

// Decrypting, the blocks are independent: several at a time keep more of
// the processor's vector units busy. In 16-byte registers three (four run
// out of registers); in AVX2's 32-byte registers four, two to a register.
// Each block's plaintext is its rounds' output xor the ciphertext block
// before it.
#if defined(TARNEL_NIBBLES_WIDE)
constexpr int kDecryptWidth = 4;
template <bool INVERSE>
struct Several {
    const HeldKeys<INVERSE>& keys;
    TARNEL_SSSE3 void operator()(__m128i (&x)[4], const __m128i (&before)[4]) const {
        __m256i y[2] = {_mm256_set_m128i(x[1], x[0]), _mm256_set_m128i(x[3], x[2])};
        rounds<INVERSE, 2, HeldKeys<INVERSE>, TwoLanes>(keys, keys.nr, y);
        #pragma GCC unroll 2
        for (int j = 0; j < 2; ++j) {
            x[2 * j] = _mm_xor_si128(_mm256_castsi256_si128(y[j]), before[2 * j]);
            x[2 * j + 1] = _mm_xor_si128(_mm256_extracti128_si256(y[j], 1), before[2 * j + 1]);
        }
    }
};
#else
constexpr int kDecryptWidth = 3;
template <bool INVERSE>
struct Several {
    const HeldKeys<INVERSE>& keys;
    TARNEL_SSSE3 void operator()(__m128i (&x)[3], const __m128i (&before)[3]) const {
        rounds<INVERSE>(keys, keys.nr, x);
        #pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) x[j] = _mm_xor_si128(x[j], before[j]);
    }
};
#endif
template <bool INVERSE>
struct One {
    const HeldKeys<INVERSE>& keys;
    TARNEL_SSSE3 __m128i operator()(__m128i x, __m128i before) const {
        return _mm_xor_si128(block<INVERSE>(keys, keys.nr, x), before);
    }
};

template <bool INVERSE>
TARNEL_SSSE3 void cbcDecryptIn(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t blocks) {
    const HeldKeys<INVERSE> keys(state);
    cbc::decryptRun<kDecryptWidth>(Several<INVERSE>{keys}, One<INVERSE>{keys}, chain, in, out, blocks);
}

#undef TARNEL_SSSE3

void crypt(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    state.direction.inverse ? cryptIn<true>(state, in, out) : cryptIn<false>(state, in, out);
}

void cbcEncrypt(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
    state.direction.inverse ? cbcEncryptIn<true>(state, chain, in, out, blocks)
                            : cbcEncryptIn<false>(state, chain, in, out, blocks);
}

void cbcDecrypt(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
    state.direction.inverse ? cbcDecryptIn<true>(state, chain, in, out, blocks)
                            : cbcDecryptIn<false>(state, chain, in, out, blocks);
}

bool cbcEncryptEach(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::size_t blocks,
                    RijndaelBlockSink each, void* context) {
    return state.direction.inverse ? cbcEachIn<true>(state, chain, in, blocks, each, context)
                                   : cbcEachIn<false>(state, chain, in, blocks, each, context);
}

} // namespace

const Encoding TARNEL_NIBBLES_ENCODING = {crypt, cbcEncrypt, cbcDecrypt, cbcEncryptEach};

} // namespace tarnel::jvm::nibbles

#endif
