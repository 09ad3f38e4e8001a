#include "jvm/crypto/Checksums.h"

#include <array>

namespace tarnel::jvm {

namespace {

constexpr std::array<std::uint32_t, 256> reflectedTable(std::uint32_t polynomial) {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ polynomial : r >> 1;
        t[i] = r;
    }
    return t;
}

// MSB-first OpenPGP entries (polynomial 0x864CFB) with their three bytes reversed,
// so that the right-shifting step computes the OpenPGP code.
constexpr std::array<std::uint32_t, 256> crc24Table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 16;
        for (int k = 0; k < 8; ++k) {
            r <<= 1;
            if (r & 0x1000000) r ^= 0x864CFB;
        }
        r &= 0xFFFFFF;
        t[i] = ((r & 0xFF) << 16) | (r & 0xFF00) | (r >> 16);
    }
    return t;
}

constexpr auto kCrc32 = reflectedTable(0xEDB88320u);
constexpr auto kCrc16 = reflectedTable(0x8408u);
constexpr auto kCrc24 = crc24Table();
static_assert(kCrc32[1] == 0x77073096u);
static_assert(kCrc16[1] == 0x1189u && kCrc16[2] == 0x2312u && kCrc16[3] == 0x329Bu);
static_assert(kCrc24[1] == 0xFB4C86u && kCrc24[2] == 0x0DD58Au);

} // namespace

std::uint32_t crc32UpdateByte(std::uint32_t reg, std::uint8_t byte) {
    return (reg >> 8) ^ kCrc32[(reg ^ byte) & 0xFF];
}

std::uint32_t crc32Update(std::uint32_t reg, const void* data, std::int32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::int32_t i = 0; i < length; ++i) reg = (reg >> 8) ^ kCrc32[(reg ^ p[i]) & 0xFF];
    return reg;
}

std::uint16_t crc16UpdateByte(std::uint32_t reg, std::uint8_t byte) {
    const std::uint32_t r = reg & 0xFFFF;
    return static_cast<std::uint16_t>((r >> 8) ^ kCrc16[(r ^ byte) & 0xFF]);
}

std::uint16_t crc16Update(std::uint32_t reg, const void* data, std::int32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint16_t r = static_cast<std::uint16_t>(reg);
    for (std::int32_t i = 0; i < length; ++i) r = crc16UpdateByte(r, p[i]);
    return r;
}

std::uint32_t crc24UpdateByte(std::uint32_t reg, std::uint8_t byte) {
    return (reg >> 8) ^ kCrc24[(reg ^ byte) & 0xFF];
}

std::uint32_t crc24Update(std::uint32_t reg, const void* data, std::int32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::int32_t i = 0; i < length; ++i) reg = crc24UpdateByte(reg, p[i]);
    return reg;
}

} // namespace tarnel::jvm
