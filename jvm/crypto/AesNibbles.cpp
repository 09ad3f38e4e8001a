// Compiled twice: as it stands for SSSE3, and by AesNibblesVex.cpp, which
// names another target and encoding record first, for AVX2.
#include "jvm/crypto/AesNibbles.h"

#include "jvm/crypto/CbcEach.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#ifndef TARNEL_NIBBLES_TARGET
#define TARNEL_NIBBLES_TARGET "ssse3"
#define TARNEL_NIBBLES_ENCODING kSsse3
#endif

namespace tarnel::jvm::nibbles {

namespace {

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

constexpr Tables kTables = makeTables();

constexpr const Tables& tables() { return kTables; }

#define TARNEL_SSSE3 __attribute__((target(TARNEL_NIBBLES_TARGET)))

TARNEL_SSSE3 inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
TARNEL_SSSE3 inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The rounds' vector operations on one block in a 16-byte register.
struct OneLane {
    using V = __m128i;
    TARNEL_SSSE3 static V table(const std::uint8_t* p) { return load(p); }
    TARNEL_SSSE3 static V widen(__m128i v) { return v; }
    TARNEL_SSSE3 static V nibbleMask() { return _mm_set1_epi8(0x0F); }
    TARNEL_SSSE3 static V bitXor(V a, V b) { return _mm_xor_si128(a, b); }
    TARNEL_SSSE3 static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    TARNEL_SSSE3 static V down4(V a) { return _mm_srli_epi16(a, 4); }
    TARNEL_SSSE3 static V shuffle(V table, V index) { return _mm_shuffle_epi8(table, index); }
};

#if defined(TARNEL_NIBBLES_WIDE)
// The same on two blocks in a 32-byte register: AVX2's byte shuffle works
// on each 16-byte half by itself, so a table is its 16 bytes in both halves.
struct TwoLanes {
    using V = __m256i;
    TARNEL_SSSE3 static V table(const std::uint8_t* p) { return _mm256_broadcastsi128_si256(load(p)); }
    TARNEL_SSSE3 static V widen(__m128i v) { return _mm256_broadcastsi128_si256(v); }
    TARNEL_SSSE3 static V nibbleMask() { return _mm256_set1_epi8(0x0F); }
    TARNEL_SSSE3 static V bitXor(V a, V b) { return _mm256_xor_si256(a, b); }
    TARNEL_SSSE3 static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    TARNEL_SSSE3 static V down4(V a) { return _mm256_srli_epi16(a, 4); }
    TARNEL_SSSE3 static V shuffle(V table, V index) { return _mm256_shuffle_epi8(table, index); }
};
#endif

// The state's coordinates of bytes, from the look-ups of their two nibbles:
// `low` is the direction's own, or its `keyLow` for key bytes with the S-box
// constant added.
template <class L>
TARNEL_SSSE3 __attribute__((always_inline)) inline typename L::V coordinatesOf(const Tables::Direction& d,
                                                                               const std::uint8_t* low,
                                                                               typename L::V v) {
    const typename L::V mask = L::nibbleMask();
    return L::bitXor(L::shuffle(L::table(low), L::bitAnd(v, mask)),
                     L::shuffle(L::table(d.high), L::bitAnd(L::down4(v), mask)));
}

// One direction's round keys for the state's coordinates and order: key 0
// as bytes (the S-box constant folded in where the inverse cipher needs
// it), the middle keys in tower coordinates with the S-box constant folded
// in, the last key as bytes; key r in the order after r rounds.
template <bool INVERSE>
struct PreparedKeys {
    const std::uint8_t* keys;
    int first, step, nr;

    explicit PreparedKeys(const RijndaelState& state)
        : keys(reinterpret_cast<const std::uint8_t*>(state.roundKeys)), first(state.firstRoundKey),
          step(state.step), nr(static_cast<int>(state.nr)) {}

