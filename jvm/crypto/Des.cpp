/*
 * Runs DES, or triple DES as three chained passes, on one 8-byte block. Tables built at compile
 * time merge the bit permutations and substitution boxes into look-ups by byte or 6-bit group. Key
 * setup stores a pass count and one schedule per pass, already ordered for encryption or
 * decryption. The block function therefore takes no direction and reads the schedules forwards, so
 * key setup must succeed first.
 */
#include "jvm/crypto/Des.h"

#include "jvm/crypto/CipherWords.h"

#include <array>
#include <bit>
#include <cstring>

namespace tarnel::jvm {

namespace {

using words::loadBe32;
using words::rotl32;
using words::rotr32;
using words::storeBe32;

// Bit positions in the standard's numbering: 1 is the most significant bit.
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Entry i names the key bit that becomes bit i + 1 of the joined C and D. Bits 8, 16 and so on to
// 64 are absent, so a key's parity bits never affect its subkeys.
constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

// Positions count from the top of the joined 56 bits: the first 24 entries draw on C alone, the
// last 24 on D alone.
constexpr std::uint8_t kPermutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                               26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                               51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kSboxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7, 0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11,
     9,  5,  3,  8, 4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9, 7, 3, 10, 5,  0,  15, 12, 8,  2,  4,  9, 1,  7,
     5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3, 4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2, 8,  14, 12, 0,  1,  10,
     6,  9,  11, 5,  0,  14, 7, 11, 10, 4, 13, 1,  5,  8, 12, 6,  9,  3,  2,  15, 13, 8, 10, 1,  3,  15, 4,  2,
     11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7, 11, 4,  2, 8,  13, 7,  0,  9,  3, 4,  6,  10, 2,  8, 5,  14,
     12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2, 12, 5,  10, 14, 7,  1, 10, 13, 0,  6,  9, 8,  7,
     4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1, 2, 8,  5,  11, 12, 4, 15, 13, 8, 11, 5,  6, 15, 0,  3,  4,  7, 2,  12,
     1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7, 13, 15, 1, 3,  14, 5, 2,  8,  4,  3, 15, 0,  6,  10, 1, 13, 8,
     9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7, 13, 1,  5, 0,  15, 10,
     3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9, 12, 5,  6,  3,  0,  14, 11, 8, 12, 7,  1, 14, 2,  13,
     6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4, 2,  7,  12, 9,  5,  6,  1, 13, 14,
     0,  11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6, 4,  3,  2,  12, 9,  5, 15, 10,
     11, 14, 1,  7,  6, 0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5, 10, 6, 1,  13, 0, 11, 7,  4,  9,  1,  10, 14, 3,  5, 12,
     2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,  0,  5, 9,  2,  6,  11, 13, 8,  1,  4, 10, 7,
     9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3, 7,  4,  12, 5,  6, 11,
     0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3, 5,  8,  2,  1,  14, 7,  4,  10, 8, 13,
     15, 12, 9,  0,  3, 5,  6,  11},
};

// A 64-bit permutation as eight tables of 256 entries, one per input byte:
// the permutation of a value is the or of its bytes' entries.
using ByteTables = std::array<std::array<std::uint64_t, 256>, 8>;

// Entries of `from` must lie in 1 to 64, as a 0 would shift by the full 64 bits. For the initial
// permutation, byte 0 with value 0x80 is input bit 1, which stands at index 39, so the table entry
// is 1 << 24.
constexpr ByteTables makeByteTables(const std::array<std::uint8_t, 64>& from) {
    ByteTables t{};
    for (int byte = 0; byte < 8; ++byte)
        for (int v = 0; v < 256; ++v) {
            const std::uint64_t in = std::uint64_t(v) << (56 - 8 * byte);
            std::uint64_t out = 0;
            for (int i = 0; i < 64; ++i)
                if (in >> (64 - from[static_cast<std::size_t>(i)]) & 1) out |= std::uint64_t{1} << (63 - i);
            t[static_cast<std::size_t>(byte)][static_cast<std::size_t>(v)] = out;
        }
    return t;
}

