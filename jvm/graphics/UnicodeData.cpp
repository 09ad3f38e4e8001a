/*
 * Answers character questions by binary search in constant sorted tables: a code point leads to a
 * range, whose 16-bit code is unpacked into category, case mappings and combining class. The case,
 * category and printability look-ups are thin layers over that one search, some with shortcuts for
 * low code points. Canonical pairs come from a second table, searched by composite to take a
 * character apart and through an index ordered by pair to join one, while Hangul syllables are
 * computed. Nothing here changes shared state, so the calls need no particular order.
 */
#include "jvm/graphics/UnicodeData.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

using unicode::kCharRanges;
using unicode::kCompositionIndex;
using unicode::kDecompositions;

// The mask drops higher bits, then the xor and subtraction give the top kept bit a negative
// weight: with 6 bits, 0x3F gives 0x1F - 0x20 = -1, and 5 stays 5.
constexpr std::int32_t signExtend(std::uint32_t value, unsigned bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>((value & ((sign << 1) - 1)) ^ sign) - static_cast<std::int32_t>(sign);
}

// The Kelvin and Angstrom signs map down further than the codes' 14 bits reach.
constexpr std::uint32_t kKelvin = 0x212A, kAngstrom = 0x212B;

constexpr std::uint32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;
// The trail base lies one below the first trailing consonant, so that trail index 0 can mean a
// syllable without one.
constexpr std::uint32_t kLeadFirst = 0x1100, kVowelFirst = 0x1161, kTrailBase = 0x11A7;
constexpr std::uint32_t kVowels = 21, kTrails = 28;

const unicode::Decomposition* findDecomposition(std::uint32_t cp) {
    const auto* end = kDecompositions + unicode::kDecompositionCount;
    const auto* at = std::lower_bound(kDecompositions, end, cp,
                                      [](const unicode::Decomposition& d, std::uint32_t c) { return d.composite < c; });
    return at != end && at->composite == cp ? at : nullptr;
}

std::uint32_t compositionKey(std::uint16_t index) {
    const unicode::Decomposition& d = kDecompositions[index];
    return (std::uint32_t{d.first} << 16) | d.second;
}

// The index holds positions in kDecompositions and must stay ordered by the key of the pair each
// one points to, or the binary search misses entries.
const unicode::Decomposition* findComposition(std::uint32_t key) {
    const auto* end = kCompositionIndex + unicode::kDecompositionCount;
    const auto* at = std::lower_bound(kCompositionIndex, end, key,
                                      [](std::uint16_t i, std::uint32_t k) { return compositionKey(i) < k; });
    return at != end && compositionKey(*at) == key ? &kDecompositions[*at] : nullptr;
}

} // namespace

CharProperties reCharInfo(std::uint32_t cp) {
    CharProperties p;
    // A character without a mapping maps to itself, so the branches below set only what differs; a
    // cp beyond Unicode or past the last range returns with these values and category kCn.
    p.lower = p.upper = p.title = cp;
    if (cp > 0x10FFFF) return p;
    const auto* end = kCharRanges + unicode::kRangeCount;
    // A range stores only its exclusive end, so the first end above cp marks its range; a cp equal
    // to an end belongs to the next range.
    const auto* r = std::upper_bound(kCharRanges, end, cp,
                                     [](std::uint32_t c, const unicode::CharRange& range) { return c < range.end; });
    if (r == end) return p;
    const std::uint32_t code = r->code;
    const std::uint32_t form = code >> 14;
    if (form == 0) {
        const std::uint32_t k = (code >> 9) & 31;
        p.combiningClass = code & 0xFF;
        // Values 30 and 31 mark runs of alternating case, where the low bit of k is the parity of
        // the capitals: with k = 30, 0x100 is a capital with lower 0x101, and 0x101 a small letter
        // with upper 0x100.
        if (k <= 29) {
            p.property = 1u << k;
        } else if ((cp & 1) == (k & 1)) {
            p.property = charcat::kLu;
            p.lower = cp + 1;
        } else {
            p.property = charcat::kLl;
            p.upper = p.title = cp - 1;
        }
    } else if (form == 1) {
        p.property = charcat::kLl;
        p.upper = p.title = static_cast<std::uint32_t>(static_cast<std::int32_t>(cp) + signExtend(code, 14));
    } else if (form == 2) {
        p.property = charcat::kLu;
        p.lower = static_cast<std::uint32_t>(static_cast<std::int32_t>(cp) + signExtend(code, 14));
        if (cp == kKelvin) p.lower = 0x006B;
        if (cp == kAngstrom) p.lower = 0x00E5;
    } else {
        // Two signed 6-bit offsets, each from -32 to 31, serve letters with a separate title form;
        // a form not assigned below stays cp itself.
        const std::uint32_t d1 = static_cast<std::uint32_t>(static_cast<std::int32_t>(cp) + signExtend(code >> 6, 6));
        const std::uint32_t d0 = static_cast<std::uint32_t>(static_cast<std::int32_t>(cp) + signExtend(code, 6));
        switch (code >> 12) {
        case 0xD: p.property = charcat::kLl, p.title = d1, p.upper = d0; break;
        case 0xE: p.property = charcat::kLu, p.title = d1, p.lower = d0; break;
        default: p.property = charcat::kLt, p.lower = d1, p.upper = d0; break;
        }
    }
    return p;
}

