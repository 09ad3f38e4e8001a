// Outlines for tests, built from point lists: contours of {x, y, tag} in
// 26.6, or polygons given in whole pixels.
#pragma once

#include "ReOutline.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace tarnel::jvm::test {

using Contour = std::vector<ReOutlinePoint>;

inline std::unique_ptr<ReOutline> outlineOf(std::initializer_list<Contour> contours) {
    auto outline = std::make_unique<ReOutline>();
    for (const Contour& c : contours)
        outline->addContour(c.data(), std::int32_t(c.size()));
    return outline;
}

// A polygon from pixel corners (each point on the curve), scaled to 26.6.
inline Contour polygon(std::initializer_list<RePoint> pixels, int scale = 64) {
    Contour c;
    for (RePoint p : pixels)
        c.push_back({p.x * scale, p.y * scale, retag::on});
    return c;
}

// An axis-aligned rectangle in 26.6 units, clockwise on the screen.
inline Contour rect26(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return {{left, top, 0}, {right, top, 0}, {right, bottom, 0}, {left, bottom, 0}};
}

} // namespace tarnel::jvm::test
