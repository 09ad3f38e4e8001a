// The 16-bit raster routines: fill, invert, copy, keyed and masked copy,
// three kinds of alpha blending, expansion of a 1-bit bitmap into colour and
// transposition of a column-major 1-bit raster. The exported Raster* names
// call these; the colour LCD code calls them directly.
//
// A 16-bit raster is a base, a row stride and a start offset, both counted in
// pixels: pixel (row i, column j) of a rectangle is base[offset + i * stride
// + j]. Pixels are RGB565 (blue in bits 0-4, green 5-10, red 11-15); colour
// arguments use their low 16 bits. A mask is a base of 32-bit words, a row
// stride in words and an entry offset; every row starts at the same entry
// offset within its own mask row, entries are taken from the low bits of a
// word upwards, and each word is XORed with the invert word before use.
// A 1-bit raster is a byte base and a stride in bytes, bit 0 first.
//
// The routines check nothing and allocate nothing: the caller keeps every
// rectangle inside its rasters. 32-bit stores go through memcpy, so an
// unaligned or aliasing access is never undefined.
#pragma once

#include <cstdint>

namespace tarnel::raster {

void fillC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
             std::uint32_t height, std::uint32_t colour);
void invertC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
               std::uint32_t height);
// Overlap-safe: when the source's first pixel lies below the destination's,
// rows go from the last to the first, each from its end.
void copyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset, std::uint16_t* dst,
             std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width, std::uint32_t height);
// As copyC16, skipping source pixels equal to key.
void transparentCopyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                        std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
                        std::uint32_t height, std::uint32_t key);
// Copies a source pixel where its 1-bit mask entry is 1.
void imageTransparentC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                         std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                         const std::uint32_t* mask, std::uint32_t maskStride, std::uint32_t maskOffset,
                         std::uint32_t width, std::uint32_t height, std::uint32_t invert);
// (c * a + p * (256 - a)) >> 8 per channel, a the low 8 bits of alpha.
void globalAlphaBlendC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t alpha,
                         std::uint32_t width, std::uint32_t height, std::uint32_t colour);
// (c * a + p * (16 - a)) >> 4 per channel, a the pixel's 4-bit mask entry.
void alphaBlendC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, const std::uint32_t* mask,
                   std::uint32_t maskStride, std::uint32_t maskOffset, std::uint32_t width, std::uint32_t height,
                   std::uint32_t colour, std::uint32_t invert);
void imageAlphaBlendC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                        std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                        const std::uint32_t* mask, std::uint32_t maskStride, std::uint32_t maskOffset,
                        std::uint32_t width, std::uint32_t height, std::uint32_t invert);
// A 16-bit entry per pixel: 4-bit alphas for blue (bits 0-3), green (4-7)
// and red (8-11).
void componentAlphaBlend(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                         const std::uint32_t* mask, std::uint32_t maskStride, std::uint32_t maskOffset,
                         std::uint32_t width, std::uint32_t height, std::uint32_t colour, std::uint32_t invert);
// Line i of the source starts srcStride bytes after line i - 1, its bits read
// from bit srcBitOffset on. Direction 0: line i is destination row i (width
// bits); direction 1: line i is destination column i (height bits). Other
// directions draw nothing.
void convertMonochromeToColour(const std::uint8_t* src, std::uint32_t srcStride, std::uint32_t srcBitOffset,
                               std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                               std::uint32_t width, std::uint32_t height, std::uint32_t onColour,
                               std::uint32_t offColour, std::uint32_t direction);
// Column i of the source starts at src + i * srcStride, byte k holding rows
// 8k..8k+7; row r of the destination starts at dst + r * dstStride, column i
// in bit i % 8 of byte i / 8. Clears dstStride * height bytes first.
void monochromeTranspose(const std::uint8_t* src, std::uint32_t srcStride, std::uint8_t* dst,
                         std::uint32_t dstStride, std::uint32_t width, std::uint32_t height);

} // namespace tarnel::raster
