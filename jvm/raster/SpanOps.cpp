/*
 * Inner loops that expand, copy, blend, tint, fill and convert runs of pixels. The span functions
 * take 32-bit words holding two RGB565 pixels, low half first, and do their channel arithmetic
 * through blendPixel and pack565; the monochrome expanders share expandMono and differ in field
 * width. The row functions at the end count single pixels and run from the widest vector step the
 * build and processor offer down to a scalar tail, so each step must give the same pixels as the
 * next. Nothing is kept between calls except the cached processor check.
 */
#include "jvm/raster/SpanOps.h"

#include "jvm/raster/Colour.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnel::jvm {

namespace {

// Takes 32 bits starting `shift` bits into word i, for shifts 0 to 31. Shift 0 is separate because
// a shift by 32 is undefined, and because it then does not read src[i + 1]. With any other shift
// the source must have one word more than the count.
std::uint32_t sourceWord(const std::uint32_t* src, std::uint32_t i, std::uint32_t shift) {
    return shift ? (src[i] >> shift) | (src[i + 1] << (32 - shift)) : src[i];
}

// Expands each bit of `count` source words into a field of `bits` bits.
void expandMono(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                std::uint32_t bits, std::uint32_t setField, std::uint32_t clearField) {
    // One source word fills `bits` output words of 32 / bits pixels each: at 4 bits, 4 words of 8
    // pixels. dst therefore needs count * bits words.
    const std::uint32_t perWord = 32 / bits;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t w = sourceWord(src, i, shift);
        for (std::uint32_t o = 0; o < bits; ++o) {
            std::uint32_t out = 0;
            for (std::uint32_t k = 0; k < perWord; ++k) {
                // Source bits are taken from the lowest up. At 16 bits, source bit 5 is o = 2, k =
                // 1: the upper half of the third output word.
                const bool set = (w >> (o * perWord + k)) & 1;
                out |= (set ? setField : clearField) << (k * bits);
            }
            dst[i * bits + o] = out;
        }
    }
}

// Cuts each channel to its field without clamping, so a sum of 32 in red becomes 0. Callers have
// to choose weights that keep the results in range.
std::uint32_t pack565(std::uint64_t r, std::uint64_t g, std::uint64_t b) {
    return std::uint32_t(((r & 0x1F) << 11) | ((g & 0x3F) << 5) | (b & 0x1F));
}

// The weights are fractions of 2^shift, and the result is rounded down. The 64-bit products leave
// room for the 24-bit weights.
std::uint32_t blendPixel(std::uint32_t s, std::uint32_t d, std::uint64_t ws, std::uint64_t wd, unsigned shift) {
    return pack565((ws * rgb565Red(s) + wd * rgb565Red(d)) >> shift, (ws * rgb565Green(s) + wd * rgb565Green(d)) >> shift,
                   (ws * rgb565Blue(s) + wd * rgb565Blue(d)) >> shift);
}

std::uint32_t lo(std::uint32_t w) { return w & 0xFFFF; }
std::uint32_t hi(std::uint32_t w) { return w >> 16; }

} // namespace

void expandMonoTo16(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                    std::uint32_t setValue, std::uint32_t clearValue) {
    // The masks keep a value inside its field; higher bits would be ORed into the neighbouring
    // pixel.
    expandMono(src, dst, count, shift, 16, setValue & 0xFFFF, clearValue & 0xFFFF);
}

void expandMonoTo4(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                   std::uint32_t setValue, std::uint32_t clearValue) {
    // Keeps the top four bits of an 8-bit level: 0x80 becomes 8 and 0xFF becomes 15.
    expandMono(src, dst, count, shift, 4, (setValue & 0xFF) >> 4, (clearValue & 0xFF) >> 4);
}

void expandMonoTo2(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                   std::uint32_t setValue, std::uint32_t clearValue) {
    // Keeps the top two bits of an 8-bit level: 0x80 becomes 2 and 0xFF becomes 3.
    expandMono(src, dst, count, shift, 2, (setValue & 0xFF) >> 6, (clearValue & 0xFF) >> 6);
}

