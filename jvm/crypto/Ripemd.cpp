/*
 * Computes RIPEMD-128 and RIPEMD-160 by supplying a compress function for each to the shared
 * digest engine. Reset writes the initial chaining words, update and digest run the engine with
 * the matching struct, and the one-shot hash chains those three functions. Each compress runs two
 * independent lines over the same 16 message words, then adds both results crosswise into the
 * chaining words. The two hashes share the word order and shift tables as well as the boolean
 * functions.
 */
#include "jvm/crypto/Ripemd.h"

#include "jvm/crypto/DigestsEngine.h"

namespace tarnel::jvm {

namespace {

using words::loadLe32;
using words::rotl32;

constexpr std::uint32_t kInitial128[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
constexpr std::uint32_t kInitial160[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// Message word order and rotation amounts of the left and right lines, by step.
constexpr std::uint8_t kLeftWord[80] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 7,  4,  13, 1,  10, 6,  15, 3,  12, 0, 9,
    5, 2, 14, 11, 8,  3,  10, 14, 4,  9, 15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0, 8,
    12, 4, 13, 3, 7,  15, 14, 5,  6,  2, 4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
// Each run of 16 entries holds every index from 0 to 15 once, so a line reads the whole block in
// each round. RIPEMD-128 stops after 64 entries of each table, RIPEMD-160 uses all 80.
constexpr std::uint8_t kRightWord[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3, 12, 6,  11, 3,  7, 0,  13, 5,  10, 14, 15, 8,
    12, 4,  9,  1, 2, 15, 5,  1,  3,  7,  14, 6,  9,  11, 8, 12, 2,  10, 0,  4, 13, 8,  6,  4,  1,  3,  11,
    15, 0,  5,  12, 2, 13, 9,  7,  10, 14, 12, 15, 10, 4,  1, 5,  8,  7,  6,  2, 13, 14, 0,  3,  9,  11};
constexpr std::uint8_t kLeftShift[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15,
    9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15,
    9,  8,  9,  14, 5,  6,  8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr std::uint8_t kRightShift[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12,
    7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14,
    6,  14, 6,  9,  12, 9,  12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

// The five boolean functions, by round.
inline std::uint32_t f(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

struct Ripemd128Algo : digests::Frame32<4, false> {
    static void compress(std::uint32_t* h, const std::uint8_t* block) {
        constexpr std::uint32_t kLeft[4] = {0, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
        // Not a prefix of the RIPEMD-160 list: the last round of the right line adds 0 in both
        // hashes, and here that is the fourth round.
        constexpr std::uint32_t kRight[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0};
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
        // Both lines start from the same chaining words, and h stays untouched until they finish,
        // since the final sums need its old values.
        std::uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3];
        std::uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3];
        for (int j = 0; j < 64; ++j) {
            const int r = j / 16;
            std::uint32_t t = rotl32(al + f(r, bl, cl, dl) + x[kLeftWord[j]] + kLeft[r], kLeftShift[j]);
            al = dl;
            dl = cl;
            cl = bl;
            bl = t;
            // The right line takes the functions in reverse order: at step 20, r is 1, so the left
            // line uses case 1 and the right line case 2.
            t = rotl32(ar + f(3 - r, br, cr, dr) + x[kRightWord[j]] + kRight[r], kRightShift[j]);
            ar = dr;
            dr = cr;
            cr = br;
            br = t;
        }
        // Each sum joins an old chaining word with one word from each line, shifted by one place.
        // The new h[0] waits in t because h[3] still needs the old one; every other assignment
        // reads a word not yet overwritten.
        const std::uint32_t t = h[1] + cl + dr;
        h[1] = h[2] + dl + ar;
        h[2] = h[3] + al + br;
        h[3] = h[0] + bl + cr;
        h[0] = t;
    }
};

struct Ripemd160Algo : digests::Frame32<5, false> {
    static void compress(std::uint32_t* h, const std::uint8_t* block) {
        constexpr std::uint32_t kLeft[5] = {0, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
        constexpr std::uint32_t kRight[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0};
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
        std::uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
        std::uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3], er = h[4];
        for (int j = 0; j < 80; ++j) {
            const int r = j / 16;
            // The fifth word is added after the rotation, so the shift does not move it. Adding it
            // inside the call would change the digest.
            std::uint32_t t = rotl32(al + f(r, bl, cl, dl) + x[kLeftWord[j]] + kLeft[r], kLeftShift[j]) + el;
            al = el;
            el = dl;
            // The extra rotation by 10 applies to the word passing from c to d, and must read cl
            // before the next line replaces it.
            dl = rotl32(cl, 10);
            cl = bl;
            bl = t;
            t = rotl32(ar + f(4 - r, br, cr, dr) + x[kRightWord[j]] + kRight[r], kRightShift[j]) + er;
            ar = er;
            er = dr;
            dr = rotl32(cr, 10);
            cr = br;
            br = t;
        }
        // Same crosswise sum over five words, with t again holding the new h[0] until h[4] has
        // used the old one.
        const std::uint32_t t = h[1] + cl + dr;
        h[1] = h[2] + dl + er;
        h[2] = h[3] + el + ar;
        h[3] = h[4] + al + br;
        h[4] = h[0] + bl + cr;
        h[0] = t;
    }
};

} // namespace

// The record is the one MD4 and MD5 use, with the same starting words, and nothing in it names the
// algorithm. A caller has to stay with the ripemd128 functions from reset to digest, as another
// digest's update would accept the record without an error.
bool ripemd128Reset(Md4State* state) {
    if (!state) return false;
    digests::start(*state, kInitial128);
    return true;
}
bool ripemd128Update(Md4State* state, const std::uint8_t* bytes, int length) {
    return digests::update<Ripemd128Algo>(state, bytes, length);
}
bool ripemd128GetDigest(Md4State* state, std::uint8_t* out, bool resetAfter) {
    return digests::digest<Ripemd128Algo>(state, out, resetAfter, 4, ripemd128Reset);
}
bool ripemd128Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Md4State>(ripemd128Reset, ripemd128Update, ripemd128GetDigest, bytes, length, out);
}

bool ripemd160Reset(Ripemd160State* state) {
    if (!state) return false;
    digests::start(*state, kInitial160);
    return true;
}
bool ripemd160Update(Ripemd160State* state, const std::uint8_t* bytes, int length) {
    return digests::update<Ripemd160Algo>(state, bytes, length);
}
bool ripemd160GetDigest(Ripemd160State* state, std::uint8_t* out, bool resetAfter) {
    return digests::digest<Ripemd160Algo>(state, out, resetAfter, 5, ripemd160Reset);
}
bool ripemd160Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Ripemd160State>(ripemd160Reset, ripemd160Update, ripemd160GetDigest, bytes, length, out);
}

} // namespace tarnel::jvm
