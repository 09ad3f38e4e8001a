// The nibble form of AES's rounds as inline code, for the block functions
// of AesNibbles.cpp and for callers that run the rounds inside their own
// loop (the block streams' inline callbacks), so that the chain and the
// round keys stay in registers from block to block. The same code is here
// twice, in namespace `ssse3` for SSSE3's two-operand instructions and in
// `avx2` for AVX2's three-operand forms: a caller picks one by the
// processor's features, and runs it only where the processor has them.
#pragma once

#if defined(__x86_64__)
#include "jvm/crypto/Aes.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::jvm::nibbles {

// With the state in tower coordinates, the inversion of a byte with high
// nibble k and low nibble i is done by five look-ups of one nibble and
// xors: with j = i + k,
//   io = 1/(1/i + 1/(c k)) + j = N/(i + c k),
//   jo = 1/(1/j + 1/(c k)) + i = N/(i + (1 + c) k),
// so that for 1/x = uY + v (u = k/N, v = j/N) 1/io = v + (1 + c) u and
// 1/jo = v + c u, whose sum is u, and
//   1/x = (Y + c)/io + (Y + 1 + c)/jo.
// An inverse of zero is 0x80, which the byte shuffle turns into a zero at
// the next look-up: the cases where a term is zero or infinite (i = 0,
// k = 0, j = 0, i = c k or j = c k) come out right with that, and x = 0
// gives 0.
//
// The rounds keep the state's bytes in an order of their own: each round
// leaves out the ShiftRows shuffle of its first MixColumns term (the term
// it waits for last) and the shuffles of the next round take that in, so
// that after r rounds byte n of the standard order is at byte
// order[r % 4][n].
struct Tables {
    // Index 0 forward, 1 inverse: the direction's look-ups.
    struct Direction {
        alignas(16) std::uint8_t low[16];      // tower coordinates of a low nibble
        alignas(16) std::uint8_t high[16];     // and of a high nibble
        alignas(16) std::uint8_t keyLow[16];   // low with the coordinates of the S-box constant added
        alignas(16) std::uint8_t outF[4][16];  // MixColumns factor d times the term of io
        alignas(16) std::uint8_t outG[4][16];  // and of jo, in tower coordinates
        alignas(16) std::uint8_t lastF[16];    // the last round's terms, as bytes
        alignas(16) std::uint8_t lastG[16];
        // The last round's terms in the state's coordinates: what a CBC
        // chain hands the next block without going through bytes.
        alignas(16) std::uint8_t chainF[16];
        alignas(16) std::uint8_t chainG[16];
        // From the order after r rounds (index r % 4): the terms d = 1..3
        // of the next round, and the last round's output in standard order.
        alignas(16) std::uint8_t shuffle[4][4][16];
        alignas(16) std::uint8_t standard[4][16];
        alignas(16) std::uint8_t order[4][16];  // to the order after r rounds, for round keys
    };
    alignas(16) std::uint8_t inverse[16];
    alignas(16) std::uint8_t ck[16];     // 1/(c k)
    Direction direction[2];
};

namespace building {

// GF(16) as polynomials over GF(2) modulo x^4 + x + 1.
constexpr std::uint8_t mul16(std::uint8_t a, std::uint8_t b) {
    unsigned r = 0;
    for (int i = 0; i < 4; ++i)
        if ((b >> i) & 1) r ^= unsigned{a} << i;
    for (int i = 6; i >= 4; --i)
        if ((r >> i) & 1) r ^= 0x13u << (i - 4);
    return static_cast<std::uint8_t>(r & 15);
}

constexpr std::uint8_t inv16(std::uint8_t a) {
    for (std::uint8_t b = 1; b < 16; ++b)
        if (mul16(a, b) == 1) return b;
    return 0;
}

// GF(256) as GF(16)[Y]/(Y^2 + Y + c), a byte holding the coefficient of Y in
// its high nibble. With x = kY + i, the conjugate is kY + k + i and the norm
// N = x times its conjugate = c k^2 + k i + i^2 lies in GF(16), so
// 1/x = (kY + k + i)/N.
struct Tower {
    std::uint8_t c = 0;

