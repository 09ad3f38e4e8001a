// The vector form of SHA-512, in a file of its own for its code generation
// (see CMakeLists.txt).
#include "jvm/crypto/ShaVectors.h"

#include "jvm/crypto/ShaVectorFrame.h"

#include <cstdlib>

namespace tarnel::jvm {

#if defined(__x86_64__)

namespace {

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

// All plain rounds: no mix of the two forms measured faster.
inline constexpr unsigned kSha512ShortRounds = 0;
using Sha512Working = Sha2Working<std::uint64_t, 28, 34, 39, 14, 18, 41, kSha512ShortRounds>;
using Sha512Rounds = Sha2Rounds<Sha512Working, 80, 2, Sha512Pair>;

} // namespace

TARNEL_VECTORS void sha512BlocksWithVectors(std::uint64_t* h, const std::uint8_t* blocks, std::size_t count,
                                            const std::uint64_t* k) {
    pairsWithVectors<std::uint64_t, 128, 160, Sha512Rounds>(h, blocks, count, k);
}

#else

// Never called: the features report no vectors off x86-64.
void sha512BlocksWithVectors(std::uint64_t*, const std::uint8_t*, std::size_t, const std::uint64_t*) { std::abort(); }

#endif

} // namespace tarnel::jvm
