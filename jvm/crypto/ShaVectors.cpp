#include "jvm/crypto/ShaVectors.h"

#include <cstdlib>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnel::jvm {

#if defined(__x86_64__)

#define TARNEL_VECTORS __attribute__((target("avx2,bmi,bmi2")))
#define TARNEL_INLINE __attribute__((always_inline))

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

// Keeps the compiler from reordering a sum: the value exists, as written,
// before it is used. Additions are otherwise regrouped freely, which put
// the terms that wait on the previous round first and lengthened the chain
// from round to round.
template <class Word>
TARNEL_INLINE inline Word pinned(Word v) {
    asm("" : "+r"(v));
    return v;
}

// SHA-1's five working words. A round adds the terms in the order they are
// ready: e and the word plus constant, then the round function, the
// rotation of a last. Rounds 0-19 are section 0 (the choice function),
// 40-59 section 2 (majority), the others parity. The two terms of the choice
// function, (b & c) and (~b & d), share no bit, and neither do those of the
// majority written as (b & c) and (d & (b ^ c)): they are added one by one.
struct Sha1Working {
    std::uint32_t a, b, c, d, e;

    explicit Sha1Working(const std::uint32_t* h) : a(h[0]), b(h[1]), c(h[2]), d(h[3]), e(h[4]) {}

    template <int kSection>
    TARNEL_VECTORS TARNEL_INLINE void round(std::uint32_t wk) {
        std::uint32_t sum = pinned(e + wk);
        if constexpr (kSection == 0)
            sum = pinned(pinned(sum + (~b & d)) + (b & c));
        else if constexpr (kSection == 2)
            sum = pinned(pinned(sum + (b & c)) + (d & (b ^ c)));
        else
            sum = pinned(sum + (b ^ c ^ d));
        const std::uint32_t next = sum + rotl(a, 5);
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = next;
    }

    void addInto(std::uint32_t* h) const {
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
};

// --- SHA-256 --------------------------------------------------------------------------------

TARNEL_VECTORS inline __m256i sigma0x8(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr32x8(x, 7), rotr32x8(x, 18)), _mm256_srli_epi32(x, 3));
}

// sigma1 of two words, each held in both halves of a 64-bit element: the
// low halves of those elements' 64-bit shifts are the words' rotations; a byte shuffle
// (control `place`) takes the two results where they belong and zeroes the
// rest.
TARNEL_VECTORS inline __m256i sigma1Twice(__m256i twice, __m256i place) {
    const __m256i r = _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(twice, 17), _mm256_srli_epi64(twice, 19)),
                                       _mm256_srli_epi32(twice, 10));
    return _mm256_shuffle_epi8(r, place);
}

// Words t..t+3 from x0 = W[t-16..t-13] .. x3 = W[t-4..t-1]. Words t+2 and
// t+3 need words t and t+1: the second half of sigma1 comes after.
TARNEL_VECTORS inline __m256i sha256Schedule(__m256i x0, __m256i x1, __m256i x2, __m256i x3) {
    const __m256i toLow = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9,
                                           10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i toHigh = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1,
                                            -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11);
    const __m256i w15 = _mm256_alignr_epi8(x1, x0, 4);  // W[t-15..t-12]
    const __m256i w7 = _mm256_alignr_epi8(x3, x2, 4);   // W[t-7..t-4]
    __m256i w = _mm256_add_epi32(_mm256_add_epi32(x0, sigma0x8(w15)), w7);
    // W[t-2], W[t-1] (words 2 and 3 of x3) into words 0 and 1.
    w = _mm256_add_epi32(w, sigma1Twice(_mm256_shuffle_epi32(x3, 0xFA), toLow));
    // The new W[t], W[t+1] into words 2 and 3.
    return _mm256_add_epi32(w, sigma1Twice(_mm256_shuffle_epi32(w, 0x50), toHigh));
}

// --- SHA-512 --------------------------------------------------------------------------------

// A rotation by a whole byte is one byte shuffle.
TARNEL_VECTORS inline __m256i rotr8x4(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5,
                                                   6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
}

TARNEL_VECTORS inline __m256i sigma0x4(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr64x4(x, 1), rotr8x4(x)), _mm256_srli_epi64(x, 7));
}

