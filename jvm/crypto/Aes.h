// Rijndael: AES (FIPS-197) and its wider blocks. Blocks and keys of 16 to 32
// bytes in steps of 4; Nb = block / 4, Nk = key / 4, Nr = max(Nb, Nk) + 6.
//
// `RijndaelState` is a 508-byte record without pointers (the cipher objects
// of Java code keep it in a byte array): Nb, Nr, 120 round-key words with
// columns as little-endian words (byte r of a word is row r), the word index
// where the block function starts and its step per round (0 and +Nb to
// encrypt, Nr x Nb and -Nb to decrypt with the equivalent inverse cipher),
// and a 12-byte direction record: which tables (forward or inverse) and
// which ShiftRows offsets the block function uses. The direction is fixed
// by the key setup.
//
// Java code can change the record, so `rijndaelCrypt` checks Nb, Nr, the
// first round key, the step and the offsets against the 120 round-key words
// and refuses a record out of range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

#pragma pack(push, 1)
struct RijndaelDirection {
    std::uint8_t inverse;    // 0: forward tables, 1: inverse tables
    std::uint8_t shifts[3];  // columns each of rows 1..3 takes its bytes from, to the right
    std::uint8_t unused[8];
};

struct RijndaelState {
    std::uint32_t nb;
    std::uint32_t nr;
    std::uint32_t roundKeys[120];
    std::int32_t firstRoundKey;
    std::int32_t step;
    RijndaelDirection direction;
};
#pragma pack(pop)
static_assert(sizeof(RijndaelDirection) == 12);
static_assert(sizeof(RijndaelState) == 508);

// False for a null key or state, or a key or block length that is not a
// multiple of 4 within 16..32.
bool rijndaelSetKey(const std::uint8_t* key, int keyLength, int blockLength, bool encrypt, RijndaelState* state);

// One block of Nb x 4 bytes; `in` and `out` may be the same.
bool rijndaelCrypt(const RijndaelState* state, const std::uint8_t* in, std::uint8_t* out);

// Runs of 16-byte blocks chained as CBC, with the record checked once for the
// run. Encrypting, each block of `in` is xored with the chain and put
// through the block function into `out` and the chain; decrypting, each
// block of `in` is put through the block function and xored with the chain,
// which becomes that block of `in`. `chain` is 16 bytes; `in` and `out` may
// be the same. False (nothing done) for a null argument or a record whose
// blocks are not 16 bytes.
bool rijndaelCbcEncrypt(const RijndaelState* state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t blocks);
bool rijndaelCbcDecrypt(const RijndaelState* state, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t blocks);

// CBC encryption of a run of 16-byte blocks that hands each ciphertext block
// to `each` as it is made; the next block's rounds run while `each` works.
// It stops at the first block `each` refuses, with the chain at that block.
// False for a null argument, a record whose blocks are not 16 bytes, or a
// refusal.
using RijndaelBlockSink = bool (*)(void* context, const std::uint8_t* block);
bool rijndaelCbcEncryptEach(const RijndaelState* state, std::uint8_t* chain, const std::uint8_t* in,
                            std::size_t blocks, RijndaelBlockSink each, void* context);

} // namespace tarnel::jvm
