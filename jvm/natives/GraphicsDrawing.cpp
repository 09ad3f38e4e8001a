// The drawing natives of a graphics object: the state stack, clearing,
// lines, points, rectangles, round rectangles, arcs, paths, pixel arrays,
// bitmaps and area copies. Each opens a graphics session, moves its
// coordinates by the object's translation (and through its matrix where the
// row takes points), runs the engine's primitive once per clip rectangle and
// answers the session's status.
#include "jvm/natives/GraphicsDrawing.h"

#include "jvm/natives/FixedPoint.h"
#include "jvm/natives/GraphicsDisplay.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/RasterAccess.h"
#include "jvm/natives/ImageNatives.h"
#include "jvm/raster/Bezier.h"
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/JpegDecoder.h"
#include "jvm/raster/BitmapPaint.h"
#include "jvm/raster/ContextStack.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/PolygonFill.h"
#include "jvm/raster/SWBitmapCache.h"
#include "jvm/raster/StackAlloc.h"
#include "jvm/raster/ThickOutline.h"

#include <algorithm>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kWordTransform = 1;
// gfxPopAllStates reads this word to learn how many states are stacked.
constexpr std::uint32_t kWordDepth = 4;
// This word and the two offset words after it are adjacent, and clearArea depends on that when it
// fetches all three in one read.
constexpr std::uint32_t kWordBackgroundBitmap = 20;
constexpr std::uint32_t kWordBackgroundOffsetX = 21;
constexpr std::uint32_t kWordBackgroundOffsetY = 22;
// Lies outside both ranges gfxIsValidDrawOp accepts. It is passed together with choose set, so it
// is replaced by the engine's own choice before anything is drawn.
constexpr std::int32_t kChooseOperation = -100;

// Keeps a coordinate at the edge of the int range instead of letting it wrap to the other side:
// 2147483640 + 100 gives 2147483647, not a large negative number.
std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Takes x, y, width and height from four arguments in a row, starting at the given one.
RasterRect rectFromCells(VmThread* thread, std::uint32_t first) {
    return {natIntArg(thread, first), natIntArg(thread, first + 1), natIntArg(thread, first + 2),
            natIntArg(thread, first + 3)};
}

// The first four words of a Java rectangle object; false when it has fewer.
bool rectFromObject(VmThread* thread, ObjectRef object, RasterRect& out) {
    VmBitmapAccess access(natServiceVm(thread));
    std::uint32_t w[4];
    if (!access.readWords(object, 0, 4, w)) return false;
    out = {static_cast<std::int32_t>(w[0]), static_cast<std::int32_t>(w[1]), static_cast<std::int32_t>(w[2]),
           static_cast<std::int32_t>(w[3])};
    return true;
}

RasterRect translated(const GraphicsSession& s, RasterRect r) {
    // Only the position moves; width and height stay as given, and the matrix plays no part.
    r.x = saturate(std::int64_t{r.x} + s.translateX());
    r.y = saturate(std::int64_t{r.y} + s.translateY());
    return r;
}

// The six matrix words of the session's object; false when they cannot be read.
bool readMatrix(VmThread* thread, const GraphicsSession& s, std::int32_t matrix[6]) {
    const ObjectRef array = s.transformMatrix();
    if (array == 0) return false;
    ArrayWindow window(thread, array, false);
    // The array must have 4-byte elements, and all six words must copy out; otherwise the caller
    // treats the matrix as unreadable.
    return window.elementSize() == 4 && window.copyOut(0, matrix, 6) == status::kOk;
}

// Translates the points and, unless the object's transform is the identity,
// maps them through its matrix; false (52) when the matrix cannot be read.
bool placePoints(VmThread* thread, const GraphicsSession& s, std::int32_t* xs, std::int32_t* ys, std::uint32_t n) {
    // The translation is applied before the matrix, so the matrix also acts on the translated
    // distance.
    for (std::uint32_t i = 0; i < n; ++i) {
        xs[i] = saturate(std::int64_t{xs[i]} + s.translateX());
        ys[i] = saturate(std::int64_t{ys[i]} + s.translateY());
    }
    if (s.transformIsIdentity()) return true;
    std::int32_t matrix[6];
    // The points have already been translated in place at this moment, so after a false answer the
    // caller must give up and not place them again.
    if (!readMatrix(thread, s, matrix)) return false;
    // The results go to separate arrays, so no input coordinate is overwritten while the mapping
    // still needs it.
    std::vector<std::int32_t> outX(n), outY(n);
    transformPoints(matrix, xs, ys, outX.data(), outY.data(), n);
    std::copy(outX.begin(), outX.end(), xs);
    std::copy(outY.begin(), outY.end(), ys);
    return true;
}

// Runs `draw` once per clip rectangle of a session on argument 0.
template <typename Draw>
VmStatus eachClip(VmThread* thread, Draw draw) {
    // No pinned check is needed: without an engine nextClip is false at once, nothing is drawn and
    // end reports the failure.
    GraphicsSession s(thread, natRefArg(thread, 0));
    while (s.nextClip()) draw(s, *s.engine());
    return s.end();
}

VmStatus answerBoolean(VmThread* thread, bool value, VmStatus status) {
    // The answer overwrites argument 0 whatever the status is, so the arguments must be read
    // before this call.
    JavaSlot::setInt(natArgs(thread), value ? 1 : 0);
    return status;
}

// --- state stack --------------------------------------------------------------------------

VmStatus pushState(VmThread* thread, const RasterRect& rect, std::int32_t dx, std::int32_t dy, bool addOrigin) {
    NativeRasterAccess access(natServiceVm(thread));
    // Starts false, so a push that fails without setting it answers false.
    bool nonEmpty = false;
    const VmStatus s = rasterPushContext(access, thread, natRefArg(thread, 0), rect, dx, dy, addOrigin, &nonEmpty);
    return answerBoolean(thread, nonEmpty, s);
}

// The rectangle object is checked before the stack is touched, so a null or short one leaves the
// state stack as it was. Arguments 2 and 3 are read only for the variants that take an offset.
VmStatus pushStateObject(VmThread* thread, bool addOrigin, bool withOffset) {
    RasterRect rect;
    const ObjectRef object = natRefArg(thread, 1);
    if (object == 0) return status::kNullPointer;
    if (!rectFromObject(thread, object, rect)) return status::kIllegalArgument;
    return pushState(thread, rect, withOffset ? natIntArg(thread, 2) : 0, withOffset ? natIntArg(thread, 3) : 0,
                     addOrigin);
}

// --- clearing ----------------------------------------------------------------------------

