// Transcoders: bytes to characters and back in Windows-1252, UTF-8 and
// UTF-16 big-endian, as the character-set natives convert Java arrays.
//
// Both directions can count instead of writing, and report how far the
// input was consumed, so that text is converted in pieces and buffers are
// sized beforehand. Decoding can target bytes instead of chars (compact
// strings); counting tells whether every character would fit in a byte.
#pragma once

#include "jvm/crypto/Utf8.h"

#include <cstdint>

namespace tarnel::jvm {

// Encoding codes of the natives; the flag bit is masked off before the
// code is compared.
inline constexpr std::int32_t kEncodingWindows1252 = 18;
inline constexpr std::int32_t kEncodingUtf8 = 27;
inline constexpr std::int32_t kEncodingUtf16BE = 28;
// Decoding only: carriage returns (U+000D) are dropped, neither counted nor
// stored.
inline constexpr std::int32_t kTranscoderDropCarriageReturns = 0x10000000;

struct TranscodeResult {
    bool supported = false;    // the encoding code is known
    std::int32_t produced = 0; // characters (decoding) or bytes (encoding)
    std::int32_t consumed = 0; // bytes (decoding) or chars (encoding)
    bool fits = true;          // decoding: every character fits in a byte
};

// Decodes src[0..srcLength) into at most dstMax characters of `target`.
TranscodeResult transcoderDecode(std::int32_t encoding, const std::uint8_t* src, std::int32_t srcLength,
                                 CharTarget target, std::int32_t dstMax);

// Encodes src[0..srcLength) into at most dstMax bytes of dst (null: count).
TranscodeResult transcoderEncode(std::int32_t encoding, const std::uint16_t* src, std::int32_t srcLength,
                                 std::uint8_t* dst, std::int32_t dstMax);

} // namespace tarnel::jvm
