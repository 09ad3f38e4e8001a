// UnicodeData: the character properties of Unicode 3.2 that text drawing,
// layout and the Character natives use: general category, simple case
// mappings, canonical combining class, and canonical decomposition and
// composition of the Basic Multilingual Plane (Hangul syllables by
// arithmetic). Constant tables written at build time; every look-up is a
// binary search without allocation.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

// Property words: exactly one bit, that of the general category.
namespace charcat {
inline constexpr std::uint32_t kLu = 1u << 0, kLl = 1u << 1, kLt = 1u << 2, kLm = 1u << 3, kLo = 1u << 4,
                               kMn = 1u << 5, kMc = 1u << 6, kMe = 1u << 7, kNd = 1u << 8, kNl = 1u << 9,
                               kNo = 1u << 10, kZs = 1u << 11, kZl = 1u << 12, kZp = 1u << 13, kCc = 1u << 14,
                               kCf = 1u << 15, kCs = 1u << 16, kCo = 1u << 17, kCn = 1u << 18, kPc = 1u << 19,
                               kPd = 1u << 20, kPs = 1u << 21, kPe = 1u << 22, kPi = 1u << 23, kPf = 1u << 24,
                               kPo = 1u << 25, kSm = 1u << 26, kSc = 1u << 27, kSk = 1u << 28, kSo = 1u << 29;
inline constexpr std::uint32_t kLetter = kLu | kLl | kLt | kLm | kLo;
} // namespace charcat

struct CharProperties {
    std::uint32_t property = charcat::kCn;
    std::uint32_t lower = 0, upper = 0, title = 0;
    std::uint32_t combiningClass = 0;
};

void reLookupCharProperties(std::uint32_t cp, std::uint32_t* property, std::uint32_t* lower, std::uint32_t* upper,
                            std::uint32_t* title, std::uint32_t* combiningClass);
CharProperties reCharInfo(std::uint32_t cp);
std::uint32_t reCharProperties(std::uint32_t cp);
std::uint32_t reToUpper(std::uint32_t cp);
std::uint32_t reToLower(std::uint32_t cp);
std::uint32_t reToTitle(std::uint32_t cp);
// Whether text drawing shows the character.
bool reIsPrintable(std::uint32_t cp);
// out[0] = cp (when capacity > 0) and count 1, then the canonical
// decomposition when there is one (elements written only within capacity).
bool reDecompose(std::uint32_t cp, std::uint32_t* out, std::uint32_t capacity, std::uint32_t* count);
// Composes the leading characters of `in`; *consumed tells how many.
bool reCompose(std::uint32_t* out, const std::uint32_t* in, std::uint32_t count, std::uint32_t* consumed);

namespace unicode {
// The generated tables.
struct CharRange {
    std::uint32_t end;  // exclusive; the range starts at the previous end
    std::uint16_t code;
    std::uint16_t zero;
};
struct Decomposition {
    std::uint16_t composite, first, second;
};
inline constexpr std::uint32_t kRangeCount = 1117, kDecompositionCount = 1371;
extern const CharRange kCharRanges[kRangeCount];
extern const Decomposition kDecompositions[kDecompositionCount];
extern const std::uint16_t kCompositionIndex[kDecompositionCount];
} // namespace unicode

} // namespace tarnel::jvm
