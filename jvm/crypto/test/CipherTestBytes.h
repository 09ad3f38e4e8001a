// Hex text and seeded random bytes for the digest, cipher and block-stream
// tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tarnel::jvm::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fromHex(const std::string& text) {
    Bytes out;
    // Stopping at i + 1 drops an unpaired last digit, so "abc" yields the single byte 0xab. A pair
    // that does not start with a hex digit can make stoul throw.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// Each byte is the low 8 bits of one draw and advances the caller's generator, so repeating a
// sequence needs the same seed and the same order of calls.
inline Bytes randomBytes(std::mt19937& random, std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

inline Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

} // namespace tarnel::jvm::testing
