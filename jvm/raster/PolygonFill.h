// PolygonFill: scan conversion of closed contours into spans.
//
// Contours of integer vertices (each closed implicitly) are filled by the
// even-odd rule. Every descending edge covers the lines from its top vertex
// to one above its bottom vertex; a pointed top vertex (both neighbours
// lower) leaves its own line out, a top on a horizontal edge keeps it. On
// line y0 + k an edge stands at x0 + ceil(k * dx / dy). The edges on a line,
// sorted by x, are paired in order; spans run from the left x to one before
// the right x. With vertex colours each edge carries a colour ramp down its
// lines and the spans are shaded between their ends. Spans reach the engine
// through its fill, shade or paint slots, so the column-major engines fill
// along their columns by handing in exchanged coordinates.
#pragma once

#include "jvm/raster/RasterRect.h"

#include <cstdint>

namespace tarnel::jvm {

class BitmapPaint;
class RasterEngine;
class StackAlloc;

// Fills the contours into `clip`; contour i is the vertices starts[i] ..
// starts[i + 1] - 1. A vertex more than 65536 above the top joined to one at
// or below the clip's top abandons the fill.
void scanConvertPolygon(RasterEngine& engine, StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                        const std::uint32_t* colours, BitmapPaint* paint, const std::int32_t* contourStarts,
                        std::int32_t contourCount, const RasterRect& clip);

// Strokes the contours with `drawLine`; nothing with vertex colours. After
// every line the dash pattern rotates left by one, after every contour right.
void drawPolyline(RasterEngine& engine, const std::int32_t* xs, const std::int32_t* ys, const std::uint32_t* colours,
                  const std::int32_t* contourStarts, std::int32_t contourCount, bool closed);

// x of the edge (x0, y0)-(x1, y1) on line y0 + k.
std::int32_t edgeX(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int64_t k);

} // namespace tarnel::jvm
