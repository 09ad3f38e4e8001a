#include "ReGrayRasterizer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::int64_t kOnePixel = 256;
std::int64_t trunc(std::int64_t v) { return v >> 8; }
std::int64_t subpixels(std::int64_t p) { return p * kOnePixel; }

// Outline coordinates beyond this (26.6) would overflow the working units.
constexpr std::int32_t kCoordinateLimit = 1 << 24;

// Floor division with the remainder made non-negative.
void floorDivide(std::int64_t p, std::int64_t d, std::int64_t& quotient, std::int64_t& remainder) {
    quotient = p / d;
    remainder = p % d;
    if (remainder < 0) {
        --quotient;
        remainder += d;
    }
}

} // namespace

void ReBitmapSpanSink::renderSpans(std::int32_t row, std::int32_t count, const ReSpan* spans) {
    if (target_ == nullptr || row < 0 || row >= target_->height)
        return;
    std::uint8_t* line = target_->data + std::size_t(row) * std::size_t(target_->stride);
    for (std::int32_t i = 0; i < count; ++i) {
        if (spans[i].coverage == 0)
            continue;
        std::int64_t from = std::max<std::int64_t>(spans[i].x, 0);
        std::int64_t to = std::min<std::int64_t>(std::int64_t(spans[i].x) + spans[i].length, target_->width);
        if (from < to)
            std::memset(line + from, spans[i].coverage, std::size_t(to - from));
    }
}

ReGrayRasterizer::ReGrayRasterizer(void* pool, std::int32_t poolBytes)
    : cells_(static_cast<Cell*>(pool)), maxCells_(std::max(poolBytes, 0) / 16) {}

ReGrayRasterizer* ReGrayRasterizer::create(ReStatus& error, void* pool, std::int32_t poolBytes) {
    auto* r = new ReGrayRasterizer(pool, poolBytes);
    error = r != nullptr ? re::ok : re::noMemory;
    return r;
}

void ReGrayRasterizer::reset() {
    area_ = cover_ = 0;
    cellX_ = cellY_ = x_ = y_ = lastRowY_ = 0;
    minX_ = maxX_ = minY_ = maxY_ = 0;
    numSpans_ = 0;
    spanRow_ = -1;
    conicLevel_ = cubicLevel_ = 0;
    fillFlags_ = 0;
    invalid_ = true;
    numCells_ = 0;
    bandHeight_ = std::max(maxCells_ / 8, 1);
}

ReStatus ReGrayRasterizer::renderToBitmap(const ReOutline& outline, ReBitmap& bitmap, std::int32_t fillFlags) {
    if (bitmap.format != 7)
        return re::wrongTarget;
    bitmapSink_.setTarget(&bitmap);
    ReStatus status = render(outline, bitmapSink_, fillFlags);
    bitmapSink_.setTarget(nullptr);
    return status;
}

ReStatus ReGrayRasterizer::renderToSink(const ReOutline& outline, ReSpanSink& sink, std::int32_t fillFlags) {
    return render(outline, sink, fillFlags);
}

ReStatus ReGrayRasterizer::render(const ReOutline& outline, ReSpanSink& sink, std::int32_t fillFlags) {
    reset();
    sink_ = &sink;
    fillFlags_ = fillFlags;
    if (outline.pointCount() == 0)
        return re::ok;
    for (std::int32_t i = 0; i < outline.pointCount(); ++i) {
        const ReOutlinePoint* p = outline.point(i);
        if (std::abs(std::int64_t(p->x)) > kCoordinateLimit || std::abs(std::int64_t(p->y)) > kCoordinateLimit)
            return re::badOutline;
    }
    ReRect box = outline.controlBoxPixels();
    const std::int32_t width = sink.width(), height = sink.height();
    if (box.right <= 0 || box.left >= width || box.bottom <= 0 || box.top >= height)
        return re::ok;
    minX_ = std::max(box.left, 0);
    minY_ = std::max(box.top, 0);
    maxX_ = std::min(box.right, width);
    maxY_ = std::min(box.bottom, height);
    const std::int32_t clipTop = minY_, clipBottom = maxY_;

    int shift = 0;
    if (maxX_ > 24 || maxY_ > 24)
        ++shift;
    if (maxX_ > 120 || maxY_ > 120)
        ++shift;
    conicLevel_ = 32 << shift;
    cubicLevel_ = 16 << shift;

    std::int32_t count = std::clamp((clipBottom - clipTop) / bandHeight_, 1, 39);
    for (std::int32_t n = 0; n < count; ++n) {
        std::int32_t first = clipTop + n * bandHeight_;
        std::int32_t end = n == count - 1 ? clipBottom : std::min(first + bandHeight_, clipBottom);
        if (first >= end)
            continue;
        int top = 0;
        bands_[0] = {first, end};
        while (top >= 0) {
            numCells_ = 0;
            invalid_ = true;
            minY_ = bands_[top].first;
            maxY_ = bands_[top].end;
            ReStatus status = outline.decompose(*this);
            if (status == re::ok)
                status = recordCell();
            if (status == re::ok) {
                sweep();
                --top;
                continue;
            }
            const Band band = bands_[top];
            std::int32_t middle = band.first + ((band.end - band.first) >> 1);
            if (middle == band.first || top + 1 >= 40)
                return re::cellOverflow;
            bands_[top] = {middle, band.end};
            bands_[++top] = {band.first, middle};
        }
    }
    return re::ok;
}