// Clears `area` (the clip rectangle when null) with the background bitmap
// tiled from its offsets, or with the background colour.
VmStatus clearArea(VmThread* thread, const RasterRect* area) {
    GraphicsSession s(thread, natRefArg(thread, 0));
    // Needed before the object's words are read; an unpinned session goes straight to its status.
    if (!s.pinned()) return s.end();
    NativeRasterAccess access(natServiceVm(thread));
    std::uint32_t words[3] = {};
    access.readWords(natRefArg(thread, 0), kWordBackgroundBitmap, 3, words);
    const ObjectRef background = words[0];
    // The offsets are signed, so they are converted from the raw words before they are widened to
    // 64 bits.
    const std::int64_t offsetX = static_cast<std::int32_t>(words[kWordBackgroundOffsetX - kWordBackgroundBitmap]);
    const std::int64_t offsetY = static_cast<std::int32_t>(words[kWordBackgroundOffsetY - kWordBackgroundBitmap]);
    // Only a caller's rectangle is translated. The engine's clip, used when there is none, is
    // taken as it stands.
    const RasterRect placed = area ? translated(s, *area) : RasterRect{};
    while (s.nextClip()) {
        RasterEngine& e = *s.engine();
        const RasterRect target = area ? placed : e.clip();
        if (background != 0) {
            JavaPixelBuffer tile(access, background, rasterBitmapCache());
            // A background bitmap that is unusable or empty paints nothing, and the size test also
            // keeps the remainders below from dividing by zero.
            if (tile.valid() && tile.width() > 0 && tile.height() > 0) {
                const std::int64_t w = tile.width(), h = tile.height();
                // The remainder is taken twice because in C++ it can be negative. A target at 5
                // with an offset of 12 and a tile 8 wide gives -7, then 1, so tiling starts at
                // tile column 1.
                const RasterPoint origin{static_cast<std::int32_t>(((target.x - offsetX) % w + w) % w),
                                         static_cast<std::int32_t>(((target.y - offsetY) % h + h) % h)};
                e.tileBitmap(e.blitMode(&tile, nullptr), &tile, target, origin, nullptr);
            }
        } else {
            // fillRect paints with the drawing colour, so the background colour is lent to it and
            // the old one put back. Without that, later drawing with this object would use the
            // background colour.
            const std::uint32_t saved = e.colour();
            e.setColour(e.backColour());
            e.fillRect(target);
            e.setColour(saved);
        }
        // Runs for each clip rectangle after either kind of background, even when the tile could
        // not be drawn.
        e.clearToTransparent();
    }
    return s.end();
}

} // namespace

// Mirrors the angles into the engine's opposite direction and makes the sweep non-negative. Start
// 90 with sweep 45 becomes start 225 with sweep 45; start 90 with sweep -45 becomes start 270 with
// sweep 45. A sweep of INT32_MIN becomes INT32_MAX, since its exact negative does not fit.
std::pair<std::int32_t, std::int32_t> gfxEngineArcAngles(std::int32_t start, std::int32_t sweep) {
    if (sweep < 0) return {normalizeDegrees(360 - std::int64_t{start}), saturate(-std::int64_t{sweep})};
    return {normalizeDegrees(360 - std::int64_t{start} - sweep), sweep};
}

// Two separate ranges of codes are accepted; the values between them, -92 to -1, are refused.
bool gfxIsValidDrawOp(std::int32_t op) { return (op >= -99 && op <= -93) || (op >= 0 && op <= 15); }

VmStatus gfxPushStateRect(VmThread* thread) {
    // Arguments 1 to 4 are the rectangle and 5 and 6 the offset. The next native differs only in
    // the flag that asks for the origin to be added.
    return pushState(thread, rectFromCells(thread, 1), natIntArg(thread, 5), natIntArg(thread, 6), false);
}
VmStatus gfxPushStateRectOrigin(VmThread* thread) {
    return pushState(thread, rectFromCells(thread, 1), natIntArg(thread, 5), natIntArg(thread, 6), true);
}
VmStatus gfxPushStateRectObj(VmThread* thread) { return pushStateObject(thread, false, true); }
VmStatus gfxPushStateRectObjOrigin(VmThread* thread) { return pushStateObject(thread, true, true); }
// This variant takes no offset arguments, so the push gets an offset of 0 in both directions.
VmStatus gfxPushStateRectObjOnly(VmThread* thread) { return pushStateObject(thread, true, false); }

VmStatus gfxPopState(VmThread* thread) {
    NativeRasterAccess access(natServiceVm(thread));
    return rasterPopContexts(access, thread, natRefArg(thread, 0), 1);
}

VmStatus gfxPopAllStates(VmThread* thread) {
    NativeRasterAccess access(natServiceVm(thread));
    const ObjectRef g = natRefArg(thread, 0);
    std::uint32_t depth = 0;
    if (!access.readWords(g, kWordDepth, 1, &depth)) return status::kOutOfMemory;
    // Asks for one pop fewer than the depth, so the bottom state remains: depth 4 pops 3 and depth
    // 1 pops none. The saturation keeps an extreme depth word from wrapping into a large count.
    return rasterPopContexts(access, thread, g, saturate(std::int64_t{static_cast<std::int32_t>(depth)} - 1));
}

VmStatus gfxClearClip(VmThread* thread) { return clearArea(thread, nullptr); }
VmStatus gfxClearRect(VmThread* thread) {
    const RasterRect r = rectFromCells(thread, 1);
    return clearArea(thread, &r);
}
VmStatus gfxClearRectObj(VmThread* thread) {
    RasterRect r;
    const ObjectRef object = natRefArg(thread, 1);
    if (object == 0) return status::kNullPointer;
    if (!rectFromObject(thread, object, r)) return status::kIllegalArgument;
    return clearArea(thread, &r);
}

// --- lines and shapes ----------------------------------------------------------------------

VmStatus gfxDrawLine(VmThread* thread) {
    GraphicsSession s(thread, natRefArg(thread, 0));
    // The arguments come as x, y pairs, so each array takes every second one.
    std::int32_t xs[2] = {natIntArg(thread, 1), natIntArg(thread, 3)};
    std::int32_t ys[2] = {natIntArg(thread, 2), natIntArg(thread, 4)};
    // An unpinned session skips the placing; the loop below then does nothing and end answers the
    // status.
    if (s.pinned() && !placePoints(thread, s, xs, ys, 2)) {
        // Ends the pass and unpins the object before leaving; the pass's own status gives way to
        // the matrix failure.
        s.end();
        return status::kOutOfMemory;
    }
    while (s.nextClip()) s.engine()->drawLine(xs[0], ys[0], xs[1], ys[1]);
    return s.end();
}

VmStatus gfxDrawPoint(VmThread* thread) {
    GraphicsSession s(thread, natRefArg(thread, 0));
    std::int32_t x = natIntArg(thread, 1), y = natIntArg(thread, 2);
    // One point goes through the same path as a line's ends, as arrays of length one.
    if (s.pinned() && !placePoints(thread, s, &x, &y, 1)) {
        s.end();
        return status::kOutOfMemory;
    }
    while (s.nextClip()) s.engine()->drawPixel(x, y);
    return s.end();
}

