/*
 * Converts text between byte encodings and UTF-16 units in bounded pieces: a conversion stops when
 * the input or the output limit runs out and reports both positions, so a caller can go on from
 * there. The two entry points turn negative lengths into zero, mask the flag off the encoding code
 * and choose a converter by what is left. The single-unit decoders pass their characters through
 * one output object, while UTF-8 is handed to separate routines that fill the same result.
 */
#include "jvm/crypto/Transcoders.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

constexpr std::uint16_t kCarriageReturn = 13;

// Code page 1252 from 0x80 to 0x9F; the five bytes it leaves undefined
// decode to the C1 control of the same number.
constexpr std::uint16_t kUpperHalf[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::uint16_t windows1252Char(std::uint8_t b) { return b >= 0x80 && b < 0xA0 ? kUpperHalf[b - 0x80] : b; }

// Units below 256 keep their number; others are searched for in the decoding table, so 0x2122, at
// index 25, gives 0x99. What is not found becomes a question mark, and a surrogate pair becomes
// two, since each unit is encoded alone.
std::uint8_t windows1252Byte(std::uint16_t c) {
    if (c < 256) return static_cast<std::uint8_t>(c);
    for (int i = 0; i < 32; ++i)
        if (kUpperHalf[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    return 0x3F;
}

// The single-unit decoders share the output rules: byte mode stores the
// low byte; counting ORs every character into the fits test.
class UnitOutput {
public:
    explicit UnitOutput(CharTarget target) : target_(target) {}

    void put(std::int32_t at, std::uint16_t c) {
        if (target_.units) target_.units[at] = c;
        if (target_.bytes) target_.bytes[at] = static_cast<std::uint8_t>(c);
        // A bit above the low eight, once set, stays set: 0x41 then 0x20AC leaves 0x20ED, which
        // fails the test against 256.
        seen_ = static_cast<std::uint16_t>(seen_ | c);
    }
    bool fits() const { return target_.counting() ? seen_ < 256 : target_.bytes != nullptr; }

private:
    CharTarget target_;
    std::uint16_t seen_ = 0;
};

TranscodeResult decodeWindows1252(const std::uint8_t* src, std::int32_t n, CharTarget target, std::int32_t max,
                                  std::int32_t skip) {
    UnitOutput out(target);
    TranscodeResult r{true};
    for (; r.consumed < n && r.produced < max; ++r.consumed) {
        const std::uint16_t c = windows1252Char(src[r.consumed]);
        // A dropped character still counts as consumed: A, CR, LF, B with max 2 ends at produced
        // 2, consumed 3.
        if (c != skip) out.put(r.produced++, c);
    }
    r.fits = out.fits();
    return r;
}

TranscodeResult decodeUtf16BE(const std::uint8_t* src, std::int32_t n, CharTarget target, std::int32_t max,
                              std::int32_t skip) {
    UnitOutput out(target);
    TranscodeResult r{true};
    // An odd last byte is left unconsumed, for the caller to present again with the byte that
    // follows it.
    for (; n - r.consumed >= 2 && r.produced < max; r.consumed += 2) {
        const auto c = static_cast<std::uint16_t>(src[r.consumed] << 8 | src[r.consumed + 1]);
        if (c != skip) out.put(r.produced++, c);
    }
    r.fits = out.fits();
    return r;
}

} // namespace

TranscodeResult transcoderDecode(std::int32_t encoding, const std::uint8_t* src, std::int32_t srcLength,
                                 CharTarget target, std::int32_t dstMax) {
    const std::int32_t skip = (encoding & kTranscoderDropCarriageReturns) ? kCarriageReturn : kSkipNothing;
    srcLength = std::max(srcLength, 0);
    dstMax = std::max(dstMax, 0);
    switch (encoding & ~kTranscoderDropCarriageReturns) {
    case kEncodingWindows1252:
        return decodeWindows1252(src, srcLength, target, dstMax, skip);
    case kEncodingUtf16BE:
        return decodeUtf16BE(src, srcLength, target, dstMax, skip);
    case kEncodingUtf8: {
        TranscodeResult r{true};
        r.produced = utf8ToUtf16(src, srcLength, target, dstMax, &r.consumed, skip, &r.fits);
        return r;
    }
    default:
        return {};
    }
}

TranscodeResult transcoderEncode(std::int32_t encoding, const std::uint16_t* src, std::int32_t srcLength,
                                 std::uint8_t* dst, std::int32_t dstMax) {
    srcLength = std::max(srcLength, 0);
    dstMax = std::max(dstMax, 0);
    TranscodeResult r{true};
    switch (encoding & ~kTranscoderDropCarriageReturns) {
    case kEncodingWindows1252:
        // One unit makes one byte, so both counts are known before anything is written.
        r.consumed = r.produced = std::min(srcLength, dstMax);
        if (dst)
            for (std::int32_t i = 0; i < r.produced; ++i) dst[i] = windows1252Byte(src[i]);
        return r;
    case kEncodingUtf8:
        r.produced = utf16ToUtf8(src, srcLength, dst, dstMax, &r.consumed);
        return r;
    case kEncodingUtf16BE:
        if (dst) {
            for (; r.consumed < srcLength && dstMax - r.produced >= 2; ++r.consumed, r.produced += 2) {
                dst[r.produced] = static_cast<std::uint8_t>(src[r.consumed] >> 8);
                dst[r.produced + 1] = static_cast<std::uint8_t>(src[r.consumed]);
            }
        } else if (dstMax < 2 * std::int64_t{srcLength}) {
            // The same counts as the writing loop: 4 units into 5 bytes give consumed 2, produced
            // 4. The comparison is made in 64 bits because twice a large srcLength overflows 32;
            // below, the product is at most dstMax.
            r.consumed = dstMax / 2;
            r.produced = dstMax & ~1;
        } else {
            r.consumed = srcLength;
            r.produced = 2 * srcLength;
        }
        return r;
    default:
        return {};
    }
}

} // namespace tarnel::jvm
