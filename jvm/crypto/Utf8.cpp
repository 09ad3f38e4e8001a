/*
 * The decoding loop takes one code point at a time from decodeChar(), turns it into zero, one or
 * two UTF-16 units, and moves its input and output positions on together once those units fit. The
 * whole-text overload runs that loop twice, first to count and then to fill a string of that size.
 * Encoding is the mirror loop over units. No state is kept between calls, so a caller feeding
 * pieces resumes from the consumed count.
 */
#include "jvm/crypto/Utf8.h"

#include <algorithm>
#include <limits>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kReplacement = 0x3F;
constexpr std::int32_t kEndOfInput = -1;

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// One sequence at text[0..length): its code point (U+003F when malformed)
// and its byte count, or kEndOfInput when it is cut by the end.
std::int32_t decodeChar(const std::uint8_t* text, std::int32_t length, std::int32_t& size) {
    const std::uint8_t lead = text[0];
    if (lead < 0x80) {
        size = 1;
        return lead;
    }
    int need = 0;
    std::uint32_t cp = 0, least = 0;
    if (lead < 0xE0) {
        need = 1, cp = lead & 0x1F, least = 0x80;
    } else if (lead < 0xF0) {
        need = 2, cp = lead & 0x0F, least = 0x800;
    } else if (lead < 0xF8) {
        need = 3, cp = lead & 0x07, least = 0x10000;
    } else {
        // No sequence starts here: the continuation bytes after it go with it.
        size = 1;
        while (size < length && isContinuation(text[size])) ++size;
        return kReplacement;
    }
    for (int k = 1; k <= need; ++k) {
        if (k >= length) return kEndOfInput;
        // A wrong byte ends the sequence before itself and is decoded again as a lead: E2 41 gives
        // U+003F with size 1, then 'A'.
        if (!isContinuation(text[k])) {
            size = k;
            return kReplacement;
        }
        cp = cp << 6 | (text[k] & 0x3F);
    }
    size = need + 1;
    // The least value per length catches overlong forms: C0 80 yields 0, below 0x80, and is
    // replaced as a whole.
    return cp < least || cp > 0x10FFFF ? kReplacement : static_cast<std::int32_t>(cp);
}

} // namespace

std::int32_t utf8ToUtf16(const std::uint8_t* text, std::int32_t length, CharTarget target, std::int32_t capacity,
                         std::int32_t* consumed, std::int32_t skip, bool* fits) {
    const bool counting = target.counting();
    bool allFit = counting || target.bytes;
    if (counting) capacity = std::numeric_limits<std::int32_t>::max();
    std::int32_t at = 0, produced = 0;
    while (at < length) {
        std::int32_t size = 0;
        const std::int32_t cp = decodeChar(text + at, length - at, size);
        // This test must come before the comparison with skip: kSkipNothing is -1 too, and size is
        // still 0 here, so the loop would never advance.
        if (cp == kEndOfInput) break;
        const std::int32_t units = cp == skip ? 0 : cp < 0x10000 ? 1 : 2;
        // A pair is never split, and a skipped code point needs 0 units, so it is still consumed
        // when the output is full.
        if (units > capacity - produced) break;
        // U+1F600 gives D83D DE00. The low half needs no subtraction because 0x10000 has no bits
        // in the low ten.
        const std::uint16_t pair[2] = {static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                       static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF))};
        const std::uint16_t* unit = units == 2 ? pair : nullptr;
        for (std::int32_t k = 0; k < units; ++k) {
            const auto u = unit ? unit[k] : static_cast<std::uint16_t>(cp);
            if (target.units) target.units[produced + k] = u;
            if (target.bytes) target.bytes[produced + k] = static_cast<std::uint8_t>(u);
        }
        if (counting && units > 0 && cp >= 256) allFit = false;
        produced += units;
        at += size;
    }
    if (consumed) *consumed = at;
    if (fits) *fits = allFit;
    return produced;
}

std::u16string utf8ToUtf16(const std::uint8_t* text, std::size_t length) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(length, std::numeric_limits<std::int32_t>::max()));
    std::u16string out(static_cast<std::size_t>(utf8ToUtf16(text, n, {}, 0, nullptr, kSkipNothing, nullptr)), u'\0');
    CharTarget target;
    target.units = reinterpret_cast<std::uint16_t*>(out.data());
    utf8ToUtf16(text, n, target, static_cast<std::int32_t>(out.size()), nullptr, kSkipNothing, nullptr);
    return out;
}

std::int32_t utf16ToUtf8(const std::uint16_t* units, std::int32_t count, std::uint8_t* out, std::int32_t capacity,
                         std::int32_t* consumed) {
    if (!out) capacity = std::numeric_limits<std::int32_t>::max();
    std::int32_t at = 0, produced = 0;
    while (at < count) {
        std::uint32_t cp = units[at];
        std::int32_t taken = 1;
        // An unpaired surrogate falls through and takes three bytes: D800 becomes ED A0 80, which
        // decodeChar() turns back into D800.
        if (cp >= 0xD800 && cp <= 0xDBFF && at + 1 < count && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[at + 1] - 0xDC00u);
            taken = 2;
        }
        const std::int32_t size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp > 0xFFFF ? 4 : 3;
        if (size > capacity - produced) break;
        if (out) {
            static constexpr std::uint8_t kLead[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
            std::uint8_t* p = out + produced;
            // Filled from the last byte back, leaving the lead's bits in cp: U+20AC writes AC,
            // then 82, then E2.
            for (std::int32_t k = size - 1; k > 0; --k, cp >>= 6) p[k] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
            p[0] = static_cast<std::uint8_t>(kLead[size] | cp);
        }
        produced += size;
        at += taken;
    }
    if (consumed) *consumed = at;
    return produced;
}

} // namespace tarnel::jvm
