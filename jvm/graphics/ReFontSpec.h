// ReFontSpec: the font request that names a face at a size (family, style,
// script coverage, and the size record: size, horizontal scale, slant,
// effects, two effect colours, render mode, transform), with the helpers
// that match requests to faces: the script of a code point, the shaping
// class of a code point, and the score of a face for a request.
//
// Script bits: 0x1 Latin, 0x2 Greek, 0x4 Cyrillic, 0x8 Armenian, 0x10
// Hebrew, 0x20 Arabic, 0x40 Syriac, 0x80 Thaana, 0x100 Devanagari ... 0x20000
// Sinhala, 0x40000 Thai, 0x80000 Lao, 0x100000 Tibetan, 0x200000 Myanmar,
// 0x400000 Georgian, 0x800000 Hangul, 0x1000000 Ethiopic, 0x2000000 Khmer,
// 0x4000000 Mongolian, 0x8000000 Hiragana, 0x10000000 Katakana, 0x20000000
// Bopomofo, 0x40000000 Han and CJK symbols, 0x80000000 none.
#pragma once

#include "ReFixed.h"
#include "ReString.h"

#include <cstdint>

namespace tarnel::jvm {

namespace rescript {
constexpr std::uint32_t latin = 0x1, greek = 0x2, cyrillic = 0x4, hebrew = 0x10, arabic = 0x20,
                        devanagari = 0x100, bengali = 0x200, gurmukhi = 0x400, hangul = 0x800000,
                        hiragana = 0x8000000, katakana = 0x10000000, han = 0x40000000, none = 0x80000000;
} // namespace rescript

// Style bits of a request and of a face.
namespace restyle {
constexpr std::uint32_t bold = 0x80, oblique = 0x100, fixedPitch = 0x200;
} // namespace restyle

// Effect bits (the low byte is a stroke weight in 64ths; 0x80 is bold).
namespace reeffect {
constexpr std::uint32_t bold = 0x80, codeMask = 0xFF00, fixedPitch = 0x10000, flatNib = 0x20000;
} // namespace reeffect

// The 14 words from `size` to the end of a request.
struct ReSizeRecord {
    std::int32_t size = 16;
    ReFixed scaleX = kReOne;
    ReFixed slant = 0;
    std::uint32_t effects = 0;
    std::uint32_t colour1 = 0, colour2 = 0;
    std::int32_t renderMode = 0;
    ReTransform transform;

    // Word by word (the transform's six words; its identity flag is derived).
    bool operator==(const ReSizeRecord& other) const;
};

struct ReFontSpec {
    std::uint32_t style = 0;
    std::uint32_t scripts = 0;
    ReFixedString family;
    ReSizeRecord sizes;

    // Style, scripts, the family's code units (no case folding), the sizes.
    bool operator==(const ReFontSpec& other) const;
    void setFamily(const char16_t* units, std::int32_t count);
    void setFamily(const ReString& name);
};

std::uint32_t reScriptOf(std::int32_t codePoint);
// 1 (+2 joins on its left, +4 joins on its right) for Arabic, Devanagari,
// Bengali and Gurmukhi code points; 0 otherwise.
std::int32_t reShapingClass(std::int32_t codePoint);
// The score of face F for request R: higher is better.
std::int32_t reFontMatchScore(const ReFontSpec& face, const ReFontSpec& request);
// Replaces the low byte of `style` with `value` when it lies in 0..255.
std::uint32_t reSetStyleLowByte(std::uint32_t style, std::int32_t value);

} // namespace tarnel::jvm
