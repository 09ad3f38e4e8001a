/*
 * Computes SHA-1 over bytes fed in pieces. The free functions check pointers and int lengths, then
 * call the `Sha1State` members, which run the shared `digests` templates with `Sha1Algo` supplying
 * the block functions. A record must be reset before its first update, since the hash words start
 * from `kInitial`. Runs of blocks prefer SHA instructions, then AVX2, then the portable rounds.
 */
#include "jvm/crypto/Sha1.h"

#include "jvm/crypto/DigestsEngine.h"
#include "jvm/crypto/ProcessorFeatures.h"
#include "jvm/crypto/ShaExtensions.h"
#include "jvm/crypto/ShaVectors.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

using words::loadBe32;
using words::rotl32;

constexpr std::uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// A single block picks its path inside `Sha1State::compress`; a run picks once for all its blocks.
// The last branch is reached only without SHA instructions, so its `compress` calls take the
// portable rounds.
struct Sha1Algo : digests::Frame32<5, true> {
    static void compress(std::uint32_t* h, const std::uint8_t* block) { Sha1State::compress(h, block); }
    static void compressBlocks(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
        const ProcessorFeatures f = processorFeatures();
        if (f.sha)
            sha1BlocksWithExtensions(h, blocks, count);
        else if (f.avx2)
            sha1BlocksWithVectors(h, blocks, count);
        else
            for (std::size_t i = 0; i < count; ++i) Sha1State::compress(h, blocks + 64 * i);
    }
};

} // namespace

void Sha1State::reset() { digests::start(*this, kInitial); }

bool Sha1State::update(const std::uint8_t* bytes, std::size_t length) {
    return digests::absorb<Sha1Algo>(*this, bytes, length);
}

// The message schedule is a 16-word circular array: word t (t >= 16) is
// computed in place from words t-3, t-8, t-14 and t-16 modulo 16.
void Sha1State::compress(std::uint32_t* words, const std::uint8_t* block) {
    if (processorFeatures().sha) {
        sha1CompressWithExtensions(words, block);
        return;
    }
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
    std::uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];
    // The caller computes `f` from b, c and d before the call, so it uses their values from before
    // this round's shift. For t = 16 the schedule reads slots 13, 8, 2 and 0, then overwrites slot
    // 0, whose old word no later round needs.
    auto step = [&](int t, std::uint32_t f, std::uint32_t k) {
        std::uint32_t x;
        if (t < 16) {
            x = w[t];
        } else {
            x = rotl32(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            w[t & 15] = x;
        }
        const std::uint32_t next = rotl32(a, 5) + f + e + k + x;
        e = d;
        d = c;
        c = rotl32(b, 30);
        b = a;
        a = next;
    };
    #pragma GCC unroll 20
    for (int t = 0; t < 20; ++t) step(t, (b & c) | (~b & d), 0x5A827999);
    #pragma GCC unroll 20
    for (int t = 20; t < 40; ++t) step(t, b ^ c ^ d, 0x6ED9EBA1);
    #pragma GCC unroll 20
    for (int t = 40; t < 60; ++t) step(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDC);
    #pragma GCC unroll 20
    for (int t = 60; t < 80; ++t) step(t, b ^ c ^ d, 0xCA62C1D6);
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
    words[4] += e;
}

bool Sha1State::digest(std::uint8_t* out, bool resetAfter) {
    if (!digests::finish<Sha1Algo>(*this, out, 5)) return false;
    if (resetAfter) reset();
    return true;
}

// Compresses into a copy of the hash words, so absorbing can go on when `resetAfter` is false.
// With 20 bytes buffered the block is those bytes and 44 zeros; with none buffered, no block is
// run and the current hash words are written as they stand.
bool Sha1State::digestUnpadded(std::uint8_t* out, bool resetAfter) {
    if (!digests::bufferedInRange<Sha1Algo>(*this)) return false;
    std::uint32_t words[5];
    std::memcpy(words, h, sizeof words);
    if (buffered != 0) {
        std::uint8_t block[64] = {};
        std::memcpy(block, buffer, static_cast<std::size_t>(buffered));
        compress(words, block);
    }
    for (int i = 0; i < 5; ++i) words::storeBe32(out + 4 * i, words[i]);
    if (resetAfter) reset();
    return true;
}

bool sha1Reset(Sha1State* state) {
    if (!state) return false;
    state->reset();
    return true;
}

bool sha1Update(Sha1State* state, const std::uint8_t* bytes, int length) {
    // The sign test must precede the cast, which would turn -1 into the largest `size_t`.
    if (!state || !bytes || length < 0) return false;
    return state->update(bytes, static_cast<std::size_t>(length));
}

bool sha1GetDigest(Sha1State* state, std::uint8_t* out, bool resetAfter) {
    if (!state || !out) return false;
    return state->digest(out, resetAfter);
}

bool sha1Hash(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    Sha1State s;
    s.reset();
    return sha1Update(&s, bytes, length) && sha1GetDigest(&s, out, true);
}

// `out` is tested here because `digestUnpadded` writes through it unchecked.
bool sha1HashUnpadded(const std::uint8_t* bytes, int length, std::uint8_t* out) {
    Sha1State s;
    s.reset();
    return sha1Update(&s, bytes, length) && out && s.digestUnpadded(out, true);
}

// Calls the members directly, so the length is not limited to an int.
Sha1Digest sha1(const void* data, std::size_t length) {
    Sha1State s;
    s.reset();
    s.update(static_cast<const std::uint8_t*>(data), length);
    Sha1Digest out;
    s.digest(out.data(), true);
    return out;
}

} // namespace tarnel::jvm