// Weights are in 1/65536 and should add up to no more than 65536. With 32768 each, channels 31 and
// 0 give 15.
void blendConstant16Span(const std::uint32_t* s, std::uint32_t* d, std::uint32_t count, std::uint32_t wS,
                         std::uint32_t wD) {
    for (std::uint32_t i = 0; i < count; ++i)
        d[i] = blendPixel(lo(s[i]), lo(d[i]), wS, wD, 16) | (blendPixel(hi(s[i]), hi(d[i]), wS, wD, 16) << 16);
}

void maskedCopy16Span(const std::uint32_t* s, const std::uint32_t* mask, std::uint32_t* d, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        // Two mask bits per word, the lower one for the low pixel. Word 17 uses bits 34 and 35,
        // which are bits 2 and 3 of mask[1]; a pair starts at an even bit and so never straddles
        // two mask words.
        const std::uint32_t bits = (mask[(2 * i) / 32] >> ((2 * i) % 32)) & 3;
        std::uint32_t keep = 0;
        if (!(bits & 1))
            keep |= 0xFFFF;
        if (!(bits & 2))
            keep |= 0xFFFF0000;
        d[i] = (d[i] & keep) | (s[i] & ~keep);
    }
}

// One alpha byte serves two pixels, low nibble first, and `a` scales it further. At a = 65536 the
// weights are those of blendNibble16Span times 65536, so the results are equal. A larger `a` could
// make a8 * a exceed 2^24 and wrap the destination's weight.
void blendAlpha4Span(const std::uint32_t* s, const std::uint8_t* alpha, std::uint32_t* d, std::uint32_t count,
                     std::uint32_t a) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (alpha[i] == 0)
            continue;
        std::uint32_t out = 0;
        for (int half = 0; half < 2; ++half) {
            // Multiplying by 17 spreads 0 to 15 over 0 to 255: 8 becomes 136.
            const std::uint64_t a8 = ((alpha[i] >> (4 * half)) & 0xF) * 17u;
            const std::uint64_t ws = (a8 + 1) * a, wd = (std::uint64_t(1) << 24) - a8 * a;
            out |= blendPixel(s[i] >> (16 * half), d[i] >> (16 * half), ws, wd, 24) << (16 * half);
        }
        d[i] = out;
    }
}

void blendNibble16Span(const std::uint32_t* s, const std::uint8_t* alpha, std::uint32_t* d, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (alpha[i] == 0)
            continue;
        // Both shortcuts only save time. At nibble 15 the sum is (256 * s + d) >> 8, which is s,
        // and at nibble 0 it is (s + 256 * d) >> 8, which is d, as channels are at most 63.
        if (alpha[i] == 0xFF) {
            d[i] = s[i];
            continue;
        }
        std::uint32_t out = 0;
        for (int half = 0; half < 2; ++half) {
            const std::uint64_t a8 = ((alpha[i] >> (4 * half)) & 0xF) * 17u;
            out |= blendPixel(s[i] >> (16 * half), d[i] >> (16 * half), a8 + 1, 256 - a8, 8) << (16 * half);
        }
        d[i] = out;
    }
}

void blendAlpha8Span(const std::uint32_t* s, const std::uint8_t* alpha, std::uint32_t* d, std::uint32_t count,
                     std::uint32_t a) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (alpha[2 * i] == 0 && alpha[2 * i + 1] == 0)
            continue;
        std::uint32_t out = 0;
        for (int half = 0; half < 2; ++half) {
            // The source's weight ignores its alpha, so its channels must already be multiplied by
            // it. Otherwise, at a = 65536 and alpha 128, two channels of 31 give 31 + 15.5, and
            // pack565 keeps 14 of the 46.
            const std::uint64_t ws = std::uint64_t(a) * 256;
            const std::uint64_t wd = (std::uint64_t(1) << 24) - std::uint64_t(alpha[2 * i + half]) * a;
            out |= blendPixel(s[i] >> (16 * half), d[i] >> (16 * half), ws, wd, 24) << (16 * half);
        }
        d[i] = out;
    }
}

