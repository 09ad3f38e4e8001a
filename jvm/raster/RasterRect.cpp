/*
 * Cuts a rectangle to a clip, grows a running bounding box and clamps a rectangle into bounds, in
 * each case by rewriting one argument. The functions work on left, top, right and bottom edges
 * held in 64 bits and turn them back into position and size at the end, saturating the sizes. The
 * line variant builds a rectangle and hands it to the plain union.
 */
#include "jvm/raster/RasterRect.h"

#include <algorithm>

namespace tarnel::jvm {

bool rectIntersect(RasterRect& rect, const RasterRect& clip) {
    if (rect.x >= clip.right() || rect.y >= clip.bottom() || rect.width <= 0 || rect.height <= 0 ||
        rect.right() < clip.x || rect.bottom() < clip.y)
        return false;
    std::int64_t left = rect.x, right = rect.right(), top = rect.y, bottom = rect.bottom();
    left = std::max<std::int64_t>(left, clip.x);
    right = std::min(right, clip.right());
    top = std::max<std::int64_t>(top, clip.y);
    bottom = std::min(bottom, clip.bottom());
    rect = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), saturate32(right - left),
            saturate32(bottom - top)};
    // The early test does not look at the clip's size, so a clip of width 0 inside the rectangle
    // gets this far and is caught here.
    return rect.width > 0 && rect.height > 0;
}

void rectUnion(const RasterRect& rect, RasterRect& dirty) {
    if (dirty.empty()) {
        dirty = rect;
        return;
    }
    const std::int64_t left = std::min<std::int64_t>(dirty.x, rect.x);
    const std::int64_t top = std::min<std::int64_t>(dirty.y, rect.y);
    const std::int64_t right = std::max(dirty.right(), rect.right());
    const std::int64_t bottom = std::max(dirty.bottom(), rect.bottom());
    dirty = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), saturate32(right - left),
             saturate32(bottom - top)};
}

void rectUnionLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, RasterRect& dirty) {
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    // Both end points belong to the line, hence the + 1: x from 7 to 3 is swapped and becomes x 3,
    // width 5. A single point gives 1 x 1, never an empty rectangle.
    const RasterRect line{x1, y1, saturate32(std::int64_t(x2) - x1 + 1), saturate32(std::int64_t(y2) - y1 + 1)};
    rectUnion(line, dirty);
}

void rectClampTo(const RasterRect& bounds, RasterRect& rect) {
    // Each edge is clamped on its own, so a rectangle at x 20, width 5 in bounds 0..10 gets both
    // edges at 10 and ends with width 0.
    const std::int64_t left = clampInt(bounds.x, rect.x, bounds.right());
    const std::int64_t right = clampInt(bounds.x, rect.right(), bounds.right());
    const std::int64_t top = clampInt(bounds.y, rect.y, bounds.bottom());
    const std::int64_t bottom = clampInt(bounds.y, rect.bottom(), bounds.bottom());
    rect = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), saturate32(right - left),
            saturate32(bottom - top)};
}

} // namespace tarnel::jvm
