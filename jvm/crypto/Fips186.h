// Fips186: the general-purpose pseudo-random generator of FIPS 186-2
// (Appendix 3.1 with the optional user seed XSEED, over the SHA-1 based G
// function of Appendix 3.3), kept in a 286-byte state block.
//
// The state is a plain byte block because Java generator objects keep it in
// a byte array; the random pool uses zeroed scratch blocks of the same
// layout. Integers are 32-bit little-endian; XKEY and XSEED hold b-byte
// big-endian numbers in their first b bytes. Every output block is compared
// with the block before it and made again while they are equal (the
// continuous test, repeating instead of failing).
//
// Java code can change a generator's state bytes between calls, so
// generation checks the fields it indexes with before use: b within 20..64,
// a block length of 20 (single) or 40 (double) that matches the double flag,
// and a read position not beyond the block length. A state that fails is
// refused (false) and left unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::size_t kFips186StateSize = 286;

// Offsets of the state block's fields.
namespace fips186 {
inline constexpr std::size_t kXval = 0;          // 64-byte work area
inline constexpr std::size_t kXkey = 64;         // 64 bytes, key in the first b
inline constexpr std::size_t kKeyLength = 128;   // u32 b, 20..64
inline constexpr std::size_t kXseed = 132;       // 64 bytes, seed in the first b
inline constexpr std::size_t kBuffer = 196;      // 40 bytes of a partly used block
inline constexpr std::size_t kReadPosition = 236;  // u32 into the buffer
inline constexpr std::size_t kBlockLength = 240;   // u32, 20 or 40
inline constexpr std::size_t kPrevious = 244;    // 40 bytes: the last block made
inline constexpr std::size_t kDouble = 284;      // u8: two G outputs a block
inline constexpr std::int32_t kMinKey = 20;
inline constexpr std::int32_t kMaxKey = 64;
} // namespace fips186

// Seeds `state`: false for a null state or key, a key length outside 20..64,
// or a seed given with a length outside 20..64 (nothing written then).
bool cryFips186Seed(const std::uint8_t* key, std::int32_t keyLength, std::uint8_t* state, const std::uint8_t* seed,
                    std::int32_t seedLength, bool doubleBlocks);
bool cryFips186SeedKey(const std::uint8_t* key, std::int32_t keyLength, std::uint8_t* state, bool doubleBlocks);

// Writes `count` bytes of output: false for a null state or output, a
// negative count or a state whose fields are out of range.
bool cryFips186Generate(std::uint8_t* state, std::uint8_t* out, std::int32_t count);

// Writes one new block (the state's block length) to `out`; false as above.
bool cryFips186Block(std::uint8_t* state, std::uint8_t* out);

// The FIPS 140 statistical tests on the first 2,500 bytes (20,000 bits):
// bit 0 monobit, bit 1 poker, bit 2 runs, bit 3 long run, set when passed.
inline constexpr std::size_t kFips140SampleBytes = 2500;
std::uint32_t fips140Tests(const std::uint8_t* sample);

} // namespace tarnel::jvm
