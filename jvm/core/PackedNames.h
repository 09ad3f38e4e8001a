// PackedNames: the compact form of class, package and method names.
//
// Each byte of a packed name is 255 (the next byte stands for itself), 0
// (the end), or a token. Two 256-entry tables give every token a first and a
// second part: a token whose second part is 0 stands for the character it
// is; any other token stands for the expansion of its first part followed by
// the expansion of its second part. The tables are this library's own.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint8_t kPackedEscape = 255;

struct PackedToken {
    std::uint8_t first, second;
};
// The token table entry of `token`.
PackedToken vmPackedToken(std::uint8_t token);

// Expands into the buffer: at most size - 1 characters and a terminating
// zero; answers the characters written (0 and nothing written for size 0).
std::uint32_t vmUnpackName(const std::uint8_t* packed, char* buffer, std::uint32_t size);
// Packs a plain text of `length` bytes in place; answers the new length. A
// byte that is itself a token must come escaped (255 before it).
std::uint32_t vmPackName(std::uint8_t* buffer, std::uint32_t length);
struct PackedNameCrc {
    std::uint16_t crc;
    std::uint32_t length;
};
// CRC-16 (reflected CCITT, started at 0) of the expansion, and its length.
PackedNameCrc vmPackedNameCrc(const std::uint8_t* packed);
// Compares the expansion with `text` from `*position` on, advancing it;
// true when the packed name is used up without a difference.
bool vmPackedNameMatches(const std::uint8_t* packed, const char* text, std::uint32_t* position);

} // namespace tarnel::jvm
