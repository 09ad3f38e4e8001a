/*
 * Expands a key into the table S and runs single blocks through it. The direction is fixed at key
 * setup and kept in the record, so rc5Crypt takes no direction of its own and a caller needing
 * both keeps two records. With 0 rounds a block only has the first two table words added or
 * subtracted.
 */
#include "jvm/crypto/Rc5.h"

#include "jvm/crypto/CipherWords.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

using words::loadLe32;
using words::rotl32;
using words::rotr32;
using words::storeLe32;

// The magic constants P32 and Q32, from e and the golden ratio.
constexpr std::uint32_t kP32 = 0xB7E15163;
constexpr std::uint32_t kQ32 = 0x9E3779B9;
constexpr int kMaxRounds = 16;

} // namespace

bool rc5SetKey(const std::uint8_t* key, int keyLength, int rounds, bool encrypt, Rc5State* state) {
    if (!key || !state || keyLength < 0 || keyLength > 255 || rounds < 0 || rounds > kMaxRounds) return false;
    // Key words, rounded up: 255 bytes give 64, the size of l, and an empty key still gives one,
    // which keeps the % c below valid.
    const int c = std::max(1, (keyLength + 3) / 4);
    std::uint32_t l[64] = {};
    // Going from the last byte down builds little-endian words: key 01 02 03 04 05 gives l[0] =
    // 0x04030201 and l[1] = 0x05.
    for (int i = keyLength - 1; i >= 0; --i) l[i / 4] = (l[i / 4] << 8) + key[i];
    const int t = 2 * rounds + 2;
    std::uint32_t s[34] = {};
    s[0] = kP32;
    for (int i = 1; i < t; ++i) s[i] = s[i - 1] + kQ32;
    std::uint32_t a = 0, b = 0;
    // Passes three times over the longer table while the shorter one wraps more often: 12 rounds
    // and a 16-byte key give t = 26, c = 4 and 78 steps.
    for (int n = 0, i = 0, j = 0; n < 3 * std::max(t, c); ++n, i = (i + 1) % t, j = (j + 1) % c) {
        a = s[i] = rotl32(s[i] + a + b, 3);
        b = l[j] = rotl32(l[j] + a + b, static_cast<int>((a + b) & 31));
    }
    std::memcpy(state->s, s, sizeof s);
    words::wipe(s, sizeof s);
    words::wipe(l, sizeof l);
    state->rounds = rounds;
    state->encrypt = encrypt ? 1 : 0;
    std::memset(state->unused, 0, sizeof state->unused);
    return true;
}

bool rc5Crypt(const Rc5State* state, const std::uint8_t* in, std::uint8_t* out) {
    if (!state || !in || !out || state->rounds < 0 || state->rounds > kMaxRounds) return false;
    const int r = state->rounds;
    std::uint32_t a = loadLe32(in), b = loadLe32(in + 4);
    if (state->encrypt) {
        a += state->s[0];
        b += state->s[1];
        for (int i = 1; i <= r; ++i) {
            a = rotl32(a ^ b, static_cast<int>(b & 31)) + state->s[2 * i];
            b = rotl32(b ^ a, static_cast<int>(a & 31)) + state->s[2 * i + 1];
        }
    } else {
        // Undoes the rounds from the last to the first, and b before a, because encryption rotated
        // b by the a it had just made.
        for (int i = r; i >= 1; --i) {
            b = rotr32(b - state->s[2 * i + 1], static_cast<int>(a & 31)) ^ a;
            a = rotr32(a - state->s[2 * i], static_cast<int>(b & 31)) ^ b;
        }
        b -= state->s[1];
        a -= state->s[0];
    }
    storeLe32(out, a);
    storeLe32(out + 4, b);
    return true;
}

} // namespace tarnel::jvm
