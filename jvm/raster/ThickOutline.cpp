/*
 * Builds the outline of a wide line and hands it to the engine's path filler, one contour at a
 * time. For each contour strokePath collects the segments of non-zero length, offsets them to a
 * side A and a side B, intersects neighbouring offset lines to find the joints, and then walks the
 * sides to emit points. A ring gives two contours, an open line a single loop with caps at both
 * ends. Scratch arrays come from the caller's arena, and the emitted points go through Output,
 * which enforces their capacity.
 */
#include "jvm/raster/ThickOutline.h"

#include "jvm/raster/ArcPath.h"
#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/RasterRect.h"
#include "jvm/raster/StackAlloc.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

namespace {

using P = RasterPoint;

// Quotient in 16.16, cut towards zero: 3 / 2 gives 98304, which is 1.5. The divisor must not be
// zero.
std::int64_t fixedDiv(std::int64_t a, std::int64_t b) { return (a * 65536) / b; }
// Both value and root are 16.16, hence the extra shift by 16: 4.0 is 262144, shifted it is 2^34,
// and the root 131072 is 2.0.
std::int64_t fixedSqrt(std::int64_t v) { return v <= 0 ? 0 : static_cast<std::int64_t>(isqrt64(std::uint64_t(v) << 16)); }
// Rounds a fraction above one half up, one half or less down.
std::int32_t fixedRound(std::int64_t v) { return static_cast<std::int32_t>((v + 0x7FFF) >> 16); }

// Sums are formed in 64 bits and saturated, so that offsets near the edge of the coordinate range
// do not wrap to the other side.
P add(P a, P b) { return {saturate32(std::int64_t(a.x) + b.x), saturate32(std::int64_t(a.y) + b.y)}; }
P sub(P a, P b) { return {saturate32(std::int64_t(a.x) - b.x), saturate32(std::int64_t(a.y) - b.y)}; }
P neg(P a) { return {saturate32(-std::int64_t(a.x)), saturate32(-std::int64_t(a.y))}; }

enum Cap { kFlat, kRound, kSquare };
enum Join { kMiter, kRoundJoin, kBevel };

Cap capStyle(std::uint8_t style) {
    const std::uint8_t c = style & 0xF0;
    return c == 0x20 ? kRound : c == 0x30 ? kSquare : kFlat;
}
Join joinStyle(std::uint8_t style) {
    const std::uint8_t j = style & 0x0F;
    return j == 2 ? kRoundJoin : j == 3 ? kBevel : kMiter;
}

// Four points per side and segment: start extension, start, end, end
// extension.
struct Side {
    P* pts;
    P* joint;
    bool* inner;
};

// Points beyond the capacity are dropped without notice, so too low an estimate shortens the
// outline but never overruns the arrays.
struct Output {
    std::int32_t* xs;
    std::int32_t* ys;
    std::int32_t n = 0;
    std::int32_t capacity = 0;
    void push(P p) {
        if (n < capacity) {
            xs[n] = p.x;
            ys[n] = p.y;
            ++n;
        }
    }
};

// Sorts a direction into eight classes, counted from rightwards (0) through decreasing y (2) and
// leftwards (4) to increasing y (6), with the slanted ones between. From (0,0) to (10,10) the
// slope is -1, giving 3 + 4 = 7. Class / 4 therefore tells the two half planes apart, which
// strokePath uses to keep its sides straight.
std::int32_t directionClass(P a, P b) {
    if (a.y == b.y)
        return b.x >= a.x ? 0 : 4;
    std::int32_t c;
    if (a.x == b.x)
        c = 2;
    else {
        const std::int64_t s = fixedDiv(std::int64_t(a.x) - b.x, std::int64_t(b.y) - a.y);
        c = s < 0 ? 3 : 1;
    }
    return c + (a.y < b.y ? 4 : 0);
}

// The joint point of two offset lines and whether it lies on the inner side.
P intersectOffsetLines(P p1, P p2, P p3, P p4, bool* inner) {
    using i128 = __int128;
    // Solves for the crossing as p1 + d1 * cross / den. The line (0,2)-(10,2) and the line
    // (8,0)-(8,10) give den 100 and cross 80, so x is 80 * 10 / 100 = 8 and y stays 2. Products of
    // three 33-bit differences do not fit 64 bits, hence the 128-bit type.
    const i128 d1x = std::int64_t(p2.x) - p1.x, d1y = std::int64_t(p2.y) - p1.y;
    const i128 d2x = std::int64_t(p4.x) - p3.x, d2y = std::int64_t(p4.y) - p3.y;
    const i128 den = d1x * d2y - d1y * d2x;
    // Parallel lines have no single crossing. An end shared by both segments is preferred, and the
    // point counts as inner so that the joint emits it alone.
    if (den == 0) {
        *inner = true;
        if (p2 == p3 || p2 == p4)
            return p2;
        if (p1 == p3 || p1 == p4)
            return p1;
        return p1;
    }
    const i128 cross = (i128(p3.x) - p1.x) * d2y - (i128(p3.y) - p1.y) * d2x;
    // Rounds to nearest with halves away from zero: 7 / 2 gives 4 and -7 / 2 gives -4.
    const auto roundQuot = [&](i128 num) {
        const i128 half = (den < 0 ? -den : den) / 2;
        const i128 adj = (num < 0) != (den < 0) ? -half : half;
        return (num + adj) / den;
    };
    const auto clamp32 = [](i128 v) { return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
    const P q{clamp32(p1.x + roundQuot(cross * d1x)), clamp32(p1.y + roundQuot(cross * d1y))};
    // The crossing lies on both lines, so for a level or slanted segment its x range is enough. A
    // vertical segment always passes and leaves the decision to the other one.
    const auto within = [&](P a, P b) { return q.x >= std::min(a.x, b.x) && q.x <= std::max(a.x, b.x); };
    *inner = within(p1, p2) && within(p3, p4);
    return q;
}

std::int32_t mid(std::int32_t a, std::int32_t b) { return static_cast<std::int32_t>((std::int64_t(a) + b + 1) / 2); }
std::int32_t saturatedRadius(std::int32_t c, std::int32_t r) { return saturate32(std::int64_t(c) + r); }

// Arc points around `centre` from `from` to `to`, the first and last left out.
void roundJoinPoints(RasterEngine& engine, StackAlloc& arena, P centre, P from, P to, std::uint32_t width,
                     Output& out) {
    // Width 5 gives radius 2 and width 4 gives 1. Widths below 3 have no arc points.
    const std::int32_t r = (width & 1) ? std::int32_t(width / 2) : std::int32_t(width / 2) - 1;
    if (r <= 0)
        return;
    ArcPath path(arena);
    const RasterRect window{-engine.width() / 2, -engine.height() / 2, 2 * engine.width(), 2 * engine.height()};
    // Without a path no points are added. The callers push both end points themselves, so the join
    // or cap becomes a straight edge.
    if (!path.fromVectors(centre, {centre.x, saturatedRadius(centre.y, r)}, {saturatedRadius(centre.x, r), centre.y},
                          from, to, window))
        return;
    std::int32_t count = 0;
    const RasterPoint* pts = path.points(&count);
    const std::int32_t before = out.n;
    for (std::int32_t i = 1; i + 1 < count && out.n < out.capacity; ++i)
        out.push({saturate32(std::clamp<std::int64_t>(pts[i].x, std::int64_t(centre.x) - r, std::int64_t(centre.x) + r)),
                  saturate32(std::clamp<std::int64_t>(pts[i].y, std::int64_t(centre.y) - r, std::int64_t(centre.y) + r))});
    if (out.n > before)
        --out.n;
}

} // namespace

void strokeOutline(RasterEngine& engine, StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                   std::int32_t count, bool closed, std::uint32_t widthArg) {
    const std::int32_t starts[2] = {0, count};
    strokePath(engine, arena, xs, ys, widthArg, nullptr, starts, 1, closed, nullptr);
}

void strokePath(RasterEngine& engine, StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                std::uint32_t widthArg, const std::uint32_t* colours, const std::int32_t* contourStarts,
                std::int32_t contourCount, bool closed, const std::uint32_t* noRoundJoin) {
    if (colours)
        return;
    const std::uint32_t width = widthArg & 0xFF;
    // With the path's own pixel the two halves make up the width: 5 splits into 2 and 2, 4 into 2
    // and 1. Only the low byte of the width argument counts.
    const std::int32_t h1 = std::int32_t(width / 2), h2 = std::int32_t(width) - h1 - 1;
    const Cap cap = capStyle(engine.style());
    const Join join = joinStyle(engine.style());
    for (std::int32_t c = 0; c < contourCount; ++c) {
        const std::int32_t first = contourStarts[c], last = contourStarts[c + 1] - 1;
        if (first < 0 || last < first)
            continue;
        // An open contour whose ends coincide is also joined into a ring. It already contains its
        // last segment, so only `closed` adds one: four vertices give four segments when closed,
        // three when open.
        const bool ring = closed || (xs[last] == xs[first] && ys[last] == ys[first]);
        const std::int32_t maxSegs = last - first + (closed ? 1 : 0);
        if (maxSegs <= 0)
            continue;
        // Segments of non-zero length, with their vertex of origin.
        P* segStart = arena.allocArray<P>(std::size_t(maxSegs));
        P* segEnd = arena.allocArray<P>(std::size_t(maxSegs));
        std::int32_t* segVertex = arena.allocArray<std::int32_t>(std::size_t(maxSegs));
        P* sideA = arena.allocArray<P>(std::size_t(maxSegs) * 4);
        P* sideB = arena.allocArray<P>(std::size_t(maxSegs) * 4);
        P* jointA = arena.allocArray<P>(std::size_t(maxSegs));
        P* jointB = arena.allocArray<P>(std::size_t(maxSegs));
        bool* innerA = arena.allocArray<bool>(std::size_t(maxSegs));
        bool* innerB = arena.allocArray<bool>(std::size_t(maxSegs));
        // Estimates the outline's points from the styles. Three segments of width 5 with round
        // joins and flat caps give 3 * (2 + 2 * 9) + 4 * 2 + 8 = 76.
        const std::int64_t joinPoints = join == kRoundJoin ? 2 * std::int64_t(width) - 1 : join == kBevel ? 1 : 2;
        const std::int64_t capPoints = cap == kRound ? 2 * std::int64_t(width) : cap == kSquare ? 4 : 2;
        const std::int64_t capacity = std::int64_t(maxSegs) * (2 + 2 * joinPoints) + 4 * capPoints + 8;
        std::int32_t* outX = arena.allocArray<std::int32_t>(std::size_t(capacity));
        std::int32_t* outY = arena.allocArray<std::int32_t>(std::size_t(capacity));
        // Has to run on each way out of the iteration once the arrays are requested. Null entries
        // are ignored by the arena. Arena space is not regained, so later contours may be served
        // from the native heap.
        const auto freeAll = [&] {
            for (void* p : {static_cast<void*>(outY), static_cast<void*>(outX), static_cast<void*>(innerB),
                            static_cast<void*>(innerA), static_cast<void*>(jointB), static_cast<void*>(jointA),
                            static_cast<void*>(sideB), static_cast<void*>(sideA), static_cast<void*>(segVertex),
                            static_cast<void*>(segEnd), static_cast<void*>(segStart)})
                arena.free(p);
        };
        // A contour that cannot get all its arrays is left out, and the next one is still tried.
        if (!segStart || !segEnd || !segVertex || !sideA || !sideB || !jointA || !jointB || !innerA || !innerB ||
            !outX || !outY) {
            freeAll();
            continue;
        }
        std::int32_t nseg = 0;
        for (std::int32_t i = first; i <= last; ++i) {
            const std::int32_t n = i == last ? first : i + 1;
            if (i == last && !closed)
                break;
            // Repeated vertices have no direction to offset from, so they yield no segment.
            if (xs[i] == xs[n] && ys[i] == ys[n])
                continue;
            segStart[nseg] = {xs[i], ys[i]};
            segEnd[nseg] = {xs[n], ys[n]};
            // This is the vertex where the segment ends, so joint j finds its noRoundJoin word
            // through segVertex[j]. The index counts from the start of the whole path, not of the
            // contour.
            segVertex[nseg] = n;
            ++nseg;
        }
        if (nseg == 0) {
            freeAll();
            continue;
        }
        // Offsets of both sides per segment.
        bool flag = false;
        std::int32_t previousClass = -1;
        for (std::int32_t i = 0; i < nseg; ++i) {
            const P s = segStart[i], e = segEnd[i];
            P o1, o2;
            // Level segments are handled apart because the slope below divides by the y
            // difference.
            if (s.y == e.y) {
                o1 = {0, h1};
                o2 = {0, h2};
            } else {
                // Slopes beyond 32768 change nothing visible and would overflow.
                const std::int64_t sl = std::clamp<std::int64_t>(
                    fixedDiv(std::int64_t(s.x) - e.x, std::int64_t(e.y) - s.y), -(std::int64_t(1) << 31),
                    std::int64_t(1) << 31);
                // The normal of a segment is (1, sl) with sl = -dx / dy, and k = 1 / sqrt(1 + sl *
                // sl) scales it to unit length. From (0,0) to (10,10) with h1 = 5, sl is -65536
                // and k is 46341, so o1 becomes (4,-4). At the clamp limit sl * sl is 2^62, which
                // still fits.
                const std::int64_t r = fixedSqrt(((sl * sl) >> 16) + 65536);
                const std::int64_t k = r ? fixedDiv(65536, r) : 0;
                o1 = {fixedRound(h1 * k), fixedRound(((h1 * k) * sl) >> 16)};
                o2 = {fixedRound(h2 * k), fixedRound(((h2 * k) * sl) >> 16)};
            }
            const std::int32_t cls = directionClass(s, e);
            // The computed normal does not turn with the direction of travel: rightwards and
            // leftwards both give (0, h1). Flipping the sign whenever the half plane changes keeps
            // side A on the same hand along the whole path.
            if (previousClass >= 0 && cls != previousClass && cls / 4 != previousClass / 4)
                flag = !flag;
            previousClass = cls;
            const P a = flag ? o1 : neg(o1);
            const P b = flag ? neg(o2) : o2;
            // The offset of side A turned by a quarter, so it runs along the segment. Both sides
            // use it for points 0 and 3, which are read for square caps only.
            const P ext{a.y, -a.x};
            P* pa = sideA + 4 * i;
            P* pb = sideB + 4 * i;
            pa[0] = add(add(s, a), ext);
            pa[1] = add(s, a);
            pa[2] = add(e, a);
            pa[3] = sub(add(e, a), ext);
            pb[0] = add(add(s, b), ext);
            pb[1] = add(s, b);
            pb[2] = add(e, b);
            pb[3] = sub(add(e, b), ext);
        }
        // A ring has a further joint, where the last segment meets the first; the modulo below
        // wraps to it.
        const std::int32_t joints = ring ? nseg : nseg - 1;
        for (std::int32_t j = 0; j < joints; ++j) {
            const std::int32_t k = (j + 1) % nseg;
            jointA[j] = intersectOffsetLines(sideA[4 * j + 1], sideA[4 * j + 2], sideA[4 * k + 1], sideA[4 * k + 2],
                                             &innerA[j]);
            jointB[j] = intersectOffsetLines(sideB[4 * j + 1], sideB[4 * j + 2], sideB[4 * k + 1], sideB[4 * k + 2],
                                             &innerB[j]);
        }
        Output out{outX, outY, 0, static_cast<std::int32_t>(capacity)};
        // Emits joint j for one side. An inner joint is just the crossing; an outer one follows
        // the join style. `backward` swaps the end points because side B is walked from the last
        // joint to the first.
        const auto joint = [&](std::int32_t j, bool onA, bool backward) {
            const std::int32_t k = (j + 1) % nseg;
            const P* side = onA ? sideA : sideB;
            if (onA ? innerA[j] : innerB[j]) {
                out.push(onA ? jointA[j] : jointB[j]);
                return;
            }
            // A suppressed round join falls through to the miter point below.
            const bool suppressed = noRoundJoin && noRoundJoin[segVertex[j]] != 0;
            const P endFirst = side[4 * j + 2], startSecond = side[4 * k + 1];
            const P from = backward ? startSecond : endFirst, to = backward ? endFirst : startSecond;
            if (join == kRoundJoin && !suppressed) {
                // The centre is rebuilt from the offset points of both segments. Their midpoints
                // can differ by rounding, so side A takes the larger coordinates and side B the
                // smaller.
                const P m1{mid(sideA[4 * j + 2].x, sideB[4 * j + 2].x), mid(sideA[4 * j + 2].y, sideB[4 * j + 2].y)};
                const P m2{mid(sideA[4 * k + 1].x, sideB[4 * k + 1].x), mid(sideA[4 * k + 1].y, sideB[4 * k + 1].y)};
                const P centre = onA ? P{std::max(m1.x, m2.x), std::max(m1.y, m2.y)}
                                     : P{std::min(m1.x, m2.x), std::min(m1.y, m2.y)};
                out.push(from);
                roundJoinPoints(engine, arena, centre, from, to, width, out);
                out.push(to);
            } else if (join == kBevel) {
                out.push(from);
                out.push(to);
            } else {
                out.push(onA ? jointA[j] : jointB[j]);
            }
        };
        std::int32_t starts[3] = {0, 0, 0};
        std::int32_t contours = 1;
        if (ring) {
            // Side A forwards and side B backwards form two separate contours, divided at
            // starts[1].
            for (std::int32_t j = 0; j < joints; ++j)
                joint(j, true, false);
            starts[1] = out.n;
            for (std::int32_t j = joints - 1; j >= 0; --j)
                joint(j, false, true);
            starts[2] = out.n;
            contours = 2;
        } else {
            // An open line is one loop: along side A, around the end cap, back along side B and
            // around the start cap.
            const P* a0 = sideA;
            const P* b0 = sideB;
            const P* aN = sideA + 4 * (nseg - 1);
            const P* bN = sideB + 4 * (nseg - 1);
            if (cap == kSquare)
                out.push(a0[0]);
            // With round caps this point is pushed last instead, after the start cap's arc.
            if (cap != kRound)
                out.push(a0[1]);
            for (std::int32_t j = 0; j < joints; ++j)
                joint(j, true, false);
            out.push(aN[2]);
            if (cap == kRound) {
                const P centre{mid(aN[2].x, bN[2].x), mid(aN[2].y, bN[2].y)};
                roundJoinPoints(engine, arena, centre, aN[2], bN[2], width, out);
            } else if (cap == kSquare) {
                out.push(aN[3]);
                out.push(bN[3]);
            }
            out.push(bN[2]);
            for (std::int32_t j = joints - 1; j >= 0; --j)
                joint(j, false, true);
            out.push(b0[1]);
            if (cap == kRound) {
                const P centre{mid(a0[1].x, b0[1].x), mid(a0[1].y, b0[1].y)};
                roundJoinPoints(engine, arena, centre, b0[1], a0[1], width, out);
                out.push(a0[1]);
            } else if (cap == kSquare) {
                out.push(b0[0]);
            }
            starts[1] = out.n;
        }
        // The filler reads outX and outY, so they may be freed only after it returns.
        engine.fillPath(arena, outX, outY, nullptr, nullptr, starts, contours);
        freeAll();
    }
}

} // namespace tarnel::jvm
