#include "jvm/crypto/Checksums.h"

#include "jvm/crypto/ProcessorFeatures.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnel::jvm {

namespace {

constexpr std::array<std::uint32_t, 256> reflectedTable(std::uint32_t polynomial) {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ polynomial : r >> 1;
        t[i] = r;
    }
    return t;
}

// MSB-first OpenPGP entries (polynomial 0x864CFB) with their three bytes reversed,
// so that the right-shifting step computes the OpenPGP code.
constexpr std::array<std::uint32_t, 256> crc24Table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 16;
        for (int k = 0; k < 8; ++k) {
            r <<= 1;
            if (r & 0x1000000) r ^= 0x864CFB;
        }
        r &= 0xFFFFFF;
        t[i] = ((r & 0xFF) << 16) | (r & 0xFF00) | (r >> 16);
    }
    return t;
}

// Sixteen tables for CRC-32 sliced sixteen bytes per step: entry i of table
// k is the register change of byte i followed by k zero bytes, so one step
// folds sixteen bytes with sixteen independent look-ups. The same code as
// the byte-wise table, only faster.
using SlicedTables = std::array<std::array<std::uint32_t, 256>, 16>;
constexpr SlicedTables slicedTables(const std::array<std::uint32_t, 256>& base) {
    SlicedTables t{};
    t[0] = base;
    for (std::size_t k = 1; k < t.size(); ++k)
        for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ base[t[k - 1][i] & 0xFF];
    return t;
}

constexpr auto kCrc32 = reflectedTable(0xEDB88320u);
constexpr SlicedTables kCrc32Sliced = slicedTables(kCrc32);
constexpr auto kCrc16 = reflectedTable(0x8408u);
constexpr auto kCrc24 = crc24Table();
static_assert(kCrc32[1] == 0x77073096u);
static_assert(kCrc16[1] == 0x1189u && kCrc16[2] == 0x2312u && kCrc16[3] == 0x329Bu);
static_assert(kCrc24[1] == 0xFB4C86u && kCrc24[2] == 0x0DD58Au);

} // namespace

std::uint32_t crc32UpdateByte(std::uint32_t reg, std::uint8_t byte) {
    return (reg >> 8) ^ kCrc32[(reg ^ byte) & 0xFF];
}

std::uint32_t crc32UpdatePortable(std::uint32_t reg, const void* data, std::int32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::int32_t left = length;
    const auto& t = kCrc32Sliced;
    for (; left >= 16; left -= 16, p += 16) {
        std::uint32_t w[4];
        std::memcpy(w, p, sizeof w);  // the register's byte order is the data's: the host is little-endian
        w[0] ^= reg;
        reg = t[15][w[0] & 0xFF] ^ t[14][(w[0] >> 8) & 0xFF] ^ t[13][(w[0] >> 16) & 0xFF] ^ t[12][w[0] >> 24] ^
              t[11][w[1] & 0xFF] ^ t[10][(w[1] >> 8) & 0xFF] ^ t[9][(w[1] >> 16) & 0xFF] ^ t[8][w[1] >> 24] ^
              t[7][w[2] & 0xFF] ^ t[6][(w[2] >> 8) & 0xFF] ^ t[5][(w[2] >> 16) & 0xFF] ^ t[4][w[2] >> 24] ^
              t[3][w[3] & 0xFF] ^ t[2][(w[3] >> 8) & 0xFF] ^ t[1][(w[3] >> 16) & 0xFF] ^ t[0][w[3] >> 24];
    }
    for (; left > 0; --left) reg = (reg >> 8) ^ kCrc32[(reg ^ *p++) & 0xFF];
    return reg;
}

#if defined(__x86_64__)
namespace {

#define TARNEL_CLMUL __attribute__((target("pclmul,sse4.1")))

TARNEL_CLMUL inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Moves 128 bits of remainder `x` forward over the distance that `k`'s two
// multipliers stand for, and adds the data found there.
TARNEL_CLMUL inline __m128i foldInto(__m128i x, __m128i k, __m128i data) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

// CRC-32 by carry-less multiplication: the data is folded 512 bits at a
// time into four 128-bit remainders, those into one, and the last 64 bits
// are reduced modulo the polynomial by Barrett's method. The multipliers
// are powers of x modulo the polynomial, bit-reflected as the register is:
// for 4 x 128 + 32 +- 32 bits (k1, k2), 128 + 32 +- 32 bits (k3, k4), 64
// bits (k5), and the polynomial with its Barrett quotient. `length` is a
// multiple of 16, at least 64.
TARNEL_CLMUL std::uint32_t crc32Folded(std::uint32_t reg, const std::uint8_t* p, std::size_t length) {
    const __m128i k12 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
    const __m128i k34 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163CD6124);
    const __m128i barrett = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load16(p + 16), x2 = load16(p + 32), x3 = load16(p + 48);
    for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
        x0 = foldInto(x0, k12, load16(p));
        x1 = foldInto(x1, k12, load16(p + 16));
        x2 = foldInto(x2, k12, load16(p + 32));
        x3 = foldInto(x3, k12, load16(p + 48));
    }
    x0 = foldInto(foldInto(foldInto(x0, k34, x1), k34, x2), k34, x3);
    for (; length >= 16; p += 16, length -= 16) x0 = foldInto(x0, k34, load16(p));
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, k34, 0x10));
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), _mm_clmulepi64_si128(_mm_and_si128(x0, low32), k5, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

#undef TARNEL_CLMUL

} // namespace
#endif

std::uint32_t crc32Update(std::uint32_t reg, const void* data, std::int32_t length) {
#if defined(__x86_64__)
    if (length >= 64 && processorFeatures().clmul) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        const std::size_t folded = static_cast<std::size_t>(length) & ~std::size_t{15};
        reg = crc32Folded(reg, p, folded);
        return crc32UpdatePortable(reg, p + folded, length - static_cast<std::int32_t>(folded));
    }
#endif
    return crc32UpdatePortable(reg, data, length);
}

std::uint16_t crc16UpdateByte(std::uint32_t reg, std::uint8_t byte) {
    const std::uint32_t r = reg & 0xFFFF;
    return static_cast<std::uint16_t>((r >> 8) ^ kCrc16[(r ^ byte) & 0xFF]);
}

std::uint16_t crc16Update(std::uint32_t reg, const void* data, std::int32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint16_t r = static_cast<std::uint16_t>(reg);
    for (std::int32_t i = 0; i < length; ++i) r = crc16UpdateByte(r, p[i]);
    return r;
}

std::uint32_t crc24UpdateByte(std::uint32_t reg, std::uint8_t byte) {
    return (reg >> 8) ^ kCrc24[(reg ^ byte) & 0xFF];
}

std::uint32_t crc24Update(std::uint32_t reg, const void* data, std::int32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::int32_t i = 0; i < length; ++i) reg = crc24UpdateByte(reg, p[i]);
    return reg;
}

} // namespace tarnel::jvm
