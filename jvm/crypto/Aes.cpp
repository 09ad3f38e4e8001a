#include "jvm/crypto/Aes.h"

#include "jvm/crypto/AesNibbles.h"
#include "jvm/crypto/AesRounds.h"
#include "jvm/crypto/CbcEach.h"

#include "jvm/crypto/CipherWords.h"
#include "jvm/crypto/ProcessorFeatures.h"

#include <array>
#include <type_traits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnel::jvm {

namespace {

#if defined(__x86_64__)
// The nibble form's encoding for the processor's vector units.
const nibbles::Encoding& nibbleEncoding(const ProcessorFeatures& f) {
    return f.avx2 ? nibbles::kAvx2 : nibbles::kSsse3;
}
#endif

using words::loadLe32;
using words::rotl32;
using words::storeLe32;

constexpr std::uint8_t xtime(std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    for (; b; b >>= 1, a = xtime(a))
        if (b & 1) r ^= a;
    return r;
}

// The S-box: the multiplicative inverse in GF(2^8) followed by the affine map.
// Inverses come from the powers of the generator 3 (x = 3^k has the inverse
// 3^(255-k)), so the compile-time evaluation takes a few thousand steps.
constexpr std::array<std::uint8_t, 256> makeSbox() {
    std::array<std::uint8_t, 256> power{}, logarithm{};
    std::uint8_t p = 1;
    for (int k = 0; k < 255; ++k) {
        power[static_cast<std::size_t>(k)] = p;
        logarithm[p] = static_cast<std::uint8_t>(k);
        p = static_cast<std::uint8_t>(p ^ xtime(p));
    }
    std::array<std::uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t inv =
            x == 0 ? 0 : power[static_cast<std::size_t>((255 - logarithm[static_cast<std::size_t>(x)]) % 255)];
        std::uint8_t b = inv;
        for (int i = 1; i < 5; ++i) b ^= static_cast<std::uint8_t>((inv << i) | (inv >> (8 - i)));
        s[static_cast<std::size_t>(x)] = b ^ 0x63;
    }
    return s;
}

constexpr std::array<std::uint8_t, 256> kSbox = makeSbox();
static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7C && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16);

constexpr std::array<std::uint8_t, 256> makeInverse() {
    std::array<std::uint8_t, 256> inv{};
    for (int x = 0; x < 256; ++x) inv[kSbox[static_cast<std::size_t>(x)]] = static_cast<std::uint8_t>(x);
    return inv;
}

constexpr std::array<std::uint8_t, 256> kInverseSbox = makeInverse();

constexpr std::uint32_t column(std::uint8_t r0, std::uint8_t r1, std::uint8_t r2, std::uint8_t r3) {
    return std::uint32_t{r0} | std::uint32_t{r1} << 8 | std::uint32_t{r2} << 16 | std::uint32_t{r3} << 24;
}

// A table of 256 words: `box` of x (or x itself) times a MixColumns column.
constexpr std::array<std::uint32_t, 256> makeTable(const std::array<std::uint8_t, 256>* box, std::uint8_t m0,
                                                   std::uint8_t m1, std::uint8_t m2, std::uint8_t m3) {
    std::array<std::uint32_t, 256> t{};
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = box ? (*box)[static_cast<std::size_t>(x)] : static_cast<std::uint8_t>(x);
        t[static_cast<std::size_t>(x)] = column(gmul(s, m0), gmul(s, m1), gmul(s, m2), gmul(s, m3));
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> kForward = makeTable(&kSbox, 2, 1, 1, 3);
constexpr std::array<std::uint32_t, 256> kInverse = makeTable(&kInverseSbox, 14, 9, 13, 11);
constexpr std::array<std::uint32_t, 256> kInvMix = makeTable(nullptr, 14, 9, 13, 11);

// A round table and its rotations by one, two and three bytes, so that the
// block function looks each row's byte up without a rotation.
using RotatedTables = std::array<std::array<std::uint32_t, 256>, 4>;
constexpr RotatedTables rotations(const std::array<std::uint32_t, 256>& t) {
    RotatedTables r{};
    for (int x = 0; x < 256; ++x)
        for (int n = 0; n < 4; ++n) r[n][x] = rotl32(t[x], 8 * n);
    return r;
}
constexpr RotatedTables kForwardRotated = rotations(kForward);
constexpr RotatedTables kInverseRotated = rotations(kInverse);

// The ShiftRows offsets of rows 1..3 by Nb.
constexpr std::uint8_t kShiftRows[5][3] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 4}, {1, 3, 4}};