    constexpr std::uint8_t mul(std::uint8_t x, std::uint8_t y) const {
        const std::uint8_t a1 = x >> 4, a0 = x & 15, b1 = y >> 4, b0 = y & 15;
        const std::uint8_t high = mul16(a1, b1);
        const std::uint8_t h = static_cast<std::uint8_t>(high ^ mul16(a1, b0) ^ mul16(a0, b1));
        const std::uint8_t l = static_cast<std::uint8_t>(mul16(high, c) ^ mul16(a0, b0));
        return static_cast<std::uint8_t>(h << 4 | l);
    }
};

// The linear part of the S-box's affine map.
constexpr std::uint8_t affine(std::uint8_t v) {
    unsigned b = v;
    for (int i = 1; i < 5; ++i) b ^= (unsigned{v} << i | unsigned{v} >> (8 - i)) & 0xFF;
    return static_cast<std::uint8_t>(b);
}


constexpr Tables makeTables() {
    Tables t{};
    Tower tower;
    // The smallest c that leaves Y^2 + Y + c without a root in GF(16).
    for (std::uint8_t c = 1; c < 16 && !tower.c; ++c) {
        bool root = false;
        for (std::uint8_t y = 0; y < 16; ++y) root = root || (mul16(y, y) ^ y ^ c) == 0;
        if (!root) tower.c = c;
    }
    const std::uint8_t c = tower.c;
    // A root of the AES polynomial x^8 + x^4 + x^3 + x + 1 in the tower:
    // mapping x to it is a field isomorphism.
    std::uint8_t powers[8] = {};
    for (unsigned b = 2; b < 256; ++b) {
        std::uint8_t p[9] = {};
        p[0] = 1;
        for (int i = 1; i < 9; ++i) p[i] = tower.mul(p[i - 1], static_cast<std::uint8_t>(b));
        if ((p[8] ^ p[4] ^ p[3] ^ p[1] ^ p[0]) == 0) {
            for (int i = 0; i < 8; ++i) powers[i] = p[i];
            break;
        }
    }
    std::uint8_t toTower[256] = {}, fromTower[256] = {}, unaffine[256] = {};
    for (unsigned a = 0; a < 256; ++a) {
        std::uint8_t v = 0;
        for (int i = 0; i < 8; ++i)
            if ((a >> i) & 1) v ^= powers[i];
        toTower[a] = v;
        fromTower[v] = static_cast<std::uint8_t>(a);
        unaffine[affine(static_cast<std::uint8_t>(a))] = static_cast<std::uint8_t>(a);
    }
    // Products of the AES field, through the isomorphism.
    auto aesMul = [&](std::uint8_t a, std::uint8_t b) { return fromTower[tower.mul(toTower[a], toTower[b])]; };

    for (std::uint8_t n = 0; n < 16; ++n) {
        t.inverse[n] = n ? inv16(n) : 0x80;
        t.ck[n] = n ? inv16(mul16(c, n)) : 0x80;
    }
    constexpr std::uint8_t kFactors[2][4] = {{2, 3, 1, 1}, {14, 11, 13, 9}};
    for (int dir = 0; dir < 2; ++dir) {
        Tables::Direction& d = t.direction[dir];
        // The state's coordinates of a byte: forward the S-box input itself;
        // inverse the input of the inversion, the affine map undone (its
        // constant goes with the round keys).
        auto coordinates = [&](std::uint8_t v) { return toTower[dir ? unaffine[v] : v]; };
        // What follows the inversion: forward the affine map's linear part.
        auto after = [&](std::uint8_t v) { return dir ? v : affine(v); };
        for (std::uint8_t n = 0; n < 16; ++n) {
            d.low[n] = coordinates(n);
            d.high[n] = coordinates(static_cast<std::uint8_t>(n << 4));
            d.keyLow[n] = static_cast<std::uint8_t>(coordinates(n) ^ coordinates(0x63));
            // The shares of 1/x of io = n and of jo = n.
            const std::uint8_t s = inv16(n);
            const std::uint8_t f = n ? after(fromTower[s << 4 | mul16(s, c)]) : 0;
            const std::uint8_t g = n ? after(fromTower[s << 4 | mul16(s, c ^ 1)]) : 0;
            for (int k = 0; k < 4; ++k) {
                d.outF[k][n] = coordinates(aesMul(kFactors[dir][k], f));
                d.outG[k][n] = coordinates(aesMul(kFactors[dir][k], g));
            }
            d.lastF[n] = f;
            d.lastG[n] = g;
            d.chainF[n] = coordinates(f);
            d.chainG[n] = coordinates(g);
        }
        // In standard order, byte 4 col + row of a round's output takes its
        // term d from row r = row + d of the ShiftRows result, which is
        // column col + r (forward) or col - r (inverse) of the input.
        std::uint8_t mix[4][16] = {};
        for (int k = 0; k < 4; ++k)
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 4; ++row) {
                    const int r = (row + k) & 3;
                    const int from = (dir ? col - r : col + r) & 3;
                    mix[k][4 * col + row] = static_cast<std::uint8_t>(4 * from + r);
                }
        // The order after m rounds: byte n of the standard order is at
        // where[m][n]; where[m + 1][n] = where[m][mix[0][n]].
        std::uint8_t where[5][16] = {};
        for (std::uint8_t n = 0; n < 16; ++n) where[0][n] = n;
        for (int m = 0; m < 4; ++m)
            for (int n = 0; n < 16; ++n) where[m + 1][n] = where[m][mix[0][n]];
        for (int m = 0; m < 4; ++m) {
            for (int n = 0; n < 16; ++n) {
                // Position where[m + 1][n] of the next state takes term k from
                // position where[m][mix[k][n]] of this one.
                for (int k = 0; k < 4; ++k) d.shuffle[m][k][where[m + 1][n]] = where[m][mix[k][n]];
                d.standard[m][n] = where[m + 1][n];
                d.order[m][where[m][n]] = static_cast<std::uint8_t>(n);
            }
        }
    }
    return t;
}

} // namespace building

// Made by the compiler: the rounds' shuffles by fixed orders of bytes are
// then known to it, which turns some into cheaper moves.
inline constexpr Tables kTables = building::makeTables();

constexpr const Tables& tables() { return kTables; }

} // namespace tarnel::jvm::nibbles

#define TARNEL_NIBBLES_FORM ssse3
#define TARNEL_NIBBLES_FORM_TARGET __attribute__((target("ssse3")))
#include "jvm/crypto/AesNibblesForm.h"
#undef TARNEL_NIBBLES_FORM
#undef TARNEL_NIBBLES_FORM_TARGET

#define TARNEL_NIBBLES_FORM avx2
#define TARNEL_NIBBLES_FORM_TARGET __attribute__((target("avx2")))
#include "jvm/crypto/AesNibblesForm.h"
#undef TARNEL_NIBBLES_FORM
#undef TARNEL_NIBBLES_FORM_TARGET

#endif
