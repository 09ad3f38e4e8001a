// SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-4).
//
// Each pair shares a record, whose flag (set by the reset) picks the initial
// words and the digest length: `Sha256State` (108 bytes, flag set for
// SHA-224, 32-bit byte counter, so digests follow the standard below 2^29
// bytes) and `Sha512State` (208 bytes, flag set for SHA-384, 64-bit byte
// counter kept as two words). Update and digest are shared within a pair:
// `sha224GetDigest` and `sha256GetDigest` both write the length the flag
// says.
//
// The functions behave as those of the other digests: false and nothing
// changed for null or negative arguments, a buffered count out of range or a
// flag other than 0 or 1.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

inline constexpr int kSha224DigestBytes = 28;
inline constexpr int kSha256DigestBytes = 32;
inline constexpr int kSha384DigestBytes = 48;
inline constexpr int kSha512DigestBytes = 64;

#pragma pack(push, 1)
struct Sha256State {
    std::uint32_t h[8];
    std::uint8_t buffer[64];
    std::int32_t buffered;
    std::int32_t total;
    std::uint8_t is224;
    std::uint8_t unused[3];
};

struct Sha512State {
    std::uint64_t h[8];
    std::uint8_t buffer[128];
    std::int32_t buffered;
    std::uint32_t totalLow;
    std::uint32_t totalHigh;
    std::uint8_t is384;
    std::uint8_t unused[3];
};
#pragma pack(pop)
static_assert(sizeof(Sha256State) == 108);
static_assert(sizeof(Sha512State) == 208);

bool sha224Reset(Sha256State* state);
bool sha224Update(Sha256State* state, const std::uint8_t* bytes, int length);
bool sha224GetDigest(Sha256State* state, std::uint8_t* out, bool resetAfter);
bool sha224Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

bool sha256Reset(Sha256State* state);
bool sha256Update(Sha256State* state, const std::uint8_t* bytes, int length);
bool sha256GetDigest(Sha256State* state, std::uint8_t* out, bool resetAfter);
bool sha256Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

bool sha384Reset(Sha512State* state);
bool sha384Update(Sha512State* state, const std::uint8_t* bytes, int length);
bool sha384GetDigest(Sha512State* state, std::uint8_t* out, bool resetAfter);
bool sha384Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

bool sha512Reset(Sha512State* state);
bool sha512Update(Sha512State* state, const std::uint8_t* bytes, int length);
bool sha512GetDigest(Sha512State* state, std::uint8_t* out, bool resetAfter);
bool sha512Hash(const std::uint8_t* bytes, int length, std::uint8_t* out);

} // namespace tarnel::jvm
