// RasterEngine: the drawing surface of the graphics natives.
//
// An engine's lasting state is `EngineRecord`, a plain record of 32-bit
// fields that lives inside a Java graphics object: it holds no host pointer
// and no table pointer (the engine class is a tag word), so the object may
// move between drawing passes. A drawing pass builds an engine view over the
// record together with the pass's pixel memory, dirty target and alpha mask,
// which are therefore set up again by every pass.
//
// The front operations (drawLine, fillRect, drawArc, ...) are format-free:
// they clip, keep the dash pattern in step, pick a primitive and union what
// they touched into the dirty target. The primitives are virtual; the
// engines per format (RGB565, 2-bit grey, 1-bit mono) implement the pixel
// ones. Storage lines are rows for RGB565 and columns for the column-major
// engines, which exchange x and y before calling the shared fillers.
//
// Dash pattern: every primitive that draws one pixel at a time takes bit 0 of
// dashState (set = draw) and rotates dashState right by one, drawn or not.
// Pixels that the clip removes still consume their bits, so a dashed figure
// keeps its phase whatever the clip. Solid operations run with dashState -1
// and restore it.
#pragma once

#include "jvm/raster/RasterRect.h"

#include <cstdint>
#include <type_traits>

namespace tarnel::jvm {

class ArcPath;
class BitmapPaint;
class Blitter;
class PixelBuffer;
class StackAlloc;

// Mode bits of an engine.
inline constexpr std::uint32_t kModeAntialias = 1;
inline constexpr std::uint32_t kModeSmoothEdges = 2;
inline constexpr std::uint32_t kModeDither = 4;

// Engine class tags of `EngineRecord::engineClass`.
enum class EngineClass : std::uint32_t { None = 0, Rgb565 = 1, Grey = 2, Mono = 3 };

// The lasting state of an engine, sized for the Java graphics object.
struct EngineRecord {
    std::uint32_t engineClass;
    std::uint32_t dashPattern;
    std::uint32_t dashState;
    std::int32_t width;
    std::int32_t height;
    RasterRect clip;
    std::int32_t dashAdvance;
    std::uint32_t format;
    std::int32_t stride;
    std::int32_t status;
    std::int32_t originX;
    std::int32_t originY;
    std::uint32_t modeBits;
    std::uint8_t alpha;
    std::uint8_t strokeWidth;
    std::uint8_t styleByte;  // cap style in the high nibble, join in the low
    std::uint8_t spare;
    std::uint32_t colourWord;
    std::uint32_t backColourWord;
};
static_assert(std::is_trivially_copyable_v<EngineRecord> && std::is_standard_layout_v<EngineRecord>);
static_assert(sizeof(EngineRecord) <= 84, "an engine record must fit the smallest graphics object");
static_assert(alignof(EngineRecord) == 4);

// The alpha plane of a bitmap that has one. Every operation does nothing
// without memory.
class AlphaMask {
public:
    AlphaMask(std::uint8_t* memory, std::int32_t bytesPerRow, std::int32_t width, std::int32_t height)
        : memory_(memory), bytesPerRow_(bytesPerRow), width_(width), height_(height) {}
    virtual ~AlphaMask() = default;

