/*
 * Keeps an outline as one run of tagged points plus the start index of each contour after the
 * first, and edits, measures and flattens it. decomposeContour turns the tags into moveTo, lineTo,
 * conicTo and cubicTo calls on a sink; the exact box and the path table are both made by passing
 * their own sink through it. Both sinks remember the current point, so moveTo has to come before
 * the other calls. They halve curves on a fixed stack until an arc is monotonic (box) or flat
 * enough (path table), with a cap on the splits per arc.
 */
#include "ReOutline.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

namespace {

// The sum is taken in 64 bits because two large coordinates can overflow 32. The division
// truncates toward zero, so half(-3, 0) is -1.
std::int32_t half(std::int32_t a, std::int32_t b) { return std::int32_t((std::int64_t(a) + b) / 2); }
RePoint midpoint(RePoint a, RePoint b) { return {half(a.x, b.x), half(a.y, b.y)}; }
RePoint pointOf(const ReOutlinePoint& p) { return {p.x, p.y}; }

// Splits of one arc; halving with rounding can leave an arc that never
// passes its test, so the work per arc is bounded as well as the stack.
constexpr int kSplitBudget = 512;

} // namespace

// Halves a conic in place; p needs room for five points. For (0,0) (10,20) (20,0) the new controls
// are (5,10) and (15,10), and the halves meet at (10,10).
void reConicSplit(RePoint* p) {
    // p0 c p2 -> p0 a m b p2
    RePoint a = midpoint(p[0], p[1]);
    RePoint b = midpoint(p[1], p[2]);
    RePoint m = midpoint(a, b);
    // The old end moves out first, since slot 2 is about to receive the shared middle point.
    p[4] = p[2];
    p[3] = b;
    p[2] = m;
    p[1] = a;
}

// Halves a cubic in place by repeated midpoints; p needs room for seven points, and p[3] becomes
// the point both halves share.
void reCubicSplit(RePoint* p) {
    // The shift rounds down, unlike the truncating midpoint used for conics: -3 and 0 give -2 here
    // but -1 there. Swapping one for the other moves split points at negative coordinates.
    auto mid = [](RePoint a, RePoint b) {
        return RePoint{std::int32_t((std::int64_t(a.x) + b.x) >> 1), std::int32_t((std::int64_t(a.y) + b.y) >> 1)};
    };
    RePoint ab = mid(p[0], p[1]), bc = mid(p[1], p[2]), cd = mid(p[2], p[3]);
    RePoint abc = mid(ab, bc), bcd = mid(bc, cd);
    RePoint m = mid(abc, bcd);
    p[6] = p[3];
    p[5] = cd;
    p[4] = bcd;
    p[3] = m;
    p[2] = abc;
    p[1] = ab;
}

// Computes a * b / c on magnitudes and puts the sign back at the end, so halves round away from
// zero: 7 * 3 / 2 is (21 + 1) / 2 = 11, and -7 * 3 / 2 is -11. Results too large for 32 bits are
// clamped to 0x7FFFFFFF before the sign is applied.
std::int32_t reMulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
    // This shortcut comes before the test for a zero divisor, so a == 0 yields 0 and b == c yields
    // a even when c is 0.
    if (a == 0 || b == c)
        return a;
    int negatives = (a < 0) + (b < 0) + (c < 0);
    std::uint64_t ua = std::uint64_t(std::llabs(a)), ub = std::uint64_t(std::llabs(b)), uc = std::uint64_t(std::llabs(c));
    std::uint64_t r;
    if (uc == 0) {
        r = 0x7FFFFFFF;
    } else {
        // The magnitudes are at most 2^31, so the product is at most 2^62 and the rounding term
        // still fits in 64 bits.
        std::uint64_t product = ua * ub + uc / 2;
        r = product / uc;
        if (r > 0x7FFFFFFF)
            r = 0x7FFFFFFF;
    }
    return (negatives & 1) ? -std::int32_t(r) : std::int32_t(r);
}

// ---- container ---------------------------------------------------------------