namespace {

VmStatus rectangle(VmThread* thread, bool filled) {
    const RasterRect r = rectFromCells(thread, 1);
    GraphicsSession s(thread, natRefArg(thread, 0));
    // This session is opened first just to learn whether a transform applies. Without one, the
    // same session goes on to draw.
    if (s.pinned() && !s.transformIsIdentity()) {
        // Under a transform the rectangle is a closed four-point path.
        s.end();
        const std::int64_t right = r.right(), bottom = r.bottom();
        // The corners run round the rectangle: (10, 20) with size 30 by 40 gives x 10, 40, 40, 10
        // and y 20, 20, 60, 60. The path starts again from the untranslated corners, because
        // gfxPathDraw applies the translation itself.
        std::vector<std::int32_t> xs = {r.x, saturate(right), saturate(right), r.x};
        std::vector<std::int32_t> ys = {r.y, r.y, saturate(bottom), saturate(bottom)};
        return gfxPathDraw(thread, PathPoints{std::move(xs), std::move(ys), {}, {}, {}}, filled, true, nullptr);
    }
    const RasterRect placed = translated(s, r);
    while (s.nextClip()) {
        if (filled) s.engine()->fillRect(placed);
        else s.engine()->drawRect(placed);
    }
    return s.end();
}

VmStatus roundRectangle(VmThread* thread, bool filled) {
    const RasterRect r = rectFromCells(thread, 1);
    const std::int32_t arcWidth = natIntArg(thread, 5), arcHeight = natIntArg(thread, 6);
    // Nothing can be drawn from such sizes, but a session is still opened and ended so that an
    // object that cannot be pinned is reported.
    if (arcWidth < 0 || arcHeight < 0 || r.width <= 0 || r.height <= 0)
        return GraphicsSession(thread, natRefArg(thread, 0)).end();
    return eachClip(thread, [&](const GraphicsSession& s, RasterEngine& e) {
        if (filled) e.fillRoundRect(translated(s, r), arcWidth, arcHeight);
        else e.drawRoundRect(translated(s, r), arcWidth, arcHeight);
    });
}

// Shared by the natives that take four numbers and a rectangle object; only the translation is
// applied to the rectangle.
VmStatus invert(VmThread* thread, const RasterRect& r) {
    return eachClip(thread, [&](const GraphicsSession& s, RasterEngine& e) { e.invertRect(translated(s, r)); });
}

VmStatus arcInRect(VmThread* thread, bool filled) {
    const RasterRect r = rectFromCells(thread, 1);
    // Named copies: a lambda may not capture structured bindings in every compiler.
    const auto angles = gfxEngineArcAngles(natIntArg(thread, 5), natIntArg(thread, 6));
    const auto start = angles.first, sweep = angles.second;
    if (r.width <= 0 || r.height <= 0) return GraphicsSession(thread, natRefArg(thread, 0)).end();
    return eachClip(thread, [&](const GraphicsSession& s, RasterEngine& e) {
        if (filled) e.fillArc(translated(s, r), start, sweep);
        else e.drawArc(translated(s, r), start, sweep);
    });
}

// The arc is given by a centre and two axis points, which are placed through the matrix like other
// points, so a transform can turn or slant it. The angles go to the engine as given, without the
// conversion arcInRect makes.
VmStatus arcThroughPoints(VmThread* thread, bool filled) {
    std::int32_t xs[3] = {natIntArg(thread, 1), natIntArg(thread, 3), natIntArg(thread, 5)};
    std::int32_t ys[3] = {natIntArg(thread, 2), natIntArg(thread, 4), natIntArg(thread, 6)};
    const std::int32_t start = natIntArg(thread, 7), sweep = natIntArg(thread, 8);
    GraphicsSession s(thread, natRefArg(thread, 0));
    // All three points are placed in one call, so centre and axes get the same translation and
    // matrix.
    if (s.pinned() && !placePoints(thread, s, xs, ys, 3)) {
        s.end();
        return status::kOutOfMemory;
    }
    const RasterPoint centre{xs[0], ys[0]}, axis1{xs[1], ys[1]}, axis2{xs[2], ys[2]};
    while (s.nextClip()) {
        if (filled) s.engine()->fillArcThroughPoints(centre, axis1, axis2, start, sweep);
        else s.engine()->drawArcThroughPoints(centre, axis1, axis2, start, sweep);
    }
    return s.end();
}

} // namespace

VmStatus gfxDrawRect(VmThread* thread) { return rectangle(thread, false); }
VmStatus gfxFillRect(VmThread* thread) { return rectangle(thread, true); }
VmStatus gfxDrawRoundRect(VmThread* thread) { return roundRectangle(thread, false); }
VmStatus gfxFillRoundRect(VmThread* thread) { return roundRectangle(thread, true); }
VmStatus gfxInvertRect(VmThread* thread) { return invert(thread, rectFromCells(thread, 1)); }
VmStatus gfxInvertRectObj(VmThread* thread) {
    RasterRect r;
    const ObjectRef object = natRefArg(thread, 1);
    // A missing rectangle and one that is too short are told apart: the first answers a null
    // pointer status, the second an illegal argument.
    if (object == 0) return status::kNullPointer;
    if (!rectFromObject(thread, object, r)) return status::kIllegalArgument;
    return invert(thread, r);
}
VmStatus gfxDrawArc(VmThread* thread) { return arcInRect(thread, false); }
VmStatus gfxFillArc(VmThread* thread) { return arcInRect(thread, true); }
VmStatus gfxDrawArcPoints(VmThread* thread) { return arcThroughPoints(thread, false); }
VmStatus gfxFillArcPoints(VmThread* thread) { return arcThroughPoints(thread, true); }

// --- paths --------------------------------------------------------------------------------

namespace {

// The whole int (or byte) array copied out; false when it cannot be read.
template <typename T>
bool readWhole(VmThread* thread, ObjectRef array, std::vector<T>& out) {
    ArrayWindow window(thread, array, false);
    // The element size must match exactly, so a byte array passed for an int one is refused and
    // not reinterpreted.
    if (window.elementSize() != sizeof(T)) return false;
    out.resize(window.length());
    // An empty array counts as read. The copy is skipped for it.
    return out.empty() || window.copyOut(0, out.data(), window.length()) == status::kOk;
}

// A flattened path: points, colours (or none), curve flags and contour starts.
struct Flattened {
    // xs, ys and flags grow together, one entry a point. colours grows with them only for a shaded
    // path and is otherwise empty, so it may be indexed only when colours were given.
    std::vector<std::int32_t> xs, ys;
    std::vector<std::uint32_t> colours, flags;
    // Holds one entry more than there are contours; the last is the total number of points, so
    // contour c runs from starts[c] up to starts[c + 1].
    std::vector<std::int32_t> starts;

