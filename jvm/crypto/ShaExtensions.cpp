#include "jvm/crypto/ShaExtensions.h"

#include <cstddef>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnel::jvm {

#if defined(__x86_64__)

#define TARNEL_SHA __attribute__((target("sha,ssse3,sse4.1")))

namespace {

TARNEL_SHA inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

} // namespace

// The state is kept as ABCD in one register (A highest) and E in the top
// word of another; each group of four rounds takes four message words
// (big-endian, first word highest). The schedule is computed four words at
// a time, three groups ahead: msg1 starts a group, an XOR adds the next
// term and msg2 finishes it.
TARNEL_SHA void sha1CompressWithExtensions(std::uint32_t* h, const std::uint8_t* block) {
    sha1BlocksWithExtensions(h, block, 1);
}

// A run of blocks keeps the state in its registers from block to block.
TARNEL_SHA void sha1BlocksWithExtensions(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
    const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i eWord = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* block = blocks + 64 * i;
        __m128i e0 = eWord;
        const __m128i abcdSaved = abcd, eSaved = e0;
        __m128i e1 = _mm_setzero_si128();
        __m128i msg[4];
        #pragma GCC unroll 20
        for (int g = 0; g < 20; ++g) {
            const int now = g & 3;
            if (g < 4) msg[now] = _mm_shuffle_epi8(load16(block + 16 * g), byteOrder);
            __m128i& e = (g & 1) ? e1 : e0;
            __m128i& other = (g & 1) ? e0 : e1;
            e = g == 0 ? _mm_add_epi32(e, msg[0]) : _mm_sha1nexte_epu32(e, msg[now]);
            other = abcd;
            if (g >= 3 && g <= 18) msg[(g + 1) & 3] = _mm_sha1msg2_epu32(msg[(g + 1) & 3], msg[now]);
            switch (g / 5) {  // the round function is an immediate operand
            case 0: abcd = _mm_sha1rnds4_epu32(abcd, e, 0); break;
            case 1: abcd = _mm_sha1rnds4_epu32(abcd, e, 1); break;
            case 2: abcd = _mm_sha1rnds4_epu32(abcd, e, 2); break;
            default: abcd = _mm_sha1rnds4_epu32(abcd, e, 3); break;
            }
            if (g >= 1 && g <= 16) msg[(g - 1) & 3] = _mm_sha1msg1_epu32(msg[(g - 1) & 3], msg[now]);
            if (g >= 2 && g <= 17) msg[(g - 2) & 3] = _mm_xor_si128(msg[(g - 2) & 3], msg[now]);
        }
        eWord = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(eWord, 3));
}

// The state is kept as ABEF and CDGH; each instruction does two rounds, so a
// group of four takes its four scheduled words plus constants in two
// halves. The schedule runs four words at a time: msg1 three groups ahead,
// then the shifted words and msg2 one group ahead.
TARNEL_SHA void sha256CompressWithExtensions(std::uint32_t* h, const std::uint8_t* block, const std::uint32_t* k) {
    sha256BlocksWithExtensions(h, block, 1, k);
}

TARNEL_SHA void sha256BlocksWithExtensions(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count,
                                           const std::uint32_t* k) {
    const __m128i byteOrder = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* block = blocks + 64 * i;
        const __m128i abefSaved = abef, cdghSaved = cdgh;
        __m128i msg[4];
        #pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            const int now = g & 3;
            if (g < 4) msg[now] = _mm_shuffle_epi8(load16(block + 16 * g), byteOrder);
            __m128i words = _mm_add_epi32(msg[now], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            if (g >= 3 && g <= 14) {
                const int next = (g + 1) & 3;
                msg[next] = _mm_add_epi32(msg[next], _mm_alignr_epi8(msg[now], msg[(g + 3) & 3], 4));
                msg[next] = _mm_sha256msg2_epu32(msg[next], msg[now]);
            }
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
            if (g >= 1 && g <= 12) msg[(g + 3) & 3] = _mm_sha256msg1_epu32(msg[(g + 3) & 3], msg[now]);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef TARNEL_SHA

#else

// Never called: the features report no SHA instructions off x86-64.
void sha1CompressWithExtensions(std::uint32_t*, const std::uint8_t*) { std::abort(); }
void sha256CompressWithExtensions(std::uint32_t*, const std::uint8_t*, const std::uint32_t*) { std::abort(); }
void sha1BlocksWithExtensions(std::uint32_t*, const std::uint8_t*, std::size_t) { std::abort(); }
void sha256BlocksWithExtensions(std::uint32_t*, const std::uint8_t*, std::size_t, const std::uint32_t*) { std::abort(); }

#endif

} // namespace tarnel::jvm
