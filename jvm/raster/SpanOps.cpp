#include "jvm/raster/SpanOps.h"

#include "jvm/raster/Colour.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

std::uint32_t sourceWord(const std::uint32_t* src, std::uint32_t i, std::uint32_t shift) {
    return shift ? (src[i] >> shift) | (src[i + 1] << (32 - shift)) : src[i];
}

// Expands each bit of `count` source words into a field of `bits` bits.
void expandMono(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                std::uint32_t bits, std::uint32_t setField, std::uint32_t clearField) {
    const std::uint32_t perWord = 32 / bits;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t w = sourceWord(src, i, shift);
        for (std::uint32_t o = 0; o < bits; ++o) {
            std::uint32_t out = 0;
            for (std::uint32_t k = 0; k < perWord; ++k) {
                const bool set = (w >> (o * perWord + k)) & 1;
                out |= (set ? setField : clearField) << (k * bits);
            }
            dst[i * bits + o] = out;
        }
    }
}

std::uint32_t pack565(std::uint64_t r, std::uint64_t g, std::uint64_t b) {
    return std::uint32_t(((r & 0x1F) << 11) | ((g & 0x3F) << 5) | (b & 0x1F));
}

std::uint32_t blendPixel(std::uint32_t s, std::uint32_t d, std::uint64_t ws, std::uint64_t wd, unsigned shift) {
    return pack565((ws * rgb565Red(s) + wd * rgb565Red(d)) >> shift, (ws * rgb565Green(s) + wd * rgb565Green(d)) >> shift,
                   (ws * rgb565Blue(s) + wd * rgb565Blue(d)) >> shift);
}

std::uint32_t lo(std::uint32_t w) { return w & 0xFFFF; }
std::uint32_t hi(std::uint32_t w) { return w >> 16; }

} // namespace

void expandMonoTo16(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                    std::uint32_t setValue, std::uint32_t clearValue) {
    expandMono(src, dst, count, shift, 16, setValue & 0xFFFF, clearValue & 0xFFFF);
}

void expandMonoTo4(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                   std::uint32_t setValue, std::uint32_t clearValue) {
    expandMono(src, dst, count, shift, 4, (setValue & 0xFF) >> 4, (clearValue & 0xFF) >> 4);
}

void expandMonoTo2(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                   std::uint32_t setValue, std::uint32_t clearValue) {
    expandMono(src, dst, count, shift, 2, (setValue & 0xFF) >> 6, (clearValue & 0xFF) >> 6);
}

void blendConstant16Span(const std::uint32_t* s, std::uint32_t* d, std::uint32_t count, std::uint32_t wS,
                         std::uint32_t wD) {
    for (std::uint32_t i = 0; i < count; ++i)
        d[i] = blendPixel(lo(s[i]), lo(d[i]), wS, wD, 16) | (blendPixel(hi(s[i]), hi(d[i]), wS, wD, 16) << 16);
}

void maskedCopy16Span(const std::uint32_t* s, const std::uint32_t* mask, std::uint32_t* d, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t bits = (mask[(2 * i) / 32] >> ((2 * i) % 32)) & 3;
        std::uint32_t keep = 0;
        if (!(bits & 1))
            keep |= 0xFFFF;
        if (!(bits & 2))
            keep |= 0xFFFF0000;
        d[i] = (d[i] & keep) | (s[i] & ~keep);
    }
}

void blendAlpha4Span(const std::uint32_t* s, const std::uint8_t* alpha, std::uint32_t* d, std::uint32_t count,
                     std::uint32_t a) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (alpha[i] == 0)
            continue;
        std::uint32_t out = 0;
        for (int half = 0; half < 2; ++half) {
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
        std::uint8_t* row = base + (std::int64_t(y) + j) * stride + std::int64_t(x) * 2;
        for (std::int32_t i = 0; i < width; ++i) {
            std::uint16_t p;
            std::memcpy(&p, row + 2 * i, 2);
            const std::uint64_t sc = scale;
            const std::uint32_t q = pack565((offsetR + sc * rgb565Red(p)) >> 16, (offsetG + sc * rgb565Green(p)) >> 16,
                                            (offsetB + sc * rgb565Blue(p)) >> 16);
            p = static_cast<std::uint16_t>(q);
            std::memcpy(row + 2 * i, &p, 2);
        }
    }
}

} // namespace tarnel::jvm
