// Skipjack (the NIST standard's G permutation, F table and stepping
// rules A and B) over a 16-byte record: the 10 key bytes in reverse order
// followed by the first two of them again (so every round's four key bytes
// are contiguous), the direction flag and unused bytes.
//
// Keys and blocks are read in reversed byte order: the result is
// reverse(Skipjack(reverse(key), reverse(block))), where Skipjack is the
// standard's cipher with its big-endian bytes. This order is a format
// shared with Java code.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

#pragma pack(push, 1)
struct SkipjackState {
    std::uint8_t cv[12];
    std::uint8_t encrypt;
    std::uint8_t unused[3];
};
#pragma pack(pop)
static_assert(sizeof(SkipjackState) == 16);

// The key is exactly 10 bytes (the caller checks the length).
bool skipjackSetKey(const std::uint8_t* key, bool encrypt, SkipjackState* state);
// One 8-byte block; `in` and `out` may be the same.
bool skipjackCrypt(const SkipjackState* state, const std::uint8_t* in, std::uint8_t* out);

} // namespace tarnel::jvm
