// BitmapPaint: a bitmap repeated endlessly as the fill of a path.
//
// The bitmap is mapped onto the target through an inverse 2 x 2 transform in
// 16.16 fixed point: a step of one target pixel in x moves the bitmap
// coordinates (u, v) by (m00, m01), a step in y by (m10, m11). All values are
// in storage terms (u along a line, v across lines), so the graphics native
// exchanges x and y for column-major bitmaps. A paint whose wrap size is 0,
// or larger than its bitmap, is refused: `prepare` fails and nothing is
// drawn.
//
// The block tables hold raw addresses of Java arrays, which stay good only
// while the VM moves no objects. The fill calls `resync` before every band,
// which fetches the addresses again when the pointer edition changed.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

class PixelBuffer;
class StackAlloc;

class BitmapPaint {
public:
    BitmapPaint(PixelBuffer* image, PixelBuffer* alpha) : image_(image), alpha_(alpha) {}
    BitmapPaint(const BitmapPaint&) = delete;
    BitmapPaint& operator=(const BitmapPaint&) = delete;

    void setImage(PixelBuffer* image) { image_ = image; }
    void setAlpha(PixelBuffer* alpha) { alpha_ = alpha; }
    PixelBuffer* image() const { return image_; }
    PixelBuffer* alpha() const { return alpha_; }
    void setOrigin(std::int32_t x, std::int32_t y) {
        originX_ = x;
        originY_ = y;
    }
    // The bitmap size in 16.16; set before the transform.
    void setWrap(std::int32_t width, std::int32_t height) {
        wrapWidth_ = width;
        wrapHeight_ = height;
    }
    // Each value is reduced by the wrap size so one step never crosses a tile.
    void setTransform(std::int32_t m00, std::int32_t m01, std::int32_t m10, std::int32_t m11);

    // Fills the block tables; false for an empty or oversized wrap, an
    // unreachable block or no memory.
    bool prepare(StackAlloc& arena);
    // Refills the block tables when the VM moved objects since they were
    // filled; false when a block can no longer be reached.
    bool resync();
    void release(StackAlloc& arena);
    void mapPoint(std::int32_t x, std::int32_t y);
    void select(std::uint32_t which) { selection_ = which; }
    std::uint32_t currentStride() const;

    // Next pixel of the selected buffer at (u, v) in its own depth; (u, v)
    // then steps by (m00, m01).
    std::uint32_t sample();

private:
    bool fillTables();

    PixelBuffer* image_;
    PixelBuffer* alpha_;
    std::int32_t originX_ = 0, originY_ = 0;
    std::int32_t wrapWidth_ = 0, wrapHeight_ = 0;
    std::int32_t m00_ = 0, m01_ = 0, m10_ = 0, m11_ = 0;
    const std::uint8_t** imageBlocks_ = nullptr;
    const std::uint8_t** alphaBlocks_ = nullptr;
    // The pointer edition the tables were filled under.
    std::uint32_t edition_ = 0;
    std::uint32_t selection_ = 0;
    std::int32_t u_ = 0, v_ = 0;
};

// Writes `count` sampled pixels from bit `bitOffset` of the word at `dst`,
// keeping the bits of the first and last word outside the run.
using PaintSpan = void (*)(std::uint32_t* dst, std::uint32_t bitOffset, std::uint32_t count, BitmapPaint& paint);
PaintSpan paintSpanFor(std::uint32_t bitsPerPixel);

} // namespace tarnel::jvm
