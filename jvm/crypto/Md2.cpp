/*
 * Computes MD2 digests from input that arrives in pieces of any length. Bytes are gathered into
 * 16-byte blocks, and each full block updates two independent 16-byte values in the state: the
 * running hash x and a checksum. The digest step pads what is left, then feeds the checksum itself
 * through the hash as one last block. A state has to go through md2Reset before its first update,
 * and it holds fewer than 16 pending bytes between calls.
 */
#include "jvm/crypto/Md2.h"

#include "jvm/crypto/DigestsEngine.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

// The permutation of 0..255 built from the digits of pi.
constexpr std::uint8_t kPi[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

// One block into X: 18 passes over X, the block and their xor.
void compress(std::uint8_t* x, const std::uint8_t* block) {
    std::uint8_t buf[48];
    for (int i = 0; i < 16; ++i) {
        buf[i] = x[i];
        buf[16 + i] = block[i];
        buf[32 + i] = static_cast<std::uint8_t>(x[i] ^ block[i]);
    }
    std::uint8_t t = 0;
    for (int pass = 0; pass < 18; ++pass) {
        // t carries over from byte to byte and from pass to pass, so each byte depends on those
        // before it and the loop order is fixed.
        for (std::uint8_t& b : buf) t = b ^= kPi[t];
        t = static_cast<std::uint8_t>(t + pass);
    }
    std::memcpy(x, buf, 16);
}

// Chained like compress: l starts as the last checksum byte, then takes each byte just written.
void fold(std::uint8_t* checksum, const std::uint8_t* block) {
    std::uint8_t l = checksum[15];
    for (int j = 0; j < 16; ++j) l = checksum[j] ^= kPi[block[j] ^ l];
}

void absorbBlock(Md2State& s, const std::uint8_t* block) {
    compress(s.x, block);
    fold(s.checksum, block);
}

// The buffered count is used as an offset and in copy sizes, so both callers check it first.
bool inRange(const Md2State& s) { return s.buffered >= 0 && s.buffered < 16; }

} // namespace

bool md2Reset(Md2State* state) {
    if (!state) return false;
    std::memset(state->x, 0, sizeof state->x);
    std::memset(state->checksum, 0, sizeof state->checksum);
    state->buffered = 0;
    return true;
}

bool md2Update(Md2State* state, const std::uint8_t* bytes, int length) {
    if (!state || !bytes || length < 0 || !inRange(*state)) return false;
    std::size_t left = static_cast<std::size_t>(length);
    std::size_t used = static_cast<std::size_t>(state->buffered);
    // Tops up a partial block first. With 10 bytes pending and 30 arriving, 6 complete the block,
    // 16 are absorbed straight from the input and 8 stay buffered.
    if (used > 0) {
        const std::size_t n = left < 16 - used ? left : 16 - used;
        std::memcpy(state->buffer + used, bytes, n);
        used += n;
        bytes += n;
        left -= n;
        if (used < 16) {
            state->buffered = static_cast<std::int32_t>(used);
            return true;
        }
        absorbBlock(*state, state->buffer);
    }
    for (; left >= 16; bytes += 16, left -= 16) absorbBlock(*state, bytes);
    std::memcpy(state->buffer, bytes, left);
    state->buffered = static_cast<std::int32_t>(left);
    return true;
}

bool md2GetDigest(Md2State* state, std::uint8_t* out, bool resetAfter) {
    if (!state || !out || !inRange(*state)) return false;
    // Padding and the final blocks work on copies, so without resetAfter the state can take more
    // input afterwards.
    std::uint8_t x[16], checksum[16], block[16];
    std::memcpy(x, state->x, 16);
    std::memcpy(checksum, state->checksum, 16);
    const int used = state->buffered;
    std::memcpy(block, state->buffer, static_cast<std::size_t>(used));
    // Each padding byte holds the padding length: 13 pending bytes get three 3s, and an empty
    // buffer gets a whole block of 16s.
    std::memset(block + used, 16 - used, static_cast<std::size_t>(16 - used));
    compress(x, block);
    fold(checksum, block);
    // Must follow the fold above, since the checksum has to cover the padded block too.
    compress(x, checksum);
    std::memcpy(out, x, 16);
    if (resetAfter) md2Reset(state);
    return true;
}

bool md2Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    return digests::oneShot<Md2State>(md2Reset, md2Update, md2GetDigest, bytes, length, out);
}

} // namespace tarnel::jvm
