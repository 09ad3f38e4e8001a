// RIPEMD-128 and RIPEMD-160 (ISO/IEC 10118-3). RIPEMD-128 keeps its state in
// the 88-byte `Md4State`; RIPEMD-160 in the 92-byte `Ripemd160State`, the
// layout of `Sha1State`. Both count bytes in 32 bits, write the length field
// little-endian and output little-endian words. The functions behave as those
// of Md4.h: false and nothing changed for null or negative arguments or a
// record whose buffered count is out of range.
#pragma once

#include "jvm/crypto/Md4.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr int kRipemd128DigestBytes = 16;
inline constexpr int kRipemd160DigestBytes = 20;

#pragma pack(push, 1)
struct Ripemd160State {
    std::uint32_t h[5];
    std::uint8_t buffer[64];
    std::int32_t buffered;
    std::int32_t total;
};
#pragma pack(pop)
static_assert(sizeof(Ripemd160State) == 92);

bool ripemd128Reset(Md4State* state);
bool ripemd128Update(Md4State* state, const std::uint8_t* bytes, int length);
bool ripemd128GetDigest(Md4State* state, std::uint8_t* out, bool resetAfter);
bool ripemd128Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

bool ripemd160Reset(Ripemd160State* state);
bool ripemd160Update(Ripemd160State* state, const std::uint8_t* bytes, int length);
bool ripemd160GetDigest(Ripemd160State* state, std::uint8_t* out, bool resetAfter);
bool ripemd160Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

} // namespace tarnel::jvm