    TARNEL_SSSE3 __m128i operator()(int r) const {
        const Tables::Direction& d = tables().direction[INVERSE];
        const __m128i constant = _mm_set1_epi8(0x63);
        const __m128i v = load(keys + 4 * (first + r * step));
        if (r == 0) return INVERSE ? _mm_xor_si128(v, constant) : v;
        const __m128i k =
            r == nr ? (INVERSE ? v : _mm_xor_si128(v, constant)) : coordinatesOf<OneLane>(d, d.keyLow, v);
        return _mm_shuffle_epi8(k, load(d.order[r & 3]));
    }
};

// The same keys made once, for a run of blocks.
template <bool INVERSE>
struct HeldKeys {
    int nr;
    __m128i key[15];

    TARNEL_SSSE3 explicit HeldKeys(const RijndaelState& state) : nr(static_cast<int>(state.nr)) {
        const PreparedKeys<INVERSE> prepared(state);
        for (int r = 0; r <= nr; ++r) key[r] = prepared(r);
    }

    TARNEL_SSSE3 __m128i operator()(int r) const { return key[r]; }
};

// Keeps the compiler from regrouping a sum of vectors: the value exists, as
// written, before it is used. Left free, it put the terms that wait longest
// first and lengthened each round's chain of dependent steps.
template <class V>
TARNEL_SSSE3 __attribute__((always_inline)) inline V pinned(V v) {
    asm("" : "+x"(v));
    return v;
}

// The inversion of W registers `x` in the state's coordinates: io and jo of
// each, five look-ups a register.
template <int W, class L>
TARNEL_SSSE3 __attribute__((always_inline)) inline void invert(const Tables& t, const typename L::V (&x)[W],
                                                               typename L::V (&io)[W], typename L::V (&jo)[W]) {
    using V = typename L::V;
    const V mask = L::nibbleMask();
    const V inverse = L::table(t.inverse), ck = L::table(t.ck);
    #pragma GCC unroll 4
    for (int w = 0; w < W; ++w) {
        const V i = L::bitAnd(x[w], mask);
        const V k = L::bitAnd(L::down4(x[w]), mask);
        const V j = L::bitXor(i, k);
        const V overCk = L::shuffle(ck, k);
        io[w] = L::bitXor(L::shuffle(inverse, L::bitXor(L::shuffle(inverse, i), overCk)), j);
        jo[w] = L::bitXor(L::shuffle(inverse, L::bitXor(L::shuffle(inverse, j), overCk)), i);
    }
}

// One middle round's output from the inversion: the MixColumns terms, the
// round key added to the term that needs no shuffle, and the others moved
// into place by the shuffles of the order after `after` rounds (r - 1 for
// round r, taken modulo 4).
template <bool INVERSE, int W, class L>
TARNEL_SSSE3 __attribute__((always_inline)) inline void mixInto(const Tables::Direction& d, int after,
                                                                typename L::V roundKey, const typename L::V (&io)[W],
                                                                const typename L::V (&jo)[W], typename L::V (&x)[W]) {
    using V = typename L::V;
    const auto& shuffle = d.shuffle[after & 3];
    #pragma GCC unroll 4
    for (int w = 0; w < W; ++w) {
        V terms[4];
        #pragma GCC unroll 4
        for (int f = 0; f < 4; ++f) {
            // Forward the factors are 2, 3, 1, 1: the look-ups are linear,
            // so the term of 3 is the sum of those of 2 and 1, and the last
            // term is the one before.
            if (!INVERSE && f == 1) continue;
            if (!INVERSE && f == 3)
                terms[3] = terms[2];
            else
                terms[f] =
                    L::bitXor(L::shuffle(L::table(d.outF[f]), io[w]), L::shuffle(L::table(d.outG[f]), jo[w]));
        }
        if (!INVERSE) terms[1] = L::bitXor(terms[0], terms[2]);
        // The first term stays in place: the next round's order takes it in.
        const V keyed = pinned(L::bitXor(terms[0], roundKey));
        const V a = pinned(L::bitXor(keyed, L::shuffle(terms[1], L::table(shuffle[1]))));
        const V b = pinned(
            L::bitXor(L::shuffle(terms[2], L::table(shuffle[2])), L::shuffle(terms[3], L::table(shuffle[3]))));
        x[w] = L::bitXor(a, b);
    }
}

// The rounds of W registers `x` in the state's coordinates (standard
// order), up to the last inversion: its io and jo. kNr rounds with each
// round's tables fixed when kNr is given, else `nr` rounds in a loop.
template <bool INVERSE, int W, class Keys, class L, int kNr>
TARNEL_SSSE3 __attribute__((always_inline)) inline void toLastInversion(const Keys& key, int nr,
                                                                        typename L::V (&x)[W],
                                                                        typename L::V (&io)[W],
                                                                        typename L::V (&jo)[W]) {
    const Tables& t = tables();
    const Tables::Direction& d = t.direction[INVERSE];
    invert<W, L>(t, x, io, jo);
    if constexpr (kNr > 0) {
        #pragma GCC unroll 14
        for (int r = 1; r < kNr; ++r) {
            mixInto<INVERSE, W, L>(d, r - 1, L::widen(key(r)), io, jo, x);
            invert<W, L>(t, x, io, jo);
        }
    } else {
        #pragma GCC unroll 1
        for (int r = 1; r < nr; ++r) {
            mixInto<INVERSE, W, L>(d, r - 1, L::widen(key(r)), io, jo, x);
            invert<W, L>(t, x, io, jo);
        }
    }
}

// The last round's output bytes in standard order, from the last
// inversion and the last round key.
template <bool INVERSE, class L>
TARNEL_SSSE3 __attribute__((always_inline)) inline typename L::V lastRound(int nr, typename L::V last,
                                                                           typename L::V io, typename L::V jo) {
    const Tables::Direction& d = tables().direction[INVERSE];
    const typename L::V s =
        L::bitXor(L::bitXor(L::shuffle(L::table(d.lastF), io), last), L::shuffle(L::table(d.lastG), jo));
    return L::shuffle(s, L::table(d.standard[(nr - 1) & 3]));
}

// W registers `x` of blocks (bytes) through every round of one direction,
// in place: kNr rounds with each round's tables fixed when kNr is given,
// else `nr` rounds in a loop.
template <bool INVERSE, int W, class Keys, class L = OneLane, int kNr = 0>
TARNEL_SSSE3 __attribute__((always_inline)) inline void rounds(const Keys& key, int nr, typename L::V (&x)[W]) {
    using V = typename L::V;
    const Tables::Direction& d = tables().direction[INVERSE];
    if constexpr (kNr > 0) nr = kNr;
    const V first = L::widen(key(0));
    #pragma GCC unroll 4
    for (int w = 0; w < W; ++w) x[w] = coordinatesOf<L>(d, d.low, L::bitXor(x[w], first));
    V io[W], jo[W];
    toLastInversion<INVERSE, W, Keys, L, kNr>(key, nr, x, io, jo);
    const V last = L::widen(key(nr));
    #pragma GCC unroll 4
    for (int w = 0; w < W; ++w) x[w] = lastRound<INVERSE, L>(nr, last, io[w], jo[w]);
}

template <bool INVERSE, class Keys>
TARNEL_SSSE3 inline __m128i block(const Keys& keys, int nr, __m128i v) {
    __m128i x[1] = {v};
    rounds<INVERSE>(keys, nr, x);
    return x[0];
}

// A single block makes its keys as the rounds go, off the rounds' path,
// with its round count fixed for the record's.
template <bool INVERSE, int NR>
TARNEL_SSSE3 void cryptFixed(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    const PreparedKeys<INVERSE> keys(state);
    __m128i x[1] = {load(in)};
    rounds<INVERSE, 1, PreparedKeys<INVERSE>, OneLane, NR>(keys, NR, x);
    store(out, x[0]);
}

template <bool INVERSE>
TARNEL_SSSE3 void cryptIn(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    switch (state.nr) {
    case 10: cryptFixed<INVERSE, 10>(state, in, out); break;
    case 11: cryptFixed<INVERSE, 11>(state, in, out); break;
    case 12: cryptFixed<INVERSE, 12>(state, in, out); break;
    case 13: cryptFixed<INVERSE, 13>(state, in, out); break;
    default: cryptFixed<INVERSE, 14>(state, in, out); break;
    }
}

// CBC encryption is a chain: each block waits for the one before, so what
// counts is the time from one block's last inversion to the next block's
// state. The next block's plaintext xor key 0 is known early, and its
// coordinates are linear in the bytes: the chain's part of the next state
// comes from the last inversion by the last round's look-ups into the
// state's coordinates, already in standard order, without the bytes. The
// bytes are made beside it, for the output. The rounds are unrolled for
// the record's round count NR.
template <bool INVERSE, int NR>
struct Chain {
    const HeldKeys<INVERSE> keys;
    const __m128i standard, first, last;
    // The last round key's share of the next state.
    const __m128i lastShare;