void ReOutline::contourRange(std::int32_t i, std::int32_t& first, std::int32_t& end) const {
    const std::int32_t* starts = contourStarts.as<std::int32_t>();
    const std::int32_t n = contourStarts.count();
    // Contour 0 has no stored start. With starts {4, 9} and 12 points the half-open ranges are
    // 0..4, 4..9 and 9..12; the last one ends at the point count.
    first = i == 0 ? 0 : starts[i - 1];
    end = i < n ? starts[i] : points.count();
}

// Appends n points as a new contour, recording its start before the points go in.
ReStatus ReOutline::addContour(const ReOutlinePoint* contour, std::int32_t n) {
    // The first contour starts at 0 implicitly. Storing that 0 would make contourRange report an
    // empty contour ahead of it.
    if (points.count() == 0)
        return points.insert(0, contour, n);
    std::int32_t start = points.count();
    if (ReStatus status = contourStarts.append(&start); status != re::ok)
        return status;
    if (ReStatus status = points.insert(points.count(), contour, n); status != re::ok) {
        // Takes the start back out, so a failed insert does not leave a contour without points.
        contourStarts.remove(contourStarts.count() - 1, 1);
        return status;
    }
    return re::ok;
}

ReStatus ReOutline::appendContourOf(const ReOutline& other, std::int32_t contour) {
    std::int32_t first, end;
    other.contourRange(contour, first, end);
    return addContour(other.point(first), end - first);
}

// Stops at the first failure; contours appended before it stay in this outline.
ReStatus ReOutline::appendOutline(const ReOutline& other) {
    for (std::int32_t i = 0; i < other.contourCount(); ++i)
        if (ReStatus status = appendContourOf(other, i); status != re::ok)
            return status;
    return re::ok;
}

ReStatus ReOutline::assign(const ReOutline& other) {
    clear();
    return appendOutline(other);
}

// The index i counts from the start of the last contour, not of the whole outline. As the last
// contour has no later starts behind it, no stored start needs shifting.
ReStatus ReOutline::insertPoint(const ReOutlinePoint& p, std::int32_t i) {
    std::int32_t last = contourStarts.count() > 0 ? contourStarts.as<std::int32_t>()[contourStarts.count() - 1] : 0;
    return points.insert(last + i, &p, 1);
}

void ReOutline::clear() {
    points.clear();
    contourStarts.clear();
}

void ReOutline::transform(const ReTransform& t) {
    if (t.identity)
        return;
    for (std::int32_t i = 0; i < points.count(); ++i) {
        ReOutlinePoint* p = point(i);
        RePoint m = t.mapPoint(p->x, p->y);
        p->x = m.x;
        p->y = m.y;
    }
}

void ReOutline::translate(std::int32_t dx, std::int32_t dy) {
    if (dx == 0 && dy == 0)
        return;
    for (std::int32_t i = 0; i < points.count(); ++i) {
        point(i)->x += dx;
        point(i)->y += dy;
    }
}

void ReOutline::roundToPixels() {
    for (std::int32_t i = 0; i < points.count(); ++i) {
        // Rounds 26.6 values to the nearest multiple of 64, halves upward: 95 becomes 64, 96
        // becomes 128 and -32 becomes 0.
        point(i)->x = (point(i)->x + 32) & ~63;
        point(i)->y = (point(i)->y + 32) & ~63;
    }
}

namespace {

// Rounds a 26.6 box outward, low edges down and high edges up: 10..130 becomes pixels 0..3. A box
// without extent in either direction gives the empty rectangle, which is why boundingBox widens
// collapsed extremes before calling this.
ReRect toPixels(std::int32_t xMin, std::int32_t yMin, std::int32_t xMax, std::int32_t yMax) {
    if (xMin >= xMax || yMin >= yMax)
        return {0, 0, 0, 0};
    return {xMin >> 6, yMin >> 6, std::int32_t((std::int64_t(xMax) + 63) >> 6), std::int32_t((std::int64_t(yMax) + 63) >> 6)};
}

} // namespace

