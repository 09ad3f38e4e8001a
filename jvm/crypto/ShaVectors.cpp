// The vector forms of SHA-1 and SHA-256.
#include "jvm/crypto/ShaVectors.h"

#include "jvm/crypto/ShaVectorFrame.h"

#include <cstdlib>

namespace tarnel::jvm {

#if defined(__x86_64__)

namespace {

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

// SHA-256: three short rounds, then a plain one, measured the fastest mix
// (all short rounds ran about as fast on an idle processor and up to a tenth
// slower on a busy one, all plain rounds slower on both).
inline constexpr unsigned kSha256ShortRounds = 0x7777;
using Sha256Working = Sha2Working<std::uint32_t, 2, 13, 22, 6, 11, 25, kSha256ShortRounds>;
using Sha256Rounds = Sha2Rounds<Sha256Working, 64, 4, Sha256Pair>;

} // namespace

TARNEL_VECTORS void sha1BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
    pairsWithVectors<std::uint32_t, 64, 160, Sha1Rounds>(h, blocks, count, static_cast<const void*>(nullptr));
}

TARNEL_VECTORS void sha256BlocksWithVectors(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count,
                                            const std::uint32_t* k) {
    pairsWithVectors<std::uint32_t, 64, 128, Sha256Rounds>(h, blocks, count, k);
}

#else

// Never called: the features report no vectors off x86-64.
void sha1BlocksWithVectors(std::uint32_t*, const std::uint8_t*, std::size_t) { std::abort(); }
void sha256BlocksWithVectors(std::uint32_t*, const std::uint8_t*, std::size_t, const std::uint32_t*) { std::abort(); }

#endif

} // namespace tarnel::jvm
