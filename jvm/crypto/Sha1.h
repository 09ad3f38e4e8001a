// Sha1: the library's one SHA-1 digest (FIPS 180-4) over bytes fed in pieces.
//
// `Sha1State` is a 92-byte record without pointers, because the digest
// objects of Java code keep it inside a byte array that the VM may move
// between calls; the code store and the one-shot forms keep it on the stack.
// Its byte counter is 32 bits wide and the length field written by the
// padding is that count times 8 modulo 2^32, so digests follow the standard
// for messages shorter than 2^29 bytes (a fixed format shared with Java
// code).
//
// The digests work on copies: a caller may take an intermediate digest and go
// on absorbing. `digestUnpadded` leaves out the 0x80 byte and the length
// field (the G function of FIPS 186-2 when fed 20..64 bytes after a reset).
//
// Every function returns false and changes nothing when its arguments are
// null or negative, or when the record's buffered count lies outside 0..63
// (Java code can change the record's bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::size_t kSha1Bytes = 20;
using Sha1Digest = std::array<std::uint8_t, kSha1Bytes>;

#pragma pack(push, 1)
struct Sha1State {
    std::uint32_t h[5];
    std::uint8_t buffer[64];
    std::int32_t buffered;
    std::int32_t total;

    void reset();
    bool update(const std::uint8_t* bytes, std::size_t length);
    // One 64-byte block into the given hash words.
    static void compress(std::uint32_t* words, const std::uint8_t* block);
    bool digest(std::uint8_t* out, bool resetAfter);
    bool digestUnpadded(std::uint8_t* out, bool resetAfter);
};
#pragma pack(pop)
static_assert(sizeof(Sha1State) == 92);

bool sha1Reset(Sha1State* state);
bool sha1Update(Sha1State* state, const std::uint8_t* bytes, int length);
bool sha1GetDigest(Sha1State* state, std::uint8_t* out, bool resetAfter);
bool sha1Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);
bool sha1HashUnpadded(const std::uint8_t* bytes, int length, std::uint8_t* out);

// The digest of one span of any length (the code store's form).
Sha1Digest sha1(const void* data, std::size_t length);

} // namespace tarnel::jvm
