// RasterEngineGrey and RasterEngineMono: the raster engines of the
// column-major 2-bit and 1-bit memory.
//
// Column x starts at pixels + x * stride; inside a column pixel y is a bit
// field of little-endian 32-bit words, lowest bits first. Grey stores level
// 0 white .. 3 black, mono 0 white / 1 black. Both run their span and
// polygon fills along columns (the shared filler sees x and y exchanged),
// dither colour ramps with a 16 x 16 table anchored at the drawing origin,
// and use neither engine alpha nor an alpha mask.
#pragma once

#include "jvm/raster/RasterEngine.h"

namespace tarnel::jvm {

// Column bit primitives: a bit range (offset and count, in bits) inside each
// of a run of columns, worked on in 32-bit little-endian words.
void fillBitRect(std::uint8_t* pixels, std::int32_t stride, std::int64_t firstColumn, std::uint64_t bitOffset,
                 std::int64_t columns, std::uint64_t bitCount, std::uint32_t value);
void invertBitRect(std::uint8_t* pixels, std::int32_t stride, std::int64_t firstColumn, std::uint64_t bitOffset,
                   std::int64_t columns, std::uint64_t bitCount);
// Copies a bit range between columns of one or two rasters; overlapping
// moves are correct in every direction.
void copyBitRect(const std::uint8_t* src, std::int32_t srcStride, std::int64_t srcColumn, std::uint64_t srcBit,
                 std::uint8_t* dst, std::int32_t dstStride, std::int64_t dstColumn, std::uint64_t dstBit,
                 std::int64_t columns, std::uint64_t bitCount);

class RasterEngineColumns : public RasterEngine {
public:
    RasterEngineColumns(EngineRecord& record, const PassMemory& pass) : RasterEngine(record, pass) {}

    std::uint32_t pixel(std::int32_t x, std::int32_t y) const override;
    void plot(std::int32_t x, std::int32_t y) override;
    void fillArea(const RasterRect& rect) override;
    void fillPath(StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys, const std::uint32_t* colours,
                  BitmapPaint* paint, const std::int32_t* contourStarts, std::int32_t contourCount) override;
    void fillLines(std::int32_t firstLine, std::int32_t count, const std::int32_t* starts,
                   const std::int32_t* ends) override;
    void shadeLines(std::int32_t firstLine, std::int32_t count, const std::int32_t* starts, const std::int32_t* ends,
                    const std::uint32_t* fromColours, const std::uint32_t* toColours) override;
    void fillSpans(std::int32_t line, const std::int32_t* starts, const std::int32_t* startsEnd,
                   const std::int32_t* ends) override;
    void shadeSpan(std::int32_t from, std::int32_t to, std::int32_t line, std::uint32_t fromColour,
                   std::uint32_t toColour) override;
    bool moveArea(const RasterRect& rect, std::int32_t dx, std::int32_t dy) override;
    void invertArea(const RasterRect& rect) override;
    Blitter* createBlitter(std::int32_t mode, PixelBuffer* source, PixelBuffer* alphaBitmap) override;
    bool hasOperation(std::int32_t mode) const override;

protected:
    std::uint32_t bits() const { return s_.format & 7; }  // 1 or 2 bits per pixel
    std::uint32_t get(std::int64_t x, std::int64_t y) const;
    void set(std::int64_t x, std::int64_t y, std::uint32_t value);
    bool onSurface(std::int64_t x, std::int64_t y) const {
        return pass_.pixels && x >= 0 && y >= 0 && x < s_.width && y < s_.height;
    }
    // The stored value of a darkness (0 white .. 255 black), dithered at
    // (x, y) when dithering is on.
    std::uint32_t levelOf(std::int32_t darkness, std::int64_t x, std::int64_t y) const;
    std::uint32_t valueOfColourWord(std::uint32_t word) const { return word & (bits() == 2 ? 3u : 1u); }
};

class RasterEngineGrey : public RasterEngineColumns {
public:
    // Stride ((height + 15) >> 4) << 2, format 2, engine defaults.
    static void initRecord(EngineRecord& record, std::int32_t width, std::int32_t height);
    RasterEngineGrey(EngineRecord& record, const PassMemory& pass) : RasterEngineColumns(record, pass) {}

    void setColour(std::uint32_t rgb) override;
    std::uint32_t colour() const override;
    void setBackColour(std::uint32_t rgb) override;
    std::uint32_t backColour() const override;
};

class RasterEngineMono : public RasterEngineColumns {
public:
    static void initRecord(EngineRecord& record, std::int32_t width, std::int32_t height, std::int32_t stride);
    RasterEngineMono(EngineRecord& record, const PassMemory& pass) : RasterEngineColumns(record, pass) {}

    void setColour(std::uint32_t rgb) override;
    std::uint32_t colour() const override;
    void setBackColour(std::uint32_t rgb) override;
    std::uint32_t backColour() const override;
};

} // namespace tarnel::jvm
