// AES of 16-byte blocks by nibble look-ups in vector registers (SSSE3's
// byte shuffle), for processors without the AES instructions. It reads no
// table at an address that depends on the data, and one block takes about
// as long as the tables' code takes for one.
//
// The S-box inverts in GF(2^8) seen as GF(16)[Y]/(Y^2 + Y + c): the state is
// kept in that field's coordinates (the high nibble the coefficient of Y),
// so that an inversion is a handful of 16-entry look-ups in GF(16) and
// xors. The look-ups that leave the inversion also apply the affine map,
// the MixColumns factor and the change back to the field's coordinates;
// ShiftRows and the column rotations of MixColumns are byte shuffles.
//
// Every function takes a record that `rijndaelCrypt` would accept with
// 16-byte blocks (the caller checks it) and gives the tables' results.
#pragma once

#include "jvm/crypto/Aes.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm::nibbles {

#if defined(__x86_64__)
// One encoding of the form's functions.
struct Encoding {
    void (*crypt)(const RijndaelState& state, const std::uint8_t* in, std::uint8_t* out);
    void (*cbcEncrypt)(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t blocks);
    void (*cbcDecrypt)(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t blocks);
    // Runs of at least one block.
    bool (*cbcEncryptEach)(const RijndaelState& state, std::uint8_t* chain, const std::uint8_t* in,
                           std::size_t blocks, RijndaelBlockSink each, void* context);
};

// The same code in SSSE3's two-operand instructions, and in AVX2's
// three-operand forms, which keep the look-up tables in registers without
// a copy before each shuffle.
extern const Encoding kSsse3;
extern const Encoding kAvx2;
#endif

} // namespace tarnel::jvm::nibbles
