// The pen that strokes lines, curves and paths: a small closed outline, by
// default a round pen one pixel across (four conic arcs through the axis
// points, the corners of the half-pixel square as controls), shaped by a
// pen transform. A stroked step of a path is the pen swept along it: the
// pen at both ends and the band between, whose sides lie at the pen's
// extreme point across the step. The pieces are added as contours of one
// winding, so the non-zero rule fills their union (round caps and joins).
#pragma once

#include "ReOutline.h"

#include <cstdint>

namespace tarnel::jvm {

class RePen {
public:
    // Builds the two pen outlines (eight points each) and the default shape;
    // 1 when memory fails.
    ReStatus init();
    // Maps the default pen by `transform` unless it equals the current one,
    // and measures the pen's extent.
    ReStatus setTransform(const ReTransform& transform);
    const ReTransform& transform() const { return transform_; }
    std::int32_t width() const { return width_; }    // 26.6
    std::int32_t height() const { return height_; }  // 26.6
    const ReOutline& outline() const { return pen_; }

    // Adds the stroke of the step P0 -> P1 (whole pixels, or 26.6 with
    // `units26Dot6`) to `out`; step i of n. `corners` receives the step's
    // four side points {P0 + h, P1 + h, P0 - h, P1 - h}.
    ReStatus strokeStep(RePoint p0, RePoint p1, bool units26Dot6, ReOutline& out, std::int32_t i, std::int32_t n,
                        RePoint corners[4]);

private:
    ReOutline pen_;
    ReOutline transformedPen_;
    ReTransform transform_;
    std::int32_t width_ = 64;
    std::int32_t height_ = 64;

    void resetDefault();
    ReStatus addPenAt(ReOutline& out, RePoint at);
};

// The default pen points, in order.
extern const ReOutlinePoint kReDefaultPen[8];

} // namespace tarnel::jvm