constexpr std::array<std::uint8_t, 64> initialFrom() {
    std::array<std::uint8_t, 64> a{};
    for (int i = 0; i < 64; ++i) a[static_cast<std::size_t>(i)] = kInitialPermutation[i];
    return a;
}

constexpr std::array<std::uint8_t, 64> finalFrom() {
    std::array<std::uint8_t, 64> a{};
    // Inverts the initial permutation: its entry 0 is 58, so slot 57 gets 1, sending bit 1 back to
    // bit 58. Every slot is filled only because the 64 entries are distinct.
    for (int i = 0; i < 64; ++i) a[kInitialPermutation[i] - 1u] = static_cast<std::uint8_t>(i + 1);
    return a;
}

constexpr ByteTables kInitialTables = makeByteTables(initialFrom());
constexpr ByteTables kFinalTables = makeByteTables(finalFrom());

std::uint64_t permute(const ByteTables& t, std::uint64_t x) {
    std::uint64_t out = 0;
    for (int byte = 0; byte < 8; ++byte) out |= t[static_cast<std::size_t>(byte)][(x >> (56 - 8 * byte)) & 0xFF];
    return out;
}

// Box j's output for a 6-bit input, put at its place in the 32-bit word and
// passed through P.
constexpr std::array<std::array<std::uint32_t, 64>, 8> makeSpTables() {
    std::array<std::array<std::uint32_t, 64>, 8> t{};
    for (int j = 0; j < 8; ++j)
        for (int v = 0; v < 64; ++v) {
            // The outer two bits pick the row, the middle four the column. Box 0 with v = 27
            // (011011) gives row 1, column 13, value 5; shifted to 0x50000000 it has bits 2 and 4
            // set, which P moves to give 0x8002.
            const int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
            const std::uint32_t s = std::uint32_t{kSboxes[j][row * 16 + col]} << (28 - 4 * j);
            std::uint32_t p = 0;
            for (int i = 0; i < 32; ++i)
                if (s >> (32 - kPermutation[i]) & 1) p |= std::uint32_t{1} << (31 - i);
            t[static_cast<std::size_t>(j)][static_cast<std::size_t>(v)] = p;
        }
    return t;
}

constexpr auto kSp = makeSpTables();

// The round function of R with the round's two subkey words. rotl(R, 1)
// holds the expansion's groups 8, 6, 4, 2 in the low 6 bits of its bytes;
// rotated right 4 more, groups 7, 5, 3, 1.
inline std::uint32_t feistel(std::uint32_t r, std::uint32_t odd, std::uint32_t even) {
    const std::uint32_t y = rotl32(r, 1);
    const std::uint32_t a = y ^ even, b = rotr32(y, 4) ^ odd;
    // The mask drops the two neighbouring bits each byte also carries. The boxes' outputs occupy
    // disjoint bits, so xor simply joins them.
    return kSp[0][(b >> 24) & 63] ^ kSp[2][(b >> 16) & 63] ^ kSp[4][(b >> 8) & 63] ^ kSp[6][b & 63] ^
           kSp[1][(a >> 24) & 63] ^ kSp[3][(a >> 16) & 63] ^ kSp[5][(a >> 8) & 63] ^ kSp[7][a & 63];
}

} // namespace

