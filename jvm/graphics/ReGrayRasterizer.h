// ReGrayRasterizer: anti-aliased coverage of a filled ReOutline by exact
// cell areas.
//
// Working positions are 24.8 (outline 26.6 times 4). Every pixel (cell) an
// edge crosses accumulates a signed cover (the vertical extent of the edge
// inside it) and a signed area (twice the area between the edge piece and
// the cell's left side). Cells live in the caller's fixed pool (16 bytes
// each); the outline is rendered in horizontal bands, and a band whose
// cells do not fit is halved until they do. Cells are sorted by row and
// column and swept left to right, the running cover filling the pixels
// between cells; the coverage (0-255, non-zero or even-odd rule) reaches a
// span sink in batches of up to 32 spans, adjacent equal spans merged.
// Everything left of the clip collapses into the column just left of it, so
// its cover still reaches the visible pixels.
#pragma once

#include "ReBitmap.h"
#include "ReOutline.h"

#include <cstdint>

namespace tarnel::jvm {

struct ReSpan {
    std::int32_t x;
    std::int32_t length;
    std::uint8_t coverage;
};

class ReSpanSink {
public:
    virtual ~ReSpanSink() = default;
    virtual void renderSpans(std::int32_t row, std::int32_t count, const ReSpan* spans) = 0;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
};

// Writes spans into an 8-bit bitmap, never outside it.
class ReBitmapSpanSink final : public ReSpanSink {
public:
    explicit ReBitmapSpanSink(ReBitmap* target = nullptr) : target_(target) {}
    void setTarget(ReBitmap* target) { target_ = target; }
    void renderSpans(std::int32_t row, std::int32_t count, const ReSpan* spans) override;
    std::int32_t width() const override { return target_ != nullptr ? target_->width : 0; }
    std::int32_t height() const override { return target_ != nullptr ? target_->height : 0; }

private:
    ReBitmap* target_;
};

namespace refill {
constexpr std::int32_t evenOdd = 1;
}

class ReGrayRasterizer final : public ReOutlineSink, public RePoolObject {
public:
    // A rasterizer over `pool` (not owned); error 1 and null without memory.
    static ReGrayRasterizer* create(ReStatus& error, void* pool, std::int32_t poolBytes);
    static void destroy(ReGrayRasterizer* rasterizer) { delete rasterizer; }

    // The target must be 8-bit (format 7), else RE+12.
    ReStatus renderToBitmap(const ReOutline& outline, ReBitmap& bitmap, std::int32_t fillFlags);
    ReStatus renderToSink(const ReOutline& outline, ReSpanSink& sink, std::int32_t fillFlags);

    ReStatus moveTo(RePoint to) override;
    ReStatus lineTo(RePoint to) override;
    ReStatus conicTo(RePoint control, RePoint to) override;
    ReStatus cubicTo(RePoint control1, RePoint control2, RePoint to) override;

private:
    struct Cell {
        std::int32_t column, row, cover, area;
    };
    static_assert(sizeof(Cell) == 16);
    struct Band {
        std::int32_t first, end;
    };

    ReGrayRasterizer(void* pool, std::int32_t poolBytes);

    Cell* cells_;
    std::int32_t maxCells_;
    std::int32_t numCells_ = 0;
    std::int32_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
    std::int64_t area_ = 0, cover_ = 0;
    std::int64_t cellX_ = 0, cellY_ = 0;
    std::int64_t x_ = 0, y_ = 0, lastRowY_ = 0;
    ReSpan spans_[32];
    std::int32_t numSpans_ = 0;
    ReSpanSink* sink_ = nullptr;
    ReBitmapSpanSink bitmapSink_;
    std::int32_t spanRow_ = -1;
    std::int32_t bandHeight_ = 1;
    std::int32_t conicLevel_ = 32, cubicLevel_ = 16;
    std::int32_t fillFlags_ = 0;
    Band bands_[40];
    bool invalid_ = true;

    void reset();
    ReStatus render(const ReOutline& outline, ReSpanSink& sink, std::int32_t fillFlags);
    ReStatus recordCell();
    ReStatus setCell(std::int64_t cx, std::int64_t cy);
    ReStatus startCell(std::int64_t cx, std::int64_t cy);
    ReStatus renderLine(std::int64_t toX, std::int64_t toY);
    ReStatus renderScanline(std::int64_t row, std::int64_t x1, std::int64_t fy1, std::int64_t x2, std::int64_t fy2);
    void sweep();
    void addSpan(std::int32_t x, std::int32_t y, std::int64_t value, std::int32_t count);
    void flushSpans();
};

} // namespace tarnel::jvm