    void point(std::int32_t x, std::int32_t y, const std::uint32_t* colour, std::uint32_t flag) {
        xs.push_back(x);
        ys.push_back(y);
        if (colour) colours.push_back(*colour);
        flags.push_back(flag);
    }
};

// Flattens contour [first, end) of typed points; 60 for a malformed one.
VmStatus flattenContour(const PathPoints& in, std::int64_t first, std::int64_t end, Flattened& out) {
    // Shading is decided by the colours being present, and point then receives a colour for each
    // point or for none.
    const bool shaded = !in.colours.empty();
    // An index past the contour wraps to its start, so a curve that closes the contour can end on
    // the first point. For points 0 to 3, index 4 means point 0.
    const auto at = [&](std::int64_t i) { return i >= end ? first + (i - end) : i; };
    // The point before index i: the contour's last point before its first.
    const auto before = [&](std::int64_t i) { return i == first ? end - 1 : i - 1; };
    const auto same = [&](std::int64_t a, std::int64_t b) { return in.xs[a] == in.xs[b] && in.ys[a] == in.ys[b]; };
    const auto colour = [&](std::int64_t i) { return shaded ? &in.colours[i] : nullptr; };
    std::int64_t i = first;
    while (i < end) {
        const std::int64_t p = before(i);
        // Type 0 is a point on the path, 1 the control point of a quadratic curve and 2 one of the
        // two control points of a cubic. Any other value makes the contour malformed.
        switch (in.types[i]) {
        case 0:
            // A plain point equal to the plain point just before it is dropped, so no zero-length
            // segment arises from it. The first point of a contour is kept.
            if (!(i > first && in.types[i - 1] == 0 && same(i, i - 1))) out.point(in.xs[i], in.ys[i], colour(i), 0);
            ++i;
            break;
        case 1: {
            const std::int64_t n = at(i + 1);
            // The curve must end on a plain point, so two quadratic control points in a row are
            // refused.
            if (in.types[n] != 0) return status::kIllegalArgument;
            // With the control point on one of the ends the curve is a straight line. Only the
            // control point is skipped, and the end point is added by its own turn of the loop.
            if (same(i, p) || same(i, n)) {
                ++i;
                break;
            }
            const std::int32_t depth = quadFlattenDepth(in.xs[p], in.ys[p], in.xs[i], in.ys[i], in.xs[n], in.ys[n]);
            // The buffers hold 2 to the power of the depth, limited to between 1 and 32 points:
            // depth 3 gives room for 8.
            std::vector<std::int32_t> fx(std::size_t{1} << std::clamp(depth, 0, 5)), fy(fx.size());
            std::vector<std::uint32_t> fc(fx.size());
            const std::int32_t count =
                shaded ? flattenQuadShaded(fx.data(), fy.data(), fc.data(), in.xs[p], in.ys[p], in.xs[i], in.ys[i],
                                           in.xs[n], in.ys[n], in.colours[p], in.colours[i], in.colours[n], depth)
                       : flattenQuad(fx.data(), fy.data(), in.xs[p], in.ys[p], in.xs[i], in.ys[i], in.xs[n], in.ys[n],
                                     depth);
            // Points inside the curve are flagged 1 and the last one 0, so the stroker can tell a
            // point on a curve from a real corner.
            for (std::int32_t k = 0; k < count; ++k)
                out.point(fx[k], fy[k], shaded ? &fc[k] : nullptr, k + 1 < count ? 1 : 0);
            // Steps over the end point as well as the control point, because the flattened curve
            // has already supplied it. If the end wrapped to the first point, this takes i past
            // the end and the loop stops.
            i += 2;
            break;
        }
        case 2: {
            // Both control points must lie inside the contour; only the end point may wrap to its
            // start.
            if (i + 1 >= end || in.types[i + 1] != 2) return status::kIllegalArgument;
            const std::int64_t c2 = i + 1, n = at(i + 2);
            if (in.types[n] != 0) return status::kIllegalArgument;
            // Straight only if each control point sits on its own neighbouring end. Both are then
            // skipped, and the end point is left for the next turn.
            if (same(i, p) && same(c2, n)) {
                i += 2;
                break;
            }
            const std::int32_t depth = cubicFlattenDepth(in.xs[p], in.ys[p], in.xs[i], in.ys[i], in.xs[c2], in.ys[c2],
                                                         in.xs[n], in.ys[n]);
            std::vector<std::int32_t> fx(std::size_t{1} << std::clamp(depth, 0, 5)), fy(fx.size());
            std::vector<std::uint32_t> fc(fx.size());
            const std::int32_t count =
                shaded ? flattenCubicShaded(fx.data(), fy.data(), fc.data(), in.xs[p], in.ys[p], in.xs[i], in.ys[i],
                                            in.xs[c2], in.ys[c2], in.xs[n], in.ys[n], in.colours[p], in.colours[i],
                                            in.colours[c2], in.colours[n], depth)
                       : flattenCubic(fx.data(), fy.data(), in.xs[p], in.ys[p], in.xs[i], in.ys[i], in.xs[c2],
                                      in.ys[c2], in.xs[n], in.ys[n], depth);
            for (std::int32_t k = 0; k < count; ++k) out.point(fx[k], fy[k], shaded ? &fc[k] : nullptr, 1);
            // Skips the two control points and the end point that the flattened curve supplied.
            i += 3;
            break;
        }
        default:
            return status::kIllegalArgument;
        }
    }
    return status::kOk;
}

} // namespace

