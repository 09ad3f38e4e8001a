// ArgbStore: 0xAARRGGBB pixels from a Java int array stored into a bitmap.
//
// A rectangle of source pixels (row i starts at `offset + scanLength * i`)
// goes into the colour plane or, with the alpha flag, the alpha plane of a
// bitmap whose format has `bits` bits per pixel:
//
//   alpha plane            the top `bits` bits of the alpha byte
//   colour, 16 bits        RGB565 of the low 24 bits
//   colour, 1 or 2 bits    darkness (255 - grey) >> (8 - bits), grey the
//                          mean of red, green and blue: 0 white, all ones black
//
// Pixels pack from the low bits of little-endian 32-bit words upward. Row-
// major bitmaps are written row by row, each word touched once and the bits
// outside the rectangle kept; column-major ones through a block of columns
// built from the rows, copied into each block of the bitmap that holds some
// of the columns. Results: 0; 52 when scratch memory runs out or a block
// cannot be locked (blocks already held are released first); 60 when the
// rectangle, the plane's bits or the source do not fit the bitmap or array.
#pragma once

#include "jvm/raster/PixelBuffer.h"

#include <cstdint>

namespace tarnel::jvm {

// The Java int array the pixels come from.
class ArgbSource {
public:
    virtual ~ArgbSource() = default;
    // Copies elements [index, index + count) out; false when they are not
    // all inside the array.
    virtual bool copyOut(std::uint64_t index, std::uint32_t count, std::uint32_t* out) = 0;
};

struct ArgbRegion {
    std::uint32_t bits;       // of the plane written
    std::int64_t offset;      // of the first source pixel
    std::int32_t scanLength;  // source elements from one row to the next
    RasterRect rect;          // in the bitmap
    bool alpha;               // the alpha plane
};

std::int32_t rasterSetArgbRows(PixelBuffer& target, ArgbSource& source, const ArgbRegion& region);
std::int32_t rasterSetArgbColumns(PixelBuffer& target, ArgbSource& source, const ArgbRegion& region);
// Rows for row-major targets, columns for the others.
std::int32_t rasterSetArgb(PixelBuffer& target, ArgbSource& source, const ArgbRegion& region);

// Copies `height` rows of `width` 16-bit values, the source advancing by
// `sourceStep` values a row, the destination written without gaps.
void copyRows16(const std::uint16_t* source, std::uint16_t* destination, std::uint32_t sourceStep,
                std::uint32_t width, std::uint32_t height);

} // namespace tarnel::jvm