// Takes control points into account as well as on-curve ones, so the result can be larger than the
// curve needs but requires no splitting.
ReRect ReOutline::controlBoxPixels() const {
    if (points.count() == 0)
        return {0, 0, 0, 0};
    std::int32_t xMin = point(0)->x, xMax = xMin, yMin = point(0)->y, yMax = yMin;
    for (std::int32_t i = 1; i < points.count(); ++i) {
        xMin = std::min(xMin, point(i)->x);
        xMax = std::max(xMax, point(i)->x);
        yMin = std::min(yMin, point(i)->y);
        yMax = std::max(yMax, point(i)->y);
    }
    return toPixels(xMin, yMin, xMax, yMax);
}

// ---- decomposition -------------------------------------------------------------

ReStatus ReOutline::decomposeContour(ReOutlineSink& sink, std::int32_t contour) const {
    std::int32_t first, end;
    contourRange(contour, first, end);
    if (end <= first)
        return re::ok;
    std::int32_t limit = end - 1;
    const ReOutlinePoint* pts = point(0);
    if (pts[first].tag == retag::cubic)
        return re::badOutline;
    RePoint v;
    bool startsWithControl = false;
    if (pts[first].tag == retag::on) {
        v = pointOf(pts[first]);
    } else if (pts[first].tag == retag::conic) {
        // A contour may open with a conic control point. If its last point is on the curve, that
        // point becomes the start and leaves the walk, otherwise it would be visited twice. If
        // both are controls, the start is the implied point halfway: (0,0) and (10,4) give (5,2).
        if (pts[limit].tag == retag::on) {
            v = pointOf(pts[limit]);
            --limit;
        } else {
            v = midpoint(pointOf(pts[first]), pointOf(pts[limit]));
        }
        startsWithControl = true;
    } else {
        return re::badOutline;
    }
    if (ReStatus s = sink.moveTo(v); s != re::ok)
        return s;
    // With a control point first, the walk handles it as the first step.
    std::int32_t next = startsWithControl ? first : first + 1;
    while (next <= limit) {
        const ReOutlinePoint& p = pts[next];
        ReStatus s = re::ok;
        if (p.tag == retag::on) {
            s = sink.lineTo(pointOf(p));
            ++next;
        } else if (p.tag == retag::conic) {
            RePoint c = pointOf(p);
            std::int32_t n = next + 1;
            // Handles a run of conic controls. Two neighbouring controls imply an on-curve point
            // midway, so each pair yields one conicTo ending there, and the later control carries
            // on as c.
            for (;;) {
                // The run reached the end of the contour, so this curve itself closes to v and the
                // final lineTo must not follow.
                if (n > limit) {
                    s = sink.conicTo(c, v);
                    if (s != re::ok)
                        return s;
                    return re::ok;
                }
                if (pts[n].tag == retag::on) {
                    s = sink.conicTo(c, pointOf(pts[n]));
                    next = n + 1;
                    break;
                }
                if (pts[n].tag != retag::conic)
                    return re::badOutline;
                RePoint m = midpoint(c, pointOf(pts[n]));
                if ((s = sink.conicTo(c, m)) != re::ok)
                    return s;
                c = pointOf(pts[n]);
                ++n;
            }
        } else if (p.tag == retag::cubic) {
            if (next + 1 > limit)
                return re::badOutline;
            RePoint c1 = pointOf(p), c2 = pointOf(pts[next + 1]);
            // Two controls at the end of the contour use the start as their end point, which again
            // closes it without a line.
            if (next + 2 > limit) {
                s = sink.cubicTo(c1, c2, v);
                return s;
            }
            s = sink.cubicTo(c1, c2, pointOf(pts[next + 2]));
            next += 3;
        } else {
            return re::badOutline;
        }
        if (s != re::ok)
            return s;
    }
    // Reached when no curve closed the contour. The line is sent even if the current point already
    // equals v, so sinks must accept zero length.
    return sink.lineTo(v);
}

ReStatus ReOutline::decompose(ReOutlineSink& sink) const {
    for (std::int32_t c = 0; c < contourCount(); ++c)
        if (ReStatus s = decomposeContour(sink, c); s != re::ok)
            return s;
    return re::ok;
}

