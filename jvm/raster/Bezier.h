// Bezier: quadratic and cubic segments cut into straight edges.
//
// The depth d (0 to 5) of a segment gives n = 2^d points, chosen from the
// area of the control points' bounding box; the points come from forward
// differences in 16.16 fixed point with 64-bit accumulators. The start point
// of a segment is never written (the caller has it as the end of the
// previous segment). The shaded variants give every point a colour
// interpolated the same way from the control colours.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

std::int32_t cubicFlattenDepth(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                               std::int32_t y2, std::int32_t x3, std::int32_t y3);
std::int32_t quadFlattenDepth(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                              std::int32_t y2);

// A depth outside 0 .. 5 is replaced by the table's; returns the points
// written.
std::int32_t flattenCubic(std::int32_t* xs, std::int32_t* ys, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                          std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3, std::int32_t y3,
                          std::int32_t depth);
std::int32_t flattenQuad(std::int32_t* xs, std::int32_t* ys, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                         std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t depth);
std::int32_t flattenCubicShaded(std::int32_t* xs, std::int32_t* ys, std::uint32_t* colours, std::int32_t x0,
                                std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                                std::int32_t x3, std::int32_t y3, std::uint32_t c0, std::uint32_t c1, std::uint32_t c2,
                                std::uint32_t c3, std::int32_t depth);
std::int32_t flattenQuadShaded(std::int32_t* xs, std::int32_t* ys, std::uint32_t* colours, std::int32_t x0,
                               std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                               std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::int32_t depth);

} // namespace tarnel::jvm