// Checks and flattens the path before it opens a session, so a malformed path returns without
// pinning the object. The flat points are then placed, an optional texture is prepared, and the
// path is filled or stroked once per clip rectangle. The caller must have no session open on the
// same object.
VmStatus gfxPathDraw(VmThread* thread, const PathPoints& in, bool filled, bool closed, PathTexture* texture) {
    // Contours: the offsets, or the whole list.
    std::vector<std::int32_t> offsets = in.offsets;
    // Without offsets all points form one contour, and only then must xs and ys have the same
    // length. With offsets, arrays may be longer than the part they use.
    if (!in.hasOffsets) {
        if (in.xs.size() != in.ys.size()) return status::kIllegalArgument;
        offsets = {0, static_cast<std::int32_t>(in.xs.size())};
    }
    // Offsets are contour borders, so a single one encloses no contour.
    if (offsets.size() <= 1) return status::kIllegalArgument;
    const std::int64_t end = offsets.back();
    // Missing types or colours are given the length of xs, so they pass the length test below.
    const std::size_t typeLength = in.hasTypes ? in.types.size() : in.xs.size();
    const std::size_t colourLength = in.hasColours ? in.colours.size() : in.xs.size();
    for (const std::size_t length : {in.xs.size(), in.ys.size(), typeLength, colourLength})
        if (end > static_cast<std::int64_t>(length)) return status::kIllegalArgument;
    // Together with the rule of rising offsets below and the check of the last one above, this
    // keeps each point index inside the arrays.
    if (offsets[0] < 0) return status::kIllegalArgument;
    // Each contour needs at least two points, which also forces the offsets to rise. Offsets 0, 4,
    // 5 are refused because the second contour would have one point.
    for (std::size_t c = 0; c + 1 < offsets.size(); ++c)
        if (std::int64_t{offsets[c + 1]} < std::int64_t{offsets[c]} + 2) return status::kIllegalArgument;

    // The point list, always a copy: the caller's arrays are never written
    // (an xs that is also ys would otherwise be moved twice).
    Flattened out;
    const std::uint32_t* noColour = nullptr;
    for (std::size_t c = 0; c + 1 < offsets.size(); ++c) {
        // Recorded before the contour's points are added. Flattening changes the number of points,
        // so the caller's offsets cannot be used for the output.
        out.starts.push_back(static_cast<std::int32_t>(out.xs.size()));
        if (in.hasTypes) {
            const VmStatus s = flattenContour(in, offsets[c], offsets[c + 1], out);
            if (s != status::kOk) return s;
        } else {
            for (std::int64_t i = offsets[c]; i < offsets[c + 1]; ++i)
                out.point(in.xs[i], in.ys[i], in.hasColours ? &in.colours[i] : noColour, 0);
        }
    }
    // The closing border: contours of 3 and 5 flattened points give starts of 0, 3 and 8.
    out.starts.push_back(static_cast<std::int32_t>(out.xs.size()));
    const std::int32_t contours = static_cast<std::int32_t>(offsets.size() - 1);

    GraphicsSession s(thread, natRefArg(thread, 0));
    if (!s.pinned()) return s.end();
    // The matrix is applied after flattening, to the points made for curves as well as to the
    // given ones.
    if (!placePoints(thread, s, out.xs.data(), out.ys.data(), static_cast<std::uint32_t>(out.xs.size()))) {
        s.end();
        return status::kOutOfMemory;
    }
    const std::uint32_t* colours = in.hasColours ? out.colours.data() : nullptr;
    StackAlloc arena;
    BitmapPaint* paint = nullptr;
    NativeRasterAccess access(natServiceVm(thread));
    // Both pixel buffers are declared before the paint that holds pointers to them, so they are
    // destroyed after it.
    std::optional<JavaPixelBuffer> image, alpha;
    std::optional<BitmapPaint> textured;
    VmStatus failure = status::kOk;
    if (texture) {
        image.emplace(access, texture->bitmap, rasterBitmapCache());
        if (image->alphaBitmap() != 0) alpha.emplace(access, image->alphaBitmap(), rasterBitmapCache());
        textured.emplace(&*image, alpha ? &*alpha : nullptr);
        // The texture's origin follows the object's translation, as the path does, but does not go
        // through the matrix.
        textured->setOrigin(saturate(std::int64_t{texture->originX} + s.translateX()),
                            saturate(std::int64_t{texture->originY} + s.translateY()));
        textured->setWrap(texture->wrapWidth, texture->wrapHeight);
        textured->setTransform(texture->steps[0], texture->steps[1], texture->steps[2], texture->steps[3]);
        // The failure is only noted here, so that it still passes through the session's end. The
        // image is tested first, and a paint is not prepared from one that is invalid.
        if (!image->valid() || !textured->prepare(arena)) failure = status::kIllegalArgument;
        paint = &*textured;
    }
    while (failure == status::kOk && s.nextClip()) {
        RasterEngine& e = *s.engine();
        // An outline of width 1 or less is drawn as thin lines; a wider one is stroked and also
        // needs the curve flags. The texture paint is used by the filling branch alone.
        if (filled)
            e.fillPath(arena, out.xs.data(), out.ys.data(), colours, paint, out.starts.data(), contours);
        else if (e.strokeWidth() <= 1)
            drawPolyline(e, out.xs.data(), out.ys.data(), colours, out.starts.data(), contours, closed);
        else
            strokePath(e, arena, out.xs.data(), out.ys.data(), e.strokeWidth(), colours, out.starts.data(), contours,
                       closed, out.flags.data());
    }
    // Gives back what prepare took from the arena, so it is done only after a successful prepare.
    if (textured && failure == status::kOk) textured->release(arena);
    const VmStatus ended = s.end();
    // The session is ended in both cases, but a texture failure takes precedence over the pass's
    // status.
    return failure != status::kOk ? failure : ended;
}

namespace {

// Reads the path arrays of a path native (xs, ys, types, colours, offsets).
VmStatus readPath(VmThread* thread, ObjectRef xs, ObjectRef ys, ObjectRef types, ObjectRef colours,
                  ObjectRef offsets, PathPoints& out) {
    // Only the two coordinate arrays are required. An array that is present but cannot be read
    // answers 52.
    if (xs == 0 || ys == 0) return status::kNullPointer;
    if (!readWhole(thread, xs, out.xs) || !readWhole(thread, ys, out.ys)) return status::kOutOfMemory;
    // The flags keep a missing array apart from an empty one: missing offsets mean a single
    // contour, while an empty offsets array is refused by gfxPathDraw.
    out.hasTypes = types != 0;
    if (out.hasTypes && !readWhole(thread, types, out.types)) return status::kOutOfMemory;
    out.hasOffsets = offsets != 0;
    if (out.hasOffsets && !readWhole(thread, offsets, out.offsets)) return status::kOutOfMemory;
    out.hasColours = colours != 0;
    if (out.hasColours && !readWhole(thread, colours, out.colours)) return status::kOutOfMemory;
    return status::kOk;
}

} // namespace

VmStatus gfxDrawPath(VmThread* thread) {
    PathPoints path;
    const VmStatus s = readPath(thread, natRefArg(thread, 1), natRefArg(thread, 2), natRefArg(thread, 3),
                                natRefArg(thread, 4), natRefArg(thread, 5), path);
    if (s != status::kOk) return s;
    // Argument 6 chooses filling over an outline, and argument 7 says whether the outline is
    // closed.
    return gfxPathDraw(thread, path, natIntArg(thread, 6) != 0, natIntArg(thread, 7) != 0, nullptr);
}

VmStatus gfxFillTexturedPath(VmThread* thread) {
    const ObjectRef bitmap = natRefArg(thread, 11);
    // A missing bitmap answers an illegal argument here, and not the null pointer status that
    // missing coordinate arrays get.
    if (bitmap == 0) return status::kIllegalArgument;
    NativeRasterAccess access(natServiceVm(thread));
    std::uint32_t words[3] = {};
    // Reads three adjacent words of the bitmap object: the format, the width and the height.
    if (!access.readWords(bitmap, kWordFormat, 3, words)) return status::kIllegalArgument;
    const std::int64_t w = static_cast<std::int32_t>(words[1]), h = static_cast<std::int32_t>(words[2]);
    // Sizes in 16.16 must be positive and fit the paint's 32-bit words.
    if (w <= 0 || h <= 0 || (w << 16) > INT32_MAX || (h << 16) > INT32_MAX) return status::kIllegalArgument;
    // The largest side that passes the check above is 32767, which is 2147418112 in 16.16; 32768
    // would no longer fit a signed 32-bit word.
    const std::int64_t w16 = w << 16, h16 = h << 16;
    const std::int64_t t[4] = {natIntArg(thread, 7), natIntArg(thread, 8), natIntArg(thread, 9), natIntArg(thread, 10)};
    PathTexture texture{bitmap, natIntArg(thread, 5), natIntArg(thread, 6), 0, 0, {}};
    if (words[0] & 0x80) {
        texture.wrapWidth = static_cast<std::int32_t>(w16);
        texture.wrapHeight = static_cast<std::int32_t>(h16);
        // Steps are reduced to less than one tile, which changes nothing in a repeating texture
        // and keeps them small. On a tile 16 wide a step of 17.0, or 1114112, becomes 1.0, or
        // 65536. A negative step stays negative.
        const std::int64_t s[4] = {t[0] % w16, t[1] % h16, t[2] % w16, t[3] % h16};
        for (int i = 0; i < 4; ++i) texture.steps[i] = static_cast<std::int32_t>(s[i]);
    } else {
        // Without format bit 0x80 the two axes trade places. Origin, wrap sizes and steps must all
        // be exchanged together, or the texture would be sampled along the wrong axis.
        std::swap(texture.originX, texture.originY);
        texture.wrapWidth = static_cast<std::int32_t>(h16);
        texture.wrapHeight = static_cast<std::int32_t>(w16);
        // The same four steps in reverse order, each still reduced by the size of the axis it
        // moves along: the odd ones by the height, the even ones by the width.
        const std::int64_t s[4] = {t[3] % h16, t[2] % w16, t[1] % h16, t[0] % w16};
        for (int i = 0; i < 4; ++i) texture.steps[i] = static_cast<std::int32_t>(s[i]);
    }
    PathPoints path;
    const VmStatus s =
        readPath(thread, natRefArg(thread, 1), natRefArg(thread, 2), natRefArg(thread, 3), 0, natRefArg(thread, 4), path);
    if (s != status::kOk) return s;
    // A textured path is filled and closed in every case, and carries no colours of its own.
    return gfxPathDraw(thread, path, true, true, &texture);
}