    void clear();
    void setAlpha(std::uint8_t alpha) { alpha_ = alpha; }
    virtual void markPixel(std::int32_t x, std::int32_t y) = 0;
    virtual void markIndex(std::int64_t index) = 0;
    void markHLine(std::int32_t x1, std::int32_t x2, std::int32_t y);
    void markVLine(std::int32_t x, std::int32_t y1, std::int32_t y2);
    void markRect(const RasterRect& rect);
    virtual void markPixelAA(std::int32_t x, std::int32_t y, std::uint32_t coverage) = 0;
    std::int32_t bytesPerRow() const { return bytesPerRow_; }
    std::uint8_t byteAt(std::int64_t i) const { return memory_ ? memory_[i] : 0; }
    std::uint8_t* memory() const { return memory_; }
    // Bits per mask pixel: 1 or 8.
    virtual std::uint32_t depth() const = 0;

protected:
    bool inside(std::int32_t x, std::int32_t y) const {
        return memory_ && x >= 0 && y >= 0 && x < width_ && y < height_;
    }
    std::uint8_t* memory_;
    std::int32_t bytesPerRow_;
    std::int32_t width_;
    std::int32_t height_;
    std::uint8_t alpha_ = 255;
};

// One bit per pixel, row-major; marking sets bits (opaque).
class AlphaMask1 : public AlphaMask {
public:
    using AlphaMask::AlphaMask;
    void markPixel(std::int32_t x, std::int32_t y) override;
    void markIndex(std::int64_t index) override;
    void markPixelAA(std::int32_t x, std::int32_t y, std::uint32_t) override { markPixel(x, y); }
    std::uint32_t depth() const override { return 1; }
};

// One byte per pixel; marking unions the mask's alpha into the byte.
class AlphaMask8 : public AlphaMask {
public:
    using AlphaMask::AlphaMask;
    void markPixel(std::int32_t x, std::int32_t y) override;
    void markIndex(std::int64_t index) override;
    void markPixelAA(std::int32_t x, std::int32_t y, std::uint32_t coverage) override;
    std::uint32_t depth() const override { return 8; }
};

// The clip rectangles of one drawing pass.
struct ClipList {
    static constexpr std::uint32_t kCapacity = 8;
    std::uint32_t count = 0;
    RasterRect rects[kCapacity];

    void setSingle(const RasterRect& rect) {
        count = 1;
        rects[0] = rect;
    }
    // Removes `r` from every rectangle; false when the list overflowed (the
    // pieces made so far are kept).
    bool subtract(const RasterRect& r);
};

// What a drawing pass hands the engine view besides the record.
struct PassMemory {
    std::uint8_t* pixels = nullptr;
    RasterRect* dirtyTarget = nullptr;
    AlphaMask* alphaMask = nullptr;
};

class RasterEngine {
public:
    RasterEngine(EngineRecord& record, const PassMemory& pass) : s_(record), pass_(pass) {}
    virtual ~RasterEngine() = default;
    RasterEngine(const RasterEngine&) = delete;
    RasterEngine& operator=(const RasterEngine&) = delete;

