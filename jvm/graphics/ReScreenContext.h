// ReScreenContext: the drawing context whose surface is a screen frame
// buffer: RGB565 rows, the monochrome buffer (one bit per pixel, column by
// column, least significant bit on top, a set bit black) or the greyscale
// buffer (two bits per pixel, column by column, 0 white to 3 black). Glyph
// bitmaps of every format are blitted with the foreground colour, alpha and
// the contrast curve, through a per-context cache of the last blend per
// coverage level; rectangles are filled; thick decoration lines go to the
// surface's one-pixel line operation.
//
// The surface record is what the raster engines hand the library: the
// least the screen context needs of them.
#pragma once

#include "ReDrawContext.h"
#include "RePixelIterator.h"

#include <cstdint>

namespace tarnel::jvm {

// The frame buffer layouts a surface can have.
enum class ReSurfaceKind : std::int32_t {
    Mono = 1,     // 1 bit per pixel, columns of `columnBytes`
    Grey = 2,     // 2 bits per pixel, columns of `columnBytes`
    Rgb565 = 3,   // 16-bit rows of `rowStride` bytes
};

// A dirty rectangle in the raster engines' form.
struct ReDirtyRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct ReScreenSurface {
    std::uint8_t* pixels = nullptr;
    ReSurfaceKind kind = ReSurfaceKind::Rgb565;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t columnBytes = 0;   // column buffers
    std::int32_t rowStride = 0;     // RGB565 rows, in bytes
    ReDirtyRect* dirty = nullptr;
    std::uint32_t pattern[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    std::int32_t patternPhase = 0;
    // A one-pixel line with the pattern words, (x0, y0) to (x1, y1) inclusive.
    void (*drawLine)(ReScreenSurface& surface, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) = nullptr;
    void* owner = nullptr;
};

// Grows an engine dirty rectangle to include the box (x0, y0)-(x1, y1) inclusive.
void reRectUnionLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, ReDirtyRect& dirty);

// The display size the screen context starts with (set by the font glue).
void reSetDisplaySize(std::int32_t width, std::int32_t height);

// The contrast curve: blend level by coverage.
extern const std::uint8_t kReContrastCurve[256];

class ReScreenContext final : public ReDrawContext {
public:
    explicit ReScreenContext(ReFontManager* fontManager);

    void drawBitmap(const ReBitmap& bitmap, RePoint position) override;
    void drawPixel(RePoint point) override { fillRect({point.x, point.y, point.x + 1, point.y + 1}); }
    void fillRect(const ReRect& rect) override;
    void drawLine(RePoint from, RePoint to, ReRect* dirty) override;
    const std::uint8_t* colourTable() const override { return kReContrastCurve; }
    void attachSurface(std::int32_t kind) override;

    std::int32_t targetKind() const { return targetKind_; }
    std::uint32_t colour565() const { return colour565_; }

private:
    std::int32_t rowPixels_;
    std::int32_t height_;
    std::int32_t columnBytes_;
    std::int32_t targetKind_ = 3;
    ReRect clipBox_{0, 0, 0, 0};
    std::uint32_t colour565_ = 0;
    std::int32_t background565_ = -1;
    std::uint32_t blendCache_[384] = {};
    bool cacheValid_ = false;

    ReScreenSurface* surface() const { return static_cast<ReScreenSurface*>(state_.surface); }
    void prepare();
    void ensureCache();
    std::uint32_t blend(std::uint32_t destination, std::int32_t level, int entry);
    std::uint32_t get565(const ReScreenSurface& s, std::int32_t x, std::int32_t y) const;
    void put565(ReScreenSurface& s, std::int32_t x, std::int32_t y, std::uint32_t v);
    void setMono(ReScreenSurface& s, std::int32_t x, std::int32_t y, bool black);
    void grow(const ReRect& r);
};

// A new screen context (status 1 without memory).
ReScreenContext* reCreateScreenContext(ReStatus& status, ReFontManager* fontManager);

} // namespace tarnel::jvm
