// RasterEngine16: the raster engine of 16-bit RGB565 memory.
//
// Rows of little-endian RGB565 pixels (red bits 11-15, green 5-10, blue
// 0-4); row y starts at pixels + y * stride. Pixels are drawn with the
// engine alpha (255 opaque, 0 nothing, between: blended), the dash pattern
// and the optional alpha mask. Full-alpha rectangle fills, area copies and
// inversions go to the simulator's raster exports; lines and thin arcs can
// be anti-aliased.
#pragma once

#include "jvm/raster/RasterEngine.h"

namespace tarnel::jvm {

class RasterEngine16 : public RasterEngine {
public:
    // Stride (width rounded up to even) x 2, format 197, engine defaults.
    static void initRecord(EngineRecord& record, std::int32_t width, std::int32_t height);

    RasterEngine16(EngineRecord& record, const PassMemory& pass) : RasterEngine(record, pass) {}

    void setColour(std::uint32_t rgb) override;
    std::uint32_t colour() const override;
    void setBackColour(std::uint32_t rgb) override;
    std::uint32_t backColour() const override;
    std::uint32_t pixel(std::int32_t x, std::int32_t y) const override;
    void plot(std::int32_t x, std::int32_t y) override;
    void hline(std::int32_t x1, std::int32_t x2, std::int32_t y) override;
    void vline(std::int32_t x, std::int32_t y1, std::int32_t y2) override;
    void fillArea(const RasterRect& rect) override;
    void line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    void lineAA(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    void strokeArc(StackAlloc& arena, ArcPath& path, std::int32_t start, std::int32_t sweep) override;
    void putRgb(const RasterRect& rect, std::int32_t scanLength, const std::uint32_t* pixels) override;
    void shadeSpan(std::int32_t from, std::int32_t to, std::int32_t line, std::uint32_t fromColour,
                   std::uint32_t toColour) override;
    bool moveArea(const RasterRect& rect, std::int32_t dx, std::int32_t dy) override;
    void invertArea(const RasterRect& rect) override;
    std::int32_t blitMode(PixelBuffer* source, PixelBuffer* alphaBitmap) override;
    bool hasOperation(std::int32_t mode) const override;
    Blitter* createBlitter(std::int32_t mode, PixelBuffer* source, PixelBuffer* alphaBitmap) override;

private:
    std::uint16_t* at(std::int64_t x, std::int64_t y) const {
        return reinterpret_cast<std::uint16_t*>(pass_.pixels + y * s_.stride) + x;
    }
    std::int64_t pitch() const { return s_.stride / 2; }
    void plotDashed(std::uint16_t* p, std::uint32_t value);
    void plotAlpha(std::uint16_t* p);
    void blendPixel(std::uint16_t* p);
    void runAlpha(std::uint16_t* p, std::int64_t n, std::int64_t step);
    // Blends the foreground into a pixel with a 16-bit weight, marking it.
    void blendAA(std::int64_t x, std::int64_t y, std::uint32_t weight);
};

} // namespace tarnel::jvm
