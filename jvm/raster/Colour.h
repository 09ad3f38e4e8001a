// Colour: the colour words of the raster layer and their conversions.
//
// Colours cross the raster interfaces as 0xRRGGBB words; each engine keeps
// its colours in its memory form: RGB565 (red bits 11-15, green 5-10, blue
// 0-4), a 2-bit grey level (3 = black) or one bit (1 = black). The helpers
// here convert between those forms and blend RGB565 pixels.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

// RGB565 from the top 5, 6 and 5 bits of red, green and blue.
constexpr std::uint32_t rgbToRgb565(std::uint32_t rgb) {
    return ((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F);
}

// RGB565 from the top 5, 6 and 5 bits of separate channels.
constexpr std::uint32_t packRgb565(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
}

constexpr std::uint32_t rgb565Red(std::uint32_t p) { return (p >> 11) & 0x1F; }
constexpr std::uint32_t rgb565Green(std::uint32_t p) { return (p >> 5) & 0x3F; }
constexpr std::uint32_t rgb565Blue(std::uint32_t p) { return p & 0x1F; }

// 0xRRGGBB from RGB565, each channel widened by repeating its top bits.
constexpr std::uint32_t rgb565ToRgb(std::uint32_t p) {
    const std::uint32_t r = rgb565Red(p), g = rgb565Green(p), b = rgb565Blue(p);
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// The mean of the three channels as a grey byte.
constexpr std::uint32_t rgbToGrey(std::uint32_t rgb) {
    const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return ((r + b) * 21845 + g * 21846) >> 16;
}

constexpr std::uint32_t greyToRgb(std::uint32_t grey) {
    grey &= 0xFF;
    return (grey << 16) | (grey << 8) | grey;
}

// All ones for a light colour (R + G + B above 376), else 0.
constexpr std::uint32_t isLightColour(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) > 376 ? 0xFFFFFFFFu : 0u;
}

constexpr std::uint32_t rgbNoAlpha(std::uint32_t colour) { return colour & 0xFFFFFF; }

// The 2-bit level of a colour: 0 white ... 3 black.
constexpr std::uint32_t rgbToGreyLevel(std::uint32_t rgb) { return 3 - (rgbToGrey(rgb) >> 6); }

// The 0xRRGGBB grey of a 2-bit level.
constexpr std::uint32_t greyLevelToRgb(std::uint32_t level) { return greyToRgb((3 - (level & 3)) * 0x55); }

// Each channel (w * q + (65536 - w) * p) >> 16 for a 16.16 weight w of q.
constexpr std::uint32_t lerpRgb565(std::uint32_t w, std::uint32_t p, std::uint32_t q) {
    const std::uint64_t wq = w, wp = 65536 - static_cast<std::uint64_t>(w);
    const auto mix = [&](std::uint32_t a, std::uint32_t b) {
        return static_cast<std::uint32_t>((wq * b + wp * a) >> 16);
    };
    return (mix(rgb565Red(p), rgb565Red(q)) << 11) | (mix(rgb565Green(p), rgb565Green(q)) << 5) |
           mix(rgb565Blue(p), rgb565Blue(q));
}

// Bits per pixel of a format word: 1 << ((format AND 7) - 1); 0 for code 0.
constexpr std::uint32_t bitsPerPixelOfFormat(std::uint32_t format) {
    const std::uint32_t code = format & 7;
    return code ? 1u << (code - 1) : 0u;
}

} // namespace tarnel::jvm
