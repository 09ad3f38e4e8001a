// RasterRect: the rectangles of the raster layer and their helpers.
//
// A rectangle is {x, y, width, height} of signed 32-bit values covering
// x .. x + width - 1 and y .. y + height - 1; it is empty when the width or
// the height is 0 or less. Edges (x + width) are computed in 64 bits, so
// extreme coordinates from Java never overflow.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

struct RasterRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    std::int64_t right() const { return std::int64_t(x) + width; }
    std::int64_t bottom() const { return std::int64_t(y) + height; }
    bool operator==(const RasterRect&) const = default;
};

struct RasterPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const RasterPoint&) const = default;
};

// Intersects `rect` with `clip` in place; true when the result is not empty.
// A rectangle wholly outside is left unchanged.
bool rectIntersect(RasterRect& rect, const RasterRect& clip);
// Grows `dirty` to cover `rect` (an empty `dirty` becomes `rect`).
void rectUnion(const RasterRect& rect, RasterRect& dirty);
// Grows `dirty` to cover the inclusive bounding box of a line.
void rectUnionLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, RasterRect& dirty);
// Clamps `rect` into `bounds` in place; disjoint rectangles end up empty.
void rectClampTo(const RasterRect& bounds, RasterRect& rect);

constexpr std::int64_t clampInt(std::int64_t low, std::int64_t value, std::int64_t high) {
    return value < low ? low : value > high ? high : value;
}

// A 64-bit value saturated into the 32-bit range.
constexpr std::int32_t saturate32(std::int64_t v) {
    return static_cast<std::int32_t>(clampInt(INT32_MIN, v, INT32_MAX));
}

} // namespace tarnel::jvm
