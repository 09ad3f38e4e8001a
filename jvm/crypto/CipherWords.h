// Rotations and byte-order loads and stores of 32-bit words, shared by the
// digests and the block ciphers, and the wiping of key scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string.h>

namespace tarnel::jvm::words {

inline constexpr std::uint32_t rotl32(std::uint32_t v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }
inline constexpr std::uint32_t rotr32(std::uint32_t v, int n) { return (v >> n) | (v << ((32 - n) & 31)); }

inline std::uint32_t loadBe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint32_t loadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
inline void storeBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Clears a scratch buffer that held key material; unlike memset it is never
// left out as a dead store.
inline void wipe(void* p, std::size_t n) { ::explicit_bzero(p, n); }

// A scratch buffer of N bytes, zero at the start and wiped however its scope ends.
template <std::size_t N>
struct WipedBytes {
    std::uint8_t bytes[N] = {};
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { wipe(bytes, N); }
    std::uint8_t* data() { return bytes; }
    static constexpr std::size_t size() { return N; }
};

} // namespace tarnel::jvm::words