void tintArea16(std::uint8_t* base, std::int32_t stride, std::int32_t x, std::int32_t y, std::int32_t width,
                std::int32_t height, std::uint32_t scale, std::uint32_t offsetR, std::uint32_t offsetG,
                std::uint32_t offsetB) {
    for (std::int32_t j = 0; j < height; ++j) {
        // Computed in 64 bits, so a large line number times the stride does not overflow, and a
        // negative stride works too.
        std::uint8_t* row = base + (std::int64_t(y) + j) * stride + std::int64_t(x) * 2;
        for (std::int32_t i = 0; i < width; ++i) {
            std::uint16_t p;
            std::memcpy(&p, row + 2 * i, 2);
            const std::uint64_t sc = scale;
            // Scale and offsets are in 1/65536 of a channel step: scale 32768 with offset 983040
            // turns 31 into 30. Sums of 32 steps or more in red or blue, or 64 in green, wrap in
            // pack565.
            const std::uint32_t q = pack565((offsetR + sc * rgb565Red(p)) >> 16, (offsetG + sc * rgb565Green(p)) >> 16,
                                            (offsetB + sc * rgb565Blue(p)) >> 16);
            p = static_cast<std::uint16_t>(q);
            std::memcpy(row + 2 * i, &p, 2);
        }
    }
}

// ---- wide row loops --------------------------------------------------------------

void fillRow16(std::uint16_t* row, std::size_t count, std::uint16_t colour) {
#if defined(__SSE2__)
    // Single pixels up to a 16-byte boundary, then whole vectors.
    for (; count > 0 && (reinterpret_cast<std::uintptr_t>(row) & 15) != 0; --count)
        *row++ = colour;
    const __m128i v = _mm_set1_epi16(static_cast<short>(colour));
    // The aligned stores fault on an address that is not a multiple of 16, hence the single pixels
    // before. From an aligned start, 45 pixels go as 32, 8 and 5.
    for (; count >= 32; count -= 32, row += 32) {
        auto* p = reinterpret_cast<__m128i*>(row);
        _mm_store_si128(p, v);
        _mm_store_si128(p + 1, v);
        _mm_store_si128(p + 2, v);
        _mm_store_si128(p + 3, v);
    }
    for (; count >= 8; count -= 8, row += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(row), v);
#endif
    for (; count > 0; --count)
        *row++ = colour;
}

// Unaligned loads and stores make a lead-in unnecessary. Inverting twice restores the row.
void invertRow16(std::uint16_t* row, std::size_t count) {
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi32(-1);
    for (; count >= 8; count -= 8, row += 8) {
        auto* p = reinterpret_cast<__m128i*>(row);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), ones));
    }
#endif
    for (; count > 0; --count, ++row)
        *row = static_cast<std::uint16_t>(~*row);
}

#if defined(__SSE2__)
namespace {

// RGB565 of four 0xAARRGGBB pixels, sign-extended from 16 bits in each 32-bit element
// (so that the signed pack keeps them). One multiply-add places red and
// blue: (blue & 0xF8) + (red & 0xF8) * 2^11 is blue >> 3 at bit 3 and red
// >> 3 at bit 14; green's top six bits go to bit 8, and the whole moves
// down by 3.
__m128i rgb565OfFour(__m128i p) {
    const __m128i rb = _mm_madd_epi16(_mm_and_si128(p, _mm_set1_epi32(0x00F800F8)), _mm_set1_epi32(0x08000001));
    const __m128i g = _mm_srli_epi32(_mm_and_si128(p, _mm_set1_epi32(0x0000FC00)), 2);
    // Left by 13 and right by 16 is the net move of 3 and copies bit 15 upwards. Pure red becomes
    // 0xFFFFF800, which packs to 0xF800; as a positive 0x0000F800 it would saturate to 0x7FFF.
    return _mm_srai_epi32(_mm_slli_epi32(_mm_or_si128(rb, g), 13), 16);
}

// A 5- or 6-bit channel in each 16-bit element widened to 8 bits.
__m128i widen5(__m128i c) { return _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2)); }
// Repeating the top bits in the gap makes the range end at full brightness: 63 gives 252 | 3 =
// 255, and 32 gives 130.
__m128i widen6(__m128i c) { return _mm_or_si128(_mm_slli_epi16(c, 2), _mm_srli_epi16(c, 4)); }

} // namespace
#endif

