// MD4 (RFC 1320), MD5 (RFC 1321) and, in Ripemd.h, RIPEMD-128 share one
// 88-byte record: four chaining words, a 64-byte block buffer, the buffered
// count and a 32-bit byte counter (digests follow the standards below 2^29
// bytes). The record lives in Java byte arrays, so it holds no pointers and
// every function checks its buffered count before use.
//
// Each function returns false and changes nothing for a null record, null
// bytes or output, a negative length or a record out of range. Digests work
// on copies, so intermediate digests may be taken without a reset.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

inline constexpr int kMd4DigestBytes = 16;
inline constexpr int kMd5DigestBytes = 16;

#pragma pack(push, 1)
struct Md4State {
    std::uint32_t h[4];
    std::uint8_t buffer[64];
    std::int32_t buffered;
    std::int32_t total;
};
#pragma pack(pop)
static_assert(sizeof(Md4State) == 88);

bool md4Reset(Md4State* state);
bool md4Update(Md4State* state, const std::uint8_t* bytes, int length);
bool md4GetDigest(Md4State* state, std::uint8_t* out, bool resetAfter);
bool md4Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

bool md5Reset(Md4State* state);
bool md5Update(Md4State* state, const std::uint8_t* bytes, int length);
bool md5GetDigest(Md4State* state, std::uint8_t* out, bool resetAfter);
bool md5Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

} // namespace tarnel::jvm
