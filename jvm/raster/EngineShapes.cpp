// The engine's arcs, round rectangles and span fills (the shared bodies of
// the primitives that the engines per format may replace).
#include "jvm/raster/ArcPath.h"
#include "jvm/raster/PolygonFill.h"
#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/StackAlloc.h"
#include "jvm/raster/ThickOutline.h"

#include <algorithm>

namespace tarnel::jvm {

// ---- span fills ----------------------------------------------------------------

void RasterEngine::fillPath(StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                            const std::uint32_t* colours, BitmapPaint* paint, const std::int32_t* contourStarts,
                            std::int32_t contourCount) {
    scanConvertPolygon(*this, arena, xs, ys, colours, paint, contourStarts, contourCount, s_.clip);
    // The smooth mode goes over the filled outline once more with antialiasing forced on; the
    // caller's setting is saved because the mode bits outlast this call.
    if (hasMode(kModeSmoothEdges)) {
        const bool antialias = hasMode(kModeAntialias);
        setMode(kModeAntialias, true);
        drawPolyline(*this, xs, ys, colours, contourStarts, contourCount, true);
        setMode(kModeAntialias, antialias);
    }
}

// Fills one span per line, where starts[i] and ends[i] belong to line firstLine + i and the end is
// exclusive. Lines outside the clip are dropped here, because fillSpans clips only sideways.
void RasterEngine::fillLines(std::int32_t firstLine, std::int32_t count, const std::int32_t* starts,
                             const std::int32_t* ends) {
    std::int64_t first = firstLine, last = std::int64_t(firstLine) + count - 1;
    const std::int64_t skip = std::max<std::int64_t>(0, s_.clip.y - first);
    first += skip;
    last = std::min(last, s_.clip.bottom() - 1);
    if (first > last)
        return;
    fillSpans(static_cast<std::int32_t>(first), starts + skip, starts + skip + (last - first + 1), ends + skip);
    // Marks the full clip width for the filled lines instead of working out how far the spans
    // reach.
    markDirtyLine(s_.clip.x, static_cast<std::int32_t>(first), static_cast<std::int32_t>(s_.clip.right() - 1),
                  static_cast<std::int32_t>(last));
}

void RasterEngine::shadeLines(std::int32_t firstLine, std::int32_t count, const std::int32_t* starts,
                              const std::int32_t* ends, const std::uint32_t* from, const std::uint32_t* to) {
    if (count <= 0)
        return;
    // Table ends are exclusive while shadeSpan takes an inclusive end, hence the - 1. Lines are
    // not cut to the clip here; shadeSpan tests each one.
    for (std::int32_t i = 0; i < count; ++i)
        shadeSpan(starts[i], ends[i] - 1, firstLine + i, from[i], to[i]);
    markDirtyLine(s_.clip.x, firstLine, static_cast<std::int32_t>(s_.clip.right() - 1), firstLine + count - 1);
}

// The line number must already lie within the clip. The two tables advance together, and startsEnd
// alone ends the loop.
void RasterEngine::fillSpans(std::int32_t line, const std::int32_t* starts, const std::int32_t* startsEnd,
                             const std::int32_t* ends) {
    // The dash state is all ones while the spans are drawn and is put back afterwards, so a fill
    // does not disturb the line style's state.
    const std::uint32_t saved = s_.dashState;
    s_.dashState = 0xFFFFFFFF;
    for (; starts < startsEnd; ++starts, ++ends, ++line) {
        const std::int64_t x1 = std::max<std::int64_t>(*starts, s_.clip.x);
        // The exclusive end becomes an inclusive one: a span from 10 to 10 gives x2 = 9 and draws
        // nothing, one from 10 to 11 draws pixel 10.
        const std::int64_t x2 = std::min<std::int64_t>(std::int64_t(*ends) - 1, s_.clip.right() - 1);
        if (x1 <= x2)
            hline(static_cast<std::int32_t>(x1), static_cast<std::int32_t>(x2), line);
    }
    s_.dashState = saved;
}

void RasterEngine::shadeSpan(std::int32_t from, std::int32_t to, std::int32_t line, std::uint32_t fromColour,
                             std::uint32_t toColour) {
    const std::uint32_t saved = s_.dashState;
    s_.dashState = 0xFFFFFFFF;
    // This shared body blends nothing: equal colours become the engine's colour, and stay so after
    // the call, while differing ones leave the current colour in use.
    if (fromColour == toColour)
        setColour(fromColour);
    const std::int64_t x1 = std::max<std::int64_t>(from, s_.clip.x);
    const std::int64_t x2 = std::min<std::int64_t>(to, s_.clip.right() - 1);
    if (x1 <= x2 && line >= s_.clip.y && line < s_.clip.bottom())
        hline(static_cast<std::int32_t>(x1), static_cast<std::int32_t>(x2), line);
    s_.dashState = saved;
}

// ---- arcs ----------------------------------------------------------------------

bool RasterEngine::buildArc(ArcPath& path, const RasterRect* rect, const RasterPoint* points,
                            std::int32_t start, std::int32_t sweep) {
    // The end angle is summed in 64 bits, so a large start and sweep cannot overflow before they
    // are normalised.
    const std::int32_t a0 = normalizeDegrees(start), a1 = normalizeDegrees(std::int64_t(start) + sweep);
    // The window reaches half a surface beyond each side: for 160 x 100 it is x from -80 to 239
    // and y from -50 to 149. Path points may therefore lie off the surface, and the code that uses
    // them has to clip.
    const RasterRect window{-s_.width / 2, -s_.height / 2, 2 * s_.width, 2 * s_.height};
    // Without a rectangle there must be three points: the centre and the ends of the two axes, in
    // that order.
    if (rect)
        return path.fromRect(*rect, a0, a1, window);
    return path.fromPoints(points[0], points[1], points[2], a0, a1, window);
}

namespace {
// The bounds of an arc's points, for the dirty rectangle.
RasterRect pointBounds(const RasterPoint* pts, std::int32_t n) {
    std::int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (std::int32_t i = 0; i < n; ++i) {
        x0 = std::min(x0, pts[i].x);
        y0 = std::min(y0, pts[i].y);
        x1 = std::max(x1, pts[i].x);
        y1 = std::max(y1, pts[i].y);
    }
    // Both extremes are pixels of the arc, so x from 3 to 7 is 5 wide. The result has meaning only
    // for n above 0, which the caller makes sure of with hasPoints.
    return {x0, y0, saturate32(std::int64_t(x1) - x0 + 1), saturate32(std::int64_t(y1) - y0 + 1)};
}
} // namespace

void RasterEngine::drawArcPass(const RasterRect* rect, const RasterPoint* points, std::int32_t start,
                               std::int32_t sweep) {
    StackAlloc arena;
    ArcPath path(arena);
    if (!buildArc(path, rect, points, start, sweep) || !path.hasPoints())
        return;
    strokeArc(arena, path, start, sweep);
    // Thin outlines mark their bounds too, so screen arcs reach the display.
    std::int32_t n = 0;
    const RasterPoint* pts = path.points(&n);
    RasterRect b = pointBounds(pts, n);
    // The points follow the middle of the stroke, so the bounds grow by the whole stroke width,
    // which is more than half of it needs. With width 3, a box at x 10 and 10 wide becomes x 7 and
    // 16 wide.
    const std::int32_t grow = s_.strokeWidth > 1 ? s_.strokeWidth : 1;
    b = {saturate32(std::int64_t(b.x) - grow), saturate32(std::int64_t(b.y) - grow),
         saturate32(std::int64_t(b.width) + 2 * grow), saturate32(std::int64_t(b.height) + 2 * grow)};
    if (rectIntersect(b, s_.clip))
        markDirty(b);
}

void RasterEngine::fillArcPass(const RasterRect* rect, const RasterPoint* points, std::int32_t start,
                               std::int32_t sweep) {
    StackAlloc arena;
    ArcPath path(arena);
    if (!buildArc(path, rect, points, start, sweep) || !path.hasPoints())
        return;
    fillArcArea(arena, path, sweep);
    // The edge is stroked at width 1, since the caller's wider stroke would make the filled shape
    // larger; the width is restored afterwards.
    if (hasMode(kModeSmoothEdges)) {
        const std::uint8_t w = s_.strokeWidth;
        s_.strokeWidth = 1;
        strokeArc(arena, path, start, sweep);
        s_.strokeWidth = w;
    }
}

void RasterEngine::drawArc(const RasterRect& rect, std::int32_t start, std::int32_t sweep) {
    drawArcPass(&rect, nullptr, start, sweep);
}

void RasterEngine::drawArcThroughPoints(RasterPoint centre, RasterPoint axis1, RasterPoint axis2, std::int32_t start,
                                        std::int32_t sweep) {
    const RasterPoint pts[3] = {centre, axis1, axis2};
    drawArcPass(nullptr, pts, start, sweep);
}

void RasterEngine::fillArc(const RasterRect& rect, std::int32_t start, std::int32_t sweep) {
    fillArcPass(&rect, nullptr, start, sweep);
}

void RasterEngine::fillArcThroughPoints(RasterPoint centre, RasterPoint axis1, RasterPoint axis2, std::int32_t start,
                                        std::int32_t sweep) {
    const RasterPoint pts[3] = {centre, axis1, axis2};
    fillArcPass(nullptr, pts, start, sweep);
}

void RasterEngine::strokeArc(StackAlloc& arena, ArcPath& path, std::int32_t start, std::int32_t sweep) {
    if (s_.strokeWidth > 1) {
        strokeArcWide(arena, path, start, sweep);
        return;
    }
    // The window is larger than the surface, so each point is tested before it is plotted.
    std::int32_t n = 0;
    const RasterPoint* pts = path.points(&n);
    for (std::int32_t i = 0; i < n; ++i)
        if (outcode(pts[i].x, pts[i].y) == 0)
            plot(pts[i].x, pts[i].y);
}

// Draws the stroke as a filled area between two arcs around the same centre, made by moving both
// axis ends outward and inward.
void RasterEngine::strokeArcWide(StackAlloc& arena, ArcPath& path, std::int32_t start, std::int32_t sweep) {
    // The two offsets and the middle pixel add up to the stroke width: 5 splits into 2 and 2, 4
    // into 2 outward and 1 inward.
    const std::int32_t h = s_.strokeWidth >> 1, hIn = s_.strokeWidth - h - 1;
    const RasterPoint c = path.centre();
    // Moves an axis end outward by k (or inward by -k) along its direction.
    const auto moved = [&](RasterPoint end, std::int32_t k) -> RasterPoint {
        // The half-axes are clamped as the path clamps them.
        const std::int64_t dx = std::clamp<std::int64_t>(std::int64_t(end.x) - c.x, -8192, 8191);
        const std::int64_t dy = std::clamp<std::int64_t>(std::int64_t(end.y) - c.y, -8192, 8191);
        // A vertical direction has no slope to divide by, so k is applied to y alone.
        if (dx == 0)
            return {end.x, saturate32(std::int64_t(end.y) + (dy < 0 ? -k : k))};
        // The unit vector is worked out in 16.16 fixed point: m is the slope, r the root of 1 + m
        // squared and cc its inverse, the cosine. For dx 3, dy 4 and k 5, m is 87381, r 109226 and
        // cc 39321, which gives an offset of 3 and 4 after rounding.
        const std::int64_t m = dy * 65536 / dx;
        const std::int64_t r = static_cast<std::int64_t>(isqrt64(std::uint64_t(65536 + ((m * m) >> 16)) << 16));
        const std::int64_t cc = r ? (std::int64_t(65536) * 65536) / r : 0;
        std::int64_t ox = (k * cc + 0x7FFF) >> 16, oy = ((((k * cc) * m) >> 16) + 0x7FFF) >> 16;
        // The cosine is positive whatever the side, so for a direction to the left both parts are
        // turned round: dx -3 and dy 4 first give 3 and -4, then -3 and 4.
        if (dx < 0) {
            ox = -ox;
            oy = -oy;
        }
        return {saturate32(std::int64_t(end.x) + ox), saturate32(std::int64_t(end.y) + oy)};
    };
    const auto inward = [&](RasterPoint end) -> RasterPoint {
        const RasterPoint p = moved(end, -hIn);
        // An inward move past the centre stops at the centre.
        const bool passed = (std::int64_t(p.x) - c.x) * (std::int64_t(end.x) - c.x) < 0 ||
                            (std::int64_t(p.y) - c.y) * (std::int64_t(end.y) - c.y) < 0;
        return passed ? c : p;
    };
    const RasterPoint pOut = moved(path.axisP(), h), qOut = moved(path.axisQ(), h);
    const RasterPoint pIn = inward(path.axisP()), qIn = inward(path.axisQ());
    const std::int32_t a0 = normalizeDegrees(start), a1 = normalizeDegrees(std::int64_t(start) + sweep);
    const RasterRect window{-s_.width / 2, -s_.height / 2, 2 * s_.width, 2 * s_.height};
    ArcPath outer(arena), inner(arena);
    if (!outer.fromPoints(c, pOut, qOut, a0, a1, window))
        return;
    const bool hasInner = inner.fromPoints(c, pIn, qIn, a0, a1, window) && inner.hasPoints();
    std::int32_t no = 0, ni = 0;
    const RasterPoint* po = outer.points(&no);
    const RasterPoint* pi = hasInner ? inner.points(&ni) : nullptr;
    if (!hasInner) {
        // A degenerate inner edge is the centre itself.
        pi = &c;
        ni = 1;
    }
    auto* xs = arena.allocArray<std::int32_t>(std::size_t(no + ni));
    auto* ys = arena.allocArray<std::int32_t>(std::size_t(no + ni));
    if (xs && ys) {
        for (std::int32_t i = 0; i < no; ++i) {
            xs[i] = po[i].x;
            ys[i] = po[i].y;
        }
        // Only a full turn with an inner edge is made of two closed contours. Other strokes form a
        // single one.
        const bool ring = sweep >= 360 && hasInner;
        for (std::int32_t i = 0; i < ni; ++i) {
            // One contour runs back along the inner edge; a ring keeps its order.
            const RasterPoint q = ring ? pi[i] : pi[ni - 1 - i];
            xs[no + i] = q.x;
            ys[no + i] = q.y;
        }
        const std::int32_t starts[3] = {0, no, no + ni};
        if (ring)
            fillPath(arena, xs, ys, nullptr, nullptr, starts, 2);
        else {
            const std::int32_t one[2] = {0, no + ni};
            fillPath(arena, xs, ys, nullptr, nullptr, one, 1);
        }
    }
    arena.free(ys);
    arena.free(xs);
}

// Fills a full turn as one span per row and a smaller sweep as a pie. The path must have at least
// one point, as its last and first points are read below.
void RasterEngine::fillArcArea(StackAlloc& arena, ArcPath& path, std::int32_t sweep) {
    const std::int32_t h = s_.height;
    if (h <= 0)
        return;
    auto* arcLeft = arena.allocArray<std::int32_t>(std::size_t(h));
    auto* arcRight = arena.allocArray<std::int32_t>(std::size_t(h));
    auto* radLeft = arena.allocArray<std::int32_t>(std::size_t(h));
    auto* radRight = arena.allocArray<std::int32_t>(std::size_t(h));
    // Frees the four tables newest first; every return after the allocation goes through it.
    const auto release = [&] {
        arena.free(radRight);
        arena.free(radLeft);
        arena.free(arcRight);
        arena.free(arcLeft);
    };
    if (!arcLeft || !arcRight || !radLeft || !radRight) {
        release();
        return;
    }
    // A left of width + 1 and a right of -1 stand for an empty row: the first point replaces both,
    // and fillRowSpan skips a row where left is not below right.
    std::fill_n(arcLeft, h, s_.width + 1);
    std::fill_n(arcRight, h, -1);
    std::fill_n(radLeft, h, s_.width + 1);
    std::fill_n(radRight, h, -1);
    std::int32_t n = 0;
    const RasterPoint* pts = path.points(&n);
    std::int32_t arcLow = INT32_MAX, arcHigh = INT32_MIN;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t y = pts[i].y;
        if (y < 0 || y >= h)
            continue;
        arcLow = std::min(arcLow, y);
        arcHigh = std::max(arcHigh, y);
        arcLeft[y] = std::min(arcLeft[y], pts[i].x);
        // The right side is kept exclusive, so a row with a single point at x 7 holds 7 and 8.
        arcRight[y] = std::max(arcRight[y], pts[i].x + 1);
    }
    if (sweep >= 360) {
        // If no point fell on the surface, low stays above high and the other branch loops zero
        // times. Row formats take the whole range in one call, starting at the tables' entry for
        // arcLow.
        if (arcLow <= arcHigh && (s_.format & 0x80))
            fillLines(arcLow, arcHigh - arcLow + 1, arcLeft + arcLow, arcRight + arcLow);
        else
            for (std::int32_t y = arcLow; y <= arcHigh; ++y)
                fillRowSpan(y, arcLeft[y], arcRight[y]);
        release();
        return;
    }
    // A pie: the region closed by the two radii and the arc, filled as one
    // contour (centre, then the arc's points), with the arc's own pixels and
    // the radii's pixels added so that its whole outline is covered.
    const RasterPoint c = path.centre();
    auto* xs = arena.allocArray<std::int32_t>(std::size_t(n) + 1);
    auto* ys = arena.allocArray<std::int32_t>(std::size_t(n) + 1);
    if (xs && ys) {
        xs[0] = c.x;
        ys[0] = c.y;
        for (std::int32_t i = 0; i < n; ++i) {
            xs[i + 1] = pts[i].x;
            ys[i + 1] = pts[i].y;
        }
        const std::int32_t starts[2] = {0, n + 1};
        // For column formats x and y change places, and the clip's sides with them, so the
        // converter's lines are columns: the point (3, 7) is passed as (7, 3).
        if (s_.format & 0x80)
            scanConvertPolygon(*this, arena, xs, ys, nullptr, nullptr, starts, 1, s_.clip);
        else
            scanConvertPolygon(*this, arena, ys, xs, nullptr, nullptr, starts, 1,
                               {s_.clip.y, s_.clip.x, s_.clip.height, s_.clip.width});
    }
    arena.free(ys);
    arena.free(xs);
    std::int32_t radLow = INT32_MAX, radHigh = INT32_MIN;
    // The radii run from the last arc point to the centre and from there to the first. Their right
    // table holds the last pixel itself, unlike the arc's, hence the + 1 in the fill below.
    traceEdge(radLow, radHigh, radLeft, radRight, pts[n - 1].x, pts[n - 1].y, c.x, c.y);
    traceEdge(radLow, radHigh, radLeft, radRight, c.x, c.y, pts[0].x, pts[0].y);
    // The radii can leave the surface, so the range is cut to the rows the tables have.
    for (std::int32_t y = std::max(radLow, 0); y <= std::min(radHigh, h - 1); ++y)
        fillRowSpan(y, radLeft[y], radRight[y] + 1);
    for (std::int32_t i = 0; i < n; ++i)
        if (pts[i].y >= 0 && pts[i].y < h)
            fillRowSpan(pts[i].y, pts[i].x, pts[i].x + 1);
    release();
}

