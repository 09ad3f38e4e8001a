#include "jvm/crypto/ShaVectors.h"

#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnel::jvm {

#if defined(__x86_64__)

#define TARNEL_VECTORS __attribute__((target("avx2,bmi,bmi2")))

namespace {

// Two blocks side by side: the first in the low 128 bits, the second in the
// high ones (the same block twice when only one is left), 16 bytes at `at`.
TARNEL_VECTORS inline __m256i pairAt(const std::uint8_t* first, const std::uint8_t* second, int at) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + at));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

TARNEL_VECTORS inline __m256i rotr32x8(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

TARNEL_VECTORS inline __m256i rotl32x8(__m256i x, int n) {
    return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

TARNEL_VECTORS inline __m256i rotr64x4(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// Without the target attribute, so that they inline into the rounds'
// lambdas too (which do not carry it); in the rounds they become rorx.
inline std::uint32_t rotr(std::uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }
inline std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline std::uint64_t rotr(std::uint64_t v, int n) { return (v >> n) | (v << (64 - n)); }

// Big-endian 32-bit words within each 16 bytes.
TARNEL_VECTORS inline __m256i wordOrder32() {
    return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9,
                            8, 15, 14, 13, 12);
}

TARNEL_VECTORS inline __m256i wordOrder64() {
    return _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                            12, 11, 10, 9, 8);
}

// --- SHA-1 ----------------------------------------------------------------------------------

// Words t..t+3 from x0 = W[t-16..t-13], x1, x2 and x3 = W[t-4..t-1]. Word
// t+3 needs word t, computed in the same step: its term is added after.
TARNEL_VECTORS inline __m256i sha1Schedule(__m256i x0, __m256i x1, __m256i x2, __m256i x3) {
    const __m256i w14 = _mm256_alignr_epi8(x1, x0, 8);  // W[t-14..t-11]
    const __m256i w3 = _mm256_srli_si256(x3, 4);        // W[t-3..t-1], 0
    const __m256i t = _mm256_xor_si256(_mm256_xor_si256(x0, w14), _mm256_xor_si256(x2, w3));
    const __m256i w = rotl32x8(t, 1);
    // W[t+3] = rotl1(t[3] ^ W[t]) = w[3] ^ rotl2(t[0]).
    return _mm256_xor_si256(w, rotl32x8(_mm256_slli_si256(t, 12), 2));
}

// Eighty rounds over the words plus constants of one block at `wk`, four
// words in every eight; after every fourth round `next` schedules a group
// of the next pair of blocks, so that the vector units work alongside.
template <class Next>
TARNEL_VECTORS inline void sha1Rounds(std::uint32_t* h, const std::uint32_t* wk, Next& next) {
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    const auto at = [wk](int t) { return wk[(t >> 2) * 8 + (t & 3)]; };
    // The rotation of a is added last: the rest of the sum does not wait for a.
    auto step = [&](int t, std::uint32_t f) {
        const std::uint32_t next = ((e + at(t)) + f) + rotl(a, 5);
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = next;
    };
    #pragma GCC unroll 20
    for (int t = 0; t < 20; ++t) {
        step(t, d ^ (b & (c ^ d)));
        if ((t & 3) == 3) next.group(t >> 2);
    }
    #pragma GCC unroll 20
    for (int t = 20; t < 40; ++t) {
        step(t, b ^ c ^ d);
        if ((t & 3) == 3) next.group(t >> 2);
    }
    #pragma GCC unroll 20
    for (int t = 40; t < 60; ++t) {
        step(t, (b & c) | (d & (b | c)));
        if ((t & 3) == 3) next.group(t >> 2);
    }
    #pragma GCC unroll 20
    for (int t = 60; t < 80; ++t) {
        step(t, b ^ c ^ d);
        if ((t & 3) == 3) next.group(t >> 2);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// --- SHA-256 --------------------------------------------------------------------------------

TARNEL_VECTORS inline __m256i sigma0x8(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr32x8(x, 7), rotr32x8(x, 18)), _mm256_srli_epi32(x, 3));
}

TARNEL_VECTORS inline __m256i sigma1x8(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr32x8(x, 17), rotr32x8(x, 19)), _mm256_srli_epi32(x, 10));
}

// Words t..t+3 from x0 = W[t-16..t-13] .. x3 = W[t-4..t-1]. Words t+2 and
// t+3 need words t and t+1: the second half of sigma1 comes after.
TARNEL_VECTORS inline __m256i sha256Schedule(__m256i x0, __m256i x1, __m256i x2, __m256i x3) {
    const __m256i lowHalf = _mm256_setr_epi32(-1, -1, 0, 0, -1, -1, 0, 0);
    const __m256i w15 = _mm256_alignr_epi8(x1, x0, 4);  // W[t-15..t-12]
    const __m256i w7 = _mm256_alignr_epi8(x3, x2, 4);   // W[t-7..t-4]
    __m256i w = _mm256_add_epi32(_mm256_add_epi32(x0, sigma0x8(w15)), w7);
    // W[t-2], W[t-1] into words 0 and 1.
    w = _mm256_add_epi32(w, _mm256_and_si256(sigma1x8(_mm256_shuffle_epi32(x3, 0xFE)), lowHalf));
    // The new W[t], W[t+1] into words 2 and 3.
    return _mm256_add_epi32(w, _mm256_andnot_si256(lowHalf, sigma1x8(_mm256_shuffle_epi32(w, 0x40))));
}

