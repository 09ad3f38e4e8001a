// MD2 (RFC 1319, with the corrected checksum of its errata) over a 52-byte
// record: the 16-byte X state, the 16-byte checksum, the 16-byte block buffer
// and the buffered count. MD2 keeps no byte counter: its padding is 1..16
// bytes of their own count followed by the checksum block.
//
// The functions behave as those of the other digests: false and nothing
// changed for null or negative arguments or a buffered count outside 0..15.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

inline constexpr int kMd2DigestBytes = 16;

#pragma pack(push, 1)
struct Md2State {
    std::uint8_t x[16];
    std::uint8_t checksum[16];
    std::uint8_t buffer[16];
    std::int32_t buffered;
};
#pragma pack(pop)
static_assert(sizeof(Md2State) == 52);

bool md2Reset(Md2State* state);
bool md2Update(Md2State* state, const std::uint8_t* bytes, int length);
bool md2GetDigest(Md2State* state, std::uint8_t* out, bool resetAfter);
bool md2Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

} // namespace tarnel::jvm
