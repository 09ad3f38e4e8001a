// ThickOutline: lines wider than one pixel as filled outlines.
//
// Each contour of a polyline becomes the outline polygon of the stroked
// shape: both sides are offset from the path by half widths (width div 2 on
// the first side, the rest less one on the second), joined at the vertices
// (miter, bevel or round) and capped at open ends (flat, square or round),
// then filled by the even-odd scan converter, which leaves a closed ring
// hollow. Cap style is the high nibble of the engine's style byte (0x20
// round, 0x30 square, else flat), join style the low nibble (2 round, 3
// bevel, else miter).
#pragma once

#include <cstdint>

namespace tarnel::jvm {

class RasterEngine;
class StackAlloc;

// Strokes every contour of a path (contour i is the vertices starts[i] ..
// starts[i + 1] - 1). `noRoundJoin`, when given, has one word per vertex; a
// non-zero word suppresses the round join there. Nothing is drawn with
// vertex colours.
void strokePath(RasterEngine& engine, StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                std::uint32_t width, const std::uint32_t* colours, const std::int32_t* contourStarts,
                std::int32_t contourCount, bool closed, const std::uint32_t* noRoundJoin);

// One contour of `count` vertices.
void strokeOutline(RasterEngine& engine, StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                   std::int32_t count, bool closed, std::uint32_t width);

} // namespace tarnel::jvm