std::uint32_t subWord(std::uint32_t w) {
    return column(kSbox[w & 0xFF], kSbox[(w >> 8) & 0xFF], kSbox[(w >> 16) & 0xFF], kSbox[w >> 24]);
}

std::uint32_t mixed(const std::array<std::uint32_t, 256>& t, std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                    std::uint32_t c3) {
    return t[c0 & 0xFF] ^ rotl32(t[(c1 >> 8) & 0xFF], 8) ^ rotl32(t[(c2 >> 16) & 0xFF], 16) ^ rotl32(t[c3 >> 24], 24);
}

std::uint32_t mixed(const RotatedTables& t, std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3) {
    return t[0][c0 & 0xFF] ^ t[1][(c1 >> 8) & 0xFF] ^ t[2][(c2 >> 16) & 0xFF] ^ t[3][c3 >> 24];
}

// The column that row r + 1 of a column takes its byte from, to the right:
// the ShiftRows offset, or Nb minus it for the inverse.
constexpr int shiftOf(int nb, int r, bool inverse) {
    return inverse ? nb - kShiftRows[nb - 4][r] : kShiftRows[nb - 4][r];
}

bool lengthValid(int n) { return n >= 16 && n <= 32 && n % 4 == 0; }

// The fields that index the round keys and the columns, checked before use.
bool recordValid(const RijndaelState& s) {
    const std::int64_t nb = s.nb, nr = s.nr, first = s.firstRoundKey, step = s.step;
    if (nb < 4 || nb > 8 || nr < 10 || nr > 14 || (nr + 1) * nb > 120) return false;
    if (step != nb && step != -nb) return false;
    const std::int64_t last = first + nr * step;
    if (first < 0 || first + nb > 120 || last < 0 || last + nb > 120) return false;
    if (s.direction.inverse > 1) return false;
    for (int r = 0; r < 3; ++r)
        if (s.direction.shifts[r] != shiftOf(static_cast<int>(nb), r, s.direction.inverse != 0)) return false;
    return true;
}

} // namespace

bool rijndaelSetKey(const std::uint8_t* key, int keyLength, int blockLength, bool encrypt, RijndaelState* state) {
    if (!key || !state || !lengthValid(keyLength) || !lengthValid(blockLength)) return false;
    const int nb = blockLength / 4, nk = keyLength / 4, nr = (nb > nk ? nb : nk) + 6;
    const int words = (nr + 1) * nb;
    std::uint32_t w[120];
    for (int i = 0; i < nk; ++i) w[i] = loadLe32(key + 4 * i);
    std::uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        std::uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = subWord(words::rotr32(t, 8)) ^ rcon;
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            t = subWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    std::memset(w + words, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(120 - words));
    RijndaelDirection direction{};
    direction.inverse = encrypt ? 0 : 1;
    for (int r = 0; r < 3; ++r) direction.shifts[r] = static_cast<std::uint8_t>(shiftOf(nb, r, !encrypt));
    if (!encrypt) {
        for (int i = nb; i < nr * nb; ++i) w[i] = mixed(kInvMix, w[i], w[i], w[i], w[i]);
    }
    state->nb = static_cast<std::uint32_t>(nb);
    state->nr = static_cast<std::uint32_t>(nr);
    std::memcpy(state->roundKeys, w, sizeof w);
    state->firstRoundKey = encrypt ? 0 : nr * nb;
    state->step = encrypt ? nb : -nb;
    state->direction = direction;
    words::wipe(w, sizeof w);
    return true;
}

