// RC2 (RFC 2268) over a 132-byte record: the 64 expanded key words, the
// direction flag set by the key setup and unused bytes. Blocks are four
// little-endian 16-bit words.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

#pragma pack(push, 1)
struct Rc2State {
    std::uint16_t k[64];
    std::uint8_t encrypt;
    std::uint8_t unused[3];
};
#pragma pack(pop)
static_assert(sizeof(Rc2State) == 132);

// False for a null key or state, a key length outside 1..128 or effective
// key bits outside 1..1024.
bool rc2SetKey(const std::uint8_t* key, int keyLength, int effectiveBits, bool encrypt, Rc2State* state);
// `rc2SetKey` with effective bits = 8 x the key length.
bool rc2SetKeyFull(const std::uint8_t* key, int keyLength, bool encrypt, Rc2State* state);
// One 8-byte block; `in` and `out` may be the same.
bool rc2Crypt(const Rc2State* state, const std::uint8_t* in, std::uint8_t* out);

} // namespace tarnel::jvm
