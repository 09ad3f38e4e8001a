// The frame that the vector forms of SHA-1 and SHA-256 (ShaVectors.cpp)
// and of SHA-512 (ShaVectors512.cpp) share: the pair loads and word orders,
// the working words of SHA-256 and SHA-512 and their round forms, the pair
// schedules' frame, the looped runs of rounds and the loop over pairs of
// blocks. Each file compiles its own copy (an unnamed namespace), so that
// each can take its own code-generation options.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#define TARNEL_VECTORS __attribute__((target("avx2,bmi,bmi2")))
#define TARNEL_INLINE __attribute__((always_inline))

namespace tarnel::jvm {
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

// Plain forms, which become rorx in the rounds.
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

// Keeps the compiler from reordering a sum: the value exists, as written,
// before it is used. Additions are otherwise regrouped freely, which put
// the terms that wait on the previous round first and lengthened the chain
// from round to round.
template <class Word>
TARNEL_INLINE inline Word pinned(Word v) {
    asm("" : "+r"(v));
    return v;
}

// SHA-256's and SHA-512's eight working words, with S0 and S1 the rotations
// of the two big sigma functions. A round comes in one of two forms, chosen
// round by round (bit T of kShortRounds for round T of each run of sixteen):
// - the plain form, the fewest operations: T1 = h + W + (e & f) + (~e & g) +
//   sigma1(e), in that order (the choice function's two terms share no bit,
//   so they are added); e' = d + T1 and a' = T1 + (sigma0(a) + Maj),
//   Maj = b ^ ((a ^ b) & (b ^ c)), b ^ c being the previous round's a ^ b.
//   Each new word waits five operations on the old one.
// - the short form, two operations more: the terms that wait on e or a come
//   last in each new word, e' = (h + W + d) + (e & f) + (~e & g) +
//   sigma1(e) and a' = ((b & c) - d) + (a & (b ^ c)) + e' + sigma0(a), the
//   majority written as two terms that share no bit. Each new word waits
//   four operations on the old one.
// Rounds wait on the one before (the short form) or on the integer units
// (the plain form), whichever runs out first; a mix of the two keeps both
// under the limit. Every pattern gives the same words.
template <class W, int S0a, int S0b, int S0c, int S1a, int S1b, int S1c, unsigned kShortRounds>
struct Sha2Working {
    using Word = W;
    Word a, b, c, d, e, f, g, k, bc;

    explicit Sha2Working(const Word* h)
        : a(h[0]), b(h[1]), c(h[2]), d(h[3]), e(h[4]), f(h[5]), g(h[6]), k(h[7]), bc(h[1] ^ h[2]) {}

    template <int T>
    TARNEL_VECTORS TARNEL_INLINE void round(Word wk) {
        const Word s1 = rotr(e, S1a) ^ rotr(e, S1b) ^ rotr(e, S1c);
        const Word s0 = rotr(a, S0a) ^ rotr(a, S0b) ^ rotr(a, S0c);
        const Word x = pinned(k + wk);
        Word newE, newA;
        if constexpr (((kShortRounds >> T) & 1) != 0) {
            newE = pinned(pinned(pinned(pinned(x + d) + (e & f)) + (~e & g)) + s1);
            newA = pinned(pinned(pinned((b & c) - d) + (a & bc)) + newE) + s0;
            bc = a ^ b;
        } else {
            const Word t1 = pinned(pinned(pinned(x + (e & f)) + (~e & g)) + s1);
            const Word ab = a ^ b;
            const Word t2 = pinned(s0 + (b ^ (ab & bc)));
            newE = d + t1;
            newA = t1 + t2;
            bc = ab;
        }
        k = g;
        g = f;
        f = e;
        e = newE;
        d = c;
        c = b;
        b = a;
        a = newA;
    }

    void addInto(Word* h) const {
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
};

// The schedules of a pair of blocks (the first in the low half of each
// vector, the second in the high half; the last block twice when only one
// is left), a group of words at a time: the words plus round constants go
// to `out`, each group of the first block followed by the same group of the
// second. `load` makes the groups read from the blocks; `after<kGroup, T>`,
// called after round T of a run of the rounds (kGroup rounds a group),
// makes the next computed group at the right moments, so that the vector
// units work alongside the rounds; `all` makes the whole schedule at once.
// Each computed group goes into the slot of the vector it replaces, a
// constant within an unrolled run. SHA-256's and SHA-512's share this frame
// (16 bytes of each block a group, kSlots groups kept); Derived supplies
// `compute<kSlot>`, `wordOrder` and kRuns.
template <class Derived, class Word, int kSlots>
struct PairSchedule {
    const std::uint8_t* first;
    const std::uint8_t* second;
    Word* out;
    const Word* k;
    __m256i x[kSlots];

    PairSchedule(const std::uint8_t* a, const std::uint8_t* b, Word* into, const Word* constants)
        : first(a), second(b), out(into), k(constants) {}

