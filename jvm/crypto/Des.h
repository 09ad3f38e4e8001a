// DES (FIPS 46-3) and triple DES (ANSI X9.52 keying options 1 and 2) over a
// 388-byte record: the pass count (1 for DES, 3 for triple DES) and three key
// schedules of 16 rounds x 2 words. Each word holds four of a round's eight
// 6-bit subkey groups (groups 1, 3, 5, 7, then 2, 4, 6, 8, one per byte),
// laid out for the combined S-and-P tables. A decryption schedule holds the
// rounds in reverse order, so the block function runs one way.
//
// Triple DES is one initial and one final permutation around 48 rounds,
// the same as three single-DES passes. Java code can change the record, so
// `desCrypt` refuses a pass count other than 1 or 3.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

#pragma pack(push, 1)
struct DesState {
    std::int32_t passes;
    std::uint32_t schedules[3][32];
};
#pragma pack(pop)
static_assert(sizeof(DesState) == 388);

// Keys of 8 (DES), 16 (K1 K2 K1) or 24 bytes (K1 K2 K3). With `checkParity`
// a key byte with an even number of one bits is refused; the parity bits are
// ignored by the schedule either way.
bool desSetKey(const std::uint8_t* key, int keyLength, bool checkParity, bool encrypt, DesState* state);

// One 8-byte block; `in` and `out` may be the same.
bool desCrypt(const DesState* state, const std::uint8_t* in, std::uint8_t* out);

// True when every byte has an odd number of one bits.
bool desCheckParity(const std::uint8_t* key, int length);

// One schedule of 8 key bytes in the given direction.
void desKeySchedule(const std::uint8_t* key, bool encrypt, std::uint32_t* schedule);

} // namespace tarnel::jvm