    // ---- primitives ------------------------------------------------------
    virtual void setColour(std::uint32_t rgb) = 0;
    virtual std::uint32_t colour() const = 0;
    virtual void setBackColour(std::uint32_t rgb) = 0;
    virtual std::uint32_t backColour() const = 0;
    virtual void setClip(const RasterRect& rect);
    virtual void fillPath(StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                          const std::uint32_t* colours, BitmapPaint* paint, const std::int32_t* contourStarts,
                          std::int32_t contourCount);
    virtual void fillLines(std::int32_t firstLine, std::int32_t count, const std::int32_t* starts,
                           const std::int32_t* ends);
    virtual void shadeLines(std::int32_t firstLine, std::int32_t count, const std::int32_t* starts,
                            const std::int32_t* ends, const std::uint32_t* fromColours,
                            const std::uint32_t* toColours);
    virtual void paintLines(std::int32_t firstLine, std::int32_t count, const std::int32_t* starts,
                            const std::int32_t* ends, const RasterRect& area, BitmapPaint& paint);
    virtual void drawBitmap(std::int32_t mode, PixelBuffer* source, std::int32_t sx, std::int32_t sy,
                            const RasterRect& rect, PixelBuffer* alphaBitmap);
    virtual void clearToTransparent();
    virtual std::int32_t blitMode(PixelBuffer* source, PixelBuffer* alphaBitmap);
    // Whether the engine has a blit for the operation code at all, whatever
    // bitmaps it is later given: the codes `createBlitter` answers with a
    // blitter for some source rather than the unsupported marker.
    virtual bool hasOperation(std::int32_t mode) const;
    virtual Blitter* createPaintBlitter(std::int32_t mode, BitmapPaint& paint);
    virtual Blitter* createBlitter(std::int32_t mode, PixelBuffer* source, PixelBuffer* alphaBitmap);
    virtual std::uint32_t pixel(std::int32_t x, std::int32_t y) const = 0;
    virtual void plot(std::int32_t x, std::int32_t y) = 0;
    virtual void hline(std::int32_t x1, std::int32_t x2, std::int32_t y);
    virtual void vline(std::int32_t x, std::int32_t y1, std::int32_t y2);
    virtual void fillArea(const RasterRect& rect);
    virtual void line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    virtual void outlineRect(const RasterRect& rect);
    virtual void outlineRoundRect(const RasterRect& rect, std::int32_t arcWidth, std::int32_t arcHeight);
    virtual void fillRoundArea(const RasterRect& rect, std::int32_t arcWidth, std::int32_t arcHeight);
    virtual void traceArc(ArcPath& path, RasterPoint start, RasterPoint end);
    virtual void strokeArc(StackAlloc& arena, ArcPath& path, std::int32_t start, std::int32_t sweep);
    virtual void fillArcArea(StackAlloc& arena, ArcPath& path, std::int32_t sweep);
    virtual void lineAA(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    virtual void putRgb(const RasterRect& rect, std::int32_t scanLength, const std::uint32_t* pixels);
    virtual void fillSpans(std::int32_t line, const std::int32_t* starts, const std::int32_t* startsEnd,
                           const std::int32_t* ends);
    virtual void shadeSpan(std::int32_t from, std::int32_t to, std::int32_t line, std::uint32_t fromColour,
                           std::uint32_t toColour);
    virtual bool moveArea(const RasterRect& rect, std::int32_t dx, std::int32_t dy) = 0;
    virtual void invertArea(const RasterRect& rect) = 0;

    // ---- front operations --------------------------------------------------
    void setSize(std::int32_t width, std::int32_t height);
    void getClip(RasterRect& out) const { out = s_.clip; }
    const RasterRect& clip() const { return s_.clip; }
    void setDash(std::uint32_t pattern);
    std::uint32_t dash() const { return s_.dashPattern; }
    std::uint32_t dashState() const { return s_.dashState; }
    void setMode(std::uint32_t bits, bool on);
    bool hasMode(std::uint32_t bits) const { return (s_.modeBits & bits) != 0; }
    void setAlpha(std::uint8_t alpha) { s_.alpha = alpha; }
    std::uint8_t alpha() const { return s_.alpha; }
    void setStrokeWidth(std::uint8_t width) { s_.strokeWidth = width; }
    std::uint8_t strokeWidth() const { return s_.strokeWidth; }
    void setStyle(std::uint8_t style) { s_.styleByte = style; }
    std::uint8_t style() const { return s_.styleByte; }
    void setOrigin(std::int32_t x, std::int32_t y) {
        s_.originX = x;
        s_.originY = y;
    }
    std::int32_t status() const { return s_.status; }
    // Records a VM error code unless one is already recorded.
    void fail(std::int32_t code) {
        if (s_.status == 0)
            s_.status = code;
    }
    std::int32_t width() const { return s_.width; }
    std::int32_t height() const { return s_.height; }
    std::uint32_t format() const { return s_.format; }
    std::int32_t stride() const { return s_.stride; }
    std::uint8_t* pixels() const { return pass_.pixels; }
    AlphaMask* alphaMask() const { return pass_.alphaMask; }
    EngineRecord& record() { return s_; }

    void drawPixel(std::int32_t x, std::int32_t y);
    void drawLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void drawRect(const RasterRect& rect);
    void fillRect(const RasterRect& rect);
    void drawRoundRect(const RasterRect& rect, std::int32_t arcWidth, std::int32_t arcHeight);
    void fillRoundRect(const RasterRect& rect, std::int32_t arcWidth, std::int32_t arcHeight);
    void drawRgb(const RasterRect& rect, std::int32_t scanLength, const std::uint32_t* pixels);
    void drawArc(const RasterRect& rect, std::int32_t start, std::int32_t sweep);
    void drawArcThroughPoints(RasterPoint centre, RasterPoint axis1, RasterPoint axis2, std::int32_t start,
                              std::int32_t sweep);
    void fillArc(const RasterRect& rect, std::int32_t start, std::int32_t sweep);
    void fillArcThroughPoints(RasterPoint centre, RasterPoint axis1, RasterPoint axis2, std::int32_t start,
                              std::int32_t sweep);
    void tileBitmap(std::int32_t mode, PixelBuffer* source, const RasterRect& rect, RasterPoint origin,
                    PixelBuffer* alphaBitmap);
    bool copyArea(const RasterRect& rect, std::int32_t dx, std::int32_t dy);
    void invertRect(const RasterRect& rect);
    void markDirty(const RasterRect& rect);
    void markDirtyLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    bool inClip(std::int32_t x, std::int32_t y);
    std::uint32_t outcode(std::int64_t x, std::int64_t y) const;
    // Clips a line; the four coordinates come back in 16.16. Returns 2 when
    // nothing was clipped, 1 when clipped, 0 or -1 when nothing remains.
    std::int32_t clipLine(std::int32_t& x1, std::int32_t& y1, std::int32_t& x2, std::int32_t& y2,
                          std::int32_t& slope, bool antialias);
    bool clipHSpan(std::int32_t& x1, std::int32_t& x2, std::int32_t y);
    bool clipVSpan(std::int32_t& y1, std::int32_t& y2, std::int32_t x);
    // Widens per-row x bounds along a clipped line (nothing for horizontal).
    void traceEdge(std::int32_t& lowRow, std::int32_t& highRow, std::int32_t* minX, std::int32_t* maxX,
                   std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

    void rotateDash(std::uint64_t steps);

protected:
    // Walks a clipped one-pixel line, calling plot for every pixel.
    void plotLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    RasterRect* dirtyTarget() const { return pass_.dirtyTarget; }
    // Fills [x1, x2) of row y, whatever the engine's storage lines are.
    void fillRowSpan(std::int32_t y, std::int32_t x1, std::int32_t x2);
    void traceRoundOutline(const RasterRect& rect, std::int32_t arcWidth, std::int32_t arcHeight, ArcPath& path);
    void strokeArcWide(StackAlloc& arena, ArcPath& path, std::int32_t start, std::int32_t sweep);
    // The arc of a rectangle (rect) or of a centre and two axis ends (points).
    bool buildArc(ArcPath& path, const RasterRect* rect, const RasterPoint* points, std::int32_t start,
                  std::int32_t sweep);
    void roundRectPass(const RasterRect& rect, std::int32_t arcWidth, std::int32_t arcHeight, bool filled);
    void drawArcPass(const RasterRect* rect, const RasterPoint* points, std::int32_t start, std::int32_t sweep);
    void fillArcPass(const RasterRect* rect, const RasterPoint* points, std::int32_t start, std::int32_t sweep);
    bool clipSpanOn(std::int32_t& a1, std::int32_t& a2, std::int64_t fixed, std::int64_t fixedLow,
                    std::int64_t fixedHigh, std::int64_t low, std::int64_t high);

    // Clips a one-pixel line and calls plot(x, y, step) for every pixel,
    // step counting from 0; nothing when no pixel remains.
    template <class Plot>
    void walkClippedLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, Plot plot) {
        const std::int64_t dx = std::int64_t(x2) - x1, dy = std::int64_t(y2) - y1;
        const bool xMajor = (dy < 0 ? -dy : dy) < (dx < 0 ? -dx : dx);
        std::int32_t slope = 0;
        if (clipLine(x1, y1, x2, y2, slope, false) <= 0)
            return;
        std::int64_t major = xMajor ? x1 >> 16 : y1 >> 16;
        const std::int64_t majorEnd = xMajor ? x2 >> 16 : y2 >> 16;
        const std::int64_t dir = majorEnd >= major ? 1 : -1;
        std::int64_t minor = xMajor ? y1 : x1;
        const std::int64_t n = majorEnd >= major ? majorEnd - major : major - majorEnd;
        for (std::int64_t i = 0; i <= n; ++i, major += dir, minor += slope)
            plot(xMajor ? major : minor >> 16, xMajor ? minor >> 16 : major);
    }

    EngineRecord& s_;
    PassMemory pass_;
};

// Sets the record to the defaults every engine starts with: dash -1,
// antialias and smooth edges off, dither on, origin 0, full alpha, stroke
// width 1, clip = the whole surface.
void initEngineRecord(EngineRecord& record, EngineClass engineClass, std::uint32_t format, std::int32_t width,
                      std::int32_t height, std::int32_t stride);

// a mod 360 in 0 .. 359.
std::int32_t normalizeDegrees(std::int64_t a);
// Sine of whole degrees (a >= 0) in 16.16.
std::int32_t sinDegrees(std::int64_t a);
// (65025 - (255 - a) * (255 - b)) / 255.
std::uint32_t alphaUnion(std::uint32_t a, std::uint32_t b);

} // namespace tarnel::jvm
