/*
 * Builds a stroke as overlapping contours appended to an outline. init must run first, because the
 * other methods index eight pen points; setTransform then reshapes those points and measures their
 * extent, and strokeStep reads both. The steps of one path go into the same outline in order,
 * since each step after the first relies on the pen its predecessor left at the shared point.
 */
#include "RePen.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

// On-curve points hold the even indices and controls the odd ones; strokeStep counts on this when
// it takes a control's neighbours modulo 8 and walks every second point for the winding.
const ReOutlinePoint kReDefaultPen[8] = {
    {0, -32, retag::on}, {32, -32, retag::conic}, {32, 0, retag::on},  {32, 32, retag::conic},
    {0, 32, retag::on},  {-32, 32, retag::conic}, {-32, 0, retag::on}, {-32, -32, retag::conic},
};

ReStatus RePen::init() {
    for (ReOutline* o : {&pen_, &transformedPen_}) {
        o->clear();
        ReOutlinePoint empty{0, 0, 0};
        for (int i = 0; i < 8; ++i)
            if (o->points.append(&empty) != re::ok)
                return re::noMemory;
    }
    resetDefault();
    transform_ = ReTransform();
    width_ = height_ = 64;
    return re::ok;
}

void RePen::resetDefault() {
    for (int i = 0; i < 8 && i < pen_.pointCount(); ++i)
        *pen_.point(i) = kReDefaultPen[i];
}

ReStatus RePen::setTransform(const ReTransform& transform) {
    if (transform.equals(transform_))
        return re::ok;
    // Start from the default shape again, since transforming the current points would compound the
    // new transform with the previous one.
    resetDefault();
    transform_ = transform;
    pen_.transform(transform);
    ReBoxExtremes e;
    // The extent is taken from the extreme points in 26.6, because the returned box is rounded out
    // to whole pixels.
    pen_.boundingBox(&e);
    width_ = e.maxX.x - e.minX.x;
    height_ = e.maxY.y - e.minY.y;
    return re::ok;
}

ReStatus RePen::addPenAt(ReOutline& out, RePoint at) {
    ReOutlinePoint points[8];
    for (int i = 0; i < 8; ++i) {
        const ReOutlinePoint* p = pen_.point(i);
        points[i] = {p->x + at.x, p->y + at.y, p->tag};
    }
    return out.addContour(points, 8);
}

ReStatus RePen::strokeStep(RePoint p0, RePoint p1, bool units26Dot6, ReOutline& out, std::int32_t i, std::int32_t n,
                           RePoint corners[4]) {
    if (!units26Dot6) {
        p0 = {p0.x * 64, p0.y * 64};
        p1 = {p1.x * 64, p1.y * 64};
    }
    // The OR has its low six bits clear only if all four coordinates are whole pixels. A width of
    // 64 then shifts x by 32, half a pixel, while 128 gives 64 % 64 = 0 and no shift.
    if (((p0.x | p0.y | p1.x | p1.y) & 63) == 0) {
        // Whole-pixel paths stroked with an odd pen extent lie on pixel centres.
        std::int32_t dx = (width_ / 2) % 64, dy = (height_ / 2) % 64;
        p0 = {p0.x + dx, p0.y + dy};
        p1 = {p1.x + dx, p1.y + dy};
    }
    // h: the pen point farthest across the step (the pen is symmetric, so
    // -h is the farthest on the other side).
    const std::int64_t vx = std::int64_t(p1.x) - p0.x, vy = std::int64_t(p1.y) - p0.y;
    RePoint h{0, 0};
    std::int64_t best = -1;
    for (int k = 0; k < pen_.pointCount(); ++k) {
        const ReOutlinePoint* p = pen_.point(k);
        // The on-curve points and the arcs' midpoints approximate the pen.
        RePoint candidates[2] = {{p->x, p->y}, {p->x, p->y}};
        // A control lies off the curve, so the arc's point at t = 1/2 replaces it: the default
        // control (32, -32) gives (24, -24).
        if (p->tag == retag::conic) {
            const ReOutlinePoint* a = pen_.point((k + 7) % 8);
            const ReOutlinePoint* b = pen_.point((k + 1) % 8);
            candidates[1] = {std::int32_t((std::int64_t(a->x) + 2 * p->x + b->x) / 4),
                             std::int32_t((std::int64_t(a->y) + 2 * p->y + b->y) / 4)};
            candidates[0] = candidates[1];
        }
        for (RePoint c : candidates) {
            // The cross product grows with the distance from the step's direction. For a step of
            // (640, 0) and the default pen, (24, 24) scores 15360 and (0, 32) wins with 20480.
            std::int64_t cross = vx * c.y - vy * c.x;
            if (cross > best) {
                best = cross;
                h = c;
            }
        }
    }
    // A step without length scores 0 for every candidate, so the first would win arbitrarily; zero
    // puts all four corners on the point itself.
    if (vx == 0 && vy == 0)
        h = {0, 0};
    corners[0] = {p0.x + h.x, p0.y + h.y};
    corners[1] = {p1.x + h.x, p1.y + h.y};
    corners[2] = {p0.x - h.x, p0.y - h.y};
    corners[3] = {p1.x - h.x, p1.y - h.y};
    if (i == 0)
        if (ReStatus s = addPenAt(out, p0); s != re::ok)
            return s;
    if (vx != 0 || vy != 0) {
        // The band, wound like the pen.
        ReOutlinePoint band[4] = {{corners[0].x, corners[0].y, 0}, {corners[1].x, corners[1].y, 0},
                                  {corners[3].x, corners[3].y, 0}, {corners[2].x, corners[2].y, 0}};
        // Both sums are twice a signed area, and only their signs are compared. A mirroring
        // transform flips the pen's winding, so the band follows the pen; opposite windings would
        // cancel to zero where they overlap and leave holes.
        std::int64_t area = 0;
        for (int k = 0; k < 4; ++k) {
            const ReOutlinePoint& a = band[k];
            const ReOutlinePoint& b = band[(k + 1) % 4];
            area += std::int64_t(a.x) * b.y - std::int64_t(b.x) * a.y;
        }
        std::int64_t penArea = 0;
        for (int k = 0; k < 8; k += 2) {
            const ReOutlinePoint* a = pen_.point(k);
            const ReOutlinePoint* b = pen_.point((k + 2) % 8);
            penArea += std::int64_t(a->x) * b->y - std::int64_t(b->x) * a->y;
        }
        if ((area < 0) != (penArea < 0))
            std::reverse(band, band + 4);
        if (area != 0)
            if (ReStatus s = out.addContour(band, 4); s != re::ok)
                return s;
    }
    (void)n;
    return addPenAt(out, p1);
}

} // namespace tarnel::jvm