#if defined(__x86_64__)
namespace {

// The same conversion sixteen pixels a step on 256-bit vectors. The pack
// works within each 128-bit half, which leaves the four-pixel groups in the
// order 0, 2, 1, 3; one permutation puts them back.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i rgb565OfEight(const std::uint32_t* from) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i rb = _mm256_madd_epi16(_mm256_and_si256(p, _mm256_set1_epi32(0x00F800F8)),
                                         _mm256_set1_epi32(0x08000001));
    const __m256i g = _mm256_srli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0x0000FC00)), 2);
    return _mm256_srai_epi32(_mm256_slli_epi32(_mm256_or_si256(rb, g), 13), 16);
}

// Returns how many pixels it converted, a multiple of 16; the rest is left to the caller. Only
// this function and its helper are built for AVX2, so hasAvx2 must be asked before calling it.
[[gnu::target("avx2")]] std::size_t argbToRgb565Sixteens(const std::uint32_t* argb, std::uint16_t* out,
                                                           std::size_t count) {
    std::size_t done = 0;
    for (; count - done >= 16; done += 16) {
        const __m256i packed = _mm256_packs_epi32(rgb565OfEight(argb + done), rgb565OfEight(argb + done + 8));
        // Read two bits at a time from the low end, 0xD8 selects quarters 0, 2, 1, 3, which undoes
        // the swap.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return done;
}

// Whether the processor has AVX2 and the system keeps its registers.
bool hasAvx2() {
    // The static makes the processor query happen once rather than on each row.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

} // namespace
#endif

// Alpha is dropped. With AVX2, 45 pixels go as 32, 8 and 5; without it the eights take 40.
void argbToRgb565Row(const std::uint32_t* argb, std::uint16_t* out, std::size_t count) {
#if defined(__x86_64__)
    if (count >= 16 && hasAvx2()) {
        const std::size_t done = argbToRgb565Sixteens(argb, out, count);
        argb += done;
        out += done;
        count -= done;
    }
#endif
#if defined(__SSE2__)
    for (; count >= 8; count -= 8, argb += 8, out += 8) {
        const __m128i lo = rgb565OfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb)));
        const __m128i hi = rgb565OfFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(lo, hi));
    }
#endif
    for (; count > 0; --count)
        *out++ = static_cast<std::uint16_t>(rgbToRgb565(*argb++));
}

void rgb565ToArgbRow(const std::uint16_t* rgb565, std::uint32_t* out, std::size_t count) {
#if defined(__SSE2__)
    // Eight pixels at a time in 16-bit elements: green and blue bytes in one
    // register, alpha and red in another, interleaved into 32-bit pixels.
    const __m128i low5 = _mm_set1_epi16(0x1F), low6 = _mm_set1_epi16(0x3F);
    const __m128i opaque = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (; count >= 8; count -= 8, rgb565 += 8, out += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb565));
        // The logical shift leaves just the five red bits, so red needs no mask, unlike green and
        // blue.
        const __m128i r = widen5(_mm_srli_epi16(v, 11));
        const __m128i g = widen6(_mm_and_si128(_mm_srli_epi16(v, 5), low6));
        const __m128i b = widen5(_mm_and_si128(v, low5));
        const __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b), ar = _mm_or_si128(opaque, r);
        // The gb element becomes the low half of each pixel and ar the high half: 0xF800 gives gb
        // = 0 and ar = 0xFFFF, so 0xFFFF0000.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(gb, ar));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(gb, ar));
    }
#endif
    for (; count > 0; --count, ++rgb565) {
        std::uint16_t v;
        std::memcpy(&v, rgb565, 2);  // the words of a blit's row buffer, read as pixels
        *out++ = 0xFF000000u | rgb565ToRgb(v);
    }
}

} // namespace tarnel::jvm