namespace {

// The block function for Nb columns in one direction: with both fixed (the
// record's offsets were checked to be the direction's own) the compiler
// unrolls the columns and keeps them in registers.
template <int NB, bool INVERSE>
void cryptColumns(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    constexpr int s1 = shiftOf(NB, 0, INVERSE), s2 = shiftOf(NB, 1, INVERSE), s3 = shiftOf(NB, 2, INVERSE);
    const RotatedTables& table = INVERSE ? kInverseRotated : kForwardRotated;
    const auto& box = INVERSE ? kInverseSbox : kSbox;
    const int nr = static_cast<int>(state.nr), step = state.step;
    // The record is packed and may sit at any address: its words are read
    // by index, never through a word pointer.
    int k = state.firstRoundKey;
    std::uint32_t a[NB], b[NB];
    #pragma GCC unroll 8
    for (int c = 0; c < NB; ++c) a[c] = loadLe32(in + 4 * c) ^ state.roundKeys[k + c];
    for (int round = 1; round < nr; ++round) {
        k += step;
        #pragma GCC unroll 8
        for (int c = 0; c < NB; ++c)
            b[c] = mixed(table, a[c], a[(c + s1) % NB], a[(c + s2) % NB], a[(c + s3) % NB]) ^ state.roundKeys[k + c];
        #pragma GCC unroll 8
        for (int c = 0; c < NB; ++c) a[c] = b[c];
    }
    k += step;
    #pragma GCC unroll 8
    for (int c = 0; c < NB; ++c) {
        const std::uint32_t v = column(box[a[c] & 0xFF], box[(a[(c + s1) % NB] >> 8) & 0xFF],
                                       box[(a[(c + s2) % NB] >> 16) & 0xFF], box[a[(c + s3) % NB] >> 24]);
        storeLe32(out + 4 * c, v ^ state.roundKeys[k + c]);
    }
}

template <int NB>
void cryptBlock(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    if (state.direction.inverse)
        cryptColumns<NB, true>(state, in, out);
    else
        cryptColumns<NB, false>(state, in, out);
}

using Block16 = void (*)(const RijndaelState&, const std::uint8_t*, std::uint8_t*);

#if defined(__x86_64__)
#define TARNEL_BIT_FIELDS __attribute__((target("bmi,bmi2")))

// The 16-byte block by the tables with the processor's bit-field extraction:
// bytes 1 and 2 of a column come out in one instruction each rather than a
// copy, a shift and a zero extension, which is most of a round's work.
TARNEL_BIT_FIELDS inline std::uint32_t byte1(std::uint32_t v) { return _bextr_u32(v, 8, 8); }
TARNEL_BIT_FIELDS inline std::uint32_t byte2(std::uint32_t v) { return _bextr_u32(v, 16, 8); }

TARNEL_BIT_FIELDS inline std::uint32_t mixedFields(const RotatedTables& t, std::uint32_t c0, std::uint32_t c1,
                                                   std::uint32_t c2, std::uint32_t c3) {
    return t[0][c0 & 0xFF] ^ t[1][byte1(c1)] ^ t[2][byte2(c2)] ^ t[3][c3 >> 24];
}

// Unrolled for the record's round count NR.
template <int NR, bool INVERSE>
TARNEL_BIT_FIELDS void cryptColumnsWithFields(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    constexpr int s1 = shiftOf(4, 0, INVERSE), s2 = shiftOf(4, 1, INVERSE), s3 = shiftOf(4, 2, INVERSE);
    const RotatedTables& table = INVERSE ? kInverseRotated : kForwardRotated;
    const auto& box = INVERSE ? kInverseSbox : kSbox;
    const int step = state.step;
    int k = state.firstRoundKey;
    std::uint32_t a[4], b[4];
    #pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) a[c] = loadLe32(in + 4 * c) ^ state.roundKeys[k + c];
    #pragma GCC unroll 14
    for (int round = 1; round < NR; ++round) {
        k += step;
        #pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            b[c] = mixedFields(table, a[c], a[(c + s1) % 4], a[(c + s2) % 4], a[(c + s3) % 4]) ^ state.roundKeys[k + c];
        #pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) a[c] = b[c];
    }
    k += step;
    #pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t v = column(box[a[c] & 0xFF], box[byte1(a[(c + s1) % 4])], box[byte2(a[(c + s2) % 4])],
                                       box[a[(c + s3) % 4] >> 24]);
        storeLe32(out + 4 * c, v ^ state.roundKeys[k + c]);
    }
}

#undef TARNEL_BIT_FIELDS
#endif