TARNEL_VECTORS inline __m256i sigma1x4(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr64x4(x, 19), rotr64x4(x, 61)), _mm256_srli_epi64(x, 6));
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

// SHA-1: 20 groups of four words, the first four read, the other 16 made
// four in each section of twenty rounds (`after<kSection, T>`). Groups 4-7
// follow the standard's recurrence; from word 32 on, applying it twice gives
// W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), whose four words of a
// group need none of each other, so the last eight groups are kept. Its
// constants are four words, one a section.
struct Sha1Pair {
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::uint32_t* out;
    __m256i x[8];

    Sha1Pair(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t* into, const void*)
        : first(a), second(b), out(into) {}

    template <int kGroup>
    TARNEL_VECTORS TARNEL_INLINE void store(__m256i w) {
        static constexpr std::uint32_t kConstants[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
        const __m256i k = _mm256_set1_epi32(static_cast<int>(kConstants[kGroup / 5]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * kGroup), _mm256_add_epi32(w, k));
    }

    template <int kGroup>
    TARNEL_VECTORS TARNEL_INLINE void make() {
        __m256i& w = x[kGroup & 7];
        if constexpr (kGroup < 4) {
            w = _mm256_shuffle_epi8(pairAt(first, second, 16 * kGroup), wordOrder32());
        } else if constexpr (kGroup < 8) {
            w = sha1Schedule(x[kGroup - 4], x[kGroup - 3], x[kGroup - 2], x[kGroup - 1]);
        } else {
            const __m256i w6 = _mm256_alignr_epi8(x[(kGroup - 1) & 7], x[(kGroup - 2) & 7], 8);  // W[t-6..t-3]
            const __m256i t = _mm256_xor_si256(_mm256_xor_si256(w6, x[(kGroup - 4) & 7]),
                                               _mm256_xor_si256(x[(kGroup - 7) & 7], x[kGroup & 7]));
            w = rotl32x8(t, 2);
        }
        store<kGroup>(w);
    }

    TARNEL_VECTORS TARNEL_INLINE void load() {
        make<0>();
        make<1>();
        make<2>();
        make<3>();
    }

    template <int kSection, int T>
    TARNEL_VECTORS TARNEL_INLINE void after() {
        if constexpr (T % 4 == 3 && T / 4 < 4) make<4 + 4 * kSection + T / 4>();
    }

    template <int... G>
    TARNEL_VECTORS TARNEL_INLINE void makeEach(std::integer_sequence<int, G...>) {
        (make<G>(), ...);
    }

    TARNEL_VECTORS TARNEL_INLINE void all() { makeEach(std::make_integer_sequence<int, 20>{}); }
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

// SHA-256: 16 groups of four words, the first four read, the other 12 made
// in three runs of sixteen rounds.
struct Sha256Pair : PairSchedule<Sha256Pair, std::uint32_t, 4> {
    static constexpr int kRuns = 3;
    using PairSchedule::PairSchedule;

    TARNEL_VECTORS static __m256i wordOrder() { return wordOrder32(); }

    template <int kSlot>
    TARNEL_VECTORS TARNEL_INLINE void compute() {
        x[kSlot] = sha256Schedule(x[kSlot], x[(kSlot + 1) & 3], x[(kSlot + 2) & 3], x[(kSlot + 3) & 3]);
        store(x[kSlot]);
    }
};

// SHA-512: 40 groups of two 64-bit words (x[i] holds words 2i and 2i+1 of
// the sixteen most recent), the first eight read, the other 32 made in four
// runs of sixteen rounds.
struct Sha512Pair : PairSchedule<Sha512Pair, std::uint64_t, 8> {
    static constexpr int kRuns = 4;
    using PairSchedule::PairSchedule;

    TARNEL_VECTORS static __m256i wordOrder() { return wordOrder64(); }

    // W[t..t+1] = W[t-16..] + sigma0(W[t-15..]) + W[t-7..] + sigma1(W[t-2..]).
    template <int kSlot>
    TARNEL_VECTORS TARNEL_INLINE void compute() {
        const __m256i w15 = _mm256_alignr_epi8(x[(kSlot + 1) & 7], x[kSlot], 8);
        const __m256i w7 = _mm256_alignr_epi8(x[(kSlot + 5) & 7], x[(kSlot + 4) & 7], 8);
        x[kSlot] = _mm256_add_epi64(_mm256_add_epi64(x[kSlot], sigma0x4(w15)),
                                    _mm256_add_epi64(w7, sigma1x4(x[(kSlot + 7) & 7])));
        store(x[kSlot]);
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

// SHA-1: four sections of twenty rounds, each unrolled.
struct Sha1Rounds {
    using Pair = Sha1Pair;

    template <int kSection, class Next, int... T>
    TARNEL_VECTORS TARNEL_INLINE static void section(Sha1Working& s, const std::uint32_t* wk, Next& next,
                                                     std::integer_sequence<int, T...>) {
        ((s.template round<kSection>(wk[(T >> 2) * 8 + (T & 3)]), next.template after<kSection, T>()), ...);
    }

    template <class Next>
    TARNEL_VECTORS TARNEL_INLINE static void run(std::uint32_t* h, const std::uint32_t* wk, Next& next) {
        Sha1Working s(h);
        constexpr auto twenty = std::make_integer_sequence<int, 20>{};
        section<0>(s, wk, next, twenty);
        section<1>(s, wk + 40, next, twenty);
        section<2>(s, wk + 80, next, twenty);
        section<3>(s, wk + 120, next, twenty);
        s.addInto(h);
    }

    TARNEL_VECTORS __attribute__((noinline)) static void scheduling(std::uint32_t* h, const std::uint32_t* wk,
                                                                    const std::uint8_t* first,
                                                                    const std::uint8_t* second, std::uint32_t* out,
                                                                    const void* k) {
        Pair next(first, second, out, k);
        next.load();
        run(h, wk, next);
    }

    TARNEL_VECTORS __attribute__((noinline)) static void alone(std::uint32_t* h, const std::uint32_t* wk) {
        NothingNext nothing;
        run(h, wk, nothing);
    }
};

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

// SHA-256: three short rounds, then a plain one, measured the fastest mix
// (all short rounds ran about as fast on an idle processor and up to a tenth
// slower on a busy one, all plain rounds slower on both). SHA-512: all
// plain, no mix measured faster.
inline constexpr unsigned kSha256ShortRounds = 0x7777;
inline constexpr unsigned kSha512ShortRounds = 0;
using Sha256Working = Sha2Working<std::uint32_t, 2, 13, 22, 6, 11, 25, kSha256ShortRounds>;
using Sha512Working = Sha2Working<std::uint64_t, 28, 34, 39, 14, 18, 41, kSha512ShortRounds>;
using Sha256Rounds = Sha2Rounds<Sha256Working, 64, 4, Sha256Pair>;
using Sha512Rounds = Sha2Rounds<Sha512Working, 80, 2, Sha512Pair>;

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

TARNEL_VECTORS void sha1BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
    pairsWithVectors<std::uint32_t, 64, 160, Sha1Rounds>(h, blocks, count, static_cast<const void*>(nullptr));
}

TARNEL_VECTORS void sha256BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count,
                                            const std::uint32_t* k) {
    pairsWithVectors<std::uint32_t, 64, 128, Sha256Rounds>(h, blocks, count, k);
}

TARNEL_VECTORS void sha512BlocksWithVectors(std::uint64_t* h, const std::uint8_t* blocks, std::size_t count,
                                            const std::uint64_t* k) {
    pairsWithVectors<std::uint64_t, 128, 160, Sha512Rounds>(h, blocks, count, k);
}

#undef TARNEL_INLINE
#undef TARNEL_VECTORS

#else

// Never called: the features report no vectors off x86-64.
void sha1BlocksWithVectors(std::uint32_t*, const std::uint8_t*, std::size_t) { std::abort(); }
void sha256BlocksWithVectors(std::uint32_t*, const std::uint8_t*, std::size_t, const std::uint32_t*) { std::abort(); }
void sha512BlocksWithVectors(std::uint64_t*, const std::uint8_t*, std::size_t, const std::uint64_t*) { std::abort(); }

#endif

} // namespace tarnel::jvm