// --- bitmaps, pixel arrays and copies ---------------------------------------------------------

VmStatus gfxDrawBitmap(VmThread* thread, ObjectRef bitmap, std::int32_t srcX, std::int32_t srcY, RasterRect dest,
                       std::int32_t op, bool unclamped, bool choose) {
    // An explicit code is checked before the session opens. When the engine is to choose, the
    // passed code is a placeholder and is not checked.
    if (!choose && !gfxIsValidDrawOp(op)) return status::kIllegalArgument;
    GraphicsSession s(thread, natRefArg(thread, 0));
    if (!s.pinned()) return s.end();
    NativeRasterAccess access(natServiceVm(thread));
    std::optional<JavaPixelBuffer> source, alpha;
    // Without a bitmap the source stays empty and the operation runs with a null source.
    if (bitmap != 0) {
        source.emplace(access, bitmap, rasterBitmapCache());
        // The cast turns a negative start into a very large number, so one comparison refuses both
        // ends: -1 becomes 4294967295.
        if (!source->valid() || static_cast<std::uint32_t>(srcX) >= source->width() ||
            static_cast<std::uint32_t>(srcY) >= source->height()) {
            s.end();
            return status::kIllegalArgument;
        }
        if (!unclamped) {
            // Limits the size to what the source has left from its start. A source 50 wide read
            // from column 30 turns a width of 40 into 20. The unclamped variant passes the size on
            // as given.
            dest.width = static_cast<std::int32_t>(std::min<std::int64_t>(dest.width, std::int64_t{source->width()} - srcX));
            dest.height =
                static_cast<std::int32_t>(std::min<std::int64_t>(dest.height, std::int64_t{source->height()} - srcY));
        }
        if (source->alphaBitmap() != 0) {
            alpha.emplace(access, source->alphaBitmap(), rasterBitmapCache());
            // One source position is used for both bitmaps, so the mask must have the same size
            // and the same pixel order as the picture.
            if (!alpha->valid() || alpha->width() != source->width() || alpha->height() != source->height() ||
                alpha->isRowMajor() != source->isRowMajor()) {
                s.end();
                return status::kIllegalArgument;
            }
        }
    }
    dest = translated(s, dest);
    PixelBuffer* src = source ? &*source : nullptr;
    PixelBuffer* mask = alpha ? &*alpha : nullptr;
    const ObjectRef target = s.targetBitmap();
    // True when the object draws on the very bitmap that is the source or its mask. Reading and
    // writing the same pixels is then left to the engine's area copy.
    const bool ontoItself = target != 0 && (bitmap == target || (alpha && alpha->javaHandle() == target));
    if (!ontoItself) {
        // Chosen once for the whole session, from the source and mask formats, and used for each
        // clip rectangle.
        if (choose && s.engine()) op = s.engine()->blitMode(src, mask);
        while (s.nextClip()) s.engine()->drawBitmap(op, src, srcX, srcY, dest, mask);
    } else if (choose) {
        // The move is the distance from the source position to the translated destination: from 10
        // to 25 shifts by 15. This branch needs choose; with an explicit operation onto itself
        // nothing is drawn and the session's status is answered.
        const RasterRect area{srcX, srcY, dest.width, dest.height};
        while (s.nextClip())
            s.engine()->copyArea(area, saturate(std::int64_t{dest.x} - srcX), saturate(std::int64_t{dest.y} - srcY));
    }
    return s.end();
}

namespace {

VmStatus drawBitmapOp(VmThread* thread, bool unclamped) {
    // Argument 1 is the operation, 2 to 5 the destination, 6 the bitmap and 7 and 8 the source
    // position. No null test is made, since a missing bitmap is allowed here.
    return gfxDrawBitmap(thread, natRefArg(thread, 6), natIntArg(thread, 7), natIntArg(thread, 8),
                         rectFromCells(thread, 2), natIntArg(thread, 1), unclamped, false);
}

VmStatus copyArea(VmThread* thread, const RasterRect& r, std::int32_t dx, std::int32_t dy) {
    // Stays true when there is no clip rectangle at all, as then there is nothing that failed to
    // move.
    bool moved = true;
    GraphicsSession s(thread, natRefArg(thread, 0));
    // With several clip rectangles nothing is copied and the answer is false; the copy is made
    // only when one rectangle covers the drawing area.
    if (s.clipCount() > 1) moved = false;
    else if (s.clipCount() == 1 && s.nextClip()) moved = s.engine()->copyArea(translated(s, r), dx, dy);
    // The session has ended by the time the answer is written to argument 0.
    return answerBoolean(thread, moved, s.end());
}

} // namespace

VmStatus gfxDrawBitmapRectObj(VmThread* thread) {
    const ObjectRef rect = natRefArg(thread, 1), bitmap = natRefArg(thread, 2);
    // Both references are tested before the rectangle is read, so a null one is reported as such
    // and not as a bad rectangle.
    if (rect == 0 || bitmap == 0) return status::kNullPointer;
    RasterRect dest;
    if (!rectFromObject(thread, rect, dest)) return status::kIllegalArgument;
    return gfxDrawBitmap(thread, bitmap, natIntArg(thread, 3), natIntArg(thread, 4), dest, kChooseOperation, false,
                         true);
}
VmStatus gfxDrawBitmapRect(VmThread* thread) {
    const ObjectRef bitmap = natRefArg(thread, 5);
    if (bitmap == 0) return status::kNullPointer;
    return gfxDrawBitmap(thread, bitmap, natIntArg(thread, 6), natIntArg(thread, 7), rectFromCells(thread, 1),
                         kChooseOperation, false, true);
}
VmStatus gfxDrawBitmapOp(VmThread* thread) { return drawBitmapOp(thread, false); }
VmStatus gfxDrawBitmapOpUnclamped(VmThread* thread) { return drawBitmapOp(thread, true); }