void reLookupCharProperties(std::uint32_t cp, std::uint32_t* property, std::uint32_t* lower, std::uint32_t* upper,
                            std::uint32_t* title, std::uint32_t* combiningClass) {
    const CharProperties p = reCharInfo(cp);
    if (property) *property = p.property;
    if (lower) *lower = p.lower;
    if (upper) *upper = p.upper;
    if (title) *title = p.title;
    if (combiningClass) *combiningClass = p.combiningClass;
}

std::uint32_t reCharProperties(std::uint32_t cp) { return reCharInfo(cp).property; }

std::uint32_t reToUpper(std::uint32_t cp) {
    if (cp < 128) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
    return reCharInfo(cp).upper;
}

std::uint32_t reToLower(std::uint32_t cp) {
    if (cp < 128) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    return reCharInfo(cp).lower;
}

std::uint32_t reToTitle(std::uint32_t cp) { return reCharInfo(cp).title; }

bool reIsPrintable(std::uint32_t cp) {
    if (cp < 128) return cp >= 32;
    if (cp <= 1756) return !(cp <= 159 || cp == 173);
    return (reCharProperties(cp) & (charcat::kZl | charcat::kZp | charcat::kCc | charcat::kCf | charcat::kCs)) == 0;
}

bool reDecompose(std::uint32_t cp, std::uint32_t* out, std::uint32_t capacity, std::uint32_t* count) {
    if (capacity > 0) out[0] = cp;
    *count = 1;
    if (cp < 0xC0 || cp > 0xFFFF || (cp >= 0x3400 && cp <= 0xABFF)) return false;
    std::uint32_t parts[3];
    std::uint32_t n;
    if (cp >= kHangulFirst && cp <= kHangulLast) {
        // For 0xD55C, s is 10588: 18 blocks of 588 with 4 left over, which gives 0x1112, 0x1161
        // and 0x11AB.
        const std::uint32_t s = cp - kHangulFirst;
        parts[0] = kLeadFirst + s / (kVowels * kTrails);
        parts[1] = kVowelFirst + (s % (kVowels * kTrails)) / kTrails;
        parts[2] = kTrailBase + s % kTrails;
        n = s % kTrails ? 3 : 2;
    } else {
        const unicode::Decomposition* d = findDecomposition(cp);
        if (!d) return false;
        parts[0] = d->first;
        parts[1] = d->second;
        // A zero second element marks a decomposition into a single character. The parts are not
        // looked up again, so this is one step only.
        n = d->second ? 2 : 1;
    }
    // The count is the full length even when capacity cut the copy short, so a caller must compare
    // the two before reading out.
    for (std::uint32_t i = 0; i < n && i < capacity; ++i) out[i] = parts[i];
    *count = n;
    return true;
}

// When nothing composes, the result is false with in[0] in *out and one character consumed; with
// empty input *out is not written.
bool reCompose(std::uint32_t* out, const std::uint32_t* in, std::uint32_t count, std::uint32_t* consumed) {
    if (count < 1) {
        *consumed = 0;
        return false;
    }
    *consumed = 1;
    *out = in[0];
    if (in[0] >= kLeadFirst && in[0] <= 0x1112) {
        if (count > 1 && in[1] >= kVowelFirst && in[1] <= 0x1175) {
            std::uint32_t trail = 0;
            *consumed = 2;
            if (count > 2 && in[2] >= 0x11A8 && in[2] <= 0x11C2) {
                trail = in[2] - kTrailBase;
                *consumed = 3;
            }
            *out = kHangulFirst + ((in[0] - kLeadFirst) * kVowels + (in[1] - kVowelFirst)) * kTrails + trail;
            return true;
        }
        // A lone leading consonant still goes on to the table, but one followed by anything other
        // than a vowel ends here.
        if (count > 1) return false;
    }
    if (count > 2 || in[0] > 0xFFFF || (count > 1 && in[1] > 0xFFFF)) return false;
    std::uint32_t key = in[0] << 16;
    if (count > 1) {
        key |= in[1];
        *consumed = 2;
    }
    const unicode::Decomposition* d = findComposition(key);
    if (!d && *consumed == 2) {
        // A one-character decomposition of the first character.
        *consumed = 1;
        d = findComposition(key & 0xFFFF0000u);
    }
    if (!d) return false;
    *out = d->composite;
    return true;
}

} // namespace tarnel::jvm
