#include "LcdPixels.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace tarnel {

static_assert(std::endian::native == std::endian::little, "a word's bytes are blue, green, red, unused");

namespace {

#if defined(__x86_64__)
// Eight pixels at a time. Each channel is moved to the top of a 16-bit
// element and multiplied, keeping the high half: with a 5-bit value v on
// top, the factor 264 gives v * 8.25, that is v << 3 | v >> 2; with the
// 6-bit green at bits 10-5, the factor 8320 gives g << 2 | g >> 4.
void rgb565ToWordsVector(const std::uint16_t* in, int count, std::uint32_t* out, int& done) {
    const __m128i redMask = _mm_set1_epi16(static_cast<short>(0xF800)), greenMask = _mm_set1_epi16(0x07E0);
    const __m128i fiveBits = _mm_set1_epi16(264), sixBits = _mm_set1_epi16(8320);
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        const __m128i blue = _mm_mulhi_epu16(_mm_slli_epi16(p, 11), fiveBits);
        const __m128i green = _mm_mulhi_epu16(_mm_and_si128(p, greenMask), sixBits);
        const __m128i red = _mm_mulhi_epu16(_mm_and_si128(p, redMask), fiveBits);
        const __m128i blueGreen = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_unpacklo_epi16(blueGreen, red));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 4), _mm_unpackhi_epi16(blueGreen, red));
    }
    done = j;
}
#endif

// Three source words hold four pixels.
void bgrToWordsPlain(const std::uint8_t* bgr, int count, std::uint32_t* words) {
    int i = 0;
    for (; i + 4 <= count; i += 4, bgr += 12) {
        std::uint32_t in[3];
        std::memcpy(in, bgr, sizeof in);
        words[i] = in[0] & 0xFFFFFF;
        words[i + 1] = in[0] >> 24 | (in[1] & 0xFFFF) << 8;
        words[i + 2] = in[1] >> 16 | (in[2] & 0xFF) << 16;
        words[i + 3] = in[2] >> 8;
    }
    for (; i < count; ++i, bgr += 3) {
        words[i] = bgr[0] | bgr[1] << 8 | std::uint32_t(bgr[2]) << 16;
    }
}

#if defined(__x86_64__)
// One byte shuffle per four pixels. A load takes 16 bytes of which 12 are
// used, so it stops while two more pixels follow.
__attribute__((target("ssse3"))) void bgrToWordsShuffled(const std::uint8_t* bgr, int count,
                                                          std::uint32_t* words) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int i = 0;
    for (; i + 6 <= count; i += 4, bgr += 12) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm_shuffle_epi8(in, spread));
    }
    bgrToWordsPlain(bgr, count - i, words + i);
}
#endif

} // namespace

void rgb565ToWords(const std::uint16_t* rgb565, int count, std::uint32_t* words) {
    int done = 0;
#if defined(__x86_64__)
    rgb565ToWordsVector(rgb565, count, words, done);
#endif
    for (int j = done; j < count; ++j) {
        words[j] = rgb565ToWord(rgb565[j]);
    }
}

void bgrToWords(const std::uint8_t* bgr, int count, std::uint32_t* words) {
#if defined(__x86_64__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) {
        bgrToWordsShuffled(bgr, count, words);
        return;
    }
#endif
    bgrToWordsPlain(bgr, count, words);
}

} // namespace tarnel