// ---- cells -----------------------------------------------------------------

ReStatus ReGrayRasterizer::recordCell() {
    if (invalid_ || (area_ == 0 && cover_ == 0))
        return re::ok;
    if (numCells_ >= maxCells_)
        return re::cellOverflow;
    cells_[numCells_++] = {std::int32_t(cellX_ - minX_), std::int32_t(cellY_ - minY_), std::int32_t(cover_),
                           std::int32_t(area_)};
    return re::ok;
}

ReStatus ReGrayRasterizer::setCell(std::int64_t cx, std::int64_t cy) {
    bool invalid = cy < minY_ || cy >= maxY_ || cx >= maxX_;
    if (!invalid && cx < minX_)
        cx = minX_ - 1;
    bool moved = cx != cellX_ || cy != cellY_;
    bool survive = !moved && !invalid_;
    if (invalid != invalid_ || moved)
        if (ReStatus s = recordCell(); s != re::ok)
            return s;
    if (!survive)
        area_ = cover_ = 0;
    invalid_ = invalid;
    cellX_ = cx;
    cellY_ = cy;
    return re::ok;
}

ReStatus ReGrayRasterizer::startCell(std::int64_t cx, std::int64_t cy) {
    if (cx < minX_)
        cx = minX_ - 1;
    area_ = cover_ = 0;
    cellX_ = cx;
    cellY_ = cy;
    lastRowY_ = subpixels(cy);
    invalid_ = false;
    return setCell(cx, cy);
}

// ---- lines -----------------------------------------------------------------

ReStatus ReGrayRasterizer::renderScanline(std::int64_t row, std::int64_t x1, std::int64_t fy1, std::int64_t x2,
                                          std::int64_t fy2) {
    std::int64_t ex1 = trunc(x1), ex2 = trunc(x2);
    std::int64_t fx1 = x1 - subpixels(ex1), fx2 = x2 - subpixels(ex2);
    if (fy1 == fy2)
        return setCell(ex2, row);
    if (ex1 == ex2) {
        std::int64_t delta = fy2 - fy1;
        area_ += (fx1 + fx2) * delta;
        cover_ += delta;
        return re::ok;
    }
    std::int64_t dx = x2 - x1;
    std::int64_t p = (kOnePixel - fx1) * (fy2 - fy1);
    std::int64_t first = kOnePixel, incr = 1;
    if (dx < 0) {
        p = fx1 * (fy2 - fy1);
        first = 0;
        incr = -1;
        dx = -dx;
    }
    std::int64_t delta, mod;
    floorDivide(p, dx, delta, mod);
    area_ += (fx1 + first) * delta;
    cover_ += delta;
    ex1 += incr;
    if (ReStatus s = setCell(ex1, row); s != re::ok)
        return s;
    std::int64_t y1 = fy1 + delta;
    if (ex1 != ex2) {
        std::int64_t lift, rem;
        floorDivide(kOnePixel * (fy2 - fy1), dx, lift, rem);
        mod -= dx;
        while (ex1 != ex2) {
            delta = lift;
            mod += rem;
            if (mod >= 0) {
                mod -= dx;
                ++delta;
            }
            area_ += kOnePixel * delta;
            cover_ += delta;
            y1 += delta;
            ex1 += incr;
            if (ReStatus s = setCell(ex1, row); s != re::ok)
                return s;
        }
    }
    delta = fy2 - y1;
    area_ += (fx2 + kOnePixel - first) * delta;
    cover_ += delta;
    return re::ok;
}

