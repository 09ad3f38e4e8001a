// GraphicsDrawing: the helpers behind the drawing natives of a graphics
// object (argument 0 of every drawing row): paths, bitmaps, pixel arrays
// and the angle conversion of arcs.
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"
#include "jvm/raster/RasterRect.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tarnel::jvm {

// The arrays of a path, copied out of Java: points, one type byte a point
// (with hasTypes), colours (with hasColours) and contour offsets, the last
// the end index (with hasOffsets; else the points are one contour).
struct PathPoints {
    std::vector<std::int32_t> xs, ys;
    std::vector<std::int8_t> types;
    std::vector<std::uint32_t> colours;
    std::vector<std::int32_t> offsets;
    bool hasTypes = false;
    bool hasColours = false;
    bool hasOffsets = false;
};

// A bitmap repeated over a filled path: its origin, its size in 16.16 and
// the four steps, in the bitmap's storage terms.
struct PathTexture {
    ObjectRef bitmap;
    std::int32_t originX, originY;
    std::int32_t wrapWidth, wrapHeight;
    std::int32_t steps[4];
};

// Flattens the path's curves, places its points through the graphics
// object's translation and matrix and draws it in every clip rectangle:
// filled, as one-pixel lines, or as a thick outline. 60 for malformed
// offsets, types or lengths; the caller's arrays are never written.
VmStatus gfxPathDraw(VmThread* thread, const PathPoints& path, bool filled, bool closed, PathTexture* texture);

// Draws a bitmap (or, with none, the operation alone) into `dest`; `choose`
// lets the engine pick the operation for the bitmap.
VmStatus gfxDrawBitmap(VmThread* thread, ObjectRef bitmap, std::int32_t srcX, std::int32_t srcY, RasterRect dest,
                       std::int32_t op, bool unclamped, bool choose);

// Draws 0xAARRGGBB pixels: (x + c, y + r) is element offset + r * scanLength + c.
VmStatus gfxDrawRgbArray(VmThread* thread, ObjectRef rgb, std::int32_t offset, std::int32_t scanLength, RasterRect r);

// The engine's start and sweep for Java's arc angles (counter-clockwise
// from three o'clock): the engine sweeps clockwise from its start.
std::pair<std::int32_t, std::int32_t> gfxEngineArcAngles(std::int32_t start, std::int32_t sweep);

// Explicit operation codes a bitmap may be drawn with.
bool gfxIsValidDrawOp(std::int32_t op);

} // namespace tarnel::jvm
