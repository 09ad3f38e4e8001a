/*
 * Turns closed integer contours into spans and strokes contours as dashed lines. A fill gathers
 * the non-level edges of the contours into one array, then walks the lines inside the clip, works
 * out where the active edges cross a line, sorts the crossings and passes them on in pairs to a
 * span blitter or to the engine's paint, shade or fill call. Temporary memory comes from the
 * caller's arena and goes back in reverse order of allocation. Stroking shares just the contour
 * layout with this and works on the engine's dash pattern.
 */
#include "jvm/raster/PolygonFill.h"

#include "jvm/raster/BitmapPaint.h"
#include "jvm/raster/Blitters.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/StackAlloc.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

// An edge turned so that (x0, y0) is its upper end, whichever way the contour ran; y1 > y0
// therefore holds, as edgeX needs. It is active on lines firstLine to y1 - 1, while x and colour
// are measured from y0 even when firstLine is y0 + 1.
struct Edge {
    std::int32_t x0, y0, x1, y1;
    std::int32_t firstLine;
    std::uint32_t c0, c1;
};

struct Crossing {
    std::int32_t x;
    std::uint32_t colour;
};

// floor(a / b) for b > 0.
__int128 floorDiv(__int128 a, __int128 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The colour of a shaded edge on line y0 + k: each channel held as
// channel * 2^23 and stepped per line.
std::uint32_t edgeColour(const Edge& e, std::int64_t k) {
    // The ramp ends at k = dy - 1, the last line the edge covers. With dy = 5, a channel going
    // from 0 to 200 and k = 2, unit is 2097152 and v is 838860800, which shifts down to 100. An
    // edge one line high has just k = 0 and keeps its top colour.
    const std::int64_t dy = std::int64_t(e.y1) - e.y0;
    const std::int64_t unit = dy > 1 ? (std::int64_t(1) << 23) / (dy - 1) : (std::int64_t(1) << 23);
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::int64_t a = (e.c0 >> shift) & 0xFF, b = (e.c1 >> shift) & 0xFF;
        const __int128 v = (__int128(a) << 23) + __int128(k) * (b - a) * unit;
        out |= static_cast<std::uint32_t>(std::clamp<__int128>(v >> 23, 0, 255)) << shift;
    }
    return out;
}

// A span drawn by a blitter is opaque in the engine's alpha mask, as the
// spans `paintLines` draws are.
void markPaintedSpan(RasterEngine& engine, const RasterRect& clip, std::int32_t line, std::int32_t start,
                     std::int32_t end) {
    AlphaMask* mask = engine.alphaMask();
    if (!mask || !(engine.format() & 0x80))
        return;
    const std::int64_t x1 = std::max<std::int64_t>(start, clip.x);
    const std::int64_t x2 = std::min<std::int64_t>(end, clip.right());
    if (x1 < x2)
        mask->markHLine(static_cast<std::int32_t>(x1), static_cast<std::int32_t>(x2 - 1), line);
}

} // namespace

// Needs y1 > y0. Division rounds towards zero, so the ceiling is taken as a negated floor: for (0,
// 0)-(10, 4) and k = 1, floorDiv(-10, 4) is -3 and x becomes 3, the ceiling of 2.5.
std::int32_t edgeX(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int64_t k) {
    const __int128 dx = std::int64_t(x1) - x0, dy = std::int64_t(y1) - y0;
    // ceil(k * dx / dy) = -floor(-k * dx / dy)
    const __int128 v = std::int64_t(x0) - floorDiv(-__int128(k) * dx, dy);
    return static_cast<std::int32_t>(std::clamp<__int128>(v, INT32_MIN, INT32_MAX));
}