    TARNEL_SSSE3 explicit Chain(const RijndaelState& state)
        : keys(state), standard(load(direction().standard[(NR - 1) & 3])), first(keys(0)), last(keys(NR)),
          lastShare(_mm_shuffle_epi8(coordinatesOf<OneLane>(direction(), direction().low, last), standard)) {}

    static constexpr const Tables::Direction& direction() { return tables().direction[INVERSE]; }

    // The state of the first block, `in` under the chain bytes `chain`.
    TARNEL_SSSE3 __m128i start(const std::uint8_t* in, const std::uint8_t* chain) const {
        return coordinatesOf<OneLane>(direction(), direction().low,
                                      _mm_xor_si128(_mm_xor_si128(load(in), load(chain)), first));
    }

    // The ciphertext of the block whose state is `x`; with `next`, the
    // state of that block under it replaces `x`.
    TARNEL_SSSE3 __attribute__((always_inline)) __m128i step(__m128i& x, const std::uint8_t* next) const {
        const Tables::Direction& d = direction();
        __m128i v[1] = {x}, io[1], jo[1];
        toLastInversion<INVERSE, 1, HeldKeys<INVERSE>, OneLane, NR>(keys, NR, v, io, jo);
        if (next) {
            const __m128i share = pinned(_mm_xor_si128(
                coordinatesOf<OneLane>(d, d.low, _mm_xor_si128(load(next), first)), lastShare));
            const __m128i ioStandard = _mm_shuffle_epi8(io[0], standard);
            const __m128i joStandard = _mm_shuffle_epi8(jo[0], standard);
            x = _mm_xor_si128(pinned(_mm_xor_si128(_mm_shuffle_epi8(load(d.chainF), ioStandard), share)),
                              _mm_shuffle_epi8(load(d.chainG), joStandard));
        }
        return lastRound<INVERSE, OneLane>(NR, last, io[0], jo[0]);
    }
};

template <bool INVERSE, int NR>
TARNEL_SSSE3 void cbcEncryptFixed(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t blocks) {
    // A run of no blocks reads nothing and leaves the chain as it was.
    if (blocks == 0) return;
    const Chain<INVERSE, NR> run(state);
    __m128i x = run.start(in, chain), c = _mm_setzero_si128();
    for (std::size_t i = 0; i < blocks; ++i) {
        c = run.step(x, i + 1 < blocks ? in + 16 * (i + 1) : nullptr);
        store(out + 16 * i, c);
    }
    store(chain, c);
}

// Each block is made before the one before it goes to the sink, so that
// its rounds overlap the sink's work; the first block the sink refuses
// stops the run, with the chain at that block. Runs of at least one block.
template <bool INVERSE, int NR>
TARNEL_SSSE3 bool cbcEachFixed(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                               std::size_t blocks, RijndaelBlockSink each, void* context) {
    const Chain<INVERSE, NR> run(state);
    std::uint8_t out[2][16];
    __m128i x = run.start(in, chain);
    store(out[0], run.step(x, blocks > 1 ? in + 16 : nullptr));
    for (std::size_t i = 0; i < blocks; ++i) {
        if (i + 1 < blocks) store(out[(i + 1) & 1], run.step(x, i + 2 < blocks ? in + 16 * (i + 2) : nullptr));
        if (!each(context, out[i & 1])) {
            std::memcpy(chain, out[i & 1], 16);
            return false;
        }
    }
    std::memcpy(chain, out[(blocks - 1) & 1], 16);
    return true;
}

template <bool INVERSE>
TARNEL_SSSE3 void cbcEncryptIn(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t blocks) {
    switch (state.nr) {
    case 10: cbcEncryptFixed<INVERSE, 10>(state, chain, in, out, blocks); break;
    case 11: cbcEncryptFixed<INVERSE, 11>(state, chain, in, out, blocks); break;
    case 12: cbcEncryptFixed<INVERSE, 12>(state, chain, in, out, blocks); break;
    case 13: cbcEncryptFixed<INVERSE, 13>(state, chain, in, out, blocks); break;
    default: cbcEncryptFixed<INVERSE, 14>(state, chain, in, out, blocks); break;
    }
}

template <bool INVERSE>
TARNEL_SSSE3 bool cbcEachIn(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                            std::size_t blocks, RijndaelBlockSink each, void* context) {
    switch (state.nr) {
    case 10: return cbcEachFixed<INVERSE, 10>(state, chain, in, blocks, each, context);
    case 11: return cbcEachFixed<INVERSE, 11>(state, chain, in, blocks, each, context);
    case 12: return cbcEachFixed<INVERSE, 12>(state, chain, in, blocks, each, context);
    case 13: return cbcEachFixed<INVERSE, 13>(state, chain, in, blocks, each, context);
    default: return cbcEachFixed<INVERSE, 14>(state, chain, in, blocks, each, context);
    }
}

// Decrypting, the blocks are independent: several at a time keep more of
// the processor's vector units busy. In 16-byte registers three (four run
// out of registers); in AVX2's 32-byte registers four, two to a register.
// Each block's plaintext is its rounds' output xor the ciphertext block
// before it.
#if defined(TARNEL_NIBBLES_WIDE)
constexpr int kDecryptWidth = 4;
template <bool INVERSE>
struct Several {
    const HeldKeys<INVERSE>& keys;
    TARNEL_SSSE3 void operator()(__m128i (&x)[4], const __m128i (&before)[4]) const {
        __m256i y[2] = {_mm256_set_m128i(x[1], x[0]), _mm256_set_m128i(x[3], x[2])};
        rounds<INVERSE, 2, HeldKeys<INVERSE>, TwoLanes>(keys, keys.nr, y);
        #pragma GCC unroll 2
        for (int j = 0; j < 2; ++j) {
            x[2 * j] = _mm_xor_si128(_mm256_castsi256_si128(y[j]), before[2 * j]);
            x[2 * j + 1] = _mm_xor_si128(_mm256_extracti128_si256(y[j], 1), before[2 * j + 1]);
        }
    }
};
#else
constexpr int kDecryptWidth = 3;
template <bool INVERSE>
struct Several {
    const HeldKeys<INVERSE>& keys;
    TARNEL_SSSE3 void operator()(__m128i (&x)[3], const __m128i (&before)[3]) const {
        rounds<INVERSE>(keys, keys.nr, x);
        #pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) x[j] = _mm_xor_si128(x[j], before[j]);
    }
};
#endif
template <bool INVERSE>
struct One {
    const HeldKeys<INVERSE>& keys;
    TARNEL_SSSE3 __m128i operator()(__m128i x, __m128i before) const {
        return _mm_xor_si128(block<INVERSE>(keys, keys.nr, x), before);
    }
};

template <bool INVERSE>
TARNEL_SSSE3 void cbcDecryptIn(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t blocks) {
    const HeldKeys<INVERSE> keys(state);
    cbc::decryptRun<kDecryptWidth>(Several<INVERSE>{keys}, One<INVERSE>{keys}, chain, in, out, blocks);
}

#undef TARNEL_SSSE3

void crypt(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    state.direction.inverse ? cryptIn<true>(state, in, out) : cryptIn<false>(state, in, out);
}

void cbcEncrypt(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
    state.direction.inverse ? cbcEncryptIn<true>(state, chain, in, out, blocks)
                            : cbcEncryptIn<false>(state, chain, in, out, blocks);
}

void cbcDecrypt(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
    state.direction.inverse ? cbcDecryptIn<true>(state, chain, in, out, blocks)
                            : cbcDecryptIn<false>(state, chain, in, out, blocks);
}

bool cbcEncryptEach(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::size_t blocks,
                    RijndaelBlockSink each, void* context) {
    return state.direction.inverse ? cbcEachIn<true>(state, chain, in, blocks, each, context)
                                   : cbcEachIn<false>(state, chain, in, blocks, each, context);
}

} // namespace

const Encoding TARNEL_NIBBLES_ENCODING = {crypt, cbcEncrypt, cbcDecrypt, cbcEncryptEach};

} // namespace tarnel::jvm::nibbles

#endif