// ---- exact bounding box ------------------------------------------------------

namespace {

// Extends the caller's extremes by the curves sent to it. The extremes must hold a real point
// beforehand, because both take and inside compare against them.
class BoxSink final : public ReOutlineSink {
public:
    explicit BoxSink(ReBoxExtremes& e) : e_(e) {}
    // Every point a step ends on lies on the curve, whatever its tag.
    ReStatus moveTo(RePoint to) override { take(current_ = to); return re::ok; }
    ReStatus lineTo(RePoint to) override { take(current_ = to); return re::ok; }
    ReStatus conicTo(RePoint c, RePoint to) override {
        RePoint arc[3] = {current_, c, to};
        refine(arc, 2);
        current_ = to;
        return re::ok;
    }
    ReStatus cubicTo(RePoint c1, RePoint c2, RePoint to) override {
        RePoint arc[4] = {current_, c1, c2, to};
        refine(arc, 3);
        current_ = to;
        return re::ok;
    }

private:
    ReBoxExtremes& e_;
    RePoint current_{};

    void take(RePoint p) {
        if (p.x < e_.minX.x) e_.minX = p;
        if (p.x > e_.maxX.x) e_.maxX = p;
        if (p.y < e_.minY.y) e_.minY = p;
        if (p.y > e_.maxY.y) e_.maxY = p;
    }

    bool inside(RePoint p) const { return p.x >= e_.minX.x && p.x <= e_.maxX.x && p.y >= e_.minY.y && p.y <= e_.maxY.y; }

    static int sign(std::int64_t v) { return (v > 0) - (v < 0); }

    // True if no leg between neighbouring points runs against the overall direction in x or y. The
    // extremes of such an arc are its two ends. With x values 0, 10, 6 the overall sign is + but
    // the last leg is -, so the arc must be split.
    static bool monotonic(const RePoint* a, int degree) {
        int sx = sign(std::int64_t(a[degree].x) - a[0].x), sy = sign(std::int64_t(a[degree].y) - a[0].y);
        for (int i = 0; i < degree; ++i) {
            int dx = sign(std::int64_t(a[i + 1].x) - a[i].x), dy = sign(std::int64_t(a[i + 1].y) - a[i].y);
            if ((dx != 0 && dx != sx) || (dy != 0 && dy != sy))
                return false;
        }
        return true;
    }

    // The arcs wait on a stack of at most 98 points (arcs share their ends).
    void refine(const RePoint* arc, int degree) {
        // A Bezier arc stays within the hull of its points, so if these lie inside the present box
        // it cannot extend it. arc[0] needs no test: it is the current point, already covered by
        // an earlier step.
        bool outside = false;
        for (int i = 1; i <= degree; ++i)
            outside |= !inside(arc[i]);
        if (!outside)
            return;
        constexpr int kStackPoints = 98;
        RePoint stack[kStackPoints + 6];
        // The top arc occupies stack[top .. top + degree]; splitting writes
        // the two halves over stack[top .. top + 2 degree], the second half on top.
        int top = 0;
        int budget = kSplitBudget;
        for (int i = 0; i <= degree; ++i)
            stack[i] = arc[degree - i];   // reversed: the arc's end lies lowest
        for (;;) {
            RePoint* a = stack + top;
            // The budget test comes last, so only real splits use it up. The stack test keeps the
            // highest index written by a split, top + 2 * degree, below kStackPoints.
            if (monotonic(a, degree) || top + 2 * degree >= kStackPoints || budget-- <= 0) {
                if (monotonic(a, degree)) {
                    take(a[0]);
                    take(a[degree]);
                } else {
                    // Taking the controls too can make the box larger than the curve but does not
                    // cut any of it off.
                    for (int i = 0; i <= degree; ++i)   // full stack: the arc as it is
                        take(a[i]);
                }
                if (top == 0)
                    return;
                // Neighbouring arcs share a point, so popping moves by degree rather than degree +
                // 1.
                top -= degree;
                continue;
            }
            if (degree == 2)
                reConicSplit(a);
            else
                reCubicSplit(a);
            top += degree;
        }
    }
};

} // namespace