void scanConvertPolygon(RasterEngine& engine, StackAlloc& arena, const std::int32_t* xs, const std::int32_t* ys,
                        const std::uint32_t* colours, BitmapPaint* paint, const std::int32_t* starts,
                        std::int32_t contourCount, const RasterRect& clip) {
    if (contourCount <= 0 || clip.empty())
        return;
    // `starts` must hold contourCount + 1 non-decreasing entries; a bad one ends the fill before
    // anything is allocated. The sum bounds the number of edges, since a vertex begins at most
    // one.
    std::int64_t vertices = 0;
    for (std::int32_t c = 0; c < contourCount; ++c) {
        if (starts[c] < 0 || starts[c + 1] < starts[c])
            return;
        vertices += starts[c + 1] - starts[c];
    }
    const std::int64_t clipTop = clip.y, clipBottom = clip.bottom();
    if (paint && !paint->prepare(arena)) {
        engine.fail(kRasterIllegalArgument);
        return;
    }
    // Declared after prepare has succeeded, so each later return releases the paint once.
    // Destructors run in reverse, so the line buffers below are freed before it.
    struct PaintRelease {
        BitmapPaint* paint;
        StackAlloc& arena;
        ~PaintRelease() {
            if (paint)
                paint->release(arena);
        }
    } paintRelease{paint, arena};
    // A paint whose bitmap is not in the engine's own form (or has an alpha
    // bitmap) is drawn through a span blitter.
    SpanBlitter* spanBlitter = nullptr;
    BlitBuffers lineBuffers;
    if (paint) {
        // Mode -99 with matching formats stays with the engine's paintLines. Otherwise a blitter
        // is requested; if none is made, or it cannot draw spans, spanBlitter stays null and
        // paintLines is used after all.
        const std::int32_t mode = engine.blitMode(paint->image(), paint->alpha());
        if (!(mode == -99 && paint->image()->format() == engine.format())) {
            Blitter* b = engine.createPaintBlitter(mode, *paint);
            spanBlitter = b ? b->asSpanBlitter() : nullptr;
        }
        if (spanBlitter) {
            // Half a word per pixel of the clip width plus 64, and four words over: a clip 240
            // wide gives 16 * 304 / 32 + 4 = 156 words per buffer.
            const std::uint64_t words = 16 * (std::uint64_t(clip.width) + 64) / 32 + 4;
            lineBuffers = {arena.allocArray<std::uint32_t>(words), arena.allocArray<std::uint32_t>(words),
                           arena.allocArray<std::uint32_t>(words), static_cast<std::uint32_t>(words)};
        }
    }
    struct BufferRelease {
        BlitBuffers& b;
        StackAlloc& arena;
        ~BufferRelease() {
            arena.free(b.scratch);
            arena.free(b.alpha);
            arena.free(b.source);
        }
    } bufferRelease{lineBuffers, arena};
    if (spanBlitter && (!lineBuffers.source || !lineBuffers.alpha || !lineBuffers.scratch))
        return;
    const BlitTarget target{engine.pixels(), engine.stride(), bitsPerPixelOfFormat(engine.format()),
                            clip.x, clip.y, clip.width, clip.height};
    Edge* edges = arena.allocArray<Edge>(static_cast<std::size_t>(vertices));
    if (!edges)
        return;
    std::int64_t count = 0;
    std::int64_t firstLine = INT64_MAX, lastLine = INT64_MIN;
    for (std::int32_t c = 0; c < contourCount; ++c) {
        const std::int32_t first = starts[c], last = starts[c + 1] - 1;
        if (last - first < 1)
            continue;
        for (std::int32_t j = first; j <= last; ++j) {
            const std::int32_t n = j == last ? first : j + 1;
            if ((ys[j] < -65536 && ys[n] >= clipTop) || (ys[n] < -65536 && ys[j] >= clipTop)) {
                arena.free(edges);
                return;
            }
            if (ys[j] == ys[n])
                continue;
            const bool down = ys[j] < ys[n];
            const std::int32_t top = down ? j : n, bottom = down ? n : j;
            // The top's other neighbour: a pointed top skips its own line.
            const std::int32_t other = down ? (j == first ? last : j - 1) : (n == last ? first : n + 1);
            // A rectangle's sides meet its level top edge, so skip is 0 and the top line is
            // filled. At a triangle's apex both edges skip, which keeps the crossings even. Where
            // a contour runs on down through a vertex, the upper edge stops one line short and the
            // lower one starts there, giving one crossing.
            const std::int32_t skip = ys[other] > ys[top] ? 1 : 0;
            Edge& e = edges[count++];
            e = {xs[top], ys[top], xs[bottom], ys[bottom], static_cast<std::int32_t>(std::int64_t(ys[top]) + skip),
                 colours ? colours[top] : 0, colours ? colours[bottom] : 0};
            firstLine = std::min<std::int64_t>(firstLine, e.firstLine);
            lastLine = std::max<std::int64_t>(lastLine, e.y1);
        }
    }
    if (count < 2) {
        arena.free(edges);
        return;
    }
    // lastLine is the largest y1, a line no edge covers, hence the - 1. A polygon wholly above or
    // below the clip gives to < from and the loop does not run.
    const std::int64_t from = std::max(firstLine, clipTop), to = std::min(lastLine, clipBottom) - 1;
    Crossing* row = arena.allocArray<Crossing>(static_cast<std::size_t>(count));
    if (!row) {
        arena.free(edges);
        return;
    }
    for (std::int64_t line = from; line <= to; ++line) {
        std::int64_t n = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            const Edge& e = edges[i];
            if (line < e.firstLine || line >= e.y1)
                continue;
            const std::int64_t k = line - e.y0;
            row[n++] = {edgeX(e.x0, e.y0, e.x1, e.y1, k), colours ? edgeColour(e, k) : 0};
        }
        std::stable_sort(row, row + n, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        // The VM may have moved the paint's arrays since the last line.
        if (paint && !paint->resync()) {
            engine.fail(kRasterIllegalArgument);
            break;
        }
        const auto l = static_cast<std::int32_t>(line);
        // Pairs in order; an unpaired last crossing is ignored.
        for (std::int64_t i = 0; i + 1 < n; i += 2) {
            const std::int32_t start = row[i].x, end = row[i + 1].x;
            if (spanBlitter && target.pixels) {
                spanBlitter->blitSpans(lineBuffers, *paint, target, l, 1, &start, &end);
                markPaintedSpan(engine, clip, l, start, end);
                // Marks the whole clip width, not just the span. With 0x80 set in the format the
                // line is a y; otherwise it is an x and the coordinates are exchanged.
                engine.markDirtyLine(engine.format() & 0x80 ? clip.x : l, engine.format() & 0x80 ? l : clip.x,
                                     engine.format() & 0x80 ? static_cast<std::int32_t>(clip.right() - 1) : l,
                                     engine.format() & 0x80 ? l : static_cast<std::int32_t>(clip.right() - 1));
            } else if (paint)
                engine.paintLines(l, 1, &start, &end, clip, *paint);
            else if (colours)
                engine.shadeLines(l, 1, &start, &end, &row[i].colour, &row[i + 1].colour);
            else
                engine.fillLines(l, 1, &start, &end);
        }
    }
    arena.free(row);
    arena.free(edges);
}

