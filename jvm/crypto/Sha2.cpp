/*
 * Computes the four SHA-2 digests with two engines, one on 32-bit words and 64-byte blocks for
 * SHA-224 and SHA-256, one on 64-bit words and 128-byte blocks for SHA-384 and SHA-512. The public
 * functions are thin names over a shared reset, update and digest for each engine. The reset
 * stores the variant in the record's flag, and the later calls read it from there, so a record
 * must be reset before use. The `digests` templates handle the record and call back into
 * `Sha256Algo` or `Sha512Algo` to process blocks.
 */
#include "jvm/crypto/Sha2.h"

#include "jvm/crypto/DigestsEngine.h"
#include "jvm/crypto/ProcessorFeatures.h"
#include "jvm/crypto/ShaExtensions.h"
#include "jvm/crypto/ShaVectors.h"

#include <array>

#include <cstring>

namespace tarnel::jvm {

namespace {

using words::loadBe32;
using words::rotr32;

// The round constants of SHA-512; those of SHA-256 are the high words of the
// first 64.
constexpr std::uint64_t kRound[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// The initial words of SHA-512 and SHA-384. SHA-256 starts from the high
// words of SHA-512's, SHA-224 from the low words of SHA-384's.
constexpr std::uint64_t kInitial512[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};
constexpr std::uint64_t kInitial384[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};

// Evaluated at compile time, so the two constant tables cannot drift apart. The first entry,
// 0x428a2f98d728ae22, becomes 0x428a2f98.
constexpr std::array<std::uint32_t, 64> round256() {
    std::array<std::uint32_t, 64> k{};
    for (int i = 0; i < 64; ++i) k[i] = static_cast<std::uint32_t>(kRound[i] >> 32);
    return k;
}
constexpr auto kRound256 = round256();

// The vector and SHA-instruction functions receive `kRound256` as a pointer and so share the
// portable rounds' constants. A single block chooses only between SHA instructions and the
// portable rounds; AVX2 is considered for runs alone.
struct Sha256Algo : digests::Frame32<8, true> {
    static void compress(std::uint32_t* h, const std::uint8_t* block) {
        if (processorFeatures().sha) {
            sha256CompressWithExtensions(h, block, kRound256.data());
            return;
        }
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
        // `k` is the eighth working variable, since `h` already names the hash words; it is not a
        // round constant here.
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        #pragma GCC unroll 64
        for (int t = 0; t < 64; ++t) {
            std::uint32_t x;
            if (t < 16) {
                x = w[t];
            } else {
                // Slot t & 15 still holds word t-16, so adding the other three terms to it in
                // place completes word t. For t = 16 that reads slots 1, 14 and 9 and updates slot
                // 0.
                const std::uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                x = w[t & 15] += (rotr32(w15, 7) ^ rotr32(w15, 18) ^ (w15 >> 3)) + w[(t - 7) & 15] +
                                 (rotr32(w2, 17) ^ rotr32(w2, 19) ^ (w2 >> 10));
            }
            // g ^ (e & (f ^ g)) picks the bit of f where e has a 1 and the bit of g where e has a
            // 0, without needing ~e. Both sums must be taken before the shift below overwrites
            // their inputs.
            const std::uint32_t t1 = k + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (g ^ (e & (f ^ g))) +
                                     kRound256[t] + x;
            // (a & b) | (c & (a | b)) is the bitwise majority: two set inputs decide the bit, and
            // c matters only where a and b differ.
            const std::uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b)));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the words from before the block chains it to the earlier ones; `h` has to stay
        // untouched through the rounds for this.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
    // The features are read once for the whole run. In the portable branch `compress` tests for
    // SHA instructions again and finds none.
    static void compressBlocks(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
        const ProcessorFeatures f = processorFeatures();
        if (f.sha)
            sha256BlocksWithExtensions(h, blocks, count, kRound256.data());
        else if (f.avx2)
            sha256BlocksWithVectors(h, blocks, count, kRound256.data());
        else
            for (std::size_t i = 0; i < count; ++i) compress(h, blocks + 64 * i);
    }
};

// The flag sits in a record whose bytes may have been altered, so any value from 2 to 255 is
// refused instead of being taken as true.
bool flagValid(std::uint8_t flag) { return flag <= 1; }

// The shift binds tighter than the conditional, so only the SHA-512 word is shifted; the cast then
// keeps the low 32 bits. Word 0 is 0xc1059ed8 for SHA-224 and 0x6a09e667 for SHA-256.
bool reset256(Sha256State* state, bool is224) {
    if (!state) return false;
    std::uint32_t initial[8];
    for (int i = 0; i < 8; ++i)
        initial[i] = static_cast<std::uint32_t>(is224 ? kInitial384[i] : kInitial512[i] >> 32);
    digests::start(*state, initial);
    state->is224 = is224 ? 1 : 0;
    return true;
}

// The null test comes first because the flag is read through the pointer; `bytes` and `length` are
// passed on to `digests::update`.
bool update256(Sha256State* state, const std::uint8_t* bytes, int length) {
    if (!state || !flagValid(state->is224)) return false;
    return digests::update<Sha256Algo>(state, bytes, length);
}

bool digest256(Sha256State* state, std::uint8_t* out, bool resetAfter) {
    if (!state || !flagValid(state->is224)) return false;
    // The variant is copied out of the record and captured by value, so the reset callback
    // restores the same variant. It also sets the output size: 7 words make 28 bytes, 8 make 32.
    const bool is224 = state->is224 != 0;
    return digests::digest<Sha256Algo>(state, out, resetAfter, is224 ? 7 : 8,
                                       [is224](Sha256State* s) { reset256(s, is224); });
}

// SHA-384/512: 128-byte blocks of 64-bit words.
inline std::uint64_t rotr64(std::uint64_t v, int n) { return (v >> n) | (v << (64 - n)); }
// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. Bytes
// 01 to 08 in order give 0x0102030405060708.
inline std::uint64_t loadBe64(const std::uint8_t* p) {
    return std::uint64_t{loadBe32(p)} << 32 | loadBe32(p + 4);
}

// Has the same shape as the 32-bit rounds, but with 80 rounds, 64-bit additions and its own
// rotation counts. Again `k` is the eighth working variable.
void compress512(std::uint64_t* h, const std::uint8_t* block) {
    std::uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBe64(block + 8 * i);
    std::uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    // Unrolled whole, the schedule's indices are constants and its words
    // stay in registers.
    #pragma GCC unroll 80
    for (int t = 0; t < 80; ++t) {
        std::uint64_t x;
        if (t < 16) {
            x = w[t];
        } else {
            // The 16 slots are reused through all 80 rounds: for t = 79 this reads slots 0, 13 and
            // 8 and updates slot 15, which held word 63.
            const std::uint64_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
            x = w[t & 15] += (rotr64(w15, 1) ^ rotr64(w15, 8) ^ (w15 >> 7)) + w[(t - 7) & 15] +
                             (rotr64(w2, 19) ^ rotr64(w2, 61) ^ (w2 >> 6));
        }
        const std::uint64_t t1 =
            k + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (g ^ (e & (f ^ g))) + kRound[t] + x;
        const std::uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) | (c & (a | b)));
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

// States its word type, block size and word count itself, where `Sha256Algo` builds on `Frame32`.
// The block size must stay equal to the 128-byte step in `compressBlocks` and the buffer in
// `Sha512State`.
struct Sha512Algo {
    using Word = std::uint64_t;
    static constexpr std::size_t kBlock = 128;
    static constexpr int kWords = 8;
    static constexpr bool kBigEndian = true;
    static void compress(std::uint64_t* h, const std::uint8_t* block) { compress512(h, block); }
    static void compressBlocks(std::uint64_t* h, const std::uint8_t* blocks, std::size_t count) {
        // There is no SHA-instruction path for 64-bit words here, so the choice is between AVX2
        // and the portable rounds.
        if (processorFeatures().avx2)
            sha512BlocksWithVectors(h, blocks, count, kRound);
        else
            for (std::size_t i = 0; i < count; ++i) compress512(h, blocks + 128 * i);
    }
};

// Unlike `reset256`, this uses the initial words whole, so the table goes to `digests::start`
// unconverted.
bool reset512(Sha512State* state, bool is384) {
    if (!state) return false;
    digests::start(*state, is384 ? kInitial384 : kInitial512);
    state->is384 = is384 ? 1 : 0;
    return true;
}

bool update512(Sha512State* state, const std::uint8_t* bytes, int length) {
    if (!state || !flagValid(state->is384)) return false;
    return digests::update<Sha512Algo>(state, bytes, length);
}

// Writes 6 words, 48 bytes, for SHA-384 and 8 words, 64 bytes, for SHA-512. Both keep all eight
// hash words in the record, so the shorter digest only leaves out the last two.
bool digest512(Sha512State* state, std::uint8_t* out, bool resetAfter) {
    if (!state || !flagValid(state->is384)) return false;
    const bool is384 = state->is384 != 0;
    return digests::digest<Sha512Algo>(state, out, resetAfter, is384 ? 6 : 8,
                                       [is384](Sha512State* s) { reset512(s, is384); });
}

} // namespace

// Only the reset differs from SHA-256. Updating a record through the other name changes nothing,
// but calling the other reset switches the variant and drops what was absorbed.
bool sha224Reset(Sha256State* state) { return reset256(state, true); }
bool sha224Update(Sha256State* state, const std::uint8_t* bytes, int length) { return update256(state, bytes, length); }
bool sha224GetDigest(Sha256State* state, std::uint8_t* out, bool resetAfter) {
    return digest256(state, out, resetAfter);
}
// `out` needs room for 28 bytes here and 32 in `sha256Hash`, as the reset passed in decides the
// length.
bool sha224Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Sha256State>(sha224Reset, sha224Update, sha224GetDigest, bytes, length, out);
}

