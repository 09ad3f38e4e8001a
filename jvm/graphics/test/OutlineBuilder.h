// Outlines for tests, built from point lists (contours of {x, y, tag} in
// 26.6, or polygons given in whole pixels), and rasterizers over pools of
// their own.
#pragma once

#include "ReOutline.h"

#include <gtest/gtest.h>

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

// A rasterizer (gray or mono) over a pool of its own of `bytes` bytes.
template <class Rasterizer>
struct PooledRasterizer {
    explicit PooledRasterizer(int bytes = 4096) : pool(std::size_t(bytes / 4 + 1)) {
        ReStatus status;
        r = Rasterizer::create(status, pool.data(), bytes);
        EXPECT_EQ(status, re::ok);
    }
    ~PooledRasterizer() { Rasterizer::destroy(r); }
    PooledRasterizer(const PooledRasterizer&) = delete;
    PooledRasterizer& operator=(const PooledRasterizer&) = delete;
    std::vector<std::uint32_t> pool;
    Rasterizer* r;
};

} // namespace tarnel::jvm::test
