#include "jvm/crypto/Md4.h"

#include "jvm/crypto/DigestsEngine.h"

namespace tarnel::jvm {

namespace {

using words::loadLe32;
using words::rotl32;

// MD4, MD5 and RIPEMD-128 start from the same four words.
constexpr std::uint32_t kInitial[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

struct Md4Algo : digests::Frame32<4, false> {
    static void compress(std::uint32_t* h, const std::uint8_t* block) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
        std::uint32_t v[4] = {h[0], h[1], h[2], h[3]};
        // Step i updates word (-i mod 4) from the other three, which rotate roles.
        auto step = [&](int i, std::uint32_t f, std::uint32_t k, int s) {
            std::uint32_t& a = v[(4 - i % 4) % 4];
            a = rotl32(a + f + k, s);
        };
        auto b = [&](int i) { return v[(5 - i % 4) % 4]; };
        auto c = [&](int i) { return v[(6 - i % 4) % 4]; };
        auto d = [&](int i) { return v[(7 - i % 4) % 4]; };
        constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
        constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) step(i, ((b(i) & c(i)) | (~b(i) & d(i))) + x[i], 0, s1[i % 4]);
        for (int i = 0; i < 16; ++i)
            step(i, ((b(i) & c(i)) | (b(i) & d(i)) | (c(i) & d(i))) + x[(i % 4) * 4 + i / 4], 0x5A827999, s2[i % 4]);
        for (int i = 0; i < 16; ++i) step(i, (b(i) ^ c(i) ^ d(i)) + x[o3[i]], 0x6ED9EBA1, s3[i % 4]);
        for (int i = 0; i < 4; ++i) h[i] += v[i];
    }
};

constexpr std::uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

struct Md5Algo : digests::Frame32<4, false> {
    static void compress(std::uint32_t* h, const std::uint8_t* block) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
        constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        // Unrolled, the message index and the shift of each step are
        // constants. Each step's sum is started from the words that are
        // ready before b (a, the constant, the message word and the part of
        // the function without b), so that only the last operations wait
        // for b: the first choice function as d ^ (b & (c ^ d)), the second
        // as (b & d) + (c & ~d) (its two terms share no bit), the parity as
        // b ^ (c ^ d) and the last as c ^ (b | ~d).
        #pragma GCC unroll 64
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t early = a + kMd5Sines[i];
            std::uint32_t sum;
            switch (i / 16) {
            case 0: sum = (early + x[i]) + (d ^ (b & (c ^ d))); break;
            case 1: sum = (early + x[(5 * i + 1) & 15] + (c & ~d)) + (b & d); break;
            case 2: sum = (early + x[(3 * i + 5) & 15]) + (b ^ (c ^ d)); break;
            default: sum = (early + x[(7 * i) & 15]) + (c ^ (b | ~d)); break;
            }
            const std::uint32_t next = b + rotl32(sum, shifts[i / 16][i % 4]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
};

} // namespace

bool md4Reset(Md4State* state) {
    if (!state) return false;
    digests::start(*state, kInitial);
    return true;
}
bool md4Update(Md4State* state, const std::uint8_t* bytes, int length) {
    return digests::update<Md4Algo>(state, bytes, length);
}
bool md4GetDigest(Md4State* state, std::uint8_t* out, bool resetAfter) {
    return digests::digest<Md4Algo>(state, out, resetAfter, 4, md4Reset);
}
bool md4Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Md4State>(md4Reset, md4Update, md4GetDigest, bytes, length, out);
}

bool md5Reset(Md4State* state) { return md4Reset(state); }
bool md5Update(Md4State* state, const std::uint8_t* bytes, int length) {
    return digests::update<Md5Algo>(state, bytes, length);
}
bool md5GetDigest(Md4State* state, std::uint8_t* out, bool resetAfter) {
    return digests::digest<Md5Algo>(state, out, resetAfter, 4, md5Reset);
}
bool md5Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Md4State>(md5Reset, md5Update, md5GetDigest, bytes, length, out);
}

} // namespace tarnel::jvm
