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

// Eighty rounds over the words plus constants of one block, at `wk` with
// four words every `stride`.
TARNEL_VECTORS inline void sha1Rounds(std::uint32_t* h, const std::uint32_t* wk) {
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    const auto at = [wk](int t) { return wk[(t >> 2) * 8 + (t & 3)]; };
    auto step = [&](int t, std::uint32_t f) {
        const std::uint32_t next = rotl(a, 5) + f + e + at(t);
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = next;
    };
    #pragma GCC unroll 20
    for (int t = 0; t < 20; ++t) step(t, d ^ (b & (c ^ d)));
    #pragma GCC unroll 20
    for (int t = 20; t < 40; ++t) step(t, b ^ c ^ d);
    #pragma GCC unroll 20
    for (int t = 40; t < 60; ++t) step(t, (b & c) | (d & (b | c)));
    #pragma GCC unroll 20
    for (int t = 60; t < 80; ++t) step(t, b ^ c ^ d);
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

// The majority function as b ^ ((a ^ b) & (b ^ c)): b ^ c is the previous
// round's a ^ b, carried over.
TARNEL_VECTORS inline void sha256Rounds(std::uint32_t* h, const std::uint32_t* wk) {
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    std::uint32_t bc = b ^ c;
    #pragma GCC unroll 64
    for (int t = 0; t < 64; ++t) {
        // The two terms of the choice function share no bit: added, not xored.
        const std::uint32_t t1 = k + wk[(t >> 2) * 8 + (t & 3)] + (~e & g) + (e & f) +
                                 (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25));
        const std::uint32_t ab = a ^ b;
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + (b ^ (ab & bc));
        bc = ab;
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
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

// --- SHA-512 --------------------------------------------------------------------------------

TARNEL_VECTORS inline __m256i sigma0x4(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr64x4(x, 1), rotr64x4(x, 8)), _mm256_srli_epi64(x, 7));
}

TARNEL_VECTORS inline __m256i sigma1x4(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr64x4(x, 19), rotr64x4(x, 61)), _mm256_srli_epi64(x, 6));
}

TARNEL_VECTORS inline void sha512Rounds(std::uint64_t* h, const std::uint64_t* wk) {
    std::uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    std::uint64_t bc = b ^ c;
    #pragma GCC unroll 80
    for (int t = 0; t < 80; ++t) {
        const std::uint64_t t1 = k + wk[(t >> 1) * 4 + (t & 1)] + (~e & g) + (e & f) +
                                 (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41));
        const std::uint64_t ab = a ^ b;
        const std::uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + (b ^ (ab & bc));
        bc = ab;
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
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

} // namespace

// Each pass takes two blocks (or the last one twice): its words plus
// constants go to `wk`, four 32-bit words of the first block then four of
// the second, and the rounds of each block read their half.
TARNEL_VECTORS void sha1BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
    alignas(32) std::uint32_t wk[80 * 2];
    const __m256i order = wordOrder32();
    const std::uint32_t constants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    while (count > 0) {
        const std::uint8_t* second = count > 1 ? blocks + 64 : blocks;
        __m256i x[4];
        #pragma GCC unroll 20
        for (int g = 0; g < 20; ++g) {
            __m256i& now = x[g & 3];
            if (g < 4)
                now = _mm256_shuffle_epi8(pairAt(blocks, second, 16 * g), order);
            else
                now = sha1Schedule(x[g & 3], x[(g + 1) & 3], x[(g + 2) & 3], x[(g + 3) & 3]);
            const __m256i k = _mm256_set1_epi32(static_cast<int>(constants[g / 5]));
            _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * g), _mm256_add_epi32(now, k));
        }
        scheduleStored();
        sha1Rounds(h, wk);
        if (count == 1) break;
        sha1Rounds(h, wk + 4);
        blocks += 128;
        count -= 2;
    }
}

TARNEL_VECTORS void sha256BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count,
                                            const std::uint32_t* k) {
    alignas(32) std::uint32_t wk[64 * 2];
    const __m256i order = wordOrder32();
    while (count > 0) {
        const std::uint8_t* second = count > 1 ? blocks + 64 : blocks;
        __m256i x[4];
        #pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m256i& now = x[g & 3];
            if (g < 4)
                now = _mm256_shuffle_epi8(pairAt(blocks, second, 16 * g), order);
            else
                now = sha256Schedule(x[g & 3], x[(g + 1) & 3], x[(g + 2) & 3], x[(g + 3) & 3]);
            const __m256i kg = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * g)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * g), _mm256_add_epi32(now, kg));
        }
        scheduleStored();
        sha256Rounds(h, wk);
        if (count == 1) break;
        sha256Rounds(h, wk + 4);
        blocks += 128;
        count -= 2;
    }
}

// Two 64-bit words of each block per vector half: x[i] holds words
// 2i and 2i+1 of the sixteen most recent.
TARNEL_VECTORS void sha512BlocksWithVectors(std::uint64_t* h, const std::uint8_t* blocks, std::size_t count,
                                            const std::uint64_t* k) {
    alignas(32) std::uint64_t wk[80 * 2];
    const __m256i order = wordOrder64();
    while (count > 0) {
        const std::uint8_t* second = count > 1 ? blocks + 128 : blocks;
        __m256i x[8];
        #pragma GCC unroll 40
        for (int g = 0; g < 40; ++g) {
            __m256i& now = x[g & 7];
            if (g < 8) {
                now = _mm256_shuffle_epi8(pairAt(blocks, second, 16 * g), order);
            } else {
                // W[t..t+1] = W[t-16..] + sigma0(W[t-15..]) + W[t-7..] + sigma1(W[t-2..]).
                const __m256i w15 = _mm256_alignr_epi8(x[(g + 1) & 7], x[g & 7], 8);
                const __m256i w7 = _mm256_alignr_epi8(x[(g + 5) & 7], x[(g + 4) & 7], 8);
                now = _mm256_add_epi64(_mm256_add_epi64(now, sigma0x4(w15)),
                                       _mm256_add_epi64(w7, sigma1x4(x[(g + 7) & 7])));
            }
            const __m256i kg = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 2 * g)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * g), _mm256_add_epi64(now, kg));
        }
        scheduleStored();
        sha512Rounds(h, wk);
        if (count == 1) break;
        sha512Rounds(h, wk + 2);
        blocks += 256;
        count -= 2;
    }
}

#undef TARNEL_VECTORS

#else

// Never called: the features report no vectors off x86-64.
void sha1BlocksWithVectors(std::uint32_t*, const std::uint8_t*, std::size_t) { std::abort(); }
void sha256BlocksWithVectors(std::uint32_t*, const std::uint8_t*, std::size_t, const std::uint32_t*) { std::abort(); }
void sha512BlocksWithVectors(std::uint64_t*, const std::uint8_t*, std::size_t, const std::uint64_t*) { std::abort(); }

#endif

} // namespace tarnel::jvm