// --- SHA-512 --------------------------------------------------------------------------------

TARNEL_VECTORS inline __m256i sigma0x4(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr64x4(x, 1), rotr64x4(x, 8)), _mm256_srli_epi64(x, 7));
}

TARNEL_VECTORS inline __m256i sigma1x4(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr64x4(x, 19), rotr64x4(x, 61)), _mm256_srli_epi64(x, 6));
}

// The rounds of SHA-256 (32-bit words, 64 rounds, schedule groups of four
// words) and SHA-512 (64-bit words, 80 rounds, groups of two) over the
// words plus constants of one block at `wk`, one group in every two; after
// each group of rounds `next` schedules a group of the next pair of blocks.
// S0 and S1 are the rotations of the two big sigma functions. The majority
// function is b ^ ((a ^ b) & (b ^ c)), b ^ c being the previous round's
// a ^ b; the two terms of the choice function share no bit, so they are
// added rather than xored. The sum without sigma1(e) is ready while sigma1
// is computed; with kSigmaLast the new e and a each add sigma1 last (an
// addition more, but the rounds wait less on e: SHA-256's choice), else
// they add the whole first sum (SHA-512's).
template <class Word, int kRounds, int kGroup, int S0a, int S0b, int S0c, int S1a, int S1b, int S1c, bool kSigmaLast,
          class Next>
TARNEL_VECTORS inline void sha2Rounds(Word* h, const Word* wk, Next& next) {
    Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    Word bc = b ^ c;
    #pragma GCC unroll 80
    for (int t = 0; t < kRounds; ++t) {
        const Word part = (k + wk[(t / kGroup) * 2 * kGroup + t % kGroup]) + (~e & g) + (e & f);
        const Word s1 = rotr(e, S1a) ^ rotr(e, S1b) ^ rotr(e, S1c);
        const Word ab = a ^ b;
        const Word t2 = (rotr(a, S0a) ^ rotr(a, S0b) ^ rotr(a, S0c)) + (b ^ (ab & bc));
        Word newE, newA;
        if constexpr (kSigmaLast) {
            newE = (d + part) + s1;
            newA = (part + t2) + s1;
        } else {
            const Word t1 = part + s1;
            newE = d + t1;
            newA = t1 + t2;
        }
        bc = ab;
        k = g;
        g = f;
        f = e;
        e = newE;
        d = c;
        c = b;
        b = a;
        a = newA;
        if (t % kGroup == kGroup - 1) next.group(t / kGroup);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

// Keeps the rounds reading the scheduled words from memory (an operand of
// their additions) rather than pulling each out of a vector register.
inline void scheduleStored() { asm volatile("" ::: "memory"); }


// The schedules of a pair of blocks (the first in the low half of each
// vector, the second in the high half; the last block twice when only one
// is left), a group of words at a time: the words plus round constants go
// to `wk`, each group of the first block followed by the same group of the
// second.
struct Sha1Pair {
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::uint32_t* wk;
    __m256i x[4];

    // SHA-1's constants are four words, made by `group` itself.
    TARNEL_VECTORS Sha1Pair(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t* into, const void*)
        : first(a), second(b), wk(into) {}

    TARNEL_VECTORS __attribute__((always_inline)) void group(int g) {
        static constexpr std::uint32_t kConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
        __m256i& now = x[g & 3];
        if (g < 4)
            now = _mm256_shuffle_epi8(pairAt(first, second, 16 * g), wordOrder32());
        else
            now = sha1Schedule(x[g & 3], x[(g + 1) & 3], x[(g + 2) & 3], x[(g + 3) & 3]);
        const __m256i k = _mm256_set1_epi32(static_cast<int>(kConstants[g / 5]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * g), _mm256_add_epi32(now, k));
    }
};

struct Sha256Pair {
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::uint32_t* wk;
    const std::uint32_t* k;
    __m256i x[4];

    TARNEL_VECTORS Sha256Pair(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t* into,
                              const std::uint32_t* constants)
        : first(a), second(b), wk(into), k(constants) {}

    TARNEL_VECTORS __attribute__((always_inline)) void group(int g) {
        __m256i& now = x[g & 3];
        if (g < 4)
            now = _mm256_shuffle_epi8(pairAt(first, second, 16 * g), wordOrder32());
        else
            now = sha256Schedule(x[g & 3], x[(g + 1) & 3], x[(g + 2) & 3], x[(g + 3) & 3]);
        const __m256i kg = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * g)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * g), _mm256_add_epi32(now, kg));
    }
};

// Two 64-bit words of each block per vector half: x[i] holds words 2i and
// 2i+1 of the sixteen most recent.
struct Sha512Pair {
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::uint64_t* wk;
    const std::uint64_t* k;
    __m256i x[8];