ReRect ReOutline::boundingBox(ReBoxExtremes* out) const {
    ReBoxExtremes e{};
    if (points.count() == 0) {
        if (out != nullptr)
            *out = e;
        return {0, 0, 0, 0};
    }
    std::int32_t xMin = point(0)->x, xMax = xMin, yMin = point(0)->y, yMax = yMin;
    RePoint firstPoint = pointOf(*point(0));
    e = {firstPoint, firstPoint, firstPoint, firstPoint};
    for (std::int32_t i = 0; i < points.count(); ++i) {
        const ReOutlinePoint& p = *point(i);
        xMin = std::min(xMin, p.x);
        xMax = std::max(xMax, p.x);
        yMin = std::min(yMin, p.y);
        yMax = std::max(yMax, p.y);
        if (p.tag == retag::on) {
            if (p.x < e.minX.x) e.minX = pointOf(p);
            if (p.x > e.maxX.x) e.maxX = pointOf(p);
            if (p.y < e.minY.y) e.minY = pointOf(p);
            if (p.y > e.maxY.y) e.maxY = pointOf(p);
        }
    }
    // If the on-curve extremes already reach the control box, no curve can go beyond them and the
    // decomposition is skipped.
    if (!(xMin >= e.minX.x && xMax <= e.maxX.x && yMin >= e.minY.y && yMax <= e.maxY.y)) {
        BoxSink sink(e);
        decompose(sink);
    }
    // The caller receives the extremes before widening, which affects just the returned rectangle.
    if (out != nullptr)
        *out = e;
    // The halvings round down, so an arc that bulges by less than a unit
    // can refine to no extent at all. Where control points leave the line
    // the refined extremes collapsed onto, the curve does rise off it to
    // that side (the rasterizers draw it): the box keeps the pixel the curve
    // lies in, one unit towards those points and never past the control box.
    const auto widen = [](std::int32_t& low, std::int32_t& high, std::int32_t controlLow, std::int32_t controlHigh) {
        // For the conic (0,0) (50,1) (100,0) the halvings give y = 0 throughout, while the
        // controls reach 1. high becomes 1 and the box covers pixel row 0 instead of being empty.
        if (low != high) return;
        if (controlHigh > high) high += 1;
        else if (controlLow < low) low -= 1;
    };
    std::int32_t left = e.minX.x, top = e.minY.y, right = e.maxX.x, bottom = e.maxY.y;
    widen(left, right, xMin, xMax);
    widen(top, bottom, yMin, yMax);
    return toPixels(left, top, right, bottom);
}

// ---- path table --------------------------------------------------------------

namespace {

// Flattens curves into line segments in 16.16 and adds up their lengths. Whole-unit input is
// shifted by 16 and 26.6 input by 10, so 64 becomes 65536. A moveTo adds no segment, so gaps
// between contours do not count toward the total.
class PathSink final : public ReOutlineSink {
public:
    PathSink(RePathTable& table, int shift, std::int32_t tolerance)
        : table_(table), shift_(16 - shift), tolerance_(std::max(tolerance, 2)) {}

    ReStatus moveTo(RePoint to) override { current_ = fixed(to); return re::ok; }
    ReStatus lineTo(RePoint to) override { return segment(fixed(to)); }
    ReStatus conicTo(RePoint c, RePoint to) override {
        RePoint arc[3] = {current_, fixed(c), fixed(to)};
        return flatten(arc, 2);
    }
    ReStatus cubicTo(RePoint c1, RePoint c2, RePoint to) override {
        RePoint arc[4] = {current_, fixed(c1), fixed(c2), fixed(to)};
        return flatten(arc, 3);
    }

private:
    RePathTable& table_;
    int shift_;
    std::int32_t tolerance_;
    RePoint current_{};

    RePoint fixed(RePoint p) const {
        // The shift is done unsigned so that negative coordinates are well defined.
        return {std::int32_t(std::uint32_t(p.x) << shift_), std::int32_t(std::uint32_t(p.y) << shift_)};
    }

