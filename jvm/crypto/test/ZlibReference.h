// ZlibReference: zlib's deflate as the reference writer of the inflate tests.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace tarnel::jvm::test {

// zlib's deflate with the wrapper given by `windowBits` as zlib reads it
// (9..15 zlib, negative raw, +16 gzip).
inline std::vector<std::uint8_t> zlibDeflate(const std::vector<std::uint8_t>& data, int level, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace tarnel::jvm::test