// The tables' form of a 16-byte block for the record's direction.
Block16 tablesFor(const RijndaelState& state) {
#if defined(__x86_64__)
    if (processorFeatures().avx2) {
        const bool inverse = state.direction.inverse != 0;
        switch (state.nr) {
        case 10: return inverse ? cryptColumnsWithFields<10, true> : cryptColumnsWithFields<10, false>;
        case 11: return inverse ? cryptColumnsWithFields<11, true> : cryptColumnsWithFields<11, false>;
        case 12: return inverse ? cryptColumnsWithFields<12, true> : cryptColumnsWithFields<12, false>;
        case 13: return inverse ? cryptColumnsWithFields<13, true> : cryptColumnsWithFields<13, false>;
        default: return inverse ? cryptColumnsWithFields<14, true> : cryptColumnsWithFields<14, false>;
        }
    }
#endif
    return state.direction.inverse ? cryptColumns<4, true> : cryptColumns<4, false>;
}

} // namespace

#if defined(__x86_64__)
namespace {

// The 16-byte block with the processor's AES rounds. The round keys are
// those of the tables' code: columns as little-endian words are the bytes
// in the standard order, and the decryption keys are already those of the
// equivalent inverse cipher, which the decryption rounds expect.
template <int NR, bool INVERSE>
TARNEL_AES_ROUNDS void cryptWithAesRounds(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out) {
    // The record is packed: its keys are reached through a byte pointer.
    const std::uint8_t* key = reinterpret_cast<const std::uint8_t*>(state.roundKeys) + 4 * state.firstRoundKey;
    const int step = 4 * state.step;
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(key)));
    #pragma GCC unroll 14
    for (int round = 1; round < NR; ++round) {
        key += step;
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
        x = INVERSE ? _mm_aesdec_si128(x, k) : _mm_aesenc_si128(x, k);
    }
    key += step;
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    x = INVERSE ? _mm_aesdeclast_si128(x, k) : _mm_aesenclast_si128(x, k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// What `make` gives for the round count nr (10 to 14, more as 14), handed
// to it as a constant: the functions below are templates over the round
// count, one unrolled instance each.
template <class Make>
auto forRoundCount(int nr, Make make) {
    switch (nr) {
    case 10: return make(std::integral_constant<int, 10>{});
    case 11: return make(std::integral_constant<int, 11>{});
    case 12: return make(std::integral_constant<int, 12>{});
    case 13: return make(std::integral_constant<int, 13>{});
    default: return make(std::integral_constant<int, 14>{});
    }
}

// The processor's rounds for the record's round count and direction,
// unrolled.
Block16 aesRoundsFor(const RijndaelState& state) {
    return forRoundCount(static_cast<int>(state.nr), [&](auto nr) -> Block16 {
        return state.direction.inverse ? cryptWithAesRounds<nr(), true> : cryptWithAesRounds<nr(), false>;
    });
}

TARNEL_AES_ROUNDS inline __m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TARNEL_AES_ROUNDS inline void store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int NR, bool INVERSE>
TARNEL_AES_ROUNDS void cbcEncryptWithAesRounds(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                                               std::uint8_t* out, std::size_t blocks) {
    const AesRoundsRun<NR, INVERSE> run(state);
    __m128i c = load128(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        c = run.chained(load128(in + 16 * i), c);
        store128(out + 16 * i, c);
    }
    store128(chain, c);
}

template <int NR, bool INVERSE>
TARNEL_AES_ROUNDS bool cbcEachWithAesRounds(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                                            std::size_t blocks, RijndaelBlockSink each, void* context) {
    const AesRoundsRun<NR, INVERSE> run(state);
    return cbc::encryptEach(AesRoundsChained<NR, INVERSE>{run}, chain, in, blocks, each, context);
}

using CbcEach = bool (*)(const RijndaelState&, std::uint8_t*, const std::uint8_t*, std::size_t, RijndaelBlockSink,
                         void*);

CbcEach cbcEachFor(const RijndaelState& state) {
    return forRoundCount(static_cast<int>(state.nr), [&](auto nr) -> CbcEach {
        return state.direction.inverse ? cbcEachWithAesRounds<nr(), true> : cbcEachWithAesRounds<nr(), false>;
    });
}

// The run function for the record's round count and direction.
using CbcRun = void (*)(const RijndaelState&, std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);

template <bool DECRYPT, int NR, bool INVERSE>
void cbcWithAesRounds(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                      std::size_t blocks) {
    if constexpr (DECRYPT)
        cbcDecryptWithAesRounds<NR, INVERSE>(state, chain, in, out, blocks);
    else
        cbcEncryptWithAesRounds<NR, INVERSE>(state, chain, in, out, blocks);
}

template <bool DECRYPT>
CbcRun cbcRunFor(const RijndaelState& state) {
    return forRoundCount(static_cast<int>(state.nr), [&](auto nr) -> CbcRun {
        return state.direction.inverse ? cbcWithAesRounds<DECRYPT, nr(), true> : cbcWithAesRounds<DECRYPT, nr(), false>;
    });
}

// The decryption run on 256-bit vectors for the record's round count and
// direction.
CbcRun wideDecryptRunFor(const RijndaelState& state) {
    return forRoundCount(static_cast<int>(state.nr), [&](auto nr) -> CbcRun {
        return state.direction.inverse ? cbcDecryptWithWideAesRounds<nr(), true>
                                       : cbcDecryptWithWideAesRounds<nr(), false>;
    });
}

} // namespace
#endif