    // The total and the current point change only once the append has succeeded, so the total
    // matches the stored segments.
    ReStatus segment(RePoint to) {
        ReFixed length = reVectorLength(to.x - current_.x, to.y - current_.y);
        RePathSegment s{current_.x, current_.y, to.x, to.y, length};
        if (ReStatus status = table_.segments.append(&s); status != re::ok)
            return status;
        table_.totalLength += length;
        current_ = to;
        return re::ok;
    }

    // Whether every control point lies within the tolerance of the chord.
    bool flatEnough(const RePoint* a, int degree) const {
        std::int32_t cx = a[degree].x - a[0].x, cy = a[degree].y - a[0].y;
        ReTransform r;
        // Turns the chord onto the x axis, so that x measures along it and y away from it.
        r.rotateTo(cx, -cy);
        std::int32_t chord = reVectorLength(cx, cy);
        // The tolerance is in the points' own units.
        const std::int64_t limit = std::int64_t(tolerance_) << shift_;
        for (int i = 1; i < degree; ++i) {
            ReFixed x = a[i].x - a[0].x, y = a[i].y - a[0].y;
            r.mapFixed(x, y);
            // Beside the chord the distance is |y|. A control before its start or past its end is
            // measured to that end point instead, so a curve that overshoots along its own chord
            // is not taken for flat.
            std::int64_t distance = x < 0 ? reVectorLength(x, y) : x > chord ? reVectorLength(x - chord, y) : std::llabs(y);
            if (distance > limit)
                return false;
        }
        return true;
    }

    // Arcs wait on a stack of at most 109 points; the first half goes first.
    ReStatus flatten(const RePoint* arc, int degree) {
        constexpr int kStackPoints = 109;
        RePoint stack[kStackPoints + 6];
        int top = 0;
        int budget = kSplitBudget;
        for (int i = 0; i <= degree; ++i)
            stack[i] = arc[degree - i];
        for (;;) {
            RePoint* a = stack + top;   // reversed: a[degree] is the arc's start
            RePoint forward[4];
            for (int i = 0; i <= degree; ++i)
                forward[i] = a[degree - i];
            // With the stack full or the budget spent, the arc goes out as a single chord, flat or
            // not; this bounds the work at the cost of precision.
            if (flatEnough(forward, degree) || top + 2 * degree >= kStackPoints || budget-- <= 0) {
                if (ReStatus s = segment(a[0]); s != re::ok)
                    return s;
                if (top == 0)
                    return re::ok;
                // The arc below begins at the point just emitted, as neighbouring halves share it.
                top -= degree;
                continue;
            }
            for (int i = 0; i <= degree; ++i)
                forward[i] = a[degree - i];
            RePoint halves[7];
            for (int i = 0; i <= degree; ++i)
                halves[i] = forward[i];
            if (degree == 2)
                reConicSplit(halves);
            else
                reCubicSplit(halves);
            // Second half lowest, first half on top (both reversed).
            for (int i = 0; i <= 2 * degree; ++i)
                a[i] = halves[2 * degree - i];
            top += degree;
        }
    }
};

} // namespace

// Builds the table for the whole outline and hands ownership to the caller. If decomposition
// fails, the partial table is deleted, null is returned and status holds the error.
RePathTable* reBuildPathTable(ReStatus& status, const ReOutline& outline, bool points26Dot6, std::int32_t tolerance,
                              bool closed) {
    auto* table = new RePathTable;
    if (table == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    PathSink sink(*table, points26Dot6 ? 6 : 0, tolerance);
    status = outline.decompose(sink);
    if (status != re::ok) {
        delete table;
        return nullptr;
    }
    if (!closed && table->segments.count() > 0) {
        // When the walk ended with the closing lineTo, the last segment is that line. Its length
        // is subtracted before truncate drops the entry it is read from.
        auto* last = static_cast<RePathSegment*>(table->segments.at(table->segments.count() - 1));
        table->totalLength -= last->length;
        table->segments.truncate(table->segments.count() - 1);
    }
    return table;
}

} // namespace tarnel::jvm
