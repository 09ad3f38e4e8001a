// Module-group records for tests, built byte by byte: cookie, CRC-32
// register over the bytes from offset 12 (zlib's CRC without its final
// complement), flags 0, the name, one module entry, padding to 4 bytes.
#pragma once

#include "jvm/host/GroupStore.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

inline void putGroupWord(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes the CRC over the first `covered` bytes (all when 0).
inline void sealGroupRecord(std::vector<std::uint8_t>& b, std::size_t covered = 0) {
    if (covered == 0) covered = b.size();
    putGroupWord(b, 4, ~static_cast<std::uint32_t>(::crc32(0, b.data() + 12, static_cast<uInt>(covered - 12))));
}

// `crcSkipsPadding` computes the CRC as a faulty writer would.
inline std::vector<std::uint8_t> groupRecord(const std::string& name, const std::string& module,
                                             bool crcSkipsPadding = false) {
    std::vector<std::uint8_t> b(12, 0);
    putGroupWord(b, 0, kGroupCookie);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.push_back(1);  // entry type 1: a module of the group
    b.push_back(0);
    b.insert(b.end(), module.begin(), module.end());
    b.push_back(0);
    const std::size_t unpadded = b.size();
    b.resize((b.size() + 3) & ~std::size_t{3}, 0xFF);
    sealGroupRecord(b, crcSkipsPadding ? unpadded : 0);
    return b;
}

} // namespace tarnel::jvm::test