// Fills the pixels from x1 up to but not including x2 in one row. Row formats pass the two values
// as tables with a single entry.
void RasterEngine::fillRowSpan(std::int32_t y, std::int32_t x1, std::int32_t x2) {
    if (x1 >= x2)
        return;
    if (s_.format & 0x80)
        fillLines(y, 1, &x1, &x2);
    else
        fillRect({x1, y, x2 - x1, 1});  // the column-major engines fill along columns
}

void RasterEngine::traceArc(ArcPath& path, RasterPoint start, RasterPoint end) {
    std::int32_t n = 0;
    const RasterPoint* pts = path.points(&n);
    if (n == 0)
        return;
    // The whole path is shifted so that its first point falls on start: a first point (2, 5) and a
    // start (10, 10) give a shift of 8 and 5.
    const std::int64_t dx = std::int64_t(start.x) - pts[0].x, dy = std::int64_t(start.y) - pts[0].y;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t x = pts[i].x + dx, y = pts[i].y + dy;
        if (outcode(x, y) == 0)
            plot(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    }
    const RasterPoint last{saturate32(pts[n - 1].x + dx), saturate32(pts[n - 1].y + dy)};
    // The shifted path may stop short of end, so a straight line closes the gap. Antialiasing is
    // off for that line alone, and the mode bits are put back.
    if (!(last == end)) {
        const std::uint32_t mode = s_.modeBits;
        s_.modeBits &= ~kModeAntialias;
        drawLine(last.x, last.y, end.x, end.y);
        s_.modeBits = mode;
    }
}

