// The block streams: CBC encryption pushed by writes and CBC decryption
// pulled by reads, over the DES and AES block functions, with all bytes
// going through callbacks (the CryptoBlock natives build them over Java
// arrays; tests over plain buffers).
//
// Cipher codes: 1 DES (8-byte blocks, the key set up without the parity
// check), 2 AES (16-byte blocks, keys of 16 to 32 bytes in steps of 4).
// Padding codes: 1 none (the data must fill whole blocks), 2 zeros (a whole
// zero block when the data ends on a block boundary), 3 n bytes of value n.
// The initial vector is all zero and there is no integrity check: a format
// shared with Java code.
//
// The decryptor keeps one ciphertext block back, because only the last block
// carries the padding. A read reports bad ciphertext (a length that is not a
// whole number of blocks, an empty ciphertext with padding 2 or 3, a bad
// padding tail) as a count of -1 and keeps reporting it; it returns false
// only when a callback or the cipher refused. The entry points are named
// after the routine names the natives report in their crypto failures.
#pragma once

#include "jvm/crypto/Aes.h"
#include "jvm/crypto/Des.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

inline constexpr int kBlockStreamDes = 1;
inline constexpr int kBlockStreamAes = 2;
inline constexpr int kBlockStreamPaddingNone = 1;
inline constexpr int kBlockStreamPaddingZeros = 2;
inline constexpr int kBlockStreamPaddingCount = 3;
inline constexpr int kBlockStreamMaxBlock = 16;

// Takes one ciphertext block.
using BlockStreamOutput = bool (*)(void* context, const std::uint8_t* bytes, int count);
// Ends the output after a flush.
using BlockStreamFinish = bool (*)(void* context);
// Lets the VM service other work between blocks.
using BlockStreamYield = void (*)(void* context);
// Fills `buffer` with up to *count (the block size) ciphertext bytes and sets
// *count to the number delivered, 0 at the end (a count outside 0..block
// size counts as a refusal).
using BlockStreamInput = bool (*)(void* context, std::uint8_t* buffer, int* count);

using BlockStreamCrypt = bool (*)(const void* schedule, const std::uint8_t* in, std::uint8_t* out);
// A run of whole blocks chained as CBC through the block function (as
// `rijndaelCbcEncrypt` and `rijndaelCbcDecrypt` do for AES).
using BlockStreamRun = bool (*)(const void* schedule, std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                                std::size_t blocks);

union BlockStreamSchedule {
    DesState des;
    RijndaelState aes;
};

struct ZPEncryptor {
    BlockStreamSchedule schedule;
    int padding;
    BlockStreamOutput output;
    void* outputContext;
    BlockStreamFinish finish;
    void* finishContext;
    BlockStreamYield yield;
    void* yieldContext;
    std::uint8_t chain[kBlockStreamMaxBlock];
    int pending;
    std::uint8_t pendingBlock[kBlockStreamMaxBlock];
    int blockSize;
    BlockStreamCrypt crypt;
    BlockStreamRun run;
};

struct ZPDecryptor {
    BlockStreamSchedule schedule;
    int padding;
    BlockStreamInput input;
    void* inputContext;
    BlockStreamYield yield;
    void* yieldContext;
    std::uint8_t chain[kBlockStreamMaxBlock];
    std::uint8_t held[kBlockStreamMaxBlock];
    bool firstRead;
    bool finalDone;
    int blockSize;
    BlockStreamCrypt crypt;
    BlockStreamRun run;
    struct {
        std::uint32_t position;
        std::uint32_t count;
        std::uint8_t bytes[kBlockStreamMaxBlock - 1];
    } leftover;
    bool badData;  // reported once, then on every later read
};

// False for a null key, state or output function, a padding code outside
// 1..3, an unknown cipher code or a key the cipher refuses. `finish` and
// `yield` may be null.
bool Ce_Lib_ZPEncryptor_reset(int cipher, const std::uint8_t* key, int keyLength, int padding,
                              BlockStreamOutput output, void* outputContext, BlockStreamFinish finish,
                              void* finishContext, ZPEncryptor* state, BlockStreamYield yield, void* yieldContext);
// False for a null pointer, a negative count, or a refused output or cipher step.
bool Ce_Lib_ZPEncryptor_write(ZPEncryptor* state, const std::uint8_t* bytes, int count);
// Pads and sends the last block, then finishes. With padding 1 it only
// finishes, and fails when bytes were pending.
bool Ce_Lib_ZPEncryptor_flush(ZPEncryptor* state);

// As the encryptor's reset, with an input function in place of the output.
bool Ce_Lib_ZPDecryptor_reset(int cipher, const std::uint8_t* key, int keyLength, int padding,
                              BlockStreamInput input, void* inputContext, ZPDecryptor* state, BlockStreamYield yield,
                              void* yieldContext);
// On entry *count is the number of bytes wanted; on return the number
// delivered (fewer at the end, 0 once everything was delivered) or -1 for
// bad ciphertext.
bool Ce_Lib_ZPDecryptor_read(ZPDecryptor* state, std::uint8_t* buffer, int* count);

} // namespace tarnel::jvm