    TARNEL_VECTORS Sha512Pair(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t* into,
                              const std::uint64_t* constants)
        : first(a), second(b), wk(into), k(constants) {}

    TARNEL_VECTORS __attribute__((always_inline)) void group(int g) {
        __m256i& now = x[g & 7];
        if (g < 8) {
            now = _mm256_shuffle_epi8(pairAt(first, second, 16 * g), wordOrder64());
        } else {
            // W[t..t+1] = W[t-16..] + sigma0(W[t-15..]) + W[t-7..] + sigma1(W[t-2..]).
            const __m256i w15 = _mm256_alignr_epi8(x[(g + 1) & 7], x[g & 7], 8);
            const __m256i w7 = _mm256_alignr_epi8(x[(g + 5) & 7], x[(g + 4) & 7], 8);
            now = _mm256_add_epi64(_mm256_add_epi64(now, sigma0x4(w15)), _mm256_add_epi64(w7, sigma1x4(x[(g + 7) & 7])));
        }
        const __m256i kg = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 2 * g)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * g), _mm256_add_epi64(now, kg));
    }
};

struct NothingNext {
    TARNEL_VECTORS void group(int) {}
};

// The blocks a pair at a time: the pair's schedule was made during the
// rounds of the pair before (the first pair's ahead of them), the rounds of
// its first block make the next pair's schedule, and those of its second
// block read their halves. `Pair` makes a schedule, `Rounds` runs the
// rounds of one block with a `Next` to call between them.
template <class Word, std::size_t kBlock, std::size_t kWk, int kGroups, class Pair, class Rounds, class Constants>
TARNEL_VECTORS inline void pairsWithVectors(Word* h, const std::uint8_t* blocks, std::size_t count,
                                            const Constants* k, Rounds rounds) {
    alignas(32) Word wk[2][kWk];
    int now = 0;
    Pair first(blocks, count > 1 ? blocks + kBlock : blocks, wk[0], k);
    #pragma GCC unroll 40
    for (int g = 0; g < kGroups; ++g) first.group(g);
    while (count > 0) {
        scheduleStored();
        const std::size_t taken = count > 1 ? 2 : 1;
        const std::size_t rest = count - taken;
        const std::uint8_t* following = blocks + kBlock * taken;
        if (rest > 0) {
            Pair next(following, rest > 1 ? following + kBlock : following, wk[now ^ 1], k);
            rounds(h, wk[now], next);
        } else {
            NothingNext nothing;
            rounds(h, wk[now], nothing);
        }
        if (taken == 2) {
            NothingNext nothing;
            rounds(h, wk[now] + 16 / sizeof(Word), nothing);
        }
        blocks = following;
        count = rest;
        now ^= 1;
    }
}

struct Sha1RoundsOf {
    template <class Next>
    TARNEL_VECTORS void operator()(std::uint32_t* h, const std::uint32_t* wk, Next& next) const {
        sha1Rounds(h, wk, next);
    }
};
struct Sha256RoundsOf {
    template <class Next>
    TARNEL_VECTORS void operator()(std::uint32_t* h, const std::uint32_t* wk, Next& next) const {
        sha2Rounds<std::uint32_t, 64, 4, 2, 13, 22, 6, 11, 25, true>(h, wk, next);
    }
};
struct Sha512RoundsOf {
    template <class Next>
    TARNEL_VECTORS void operator()(std::uint64_t* h, const std::uint64_t* wk, Next& next) const {
        sha2Rounds<std::uint64_t, 80, 2, 28, 34, 39, 14, 18, 41, false>(h, wk, next);
    }
};

} // namespace

TARNEL_VECTORS void sha1BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
    pairsWithVectors<std::uint32_t, 64, 160, 20, Sha1Pair>(h, blocks, count, static_cast<const void*>(nullptr),
                                                          Sha1RoundsOf{});
}

TARNEL_VECTORS void sha256BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count,
                                            const std::uint32_t* k) {
    pairsWithVectors<std::uint32_t, 64, 128, 16, Sha256Pair>(h, blocks, count, k, Sha256RoundsOf{});
}

TARNEL_VECTORS void sha512BlocksWithVectors(std::uint64_t* h, const std::uint8_t* blocks, std::size_t count,
                                            const std::uint64_t* k) {
    pairsWithVectors<std::uint64_t, 128, 160, 40, Sha512Pair>(h, blocks, count, k, Sha512RoundsOf{});
}

#undef TARNEL_VECTORS

#else

// Never called: the features report no vectors off x86-64.
void sha1BlocksWithVectors(std::uint32_t*, const std::uint8_t*, std::size_t) { std::abort(); }
void sha256BlocksWithVectors(std::uint32_t*, const std::uint8_t*, std::size_t, const std::uint32_t*) { std::abort(); }
void sha512BlocksWithVectors(std::uint64_t*, const std::uint8_t*, std::size_t, const std::uint64_t*) { std::abort(); }

#endif

} // namespace tarnel::jvm