    // The group's constants are the same for both blocks.
    TARNEL_VECTORS TARNEL_INLINE void store(__m256i w) {
        const __m256i kg = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
        const __m256i sum = sizeof(Word) == 4 ? _mm256_add_epi32(w, kg) : _mm256_add_epi64(w, kg);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), sum);
        out += 32 / sizeof(Word);
        k += 16 / sizeof(Word);
    }

    TARNEL_VECTORS TARNEL_INLINE void load() {
        #pragma GCC unroll 8
        for (int g = 0; g < kSlots; ++g) {
            x[g] = _mm256_shuffle_epi8(pairAt(first, second, 16 * g), Derived::wordOrder());
            store(x[g]);
        }
    }

    template <int kGroup, int T>
    TARNEL_VECTORS TARNEL_INLINE void after() {
        if constexpr (T % kGroup == kGroup - 1 && T / kGroup < kSlots)
            static_cast<Derived*>(this)->template compute<T / kGroup>();
    }

    template <int... Slot>
    TARNEL_VECTORS TARNEL_INLINE void computeEach(std::integer_sequence<int, Slot...>) {
        (static_cast<Derived*>(this)->template compute<Slot>(), ...);
    }

    TARNEL_VECTORS TARNEL_INLINE void all() {
        load();
        #pragma GCC unroll 1
        for (int run = 0; run < Derived::kRuns; ++run) computeEach(std::make_integer_sequence<int, kSlots>{});
    }
};

struct NothingNext {
    template <int, int>
    void after() {}
};

// The rounds of one block over its words plus constants at `wk` (its group
// i at wk[2 * kGroup * i]), in two forms: `scheduling` makes the schedule of
// the next pair of blocks meanwhile, `alone` does not. The rounds go in
// runs, each unrolled (the working words renamed rather than moved) and the
// runs looped, so that the code stays small: fully unrolled, the copies of
// the rounds came to tens of kilobytes of code and ran measurably slower.

// SHA-256 and SHA-512: runs of sixteen rounds, the computed groups of the
// next pair's schedule made during the first Pair::kRuns runs.
template <class Working, int kRounds, int kGroup, class PairOf>
struct Sha2Rounds {
    using Pair = PairOf;
    using Word = typename Working::Word;
    static constexpr int kRuns = kRounds / 16;

    template <class Next, int... T>
    TARNEL_VECTORS TARNEL_INLINE static void sixteen(Working& s, const Word* wk, Next& next,
                                                     std::integer_sequence<int, T...>) {
        ((s.template round<T>(wk[(T / kGroup) * 2 * kGroup + T % kGroup]), next.template after<kGroup, T>()), ...);
    }

    TARNEL_VECTORS __attribute__((noinline)) static void scheduling(Word* h, const Word* wk, const std::uint8_t* first,
                                                                    const std::uint8_t* second, Word* out,
                                                                    const Word* k) {
        constexpr auto runOf16 = std::make_integer_sequence<int, 16>{};
        Pair next(first, second, out, k);
        next.load();
        Working s(h);
        #pragma GCC unroll 1
        for (int run = 0; run < Pair::kRuns; ++run, wk += 32) sixteen(s, wk, next, runOf16);
        NothingNext nothing;
        #pragma GCC unroll 1
        for (int run = Pair::kRuns; run < kRuns; ++run, wk += 32) sixteen(s, wk, nothing, runOf16);
        s.addInto(h);
    }

    TARNEL_VECTORS __attribute__((noinline)) static void alone(Word* h, const Word* wk) {
        constexpr auto runOf16 = std::make_integer_sequence<int, 16>{};
        NothingNext nothing;
        Working s(h);
        #pragma GCC unroll 1
        for (int run = 0; run < kRuns; ++run, wk += 32) sixteen(s, wk, nothing, runOf16);
        s.addInto(h);
    }
};

// The blocks a pair at a time: the pair's schedule was made during the
// rounds of the pair before (the first pair's ahead of them), the rounds of
// its first block make the next pair's schedule, and those of its second
// block read their halves (one group of words on).
template <class Word, std::size_t kBlock, std::size_t kWk, class Rounds, class Constants>
TARNEL_VECTORS inline void pairsWithVectors(Word* h, const std::uint8_t* blocks, std::size_t count,
                                            const Constants* k) {
    using Pair = typename Rounds::Pair;
    alignas(32) Word wk[2][kWk];
    int now = 0;
    Pair(blocks, count > 1 ? blocks + kBlock : blocks, wk[0], k).all();
    while (count > 0) {
        const std::size_t taken = count > 1 ? 2 : 1;
        const std::size_t rest = count - taken;
        const std::uint8_t* following = blocks + kBlock * taken;
        if (rest > 0)
            Rounds::scheduling(h, wk[now], following, rest > 1 ? following + kBlock : following, wk[now ^ 1], k);
        else
            Rounds::alone(h, wk[now]);
        if (taken == 2) Rounds::alone(h, wk[now] + 16 / sizeof(Word));
        blocks = following;
        count = rest;
        now ^= 1;
    }
}

} // namespace
} // namespace tarnel::jvm

#endif
