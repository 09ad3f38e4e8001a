/*
 * Turns quadratic and cubic Bezier curves into short runs of points, optionally with a colour for
 * each point. The flatten functions take a depth d, or choose one from the area of the control
 * points' bounding box, and write 2^d points at equal parameter steps. Coordinates and colour
 * channels go through the same forward-difference loops, cubicSteps() and quadSteps(), in 16.16
 * fixed point. The start point is not written, so a caller drawing a line strip has to supply it.
 */
#include "jvm/raster/Bezier.h"

#include <algorithm>
#include <initializer_list>

namespace tarnel::jvm {

namespace {

// The bounding box area, saturated to 32 bits.
std::int32_t boxArea(std::initializer_list<std::int32_t> xs, std::initializer_list<std::int32_t> ys) {
    // Control points that share a row or a column give area 0, and so depth 1, however long the
    // curve is.
    const auto [xmin, xmax] = std::minmax(xs);
    const auto [ymin, ymax] = std::minmax(ys);
    const std::int64_t area = (std::int64_t(xmax) - xmin) * (std::int64_t(ymax) - ymin);
    return static_cast<std::int32_t>(std::min<std::int64_t>(area, INT32_MAX));
}

// Depth 1 below 10, then 2, 3 and 4 below the three limits, else 5.
std::int32_t depthFrom(std::int32_t area, std::int32_t below3, std::int32_t below4, std::int32_t below5) {
    return area < 10 ? 1 : area < below3 ? 2 : area < below4 ? 3 : area < below5 ? 4 : 5;
}

// The product is formed in 128 bits, and the shift rounds down for negative values too.
std::int64_t mul(std::int64_t a, std::int64_t b) { return static_cast<std::int64_t>((__int128(a) * b) >> 16); }

// Forward differences of one cubic coordinate (values in 16.16).
template <class Write>
void cubicSteps(std::int64_t p0, std::int64_t p1, std::int64_t p2, std::int64_t p3, std::int32_t d, Write write) {
    // h is the parameter step. At depth 5 h3 is 65536 >> 15 = 2; at depth 6 it would become 0,
    // which is why depths stop at 5. The inputs are whole numbers times 65536, so the products
    // lose nothing and the last point is exactly p3.
    const std::int64_t h = 65536 >> d, h2 = h >> d, h3 = h2 >> d;
    const std::int64_t a = 3 * (p1 - p2) + p3 - p0, b = 3 * (p0 - 2 * p1 + p2), c = 3 * (p1 - p0);
    std::int64_t d1 = mul(a, h3) + mul(b, h2) + mul(c, h), d2 = 6 * mul(a, h3) + 2 * mul(b, h2), d3 = 6 * mul(a, h3);
    std::int64_t p = p0;
    for (std::int32_t k = 0; k < (1 << d); ++k) {
        // Adding before writing skips p0 and makes entry 2^d - 1 the end of the curve.
        p += d1;
        write(k, p >> 16);
        d1 += d2;
        d2 += d3;
    }
}

// The second difference is constant here. For 0, 10, 0 at depth 1, d1 starts at 5 and d2 is -10,
// so the points are 5 and 0.
template <class Write>
void quadSteps(std::int64_t p0, std::int64_t p1, std::int64_t p2, std::int32_t d, Write write) {
    const std::int64_t h = 65536 >> d, h2 = h >> d;
    const std::int64_t a = p0 + p2 - 2 * p1, b = 2 * (p1 - p0);
    std::int64_t d1 = mul(a, h2) + mul(b, h), d2 = 2 * mul(a, h2);
    std::int64_t p = p0;
    for (std::int32_t k = 0; k < (1 << d); ++k) {
        p += d1;
        write(k, p >> 16);
        d1 += d2;
    }
}

// Inverts n = 1 << d, so 8 gives 3.
std::int32_t depthOfCount(std::int32_t n) {
    std::int32_t d = 0;
    while ((1 << d) < n && d < 5)
        ++d;
    return d;
}

std::int64_t fx(std::int32_t v) { return std::int64_t(v) * 65536; }
std::int64_t channel(std::uint32_t c, int shift) { return std::int64_t((c >> shift) & 0xFF) * 65536; }

} // namespace

// A 100 by 100 box has area 10000 and gets depth 5, or 32 points, where quadFlattenDepth() gives
// 4, or 16 points.
std::int32_t cubicFlattenDepth(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                               std::int32_t y2, std::int32_t x3, std::int32_t y3) {
    return depthFrom(boxArea({x0, x1, x2, x3}, {y0, y1, y2, y3}), 60, 1000, 8000);
}

std::int32_t quadFlattenDepth(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                              std::int32_t y2) {
    return depthFrom(boxArea({x0, x1, x2}, {y0, y1, y2}), 100, 8000, 80000);
}

// A depth outside 0 to 5 asks for an automatic choice. xs and ys need room for 2^depth entries, up
// to 32, and depth 0 writes just the end point.
std::int32_t flattenCubic(std::int32_t* xs, std::int32_t* ys, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                          std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3, std::int32_t y3,
                          std::int32_t depth) {
    if (depth < 0 || depth > 5)
        depth = cubicFlattenDepth(x0, y0, x1, y1, x2, y2, x3, y3);
    cubicSteps(fx(x0), fx(x1), fx(x2), fx(x3), depth, [&](std::int32_t k, std::int64_t v) { xs[k] = std::int32_t(v); });
    cubicSteps(fx(y0), fx(y1), fx(y2), fx(y3), depth, [&](std::int32_t k, std::int64_t v) { ys[k] = std::int32_t(v); });
    return 1 << depth;
}

std::int32_t flattenQuad(std::int32_t* xs, std::int32_t* ys, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                         std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t depth) {
    if (depth < 0 || depth > 5)
        depth = quadFlattenDepth(x0, y0, x1, y1, x2, y2);
    quadSteps(fx(x0), fx(x1), fx(x2), depth, [&](std::int32_t k, std::int64_t v) { xs[k] = std::int32_t(v); });
    quadSteps(fx(y0), fx(y1), fx(y2), depth, [&](std::int32_t k, std::int64_t v) { ys[k] = std::int32_t(v); });
    return 1 << depth;
}

std::int32_t flattenCubicShaded(std::int32_t* xs, std::int32_t* ys, std::uint32_t* colours, std::int32_t x0,
                                std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                                std::int32_t x3, std::int32_t y3, std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                                std::uint32_t c3, std::int32_t depth) {
    const std::int32_t n = flattenCubic(xs, ys, x0, y0, x1, y1, x2, y2, x3, y3, depth);
    // flattenCubic() may have replaced the depth, so it is recovered from the count to keep the
    // colours in step with the points.
    const std::int32_t d = depthOfCount(n);
    // The channels are merged with OR, so the entries must start at zero. The top byte stays 0, as
    // the top bytes of the input colours are not read.
    std::fill_n(colours, n, 0u);
    for (int shift : {16, 8, 0})
        cubicSteps(channel(c0, shift), channel(c1, shift), channel(c2, shift), channel(c3, shift), d,
                   [&](std::int32_t k, std::int64_t v) { colours[k] |= std::uint32_t(v & 0xFF) << shift; });
    return n;
}

std::int32_t flattenQuadShaded(std::int32_t* xs, std::int32_t* ys, std::uint32_t* colours, std::int32_t x0,
                               std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                               std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::int32_t depth) {
    // As in flattenCubicShaded(), the count gives the depth that was really used.
    const std::int32_t n = flattenQuad(xs, ys, x0, y0, x1, y1, x2, y2, depth);
    const std::int32_t d = depthOfCount(n);
    std::fill_n(colours, n, 0u);
    for (int shift : {16, 8, 0})
        quadSteps(channel(c0, shift), channel(c1, shift), channel(c2, shift), d,
                  [&](std::int32_t k, std::int64_t v) { colours[k] |= std::uint32_t(v & 0xFF) << shift; });
    return n;
}

} // namespace tarnel::jvm
