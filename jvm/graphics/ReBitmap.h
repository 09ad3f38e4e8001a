// ReBitmap: the one pixel container of the graphics and text library.
//
// A format word says how to read the data: bits 0-4 = bits per pixel - 1;
// 0x20 colour (pixels are colours and a new bitmap starts white, all ones;
// otherwise they are coverage, starting at 0); 0x40 sub-pixel (each pixel is
// three horizontal sub-pixels); 0x80 packed (the data is the run-length
// encoding below and `stride` is its byte count); 0x100 a palette reference
// word follows the data, most significant byte first. Rows run top down;
// pixels are packed most significant bit first, and 16-, 24- and 32-bit
// pixels most significant byte first.
//
// Packed rows (a bit stream, one record per row): "0" raw values; "101" the
// previous row again; "1000" all background; "1001" all ones; "110"/"111"
// alternating runs starting with a background / non-background run, each
// run (length - 1) in R = bit length of (width - 1) bits, non-background
// runs of deeper bitmaps followed by their values. Background is all ones
// for a colour bitmap without palette, else 0.
//
// The palette reference word holds a registry identifier (`reLookupObject`)
// of a `ReColourTable`, not an address.
#pragma once

#include "ReEnvironment.h"
#include "ReStatus.h"

#include <cstdint>

namespace tarnel::jvm {

namespace refmt {
constexpr std::int32_t depthMask = 0x1F;
constexpr std::int32_t colour = 0x20;
constexpr std::int32_t subpixel = 0x40;
constexpr std::int32_t packed = 0x80;
constexpr std::int32_t palette = 0x100;
} // namespace refmt

// The colours a palette bitmap's values index: `count` ARGB colours.
struct ReColourTable {
    std::int32_t count;
    const std::uint32_t* colours;
};

// Pixel combination modes of setPixel.
enum class ReSetMode : int { Replace = 0, KeepLarger = 1, Blend = 2 };

// RGB565 and ARGB (transparency 0): 0xFFFF is 0xFFFFFF, 0x8410 is 0x848284.
constexpr std::uint32_t reRgb565ToArgb(std::uint32_t v) {
    std::uint32_t r5 = (v >> 11) & 0x1F, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
    return (((r5 << 3) | (r5 >> 2)) << 16) | (((g6 << 2) | (g6 >> 4)) << 8) | ((b5 << 3) | (b5 >> 2));
}
constexpr std::uint32_t reArgbToRgb565(std::uint32_t c) {
    return ((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F);
}

// Rounding division by 255.
constexpr std::int32_t reDiv255(std::int32_t v) { return ((v >> 8) + v + 127) >> 8; }

class ReBitmap : public RePoolObject {
public:
    std::int32_t format = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::uint8_t* data = nullptr;

    int bitsPerPixel() const { return (format & refmt::depthMask) + 1; }
    bool isPacked() const { return (format & refmt::packed) != 0; }
    bool isColour() const { return (format & refmt::colour) != 0; }
    // The background value of packed rows.
    std::uint32_t background() const;

    void freeData();
    std::int32_t dataSize() const;
    std::uint32_t getPixel(std::int32_t x, std::int32_t y) const;
    void setPixel(std::int32_t x, std::int32_t y, std::uint32_t value, ReSetMode mode = ReSetMode::Replace,
                  std::int32_t level = 255);
    ReStatus fill(std::uint32_t value);
    ReStatus pack(ReHeap* scratch = nullptr);
    ReStatus embolden();
    ReStatus toSubpixel();
    ReStatus fromSubpixel();
    ReStatus setPaletteReference(std::uint32_t value);
    std::uint32_t paletteReference() const;
    // The palette the reference word names, when it names one.
    const ReColourTable* colourTable() const;
};

ReBitmap* reBitmapCreate(ReStatus& error, std::int32_t format, std::int32_t width, std::int32_t height,
                         std::int32_t stride, const void* initial);
// Frees the data and the record.
void reBitmapDestroy(ReBitmap* bitmap);

std::uint32_t reBlendArgb(std::uint32_t source, std::uint32_t destination, std::int32_t coverage, std::int32_t level);
std::uint32_t reBlendArgbSubpixel(std::uint32_t source, std::uint32_t destination, std::int32_t coverage,
                                  std::int32_t red, std::int32_t green, std::int32_t blue);

// The position of the highest set bit plus one, at least 1 (32 when negative).
int reBitLength(std::int32_t v);

// Reads bits most significant first from a bounded byte range; past the
// end it answers zeros and marks itself exhausted.
class ReBitReader {
public:
    ReBitReader() = default;
    ReBitReader(const std::uint8_t* data, std::int64_t bytes) : data_(data), bytes_(bytes) {}
    std::uint32_t read(int n);
    void skip(std::int64_t n);
    bool exhausted() const { return exhausted_; }
    std::int64_t bitPosition() const { return bit_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::int64_t bytes_ = 0;
    std::int64_t bit_ = 0;
    bool exhausted_ = false;
};

// Writes bits most significant first; false once the buffer has ended.
class ReBitWriter {
public:
    ReBitWriter(std::uint8_t* data, std::int64_t bytes) : data_(data), bytes_(bytes) {}
    bool write(int n, std::uint32_t value);
    std::int64_t bitCount() const { return bit_; }

private:
    std::uint8_t* data_;
    std::int64_t bytes_;
    std::int64_t bit_ = 0;
};

} // namespace tarnel::jvm