namespace {

// The tables' CBC runs, a block at a time.
void xor16(std::uint8_t* to, const std::uint8_t* a, const std::uint8_t* b) {
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(to + i, &x, 8);
    }
}

void cbcEncryptWithTables(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t blocks) {
    const Block16 crypt = tablesFor(state);
    for (std::size_t i = 0; i < blocks; ++i) {
        xor16(chain, chain, in + 16 * i);
        crypt(state, chain, chain);
        std::memcpy(out + 16 * i, chain, 16);
    }
}

void cbcDecryptWithTables(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t blocks) {
    const Block16 crypt = tablesFor(state);
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint8_t c[16], plain[16];
        std::memcpy(c, in + 16 * i, 16);
        crypt(state, c, plain);
        xor16(out + 16 * i, plain, chain);
        std::memcpy(chain, c, 16);
    }
}

template <bool DECRYPT>
bool cbcRun(const RijndaelState* state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
            std::size_t blocks) {
    if (!state || !chain || !in || !out || !recordValid(*state) || state->nb != 4) return false;
    if (blocks == 0) return true;
#if defined(__x86_64__)
    const ProcessorFeatures f = processorFeatures();
    if (f.aes) {
        const CbcRun run = DECRYPT && f.vaes ? wideDecryptRunFor(*state) : cbcRunFor<DECRYPT>(*state);
        run(*state, chain, in, out, blocks);
        return true;
    }
    if (f.ssse3) {
        if constexpr (DECRYPT)
            nibbleEncoding(f).cbcDecrypt(*state, chain, in, out, blocks);
        else
            nibbleEncoding(f).cbcEncrypt(*state, chain, in, out, blocks);
        return true;
    }
#endif
    if constexpr (DECRYPT)
        cbcDecryptWithTables(*state, chain, in, out, blocks);
    else
        cbcEncryptWithTables(*state, chain, in, out, blocks);
    return true;
}

} // namespace

bool rijndaelCbcEncryptEach(const RijndaelState* state, std::uint8_t* chain, const std::uint8_t* in,
                            std::size_t blocks, RijndaelBlockSink each, void* context) {
    if (!state || !chain || !in || !each || !recordValid(*state) || state->nb != 4) return false;
    if (blocks == 0) return true;
#if defined(__x86_64__)
    const ProcessorFeatures f = processorFeatures();
    if (f.aes) {
        const CbcEach run = cbcEachFor(*state);
        return run(*state, chain, in, blocks, each, context);
    }
    if (f.ssse3) return nibbleEncoding(f).cbcEncryptEach(*state, chain, in, blocks, each, context);
#endif
    const Block16 crypt = tablesFor(*state);
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint8_t block[16];
        xor16(block, chain, in + 16 * i);
        crypt(*state, block, block);
        std::memcpy(chain, block, 16);
        if (!each(context, block)) return false;
    }
    return true;
}

bool rijndaelCbcEncrypt(const RijndaelState* state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t blocks) {
    return cbcRun<false>(state, chain, in, out, blocks);
}

bool rijndaelCbcDecrypt(const RijndaelState* state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t blocks) {
    return cbcRun<true>(state, chain, in, out, blocks);
}

