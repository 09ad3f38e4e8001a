// Sha1: the SHA-1 digest (FIPS 180-4) over bytes fed in pieces.
//
// The code store hashes a module as its code record followed by its data
// section, two separate spans, so the digest is incremental: `update` any
// number of times, then `final` once for the 20-byte digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::size_t kSha1Bytes = 20;
using Sha1Digest = std::array<std::uint8_t, kSha1Bytes>;

class Sha1 {
public:
    Sha1() { reset(); }
    void reset();
    void update(const void* data, std::size_t length);
    // The digest of everything fed since the last reset; the state is reset afterwards.
    Sha1Digest final();

private:
    void block(const std::uint8_t* p);

    std::uint32_t h_[5] = {};
    std::uint8_t buffer_[64] = {};
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

Sha1Digest sha1(const void* data, std::size_t length);

} // namespace tarnel::jvm