// Whether the engine has a blit for a valid operation code, asked without
// bitmaps: the answer of the code alone.
VmStatus gfxIsDrawOpSupported(VmThread* thread) {
    const std::int32_t op = natIntArg(thread, 1);
    // An invalid code answers false with status 0 and opens no session, so a bad graphics object
    // goes unreported in that case.
    if (!gfxIsValidDrawOp(op)) return answerBoolean(thread, false, status::kOk);
    GraphicsSession s(thread, natRefArg(thread, 0));
    // Must be asked before the session ends, since the engine belongs to it. Without an engine the
    // answer is false.
    const bool supported = s.engine() != nullptr && s.engine()->hasOperation(op);
    const VmStatus ended = s.end();
    return answerBoolean(thread, supported, ended);
}

VmStatus gfxCopyArea(VmThread* thread) {
    return copyArea(thread, rectFromCells(thread, 1), natIntArg(thread, 5), natIntArg(thread, 6));
}
VmStatus gfxCopyAreaRectObj(VmThread* thread) {
    RasterRect r;
    const ObjectRef object = natRefArg(thread, 1);
    if (object == 0) return status::kNullPointer;
    if (!rectFromObject(thread, object, r)) return status::kIllegalArgument;
    return copyArea(thread, r, natIntArg(thread, 2), natIntArg(thread, 3));
}

// The array may be stored in pieces, so pixels are drawn straight from each contiguous run:
// several rows at once where they fit, otherwise span by span.
VmStatus gfxDrawRgbArray(VmThread* thread, ObjectRef rgb, std::int32_t offset, std::int32_t scanLength, RasterRect r) {
    // An empty region succeeds before the array is looked at, so a null array is accepted with it.
    if (r.width <= 0 || r.height <= 0) return status::kOk;
    if (rgb == 0) return status::kNullPointer;
    const std::int64_t length = vmArrayLength(thread, rgb);
    // The last row needs only its width, not a full scan line. Height 3, scan length 10, offset 2
    // and width 5 need 20 + 2 + 5 = 27 elements. The sum is 64-bit, so large arguments cannot wrap
    // past the check.
    if (vmArrayElementSize(thread, rgb) != 4 || offset < 0 || scanLength < 0 ||
        length < (std::int64_t{r.height} - 1) * scanLength + offset + r.width)
        return status::kArrayIndex;
    GraphicsSession s(thread, natRefArg(thread, 0));
    r = translated(s, r);
    while (s.nextClip()) {
        RasterEngine& e = *s.engine();
        // Each clip rectangle goes through the whole region again, and the engine's clip selects
        // what is visible.
        std::int64_t row = 0;
        while (row < r.height) {
            const std::int64_t first = offset + row * scanLength;
            std::uint32_t bytes = 0;
            const std::uint8_t* run = vmArrayRegionPointer(thread, rgb, static_cast<std::uint32_t>(first), &bytes);
            // The byte count says how far memory continues from the pointer, which decides between
            // the two ways of drawing below.
            const std::int64_t elements = bytes / 4;
            if (run && elements >= r.width) {
                // Whole rows that lie in this run, drawn in one call.
                std::int64_t rows = scanLength == 0 ? r.height - row : (scanLength + elements - r.width) / scanLength;
                // A run of 64 elements with scan length 20 and width 12 holds (20 + 64 - 12) / 20
                // = 3 rows, as the third ends at element 52 and a fourth would need 72. The limits
                // keep the loop moving and stop at the last row. With scan length 0 each row
                // repeats the same pixels.
                rows = std::clamp<std::int64_t>(rows, 1, r.height - row);
                e.drawRgb({r.x, saturate(r.y + row), r.width, static_cast<std::int32_t>(rows)}, scanLength,
                          reinterpret_cast<const std::uint32_t*>(run));
                row += rows;
                continue;
            }
            // The row crosses pieces: one-row spans, a run at a time.
            std::int64_t column = 0;
            while (column < r.width) {
                // The pointer is asked for again at each column, because the next piece need not
                // follow the last one in memory.
                run = vmArrayRegionPointer(thread, rgb, static_cast<std::uint32_t>(first + column), &bytes);
                const std::int64_t n = std::min<std::int64_t>(bytes / 4, r.width - column);
                // Leaves the row when no further pixels can be reached; without this the column
                // would stop advancing and the loop would not end.
                if (!run || n <= 0) break;
                e.drawRgb({saturate(r.x + column), saturate(r.y + row), static_cast<std::int32_t>(n), 1}, scanLength,
                          reinterpret_cast<const std::uint32_t*>(run));
                column += n;
            }
            ++row;
        }
    }
    return s.end();
}

VmStatus gfxDrawRgb(VmThread* thread) {
    // Arguments 2 and 3 are the offset and the scan length, and 4 to 7 the destination rectangle.
    return gfxDrawRgbArray(thread, natRefArg(thread, 1), natIntArg(thread, 2), natIntArg(thread, 3),
                           rectFromCells(thread, 4));
}


// --- encoded images -------------------------------------------------------------------------

namespace {

// Word positions inside the Java image object. The decoder fetches words 0 to 10 in one read, so a
// higher position would need a larger read there.
constexpr std::uint32_t kImageFrames = 1, kImageDivisor = 3, kImageData = 4, kImageOffset = 5, kImageLength = 6,
                        kImagePngValue = 10;

} // namespace