void desKeySchedule(const std::uint8_t* key, bool encrypt, std::uint32_t* schedule) {
    const std::uint64_t k = std::uint64_t{loadBe32(key)} << 32 | loadBe32(key + 4);
    std::uint64_t cd = 0;  // C in bits 55..28, D in bits 27..0
    for (int i = 0; i < 56; ++i) cd = cd << 1 | (k >> (64 - kPermutedChoice1[i]) & 1);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28), d = static_cast<std::uint32_t>(cd & 0xFFFFFFF);
    for (int round = 0; round < 16; ++round) {
        const int n = kRotations[round];
        // Rotates within 28 bits: the right shift brings the top n bits round and the mask removes
        // their copies above bit 27. With n = 1, 0x8000001 becomes 0x0000003.
        c = ((c << n) | (c >> (28 - n))) & 0xFFFFFFF;
        d = ((d << n) | (d >> (28 - n))) & 0xFFFFFFF;
        const std::uint64_t joined = std::uint64_t{c} << 28 | d;
        std::uint32_t groups[8] = {};
        for (int i = 0; i < 48; ++i)
            groups[i / 6] = groups[i / 6] << 1 | static_cast<std::uint32_t>(joined >> (56 - kPermutedChoice2[i]) & 1);
        // Decryption is the same rounds with the subkeys reversed, so there round 0's pair goes to
        // words 30 and 31.
        const int at = encrypt ? round : 15 - round;
        // Groups 1, 3, 5, 7 share the first word and 2, 4, 6, 8 the second, matching the two
        // rotated copies of R in `feistel`.
        schedule[2 * at] = groups[0] << 24 | groups[2] << 16 | groups[4] << 8 | groups[6];
        schedule[2 * at + 1] = groups[1] << 24 | groups[3] << 16 | groups[5] << 8 | groups[7];
    }
}

// True when each byte has an odd number of set bits: 0x01 passes, 0x03 fails. A length of 0 or
// less passes.
bool desCheckParity(const std::uint8_t* key, int length) {
    for (int i = 0; i < length; ++i)
        if (std::popcount(static_cast<unsigned>(key[i])) % 2 == 0) return false;
    return true;
}

bool desSetKey(const std::uint8_t* key, int keyLength, bool checkParity, bool encrypt, DesState* state) {
    // Both checks come before any write, so a refused key leaves the state as it was.
    if (!key || !state || (keyLength != 8 && keyLength != 16 && keyLength != 24)) return false;
    if (checkParity && !desCheckParity(key, keyLength)) return false;
    std::uint32_t schedules[3][32] = {};
    if (keyLength == 8) {
        state->passes = 1;
        desKeySchedule(key, encrypt, schedules[0]);
    } else {
        const std::uint8_t* k1 = key;
        const std::uint8_t* k2 = key + 8;
        const std::uint8_t* k3 = keyLength == 24 ? key + 16 : key;
        state->passes = 3;
        // Encryption applies k1 forwards, k2 backwards, k3 forwards; decryption undoes this from
        // the end, so the outer keys trade places and each direction flips. With three equal keys
        // two passes cancel, leaving single DES.
        desKeySchedule(encrypt ? k1 : k3, encrypt, schedules[0]);
        desKeySchedule(k2, !encrypt, schedules[1]);
        desKeySchedule(encrypt ? k3 : k1, encrypt, schedules[2]);
    }
    // After an 8-byte key the two spare schedules are zeros, which also overwrites subkeys of an
    // earlier, longer key.
    std::memcpy(state->schedules, schedules, sizeof schedules);
    words::wipe(schedules, sizeof schedules);
    return true;
}

bool desCrypt(const DesState* state, const std::uint8_t* in, std::uint8_t* out) {
    // Limiting the pass count to 1 or 3 keeps `pass` inside the three schedules.
    if (!state || !in || !out || (state->passes != 1 && state->passes != 3)) return false;
    // The whole block is read before anything is written, so `in` and `out` may overlap. Both
    // permutations are applied once, around all passes, since between passes they would cancel.
    const std::uint64_t x = permute(kInitialTables, std::uint64_t{loadBe32(in)} << 32 | loadBe32(in + 4));
    std::uint32_t l = static_cast<std::uint32_t>(x >> 32), r = static_cast<std::uint32_t>(x);
    for (int pass = 0; pass < state->passes; ++pass) {
        for (int round = 0; round < 16; ++round) {
            const std::uint32_t t =
                l ^ feistel(r, state->schedules[pass][2 * round], state->schedules[pass][2 * round + 1]);
            l = r;
            r = t;
        }
        // Undoes the last round's exchange, leaving the halves in the order that both the final
        // permutation and a following pass expect.
        std::swap(l, r);
    }
    const std::uint64_t y = permute(kFinalTables, std::uint64_t{l} << 32 | r);
    storeBe32(out, static_cast<std::uint32_t>(y >> 32));
    storeBe32(out + 4, static_cast<std::uint32_t>(y));
    return true;
}

} // namespace tarnel::jvm