namespace {

// A record of 16-byte blocks as the key setup leaves it: the first round key,
// step and direction record are those of its direction and round count.
// Such a record passes `recordValid`; the one-block calls of Java code's
// cipher objects take it by a look-up of the form's function, and any other
// record the checks accept goes the general way.
int setUpIndex(const RijndaelState& s) {
    const std::uint32_t nr = s.nr;
    if (s.nb != 4 || nr - 10 > 4) return -1;
    const RijndaelDirection& d = s.direction;
    const bool inverse = d.inverse == 1;
    const bool placed = inverse ? s.firstRoundKey == static_cast<std::int32_t>(4 * nr) && s.step == -4
                                : s.firstRoundKey == 0 && s.step == 4;
    if (!placed || d.inverse > 1 || d.shifts[1] != 2 || d.shifts[0] != (inverse ? 3 : 1) ||
        d.shifts[2] != (inverse ? 1 : 3))
        return -1;
    return static_cast<int>(nr - 10) * 2 + (inverse ? 1 : 0);
}

// One form's block function of such records, by index: round counts 10..14,
// forward then inverse for each.
using SetUpForms = std::array<Block16, 10>;

template <template <int, bool> class Form>
constexpr SetUpForms setUpForms() {
    return {Form<10, false>::crypt, Form<10, true>::crypt, Form<11, false>::crypt, Form<11, true>::crypt,
            Form<12, false>::crypt, Form<12, true>::crypt, Form<13, false>::crypt, Form<13, true>::crypt,
            Form<14, false>::crypt, Form<14, true>::crypt};
}

template <int NR, bool INVERSE>
struct PlainTablesForm {
    static void crypt(const RijndaelState& s, const std::uint8_t* in, std::uint8_t* out) {
        cryptColumns<4, INVERSE>(s, in, out);
    }
};
constexpr SetUpForms kPlainTablesForms = setUpForms<PlainTablesForm>();

#if defined(__x86_64__)
template <int NR, bool INVERSE>
struct FieldTablesForm {
    static constexpr Block16 crypt = cryptColumnsWithFields<NR, INVERSE>;
};
template <int NR, bool INVERSE>
struct AesRoundsForm {
    static constexpr Block16 crypt = cryptWithAesRounds<NR, INVERSE>;
};
constexpr SetUpForms kFieldTablesForms = setUpForms<FieldTablesForm>();
constexpr SetUpForms kAesRoundsForms = setUpForms<AesRoundsForm>();
#endif

// The form's function for such a record, in the order the general path
// prefers the forms (the nibble form takes every round count and both
// directions).
Block16 setUpFormNow(std::size_t index) {
#if defined(__x86_64__)
    const ProcessorFeatures f = processorFeatures();
    if (f.aes) return kAesRoundsForms[index];
    if (f.ssse3) return nibbleEncoding(f).crypt;
    if (f.avx2) return kFieldTablesForms[index];
#endif
    return kPlainTablesForms[index];
}

// Any other record: checked, then the form of its block length.
__attribute__((noinline)) bool cryptOtherRecord(const RijndaelState& state, const std::uint8_t* in,
                                                std::uint8_t* out) {
    if (!recordValid(state)) return false;
#if defined(__x86_64__)
    if (state.nb == 4) {
        const ProcessorFeatures f = processorFeatures();
        if (f.aes) {
            aesRoundsFor(state)(state, in, out);
            return true;
        }
        if (f.ssse3) {
            nibbleEncoding(f).crypt(state, in, out);
            return true;
        }
    }
#endif
    switch (state.nb) {
    case 4: tablesFor(state)(state, in, out); break;
    case 5: cryptBlock<5>(state, in, out); break;
    case 6: cryptBlock<6>(state, in, out); break;
    case 7: cryptBlock<7>(state, in, out); break;
    default: cryptBlock<8>(state, in, out); break;
    }
    return true;
}

} // namespace

bool rijndaelCrypt(const RijndaelState* state, const std::uint8_t* in, std::uint8_t* out) {
    if (!state || !in || !out) return false;
    const int index = setUpIndex(*state);
    if (index < 0) return cryptOtherRecord(*state, in, out);
    setUpFormNow(static_cast<std::size_t>(index))(*state, in, out);
    return true;
}

} // namespace tarnel::jvm
