// ReDrawContext: the abstract drawing surface of the graphics and text
// library. It holds the drawing state (surface, clip, colours, render and
// composite modes, alpha, pen transform, line style) and turns lines,
// curves, paths and outlines into pixels once for every surface: shapes are
// stroked with the pen into an outline, the outline is rasterized into a
// coverage mask, and the mask goes to the surface's `drawBitmap`. Thin
// monochrome pens take a faster route: one-pixel lines whose pixels stamp
// the pen's pixel box, the stamps merged into rectangles.
#pragma once

#include "ReBitmap.h"
#include "ReFontManager.h"

#include <cstdint>

namespace tarnel::jvm {

// Change bits of the drawing state.
namespace rechange {
constexpr std::uint16_t surface = 0x1, clip = 0x2, colour = 0x4, background = 0x8, renderMode = 0x10,
                        compositeMode = 0x20, alpha = 0x40, penTransform = 0x80, lineStyle = 0x100;
constexpr std::uint16_t all = 0x1FF;
} // namespace rechange

// The intersection of line P-A with line B-C; RE+14 for parallel lines.
ReStatus reIntersectLines(RePoint& out, RePoint p, RePoint a, RePoint b, RePoint c);

// The state copied as one block when a context is derived from another.
struct ReDrawState {
    void* surface = nullptr;
    ReRect clip{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    std::uint32_t colour = 0;
    std::uint32_t background = 0xFFFFFF;
    std::int32_t renderMode = 1;
    std::int32_t compositeMode = 1;
    ReTransform penTransform;
    std::int32_t lineStyle = 0;
    std::uint8_t alpha = 255;
};

class ReDrawContext : public RePoolObject {
public:
    explicit ReDrawContext(ReFontManager* fontManager);
    virtual ~ReDrawContext() = default;

    virtual void drawBitmap(const ReBitmap& bitmap, RePoint position) = 0;
    virtual void drawPixel(RePoint point) = 0;
    virtual void fillRect(const ReRect& rect);
    virtual void clearRect(const ReRect& rect);
    virtual void drawLine(RePoint from, RePoint to, ReRect* dirty);
    virtual bool canDraw() const { return true; }
    virtual bool isDirectSurface() const { return true; }
    virtual const std::uint8_t* colourTable() const { return nullptr; }
    virtual void beginLayer(const ReRect&) {}
    virtual void endLayer() {}
    virtual bool hasOwnLayers() const { return false; }
    virtual bool keepsLayers() const { return false; }
    virtual ReBitmap* targetBitmap() const { return nullptr; }
    virtual void attachSurface(std::int32_t) {}

    void setSurface(void* surface);
    void setClip(const ReRect& clip);
    void setColour(std::uint32_t colour);
    void setBackground(std::uint32_t background);
    void setRenderMode(std::int32_t mode);
    std::int32_t setCompositeMode(std::int32_t mode);
    void setAlpha(std::uint8_t alpha);
    void setLineStyle(std::int32_t style);
    void setPenTransform(const ReTransform& transform);
    void setPenSize(ReFixed width, ReFixed height);
    void getPenSize(ReFixed& width, ReFixed& height) const { width = penWidth_; height = penHeight_; }

    const ReDrawState& state() const { return state_; }
    ReFontManager* fontManager() const { return fontManager_; }
    bool thinPen() const { return thinPen_; }

    // Points are {x, y, tag}; units 0 whole pixels, 1 26.6.
    ReStatus drawPath(const ReOutlinePoint* points, std::int32_t count, ReRect* dirty, int units);
    // Strokes each contour, except those listed (ascending) in `fill`, which are filled.
    ReStatus drawOutline(const ReOutline& outline, ReRect* dirty, const std::int32_t* fill, std::int32_t fillCount);
    ReStatus fillOutline(const ReOutline& outline, ReRect* dirty);

protected:
    ReFontManager* fontManager_;
    bool prepared_ = false;
    std::uint16_t changes_ = rechange::all;
    ReDrawState state_;

    void changed(std::uint16_t bit) {
        prepared_ = false;
        changes_ |= bit;
    }
    // Copies another context's state and marks everything changed.
    void deriveFrom(const ReDrawContext& parent) {
        state_ = parent.state_;
        penWidth_ = parent.penWidth_;
        penHeight_ = parent.penHeight_;
        penLeft_ = parent.penLeft_;
        penTop_ = parent.penTop_;
        penRight_ = parent.penRight_;
        penBottom_ = parent.penBottom_;
        thinPen_ = parent.thinPen_;
        changed(rechange::all);
    }

    // The thin-pen route (one-pixel lines stamped with the pen box).
    void plotPixel(RePoint pixel);
    void flushPixels();
    void thinPath(const ReOutlinePoint* points, std::int32_t count, int units);
    void thinLine(RePoint from, RePoint to);
    void thinCurve(bool cubic, const RePoint* points);

private:
    RePoint pending_[2]{};
    int pendingCount_ = 0;
    ReRect pendingRect_{0, 0, 0, 0};
    ReRect* thinDirty_ = nullptr;
    ReFixed penWidth_ = kReOne, penHeight_ = kReOne;
    std::int32_t penLeft_ = 0, penTop_ = 0, penRight_ = 1, penBottom_ = 1;
    bool thinPen_ = true;

    void updateThinPen();
    void stamp(RePoint pixel);
    void drawPendingRect();
    void fillBand(const ReRect& band);
};

// A span sink that raises coverage targets to the span's coverage (8-bit
// bytes, or 4-bit nibbles at coverage / 17).
class ReMaxSpanSink final : public ReSpanSink {
public:
    explicit ReMaxSpanSink(ReBitmap& target) : target_(target) {}
    void renderSpans(std::int32_t row, std::int32_t count, const ReSpan* spans) override;
    std::int32_t width() const override { return target_.width; }
    std::int32_t height() const override { return target_.height; }

private:
    ReBitmap& target_;
};

} // namespace tarnel::jvm
