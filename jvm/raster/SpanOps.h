// SpanOps: the per-pixel work of the blitters on rows of words.
//
// Source converters expand 1-bit source words into deeper destinations; the
// RGB565 span operations write pixels under a bit mask or blend them with a
// constant or per-pixel alpha. Two RGB565 pixels share a 32-bit word, the
// first in the low half; mask bits are consumed from bit 0 upwards; packed
// pixels of every depth sit from the low bits of a word upwards.
#pragma once

#include "jvm/raster/Blitter.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

// 1-bit source words into 16-, 4- and 2-bit words: each set bit becomes
// `setValue`, each clear bit `clearValue` (RGB565 for 16 bits; the top 4 or
// 2 bits of the low byte for 4 and 2 bits).
void expandMonoTo16(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                    std::uint32_t setValue, std::uint32_t clearValue);
void expandMonoTo4(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                   std::uint32_t setValue, std::uint32_t clearValue);
void expandMonoTo2(const std::uint32_t* src, std::uint32_t* dst, std::uint32_t count, std::uint32_t shift,
                   std::uint32_t setValue, std::uint32_t clearValue);

// Per channel (wS * source + wD * destination) >> 16 over 2 x count pixels.
void blendConstant16Span(const std::uint32_t* s, std::uint32_t* d, std::uint32_t count, std::uint32_t wS,
                         std::uint32_t wD);
// Source pixels copied where their mask bit is set.
void maskedCopy16Span(const std::uint32_t* s, const std::uint32_t* mask, std::uint32_t* d, std::uint32_t count);
// 4-bit alpha per pixel (one byte per word, first pixel in the low nibble)
// scaled by the 16.16 global alpha `a`.
void blendAlpha4Span(const std::uint32_t* s, const std::uint8_t* alpha, std::uint32_t* d, std::uint32_t count,
                     std::uint32_t a);
// 4-bit alpha per pixel without global alpha; a byte of 255 copies.
void blendNibble16Span(const std::uint32_t* s, const std::uint8_t* alpha, std::uint32_t* d, std::uint32_t count);
// 8-bit alpha per pixel (two bytes per word) for premultiplied sources,
// scaled by the 16.16 global alpha `a`.
void blendAlpha8Span(const std::uint32_t* s, const std::uint8_t* alpha, std::uint32_t* d, std::uint32_t count,
                     std::uint32_t a);
// Every pixel's channels become (o + s * channel) >> 16.
void tintArea16(std::uint8_t* base, std::int32_t stride, std::int32_t x, std::int32_t y, std::int32_t width,
                std::int32_t height, std::uint32_t scale, std::uint32_t offsetR, std::uint32_t offsetG,
                std::uint32_t offsetB);

// Row loops over RGB565 pixels, 16 bytes at a time where the processor has
// SSE2 (the plain loops otherwise and for the ends of a row).
//
// `count` pixels of `row` set to `colour`, or inverted.
void fillRow16(std::uint16_t* row, std::size_t count, std::uint16_t colour);
void invertRow16(std::uint16_t* row, std::size_t count);
// RGB565 of the low 24 bits of each 0xAARRGGBB pixel (alpha ignored).
void argbToRgb565Row(const std::uint32_t* argb, std::uint16_t* out, std::size_t count);
// Opaque 0xFFRRGGBB of each RGB565 pixel, channels widened by repeating
// their top bits (rgb565ToRgb).
void rgb565ToArgbRow(const std::uint16_t* rgb565, std::uint32_t* out, std::size_t count);

} // namespace tarnel::jvm
