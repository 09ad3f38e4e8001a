// RowTransfer: a blitter driven over a rectangle of blocked buffers.
//
// Java bitmaps are stored in blocks of lines, so a rectangle is not one
// piece of memory. A transfer walks a source, an optional alpha source and a
// destination together, cuts the rectangle's lines into runs that stay
// inside one block of every buffer (and inside the bytes each block can
// reach), pins the destination block of each run, and hands each run to the
// blitter. Buffers are pixel buffers or plain memory. For column-major
// buffers every (x, y) pair is stored exchanged, so lines are columns.
#pragma once

#include "jvm/raster/Blitter.h"
#include "jvm/raster/RasterRect.h"

#include <cstdint>

namespace tarnel::jvm {

class PixelBuffer;

class RowTransfer {
public:
    // `rowMajor` false: the buffers' lines are columns.
    explicit RowTransfer(bool rowMajor) : rowMajor_(rowMajor) {}

    // The two inputs of a transfer: the source and the alpha source, each a
    // pixel buffer or plain memory, with the pixel that meets the
    // rectangle's first pixel.
    enum Input { kSource, kAlpha };
    void setInput(Input which, PixelBuffer* buffer, std::int32_t x, std::int32_t y);
    void setInputMemory(Input which, const std::uint8_t* base, std::int32_t stride, std::uint32_t bitsPerPixel,
                        std::uint64_t bytes, std::int32_t x, std::int32_t y);
    void setSource(PixelBuffer* buffer, std::int32_t x, std::int32_t y) { setInput(kSource, buffer, x, y); }
    void setSourceMemory(const std::uint8_t* base, std::int32_t stride, std::uint32_t bitsPerPixel,
                         std::uint64_t bytes, std::int32_t x, std::int32_t y) {
        setInputMemory(kSource, base, stride, bitsPerPixel, bytes, x, y);
    }
    void setDestination(PixelBuffer* buffer);
    void setDestinationMemory(std::uint8_t* base, std::int32_t stride, std::uint32_t bitsPerPixel,
                              std::uint64_t bytes);
    void setBlitter(Blitter* blitter) { blitter_ = blitter; }

    // Transfers the rectangle (destination coordinates); 0, 52 when scratch
    // memory or a destination block cannot be had, 60 when a source cannot
    // be reached.
    std::int32_t run(const RasterRect& rect);

private:
    struct Cursor {
        PixelBuffer* buffer = nullptr;
        const std::uint8_t* base = nullptr;
        std::int32_t stride = 0;
        std::uint32_t bitsPerPixel = 0;
        std::uint64_t bytes = 0;
        std::int32_t x = 0, line = 0;
        bool present() const { return buffer || base; }
    };
    Cursor source_, alpha_, destination_;
    bool rowMajor_;
    Blitter* blitter_ = nullptr;
};

// Address of a line with its block pinned (mode 2); null when that fails.
std::uint8_t* lockedLineAddress(PixelBuffer& buffer, std::uint32_t line, std::uint32_t mode, std::uint32_t* block);

} // namespace tarnel::jvm