void drawPolyline(RasterEngine& engine, const std::int32_t* xs, const std::int32_t* ys, const std::uint32_t* colours,
                  const std::int32_t* starts, std::int32_t contourCount, bool closed) {
    if (colours)
        return;
    // setDash also reloads the working dash state, so a line after the first starts at the head of
    // the rotated pattern, wherever the one before it ended.
    const auto rotateLeft = [&] {
        const std::uint32_t d = engine.dash();
        engine.setDash((d << 1) | (d >> 31));
    };
    const auto rotateRight = [&] {
        const std::uint32_t d = engine.dash();
        engine.setDash((d >> 1) | (d << 31));
    };
    for (std::int32_t c = 0; c < contourCount; ++c) {
        const std::int32_t first = starts[c], last = starts[c + 1] - 1;
        if (last < first)
            continue;
        // The closing line goes first, so the strokes follow vertex order. A closed contour of one
        // vertex is drawn as a line from that vertex to itself; an open one draws nothing but
        // still rotates the dash.
        if (closed) {
            engine.drawLine(xs[last], ys[last], xs[first], ys[first]);
            rotateLeft();
        }
        for (std::int32_t j = first; j < last; ++j) {
            engine.drawLine(xs[j], ys[j], xs[j + 1], ys[j + 1]);
            rotateLeft();
        }
        rotateRight();
    }
}

} // namespace tarnel::jvm