bool sha256Reset(Sha256State* state) { return reset256(state, false); }
bool sha256Update(Sha256State* state, const std::uint8_t* bytes, int length) { return update256(state, bytes, length); }
bool sha256GetDigest(Sha256State* state, std::uint8_t* out, bool resetAfter) {
    return digest256(state, out, resetAfter);
}
bool sha256Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Sha256State>(sha256Reset, sha256Update, sha256GetDigest, bytes, length, out);
}

bool sha384Reset(Sha512State* state) { return reset512(state, true); }
bool sha384Update(Sha512State* state, const std::uint8_t* bytes, int length) { return update512(state, bytes, length); }
bool sha384GetDigest(Sha512State* state, std::uint8_t* out, bool resetAfter) {
    return digest512(state, out, resetAfter);
}
// `out` needs 48 bytes here and 64 in `sha512Hash`.
bool sha384Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Sha512State>(sha384Reset, sha384Update, sha384GetDigest, bytes, length, out);
}

bool sha512Reset(Sha512State* state) { return reset512(state, false); }
bool sha512Update(Sha512State* state, const std::uint8_t* bytes, int length) { return update512(state, bytes, length); }
bool sha512GetDigest(Sha512State* state, std::uint8_t* out, bool resetAfter) {
    return digest512(state, out, resetAfter);
}
bool sha512Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Sha512State>(sha512Reset, sha512Update, sha512GetDigest, bytes, length, out);
}

} // namespace tarnel::jvm