// ---- round rectangles --------------------------------------------------------------

void RasterEngine::outlineRoundRect(const RasterRect& r, std::int32_t aw, std::int32_t ah) {
    bool traced = false;
    {
        StackAlloc arena;
        ArcPath path(arena);
        const RasterRect window{-s_.width / 2, -s_.height / 2, 2 * s_.width, 2 * s_.height};
        // The box starts at the origin, so the points of this quarter turn are offsets from the
        // rectangle's corner. One corner is computed, and traceRoundOutline mirrors it into the
        // other three.
        if (path.fromRect({0, 0, aw, ah}, 180, 270, window) && path.hasPoints()) {
            traceRoundOutline(r, aw, ah, path);
            traced = true;
        }
    }
    // Without corner points the outline is a plain rectangle (outside the
    // arena, which a wide rectangle opens itself).
    if (!traced)
        drawRect(r);
}

// Walks the outline in one direction: top left corner, top edge, top right, right edge, bottom
// right, bottom edge, bottom left, left edge. Two corners read the points backwards because
// mirroring along one axis reverses their direction.
void RasterEngine::traceRoundOutline(const RasterRect& r, std::int32_t aw, std::int32_t ah, ArcPath& path) {
    std::int32_t n = 0;
    const RasterPoint* p = path.points(&n);
    const std::int64_t x = r.x, y = r.y, w = r.width, h = r.height;
    const auto corner = [&](std::int64_t px, std::int64_t py) {
        if (outcode(px, py) == 0)
            plot(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py));
    };
    const auto edge = [&](std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
        drawLine(saturate32(x1), saturate32(y1), saturate32(x2), saturate32(y2));
    };
    for (std::int32_t i = 0; i < n; ++i)
        corner(x + p[i].x, y + p[i].y);
    // The edge fills what the two corners leave: with w 20 and aw 8 it runs from x + 4 to x + 15.
    // With w 8 nothing is left between them and it is skipped.
    if (w - 2 * (aw / 2) >= 1)
        edge(x + aw / 2, y, x + w - aw / 2 - 1, y);
    // An offset p counts inward from the last column, so p = 0 falls on x + w - 1.
    for (std::int32_t i = n - 1; i >= 0; --i)
        corner(x + w - p[i].x - 1, y + p[i].y);
    if (h - 2 * (ah / 2) >= 1)
        edge(x + w - 1, y + ah / 2, x + w - 1, y + h - ah / 2 - 1);
    for (std::int32_t i = 0; i < n; ++i)
        corner(x + w - p[i].x - 1, y + h - p[i].y - 1);
    edge(x + w - aw / 2 - 1, y + h - 1, x + aw / 2, y + h - 1);
    for (std::int32_t i = n - 1; i >= 0; --i)
        corner(x + p[i].x, y + h - p[i].y - 1);
    edge(x, y + h - ah / 2 - 1, x, y + ah / 2);
}

