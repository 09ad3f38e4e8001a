// ReBitmapContext: the drawing context whose surface is a ReBitmap in
// library memory (glyph-effect canvases, off-screen layers). It puts
// coverage masks and colour bitmaps onto coverage or colour targets, with
// fast paths for whole 8-bit and byte-aligned 1-bit blits and for black
// drawing on plain 1-bit targets. Coverage targets hold darkness (0 =
// paper): a colour becomes 255 - (red + green + blue) / 3 at the target's
// depth.
#pragma once

#include "ReDrawContext.h"
#include "RePixelIterator.h"

namespace tarnel::jvm {

class ReBitmapContext final : public ReDrawContext {
public:
    ReBitmapContext(ReFontManager* fontManager, ReBitmap* target, ReBitmapContext* parent);

    void drawBitmap(const ReBitmap& bitmap, RePoint position) override;
    void drawPixel(RePoint point) override;
    void fillRect(const ReRect& rect) override;
    void clearRect(const ReRect& rect) override;
    bool canDraw() const override { return target_ != nullptr; }
    bool isDirectSurface() const override { return false; }
    const std::uint8_t* colourTable() const override { return parent_ != nullptr ? parent_->colourTable() : nullptr; }
    ReBitmap* targetBitmap() const override { return target_; }

    void setTarget(ReBitmap* target);
    bool fastMono() const { return fastMono_; }

private:
    ReBitmap* target_;
    ReBitmapContext* parent_;
    bool fastMono_ = false;

    void prepare();
    void sharedFill(const ReRect& rect, std::uint32_t colour);
    std::uint32_t levelAtDepth(std::uint32_t colour) const;
    RePaint paint() const;
};

// A new bitmap context (null when the library heap is exhausted).
ReBitmapContext* reCreateBitmapContext(ReFontManager* fontManager, ReBitmap* target, ReBitmapContext* parent);

// 255 - (red + green + blue) / 3.
std::uint32_t reDarkness(std::uint32_t colour);

} // namespace tarnel::jvm
