// BlockCompressor: the system's own compressor for byte streams.
//
// Data is cut into blocks of at most 4096 bytes. Each block is stored raw
// or coded: its cyclic rotations are sorted (a block-sorting transform), the
// bytes that precede the sorted rotations are move-to-front coded from a
// fixed seed order, runs of four or more equal symbols become four symbols
// and a count, and the symbols are written with a small prefix code over
// eleven classes plus extra bits, whose code goes into the block as ten
// 4-bit weights. The decoder also reads an LZ-style block that the encoder
// never writes.
//
// Stream format (one header byte per block, its high nibble the kind):
//   0x1_   end of stream
//   0xC0   stored block: u16 big-endian length n (1..4096), n bytes
//   0xCA   coded block: u16 big-endian primary index, 5 weight bytes, the
//          symbols ending with the end symbol, zero bits to a byte boundary
//   0x2_   LZ block: u16 big-endian length L, then items (flag 0 and an
//          8-bit literal, or flag 1, a 5-bit distance and a 4-bit count)
//          up to a byte boundary, all most significant bit first
// Any other header is bad data.
//
// The engine works in one caller-supplied `CompressorState`, reads and
// writes through its callbacks, allocates nothing and keeps nothing between
// calls but the constant fixed class code. Results: 0 done, 1 bad data
// (decoding), 2 a missing state or callback, 3 an output write refused.
// The decoder checks every length, index and distance of the stream against
// its work area, and input that ends early is bad data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::int32_t kCryOk = 0;
inline constexpr std::int32_t kCryBadData = 1;
inline constexpr std::int32_t kCryMissing = 2;
inline constexpr std::int32_t kCryOutputRefused = 3;

inline constexpr std::int32_t kCryBlockSize = 4096;
inline constexpr int kCryClasses = 11;

// Compression input: up to count bytes into buffer, the count delivered (0
// or less ends the input). Compression output: one byte, false when refused.
using CryReadBlock = std::int32_t (*)(void* context, std::uint8_t* buffer, std::int32_t count);
using CryPutByte = bool (*)(void* context, std::uint8_t byte);
// Decompression input: the next byte of the stream, or a negative value at
// the end. Decompression output: count bytes, false when refused.
using CryReadByte = std::int32_t (*)(void* context);
using CryPutBytes = bool (*)(void* context, const std::uint8_t* bytes, std::int32_t count);
// Called at the engine's yield points (after each sorting pass, each code
// construction and each symbol written); it may not switch Java threads.
using CryYield = void (*)(void* context);

// A prefix code over the eleven symbol classes, with its direct decoding
// table of 2^maxLength entries.
struct CryClassCode {
    std::uint32_t codes[kCryClasses] = {};
    std::uint32_t lengths[kCryClasses] = {};
    std::uint32_t maxLength = 0;
    std::uint8_t table[1024] = {};
};

// The code built from the class weights: a tree of 21 nodes joined from the
// two lightest parentless nodes (ties go to the higher-numbered node), 1 for
// a second child and 0 for a first child, root step first. Weights of
// classes 1..10 above 15 count as 15.
CryClassCode cryBuildClassCode(const std::uint8_t (&weights)[kCryClasses]);
// The code of the weights 32, 15, 14, ..., 6, used when no weights are sent.
const CryClassCode& cryFixedClassCode();

// The work area of one call. The natives share one static instance.
struct CompressorState {
    void* inputContext = nullptr;
    void* outputContext = nullptr;
    CryReadBlock readBlock = nullptr;
    CryPutByte putByte = nullptr;
    CryReadByte readByte = nullptr;
    CryPutBytes putBytes = nullptr;
    CryYield yield = nullptr;
    void* yieldContext = nullptr;

    // The block area and the second area, one after the other: the LZ
    // decoder uses both as one 8192-byte output area.
    std::uint8_t area[2 * kCryBlockSize] = {};
    std::int32_t length = 0;
    // Compression: the sorted rotations (then the position before each) and
    // the ranks of the sort. Decompression: the inverse-transform links.
    std::uint16_t order[kCryBlockSize] = {};
    std::uint16_t rank[kCryBlockSize] = {};
    // Move-to-front symbols; a run's fourth slot carries a mark and its count.
    std::uint32_t symbols[kCryBlockSize] = {};
    std::int32_t counts[256] = {};
    std::uint32_t groupStarts[kCryBlockSize / 32] = {};
    std::int32_t primary = 0;
    std::uint32_t bitBuffer = 0;
    std::int32_t bitCount = 0;
    std::uint8_t weights[kCryClasses] = {};
    CryClassCode code;
    // Write position (compression) or read position (decompression) of the
    // single-block entry points in the block area or the second area.
    std::int32_t singleBlockPosition = 0;

    std::uint8_t* block() { return area; }
    std::uint8_t* second() { return area + kCryBlockSize; }
};

// Compresses everything the input delivers into a complete stream.
std::int32_t cryCompress(CompressorState* state, CryReadBlock input, void* inputContext, CryPutByte output,
                         void* outputContext);

// Decodes a stream; with singleBlock set it returns after the first block.
std::int32_t cryDecompress(CompressorState* state, CryReadByte input, void* inputContext, CryPutBytes output,
                           void* outputContext, bool singleBlock);

// The single-block entry points, over the block area, `state->length` and
// the callbacks already set in the state.
//
// The coded size in bytes of the block's `length` bytes: primary index,
// weights when sent, and the symbols (with the end symbol when asked) to a
// byte boundary. Without weights the fixed class code is used.
std::int32_t cryPrepareCodedBlock(CompressorState* state, bool sendWeights, bool withEnd);
// Writes the block prepared last through `putByte`: exactly the prepared size.
std::int32_t cryWriteCodedBlock(CompressorState* state, bool sendWeights, bool withEnd);
// Reads one coded block through `readByte` and hands its bytes to
// `putBytes`: symbols until `limit` bytes (at most 4096) or the end symbol;
// when the limit is reached first and an end symbol is expected, it is read
// and dropped. 0, 1 (bad data or input ended) or 3.
std::int32_t cryReadCodedBlock(CompressorState* state, std::int32_t limit, bool weightsSent, bool endExpected);

} // namespace tarnel::jvm
