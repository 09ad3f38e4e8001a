// ArcPath: the pixel points of an ellipse arc.
//
// An ellipse is given by its centre and two conjugate half-axes u and v
// (so rotated and sheared ellipses work too); it is the conic
// A x^2 + B x y + C y^2 + D = 0 around the centre. The tracer walks the
// curve octant by octant from u towards v (clockwise on the screen), one
// 8-connected pixel step at a time: in each octant it has a square step and
// a diagonal step and takes the one that keeps the point nearer the curve.
// Points are kept inside a window (clamped to its edges, repeats dropped);
// the part between the points nearest to the start and end directions is
// the result. Arithmetic is integer: half-axes are clamped to 13 bits so the
// conic values fit 64 bits; chord positions use 128 bits.
#pragma once

#include "jvm/raster/RasterRect.h"

#include <cstdint>

namespace tarnel::jvm {

class StackAlloc;

class ArcPath {
public:
    explicit ArcPath(StackAlloc& arena) : arena_(arena) {}
    ~ArcPath() { release(); }
    ArcPath(const ArcPath&) = delete;
    ArcPath& operator=(const ArcPath&) = delete;

    // Directions from whole-degree angles: cos a * u + sin a * v.
    bool fromPoints(RasterPoint centre, RasterPoint p, RasterPoint q, std::int32_t startAngle, std::int32_t endAngle,
                    const RasterRect& window);
    // Directions = the two points minus the centre.
    bool fromVectors(RasterPoint centre, RasterPoint p, RasterPoint q, RasterPoint start, RasterPoint end,
                     const RasterRect& window);
    // The ellipse inscribed in a rectangle.
    bool fromRect(const RasterRect& rect, std::int32_t startAngle, std::int32_t endAngle, const RasterRect& window);

    bool hasPoints() const { return valid_ && count_ > 0; }
    const RasterPoint* points(std::int32_t* count) const {
        *count = hasPoints() ? count_ : 0;
        return hasPoints() ? result_ : nullptr;
    }
    void release();

    // 16.16 x of the curve on row y nearest to `refX` (refX - 1 outside the
    // window); exactY the same on a column.
    std::int32_t exactX(std::int32_t y, std::int32_t refX) const;
    std::int32_t exactY(std::int32_t x, std::int32_t refY) const;
    // Octant 1-8 of the curve's gradient at an absolute point, -1 at the centre.
    std::int32_t octant(std::int32_t x, std::int32_t y) const;

    RasterPoint centre() const { return centre_; }
    RasterPoint axisP() const { return p_; }
    RasterPoint axisQ() const { return q_; }

private:
    bool setup(RasterPoint centre, RasterPoint p, RasterPoint q);
    std::int32_t octantRel(std::int64_t x, std::int64_t y) const;
    std::int64_t conic(std::int64_t x, std::int64_t y) const;
    bool trace(RasterPoint startDir, RasterPoint endDir);
    bool append(RasterPoint p, bool inside);
    RasterPoint direction(std::int32_t angle) const;

    StackAlloc& arena_;
    RasterPoint centre_, p_, q_;
    std::int64_t ux_ = 0, uy_ = 0, vx_ = 0, vy_ = 0;
    std::int64_t a_ = 0, b_ = 0, c_ = 0, d_ = 0;
    std::int32_t ex_ = 0, ey_ = 0;
    RasterRect window_;
    RasterPoint* scratch_ = nullptr;
    RasterPoint* result_ = nullptr;
    std::int32_t budget_ = 0;
    std::int32_t scratchCount_ = 0;
    std::int32_t count_ = 0;
    bool valid_ = false;
};

// Square root of a non-negative 64-bit value (floor).
std::uint64_t isqrt64(std::uint64_t v);

} // namespace tarnel::jvm
