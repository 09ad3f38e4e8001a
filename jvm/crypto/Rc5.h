// RC5-32 (Rivest's paper, 64-bit blocks) with 0 to 16 rounds over a
// 144-byte record: the expanded key table S (2r + 2 words used), the round
// count, the direction flag and unused bytes. Blocks are two little-endian
// words. Java code can change the record, so `rc5Crypt` refuses a round
// count outside 0..16.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

#pragma pack(push, 1)
struct Rc5State {
    std::uint32_t s[34];
    std::int32_t rounds;
    std::uint8_t encrypt;
    std::uint8_t unused[3];
};
#pragma pack(pop)
static_assert(sizeof(Rc5State) == 144);

// False for a null key or state, a key length outside 0..255 or rounds
// outside 0..16. An empty key is one zero word.
bool rc5SetKey(const std::uint8_t* key, int keyLength, int rounds, bool encrypt, Rc5State* state);
// One 8-byte block; `in` and `out` may be the same.
bool rc5Crypt(const Rc5State* state, const std::uint8_t* in, std::uint8_t* out);

} // namespace tarnel::jvm
