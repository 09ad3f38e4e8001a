// An independent reference for filled outlines: the exact area of a
// polygon inside each pixel, by clipping the polygon to the pixel square in
// double precision. Curves are flattened finely first.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnel::jvm::test {

struct Vertex {
    double x, y;
};
using Polygon = std::vector<Vertex>;

// Signed area of the polygon clipped to [x0, x1] x [y0, y1].
inline double clippedArea(const Polygon& polygon, double x0, double y0, double x1, double y1) {
    Polygon p = polygon;
    auto clip = [&p](auto inside, auto cross) {
        Polygon out;
        for (std::size_t i = 0; i < p.size(); ++i) {
            Vertex a = p[i], b = p[(i + 1) % p.size()];
            bool ina = inside(a), inb = inside(b);
            if (ina)
                out.push_back(a);
            if (ina != inb)
                out.push_back(cross(a, b));
        }
        p = out;
    };
    auto atX = [](double x) { return [x](Vertex a, Vertex b) { double t = (x - a.x) / (b.x - a.x); return Vertex{x, a.y + t * (b.y - a.y)}; }; };
    auto atY = [](double y) { return [y](Vertex a, Vertex b) { double t = (y - a.y) / (b.y - a.y); return Vertex{a.x + t * (b.x - a.x), y}; }; };
    clip([x0](Vertex v) { return v.x >= x0; }, atX(x0));
    clip([x1](Vertex v) { return v.x <= x1; }, atX(x1));
    clip([y0](Vertex v) { return v.y >= y0; }, atY(y0));
    clip([y1](Vertex v) { return v.y <= y1; }, atY(y1));
    double area = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        Vertex a = p[i], b = p[(i + 1) % p.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area / 2;
}

// The coverage (0-255) a simple polygon gives pixel (px, py).
inline int oracleCoverage(const Polygon& polygon, int px, int py) {
    double area = std::fabs(clippedArea(polygon, px, py, px + 1, py + 1));
    return std::min(255, int(area * 256));
}

// A conic from a through control c to b, as points after a.
inline void flattenConic(Polygon& out, Vertex a, Vertex c, Vertex b, int steps = 64) {
    for (int i = 1; i <= steps; ++i) {
        double t = double(i) / steps, u = 1 - t;
        out.push_back({u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y});
    }
}

} // namespace tarnel::jvm::test