// Decodes just the needed part of an image into a temporary native buffer and then draws that
// buffer like a bitmap. The object stays pinned while decoding runs, and nothing is drawn unless
// decoding succeeds.
VmStatus gfxDrawEncodedImage(VmThread* thread, ObjectRef image, std::int32_t frame, std::int32_t srcX, std::int32_t srcY,
                             RasterRect dest, std::int32_t op, bool toEnd, bool choose, std::int32_t format,
                             std::int32_t pixelFormat, std::int32_t alphaFormat) {
    GraphicsSession s(thread, natRefArg(thread, 0));
    if (!s.pinned()) return s.end();
    // Ends the session and answers the given status in place of the pass's own; each failure after
    // the pinning leaves through it.
    const auto leave = [&](VmStatus status) {
        s.end();
        return status;
    };
    // Declared before the buffers and decode targets that are built on it, so it is destroyed
    // after them.
    NativeHeapAllocator heap(thread);
    NativePixelBuffer colour(heap), alpha(heap);
    DecodeTarget colourTarget(heap), alphaTarget(heap);
    if (!choose && !gfxIsValidDrawOp(op)) return leave(status::kIllegalArgument);
    NativeRasterAccess access(natServiceVm(thread));
    std::uint32_t words[11] = {};
    if (!access.readWords(image, 0, 11, words)) return leave(status::kOutOfMemory);
    // The cast is reached only for a non-negative frame number, which is then checked against the
    // length of the frames array.
    if (frame < 0 || static_cast<std::uint32_t>(frame) >= vmArrayLength(thread, words[kImageFrames]))
        return leave(status::kOutOfMemory);
    const ObjectRef frameObject = access.referenceAt(words[kImageFrames], static_cast<std::uint32_t>(frame));
    if (frameObject == 0) return leave(status::kNullPointer);
    std::uint32_t frameWords[4] = {};
    if (!access.readWords(frameObject, 0, 4, frameWords)) return leave(status::kOutOfMemory);
    // A divisor below 1 would divide by zero or mirror the image.
    const std::int64_t divisor = static_cast<std::int32_t>(words[kImageDivisor]);
    if (divisor < 1) return leave(status::kIllegalArgument);
    // The reduced size rounds up, so a partly filled last pixel counts: 101 columns with a divisor
    // of 4 give 26.
    const std::int64_t columns = (std::int64_t{static_cast<std::int32_t>(frameWords[0])} + divisor - 1) / divisor;
    const std::int64_t rows = (std::int64_t{static_cast<std::int32_t>(frameWords[1])} + divisor - 1) / divisor;
    // The source position is measured in reduced pixels, so it is compared with the reduced size
    // and not with the frame's own.
    if (srcX < 0 || srcY < 0 || srcX >= columns || srcY >= rows) return leave(status::kIllegalArgument);
    dest = translated(s, dest);
    std::int64_t x = srcX, y = srcY;
    std::int64_t width = dest.width, height = dest.height;
    if (toEnd) {
        // The region runs to the end of the frame: the destination's size is ignored, and the clip
        // does not narrow what is decoded.
        width = columns - srcX;
        height = rows - srcY;
    } else {
        RasterRect clipped = dest;
        // Decoding is limited to the clip. If no part is visible, the image is not decoded and the
        // pass's status is answered.
        if (!s.clipIntersect(clipped)) return s.end();
        // What the clip cuts off at the left or top is skipped in the source too. A destination at
        // 10 clipped to 25 with source column 5 starts at column 20, so the picture does not
        // shift.
        x += std::int64_t{clipped.x} - dest.x;
        y += std::int64_t{clipped.y} - dest.y;
        dest = clipped;
        // The clipped width may still reach past the image, so it is limited to the columns left
        // after the new start.
        width = std::min<std::int64_t>(clipped.width, columns - x);
        height = std::min<std::int64_t>(clipped.height, rows - y);
    }
    if (width <= 0 || height <= 0) return s.end();
    dest.width = static_cast<std::int32_t>(width);
    dest.height = static_cast<std::int32_t>(height);
    JavaArraySource source;
    if (!source.open(thread, words[kImageData], static_cast<std::int32_t>(words[kImageOffset]),
                     static_cast<std::int32_t>(words[kImageLength])))
        return leave(status::kOutOfMemory);
    colour.init(static_cast<std::uint32_t>(pixelFormat));
    // Deeper samples reduce to the plain top bits of each pixel.
    colourTarget.bind(&colour, true, static_cast<std::int32_t>(divisor));
    // Alpha is decoded only if the caller named a format for it and the frame's fourth word is
    // set.
    const bool withAlpha = alphaFormat != 0 && frameWords[3] != 0;
    if (withAlpha) {
        alpha.init(static_cast<std::uint32_t>(alphaFormat));
        alphaTarget.bind(&alpha, true, static_cast<std::int32_t>(divisor));
    }
    // The region is in reduced pixels and has the same size as the destination, so the decoded
    // buffer maps one to one onto it.
    const RasterRect region{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), dest.width, dest.height};
    std::int32_t decoded = 0;
    // Each decoder answers 0 for success. GIF is told which frame to decode; JPEG and WBMP are
    // given no alpha target.
    switch (format) {
    case kImageGif:
        decoded = imgDecodeGifFrom(source, heap, colourTarget, withAlpha ? &alphaTarget : nullptr, region,
                                   static_cast<std::int32_t>(divisor), -1, frame);
        break;
    case kImagePng:
        decoded = imgDecodePngFrom(source, heap, colourTarget, withAlpha ? &alphaTarget : nullptr, region,
                                   static_cast<std::int32_t>(divisor), -1, static_cast<std::int32_t>(words[kImagePngValue]));
        break;
    case kImageJpeg: {
        // A JPEG has no alpha; its entropy-coded bits come through the array's pieces.
        JavaArrayBitReader reader(thread, words[kImageData], static_cast<std::int32_t>(words[kImageOffset]),
                                  static_cast<std::int32_t>(words[kImageLength]));
        decoded = imgDecodeJpegFrom(source, reader, heap, colourTarget, region, static_cast<std::int32_t>(divisor));
        break;
    }
    case kImageWbmp:
        decoded = imgDecodeWbmpFrom(source, heap, colourTarget, region, static_cast<std::int32_t>(divisor));
        break;
    default:
        return leave(status::kIllegalArgument);
    }
    // A decoder's failure is answered as it is, before the engine has drawn anything.
    if (decoded != 0) return leave(decoded);
    PixelBuffer* mask = withAlpha ? &alpha : nullptr;
    // The engine may be missing although the object is pinned; the code is then left alone and the
    // loop draws nothing. Drawing starts at (0, 0) of the buffer, because it holds the decoded
    // region and not the whole image.
    if (choose) op = s.engine() ? s.engine()->blitMode(&colour, mask) : op;
    while (s.nextClip()) s.engine()->drawBitmap(op, &colour, 0, 0, dest, mask);
    return s.end();
}

VmStatus gfxDrawImageRegion(VmThread* thread) {
    const ObjectRef image = natRefArg(thread, 5);
    // The graphics object is tested here as well, so a missing one answers the null pointer status
    // and not the 52 of an unpinned session.
    if (natRefArg(thread, 0) == 0 || image == 0) return status::kNullPointer;
    return gfxDrawEncodedImage(thread, image, natIntArg(thread, 6), natIntArg(thread, 7), natIntArg(thread, 8),
                               rectFromCells(thread, 1), kChooseOperation, false, true, natIntArg(thread, 9),
                               natIntArg(thread, 10), natIntArg(thread, 11));
}

VmStatus gfxDrawImageRegionOp(VmThread* thread) {
    const ObjectRef image = natRefArg(thread, 7);
    if (natRefArg(thread, 0) == 0 || image == 0) return status::kNullPointer;
    // Unlike the native above, this one takes the operation from argument 1 and, in argument 2,
    // whether to draw to the end of the frame. The rectangle and the rest therefore start two
    // arguments later.
    return gfxDrawEncodedImage(thread, image, natIntArg(thread, 8), natIntArg(thread, 9), natIntArg(thread, 10),
                               rectFromCells(thread, 3), natIntArg(thread, 1), natIntArg(thread, 2) != 0, false,
                               natIntArg(thread, 11), natIntArg(thread, 12), natIntArg(thread, 13));
}

} // namespace tarnel::jvm