ReStatus ReGrayRasterizer::renderLine(std::int64_t toX, std::int64_t toY) {
    if (toX == x_ && toY == y_)
        return re::ok;
    std::int64_t row1 = trunc(lastRowY_), row2 = trunc(toY);
    std::int64_t fy1 = y_ - lastRowY_, fy2 = toY - subpixels(row2);
    std::int64_t dx = toX - x_, dy = toY - y_;
    ReStatus s = re::ok;
    if (std::max(row1, row2) >= minY_ && std::min(row1, row2) < maxY_) {
        if (row1 == row2) {
            s = renderScanline(row1, x_, fy1, toX, fy2);
        } else {
            std::int64_t p = (kOnePixel - fy1) * dx, first = kOnePixel, incr = 1;
            if (dy < 0) {
                p = fy1 * dx;
                first = 0;
                incr = -1;
                dy = -dy;
            }
            std::int64_t delta, mod;
            floorDivide(p, dy, delta, mod);
            std::int64_t x = x_ + delta;
            if ((s = renderScanline(row1, x_, fy1, x, first)) != re::ok)
                return s;
            row1 += incr;
            if ((s = setCell(trunc(x), row1)) != re::ok)
                return s;
            if (row1 != row2) {
                std::int64_t lift, rem;
                floorDivide(kOnePixel * dx, dy, lift, rem);
                mod -= dy;
                while (row1 != row2) {
                    delta = lift;
                    mod += rem;
                    if (mod >= 0) {
                        mod -= dy;
                        ++delta;
                    }
                    std::int64_t x2 = x + delta;
                    if ((s = renderScanline(row1, x, kOnePixel - first, x2, first)) != re::ok)
                        return s;
                    x = x2;
                    row1 += incr;
                    if ((s = setCell(trunc(x), row1)) != re::ok)
                        return s;
                }
            }
            s = renderScanline(row1, x, kOnePixel - first, toX, fy2);
        }
    }
    x_ = toX;
    y_ = toY;
    lastRowY_ = subpixels(row2);
    return s;
}

// ---- outline sink ------------------------------------------------------------

ReStatus ReGrayRasterizer::moveTo(RePoint to) {
    if (ReStatus s = recordCell(); s != re::ok)
        return s;
    std::int64_t x = 4 * std::int64_t(to.x), y = 4 * std::int64_t(to.y);
    ReStatus s = startCell(trunc(x), trunc(y));
    x_ = x;
    y_ = y;
    return s;
}

ReStatus ReGrayRasterizer::lineTo(RePoint to) { return renderLine(4 * std::int64_t(to.x), 4 * std::int64_t(to.y)); }

namespace {

// Arcs on a bounded stack, reversed (end first), so the top arc is the one
// nearest the start; a full stack draws the top arc as it is.
constexpr int kArcLevels = 32;

} // namespace

ReStatus ReGrayRasterizer::conicTo(RePoint control, RePoint to) {
    std::int64_t dx = std::llabs((x_ >> 2) + to.x - 2 * std::int64_t(control.x));
    std::int64_t dy = std::llabs((y_ >> 2) + to.y - 2 * std::int64_t(control.y));
    std::int64_t d = std::max(dx, dy) / conicLevel_;
    int level = 1;
    while (d > 0) {
        d >>= 2;
        ++level;
    }
    RePoint stack[2 * kArcLevels + 3];
    int levels[kArcLevels + 1];
    RePoint* arc = stack;
    arc[0] = {std::int32_t(4 * std::int64_t(to.x)), std::int32_t(4 * std::int64_t(to.y))};
    arc[1] = {std::int32_t(4 * std::int64_t(control.x)), std::int32_t(4 * std::int64_t(control.y))};
    arc[2] = {std::int32_t(x_), std::int32_t(y_)};
    int top = 0;
    levels[0] = level;
    while (top >= 0) {
        level = levels[top];
        if (level > 1 && top < kArcLevels) {
            std::int64_t lo = std::min({arc[0].y, arc[1].y, arc[2].y}), hi = std::max({arc[0].y, arc[1].y, arc[2].y});
            if (trunc(lo) < maxY_ && trunc(hi) >= minY_) {
                reConicSplit(arc);
                arc += 2;
                ++top;
                levels[top] = levels[top - 1] = level - 1;
                continue;
            }
        }
        std::int64_t midX = (std::int64_t(arc[0].x) + arc[2].x + 2 * std::int64_t(arc[1].x)) / 4;
        std::int64_t midY = (std::int64_t(arc[0].y) + arc[2].y + 2 * std::int64_t(arc[1].y)) / 4;
        if (ReStatus s = renderLine(midX, midY); s != re::ok)
            return s;
        if (ReStatus s = renderLine(arc[0].x, arc[0].y); s != re::ok)
            return s;
        --top;
        arc -= 2;
    }
    return re::ok;
}

