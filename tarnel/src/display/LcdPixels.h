// Pixel forms of the LCD picture and the conversions between them.
//
// The chain's interface carries 3-byte pixels (blue, green, red); inside,
// the picture travels as 32-bit words 0x00RRGGBB in native order (blue in
// the lowest byte), the form the drawing library reads, so that a colour
// frame is converted once, from the device's RGB565, on its way to the
// window. The conversions to words are built into the display library;
// wordsToBgr is inline, for users of the Lcd interface alone. Every
// conversion replicates a channel's top bits into the bits a narrower
// channel lacks, as the colour driver does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// `count` RGB565 pixels (red in bits 15-11, green 10-5, blue 4-0) to words.
void rgb565ToWords(const std::uint16_t* rgb565, int count, std::uint32_t* words);

// `count` pixels of blue, green, red bytes to words.
void bgrToWords(const std::uint8_t* bgr, int count, std::uint32_t* words);

// `count` words to blue, green, red bytes.
inline void wordsToBgr(const std::uint32_t* words, int count, std::uint8_t* bgr) {
    for (int i = 0; i < count; ++i, bgr += 3) {
        bgr[0] = static_cast<std::uint8_t>(words[i]);
        bgr[1] = static_cast<std::uint8_t>(words[i] >> 8);
        bgr[2] = static_cast<std::uint8_t>(words[i] >> 16);
    }
}

// One RGB565 pixel as a word.
constexpr std::uint32_t rgb565ToWord(std::uint16_t p) {
    const std::uint32_t blue = ((p & 0x1Fu) << 3) | ((p >> 2) & 7u);
    const std::uint32_t green = ((p >> 3) & 0xFCu) | ((p >> 9) & 3u);
    const std::uint32_t red = ((p >> 8) & 0xF8u) | (p >> 13);
    return blue | green << 8 | red << 16;
}

} // namespace tarnel
