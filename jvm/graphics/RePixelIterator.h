// RePixelIterator: walks the pixels of any ReBitmap, packed or not, inside a
// clip rectangle, in row order, and turns each value into the colour to
// store over a destination.
//
// Each row is decoded into a row of values first. Packed rows are untrusted
// (they come from font files): decoding stops at the data size and every
// run at its row's end; what a bad record leaves undecoded is background.
// Pixels equal to the skip value are not reported: 0 for coverage bitmaps,
// nothing for colour bitmaps, or the background of 16- and 24-bit colour
// bitmaps when asked to skip it. A palette bitmap's values index its colour
// table; a value beyond the table draws nothing.
#pragma once

#include "ReBitmap.h"
#include "ReFixed.h"

#include <cstdint>

namespace tarnel::jvm {

// What the drawing context hands the iterator.
struct RePaint {
    std::uint32_t colour = 0;          // 0xTTRRGGBB, top byte transparency
    std::int32_t level = 255;          // the context's alpha
    std::uint32_t background = 0xFFFFFF;
    const std::uint8_t* curve = nullptr; // the context's colour table (256 levels) or null
    bool skipBackground = false;
};

class RePixelIterator {
public:
    RePixelIterator() = default;
    ~RePixelIterator();
    RePixelIterator(const RePixelIterator&) = delete;
    RePixelIterator& operator=(const RePixelIterator&) = delete;

    // Places `bitmap` with its top-left corner at `position`; walks the part
    // inside `clip` (destination coordinates) when one is given. False when
    // the row buffer cannot be allocated (nothing is walked).
    bool init(const ReBitmap& bitmap, RePoint position, const RePaint* paint, const ReRect* clip);
    // The next reported pixel: x, y (destination) and value.
    bool next();
    // The colour to store for the current pixel over `destination`
    // (ARGB; the destination itself when nothing changes).
    std::uint32_t toColour(std::uint32_t destination) const;
    // Whether the current pixel is transparent (nothing to store).
    bool isTransparent() const;

    std::int32_t x = 0, y = 0;
    std::uint32_t value = 0;
    std::int32_t pixelCount = 0;

private:
    const ReBitmap* bitmap_ = nullptr;
    RePaint paint_;
    const ReColourTable* table_ = nullptr;
    int bpp_ = 1;
    bool subpixel_ = false;
    bool packed_ = false;
    std::int64_t skip_ = -1;
    RePoint origin_{};
    std::int32_t col0_ = 0, col1_ = 0, row0_ = 0, row1_ = 0;
    std::int32_t col_ = 0, row_ = -1;
    std::int32_t decodedRow_ = -1;
    std::uint32_t* rowValues_ = nullptr;
    ReBitReader packedReader_;

    void decodeRow(std::int32_t row);
    void decodePackedRow();
    std::uint32_t subpixelWindow(std::int32_t col) const;
};

} // namespace tarnel::jvm