ReStatus ReGrayRasterizer::cubicTo(RePoint control1, RePoint control2, RePoint to) {
    std::int64_t da = std::max(std::llabs((x_ >> 2) + to.x - 2 * std::int64_t(control1.x)),
                               std::llabs((y_ >> 2) + to.y - 2 * std::int64_t(control1.y)));
    std::int64_t db = std::max(std::llabs((x_ >> 2) + to.x - 3 * (std::int64_t(control1.x) + control2.x)),
                               std::llabs((y_ >> 2) + to.y - 3 * (std::int64_t(control1.y) + control2.y)));
    da /= cubicLevel_;
    db /= conicLevel_;
    int level = 1;
    while (da > 0 || db > 0) {
        da >>= 2;
        db >>= 3;
        ++level;
    }
    RePoint stack[3 * kArcLevels + 4];
    int levels[kArcLevels + 1];
    RePoint* arc = stack;
    arc[0] = {std::int32_t(4 * std::int64_t(to.x)), std::int32_t(4 * std::int64_t(to.y))};
    arc[1] = {std::int32_t(4 * std::int64_t(control2.x)), std::int32_t(4 * std::int64_t(control2.y))};
    arc[2] = {std::int32_t(4 * std::int64_t(control1.x)), std::int32_t(4 * std::int64_t(control1.y))};
    arc[3] = {std::int32_t(x_), std::int32_t(y_)};
    int top = 0;
    levels[0] = level;
    while (top >= 0) {
        level = levels[top];
        if (level > 1 && top < kArcLevels) {
            std::int64_t lo = std::min({arc[0].y, arc[1].y, arc[2].y, arc[3].y});
            std::int64_t hi = std::max({arc[0].y, arc[1].y, arc[2].y, arc[3].y});
            if (trunc(lo) < maxY_ && trunc(hi) >= minY_) {
                reCubicSplit(arc);
                arc += 3;
                ++top;
                levels[top] = levels[top - 1] = level - 1;
                continue;
            }
        }
        std::int64_t midX = (std::int64_t(arc[0].x) + arc[3].x + 3 * (std::int64_t(arc[1].x) + arc[2].x)) / 8;
        std::int64_t midY = (std::int64_t(arc[0].y) + arc[3].y + 3 * (std::int64_t(arc[1].y) + arc[2].y)) / 8;
        if (ReStatus s = renderLine(midX, midY); s != re::ok)
            return s;
        if (ReStatus s = renderLine(arc[0].x, arc[0].y); s != re::ok)
            return s;
        --top;
        arc -= 3;
    }
    return re::ok;
}

// ---- sweep -------------------------------------------------------------------

void ReGrayRasterizer::flushSpans() {
    if (numSpans_ > 0)
        sink_->renderSpans(spanRow_, numSpans_, spans_);
    numSpans_ = 0;
}

void ReGrayRasterizer::addSpan(std::int32_t x, std::int32_t y, std::int64_t value, std::int32_t count) {
    std::int64_t coverage = value >> 9;
    if (coverage < 0)
        coverage = -coverage;
    if (fillFlags_ & refill::evenOdd) {
        coverage &= 511;
        if (coverage > 256)
            coverage = 512 - coverage;
        else if (coverage == 256)
            coverage = 255;
    } else if (coverage >= 256) {
        coverage = 255;
    }
    if (coverage == 0)
        return;
    x += minX_;
    y += minY_;
    if (numSpans_ > 0 && spanRow_ == y) {
        ReSpan& last = spans_[numSpans_ - 1];
        if (std::int64_t(last.x) + last.length == x && last.coverage == coverage) {
            last.length += count;
            return;
        }
    }
    if (spanRow_ != y || numSpans_ >= 32) {
        flushSpans();
        spanRow_ = y;
    }
    spans_[numSpans_++] = {x, count, std::uint8_t(coverage)};
}

void ReGrayRasterizer::sweep() {
    numSpans_ = 0;
    spanRow_ = -1;
    std::sort(cells_, cells_ + numCells_, [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    const std::int32_t width = maxX_ - minX_;
    std::int64_t cover = 0;
    std::int32_t i = 0;
    while (i < numCells_) {
        std::int32_t column = cells_[i].column, row = cells_[i].row;
        std::int64_t area = 0;
        while (i < numCells_ && cells_[i].column == column && cells_[i].row == row) {
            area += cells_[i].area;
            cover += cells_[i].cover;
            ++i;
        }
        if (area != 0 && column >= 0) {
            addSpan(column, row, cover * 512 - area, 1);
            ++column;
        }
        if (column < 0)
            column = 0;
        if (i < numCells_ && cells_[i].row == row) {
            if (cells_[i].column > column)
                addSpan(column, row, cover * 512, cells_[i].column - column);
        } else {
            if (cover != 0 && column < width)
                addSpan(column, row, cover * 512, width - column);
            cover = 0;
        }
    }
    flushSpans();
}

} // namespace tarnel::jvm
