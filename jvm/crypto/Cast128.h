// CAST-128 (RFC 2144) with 128-bit keys, hence always 16 rounds, over a
// 132-byte record: the 16 masking subkeys, the 16 rotation subkeys (only
// their low 5 bits are used), the direction flag set by the key setup and
// unused bytes. Blocks are two big-endian words.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

#pragma pack(push, 1)
struct Cast128State {
    std::uint32_t masking[16];
    std::uint32_t rotation[16];
    std::uint8_t encrypt;
    std::uint8_t unused[3];
};
#pragma pack(pop)
static_assert(sizeof(Cast128State) == 132);

// False for a null key or state or a key length other than 16.
bool cast128SetKey(const std::uint8_t* key, int keyLength, bool encrypt, Cast128State* state);
// One 8-byte block; `in` and `out` may be the same.
bool cast128Crypt(const Cast128State* state, const std::uint8_t* in, std::uint8_t* out);

} // namespace tarnel::jvm