void RasterEngine::fillRoundArea(const RasterRect& r, std::int32_t aw, std::int32_t ah) {
    // The dash state is set to all ones for the fill and restored at the end, also when the shape
    // falls back to a plain rectangle.
    const std::uint32_t saved = s_.dashState;
    s_.dashState = 0xFFFFFFFF;
    {
        StackAlloc arena;
        ArcPath path(arena);
        const RasterRect window{-s_.width / 2, -s_.height / 2, 2 * s_.width, 2 * s_.height};
        if (!path.fromRect({0, 0, aw, ah}, 180, 270, window) || !path.hasPoints()) {
            fillRect(r);
        } else {
            std::int32_t n = 0;
            const RasterPoint* p = path.points(&n);
            const std::int64_t x = r.x, y = r.y, w = r.width, h = r.height;
            const std::uint32_t pattern = s_.dashPattern;
            // Each arc point gives two horizontal lines, one near the top and its mirror near the
            // bottom, from the left corner to its mirror on the right. The dash state is set again
            // for each point so that every pair starts from the same state.
            for (std::int32_t i = 0; i < n; ++i) {
                s_.dashState = 0xFFFFFFFF;
                drawLine(saturate32(x + p[i].x), saturate32(y + p[i].y), saturate32(x + w - p[i].x - 1),
                         saturate32(y + p[i].y));
                drawLine(saturate32(x + p[i].x), saturate32(y + h - p[i].y - 1), saturate32(x + w - p[i].x - 1),
                         saturate32(y + h - p[i].y - 1));
            }
            s_.dashPattern = pattern;
            // The corner height is rounded up to an even number so that top and bottom get equal
            // shares. With ah 7 and h 20, band is 8 and the rectangle covers rows 4 to 15, leaving
            // four rows at each end to the arc's lines.
            const std::int64_t band = (std::int64_t(ah) + 1) & ~std::int64_t(1);
            fillRect({r.x, saturate32(y + (std::int64_t(ah) + 1) / 2), r.width, saturate32(h - band)});
        }
    }
    s_.dashState = saved;
}

} // namespace tarnel::jvm
