/*
 * Clips drawing requests to the surface, breaks them down into pixels and keeps track of what was
 * touched. The front operations cut a shape to the clip, hand the rest to primitives whose base
 * versions here end in single plotted pixels, and merge the affected area into the pass's dirty
 * rectangle. The dash state is shared by nearly all of this: clipping rotates it for pixels
 * skipped at the start of a line and leaves the count skipped at the end in dashAdvance, which
 * drawLine applies afterwards. Primitives rely on the clip lying inside the surface, so size comes
 * first and clip second. Alpha masks, the clip list and degree-based sines are independent
 * helpers.
 */
#include "jvm/raster/RasterEngine.h"

#include "jvm/raster/StackAlloc.h"
#include "jvm/raster/ThickOutline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnel::jvm {

namespace {

// Works in 64 bits so that the difference of two 32-bit coordinates can be negated without
// overflow.
std::int64_t absl(std::int64_t v) { return v < 0 ? -v : v; }

// ceil(a / b) for b > 0.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

} // namespace

// ---- helpers ----------------------------------------------------------------

std::int32_t normalizeDegrees(std::int64_t a) {
    // The remainder takes the sign of the dividend, so -90 gives -90 here and 270 after the
    // correction.
    std::int64_t r = a % 360;
    if (r < 0)
        r += 360;
    return static_cast<std::int32_t>(r);
}

namespace {
// round(65536 * sin(i degrees)) for i = 0 .. 90.
constexpr std::int32_t kSineTable[91] = {
    0, 1144, 2287, 3430, 4572, 5712, 6850, 7987, 9121, 10252, 11380, 12505, 13626, 14742,
    15855, 16962, 18064, 19161, 20252, 21336, 22415, 23486, 24550, 25607, 26656, 27697, 28729, 29753,
    30767, 31772, 32768, 33754, 34729, 35693, 36647, 37590, 38521, 39441, 40348, 41243, 42126, 42995,
    43852, 44695, 45525, 46341, 47143, 47930, 48703, 49461, 50203, 50931, 51643, 52339, 53020, 53684,
    54332, 54963, 55578, 56175, 56756, 57319, 57865, 58393, 58903, 59396, 59870, 60326, 60764, 61183,
    61584, 61966, 62328, 62672, 62997, 63303, 63589, 63856, 64104, 64332, 64540, 64729, 64898, 65048,
    65177, 65287, 65376, 65446, 65496, 65526, 65536,
};
} // namespace

// Returns 16.16 fixed point, folding the other three quadrants onto the table for 0 to 90 degrees.
// For 210 it reads entry 30 and negates it, giving -32768, which is -0.5.
std::int32_t sinDegrees(std::int64_t a) {
    const std::int32_t d = normalizeDegrees(a);
    if (d <= 90)
        return kSineTable[d];
    if (d <= 180)
        return kSineTable[180 - d];
    if (d <= 270)
        return -kSineTable[d - 180];
    return -kSineTable[360 - d];
}

// Combines two opacities as 255 - (255 - a) * (255 - b) / 255, rounded down: 128 with 128 gives
// 48896 / 255 = 191. Zero leaves the other value unchanged, 255 gives 255, and the result is not
// below either input, so repeated marking cannot make a mask more transparent.
std::uint32_t alphaUnion(std::uint32_t a, std::uint32_t b) {
    return (65025 - (255 - (a & 0xFF)) * (255 - (b & 0xFF))) / 255;
}

// Resets the whole record before filling it, so nothing from an earlier use survives. Negative
// sizes become 0, and the clip is built from the limited sizes, so it starts out covering exactly
// the surface. The dash starts solid.
void initEngineRecord(EngineRecord& r, EngineClass engineClass, std::uint32_t format, std::int32_t width,
                      std::int32_t height, std::int32_t stride) {
    r = EngineRecord{};
    r.engineClass = static_cast<std::uint32_t>(engineClass);
    r.format = format;
    r.width = std::max(width, 0);
    r.height = std::max(height, 0);
    r.stride = stride;
    r.dashPattern = r.dashState = 0xFFFFFFFF;
    r.clip = {0, 0, r.width, r.height};
    r.modeBits = kModeDither;
    r.alpha = 255;
    r.strokeWidth = 1;
}

// ---- alpha masks ------------------------------------------------------------

void AlphaMask::clear() {
    if (memory_)
        std::memset(memory_, 0, std::size_t(bytesPerRow_) * std::size_t(height_));
}

// Both ends are included and may come in either order. The 64-bit counter lets the loop end even
// when an end is the largest 32-bit value; bounds are tested pixel by pixel in markPixel.
void AlphaMask::markHLine(std::int32_t x1, std::int32_t x2, std::int32_t y) {
    if (!memory_)
        return;
    for (std::int64_t x = std::min(x1, x2); x <= std::max(x1, x2); ++x)
        markPixel(static_cast<std::int32_t>(x), y);
}

void AlphaMask::markVLine(std::int32_t x, std::int32_t y1, std::int32_t y2) {
    if (!memory_)
        return;
    for (std::int64_t y = std::min(y1, y2); y <= std::max(y1, y2); ++y)
        markPixel(x, static_cast<std::int32_t>(y));
}

// Unlike the line versions, the right and bottom sides are excluded, so an empty rectangle marks
// nothing.
void AlphaMask::markRect(const RasterRect& rect) {
    if (!memory_)
        return;
    for (std::int64_t y = rect.y; y < rect.bottom(); ++y)
        for (std::int64_t x = rect.x; x < rect.right(); ++x)
            markPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

// Eight pixels to a byte, the leftmost in the lowest bit: x = 10 sets bit 2 of the row's byte 1.
void AlphaMask1::markPixel(std::int32_t x, std::int32_t y) {
    if (inside(x, y))
        memory_[std::int64_t(y) * bytesPerRow_ + (x >> 3)] |= std::uint8_t(1u << (x & 7));
}

// The index counts pixels through the whole mask, including padding at row ends, so pixel (x, y)
// has index y * bytesPerRow_ * 8 + x.
void AlphaMask1::markIndex(std::int64_t index) {
    if (memory_ && index >= 0 && (index >> 3) < std::int64_t(bytesPerRow_) * height_)
        memory_[index >> 3] |= std::uint8_t(1u << (index & 7));
}

// Marking accumulates: with alpha_ at 128, an untouched pixel becomes 128 and a second mark raises
// it to 191.
void AlphaMask8::markPixel(std::int32_t x, std::int32_t y) {
    if (inside(x, y)) {
        std::uint8_t& b = memory_[std::int64_t(y) * bytesPerRow_ + x];
        b = static_cast<std::uint8_t>(alphaUnion(alpha_, b));
    }
}

void AlphaMask8::markIndex(std::int64_t index) {
    if (memory_ && index >= 0 && index < std::int64_t(bytesPerRow_) * height_)
        memory_[index] = static_cast<std::uint8_t>(alphaUnion(alpha_, memory_[index]));
}

// Coverage is 16.16 with 65536 as full: 0x8000 gives 127 and 65536 gives 255. It takes the place
// of alpha_, which is not used here.
void AlphaMask8::markPixelAA(std::int32_t x, std::int32_t y, std::uint32_t coverage) {
    if (inside(x, y)) {
        std::uint8_t& b = memory_[std::int64_t(y) * bytesPerRow_ + x];
        b = static_cast<std::uint8_t>(alphaUnion((coverage * 255) >> 16, b));
    }
}

// ---- clip list ----------------------------------------------------------------

bool ClipList::subtract(const RasterRect& r) {
    // Pieces are written from the end of the array downwards while the list
    // is read from its last rectangle to its first.
    std::int32_t write = kCapacity;
    bool ok = true;
    // Each rectangle is replaced by up to four disjoint pieces around its overlap with r:
    // full-width strips above and below, and left and right parts between them. Taking {2, 3, 4,
    // 5} out of {0, 0, 10, 10} leaves {0, 0, 10, 3}, {0, 3, 2, 5}, {6, 3, 4, 5} and {0, 8, 10, 2}.
    std::int32_t i = static_cast<std::int32_t>(count) - 1;
    for (; i >= 0; --i) {
        const RasterRect c = rects[i];
        RasterRect pieces[4];
        std::int32_t n = 0;
        RasterRect meet = r;
        if (!rectIntersect(meet, c)) {
            pieces[n++] = c;
        } else {
            if (meet.y > c.y)
                pieces[n++] = {c.x, c.y, c.width, meet.y - c.y};
            if (meet.x > c.x)
                pieces[n++] = {c.x, meet.y, meet.x - c.x, meet.height};
            if (meet.right() < c.right())
                pieces[n++] = {static_cast<std::int32_t>(meet.right()), meet.y,
                               static_cast<std::int32_t>(c.right() - meet.right()), meet.height};
            if (meet.bottom() < c.bottom())
                pieces[n++] = {c.x, static_cast<std::int32_t>(meet.bottom()), c.width,
                               static_cast<std::int32_t>(c.bottom() - meet.bottom())};
        }
        // Pieces go in reverse so the final list keeps their order.
        bool overflow = false;
        for (std::int32_t k = n - 1; k >= 0; --k) {
            // Slot i itself may be reused, since its rectangle was copied to c; the slots below it
            // are still unread.
            if (write - 1 < i) {  // would overwrite a rectangle not yet read
                overflow = true;
                break;
            }
            rects[--write] = pieces[k];
        }
        if (overflow) {
            ok = false;
            break;
        }
    }
    // The pieces sit at the end of the array and move to the front; memmove is needed because the
    // two ranges can overlap. After an overflow the list holds just the pieces written so far, the
    // rectangles not yet read are dropped, and the caller gets false.
    const std::uint32_t kept = kCapacity - static_cast<std::uint32_t>(write);
    std::memmove(rects, rects + write, kept * sizeof(RasterRect));
    count = kept;
    return ok;
}

// ---- state ------------------------------------------------------------------

void RasterEngine::setSize(std::int32_t width, std::int32_t height) {
    // The clip is left as it was, so a smaller size needs a setClip afterwards to bring it back
    // inside the surface.
    s_.width = std::max(width, 0);
    s_.height = std::max(height, 0);
}

void RasterEngine::setClip(const RasterRect& rect) {
    // The clip never reaches outside the surface: every primitive trusts it.
    RasterRect c = rect;
    // A rectangle that misses the surface becomes the empty clip, for which outcode is nonzero at
    // any point.
    if (!rectIntersect(c, {0, 0, s_.width, s_.height}))
        c = {0, 0, 0, 0};
    s_.clip = c;
    // A new clip also restarts the dash at the head of its pattern.
    s_.dashState = s_.dashPattern;
    s_.dashAdvance = 0;
}

void RasterEngine::setDash(std::uint32_t pattern) {
    s_.dashPattern = s_.dashState = pattern;
    s_.dashAdvance = 0;
}

void RasterEngine::setMode(std::uint32_t bits, bool on) {
    if (on)
        s_.modeBits |= bits;
    else
        s_.modeBits &= ~bits;
}

void RasterEngine::rotateDash(std::uint64_t steps) {
    // Rotates right, and 32 steps bring the pattern back. Zero is left out because a shift by 32 -
    // 0 would be undefined for a 32-bit value.
    const unsigned n = static_cast<unsigned>(steps % 32);
    if (n)
        s_.dashState = (s_.dashState >> n) | (s_.dashState << (32 - n));
}

void RasterEngine::markDirty(const RasterRect& rect) {
    if (pass_.dirtyTarget)
        rectUnion(rect, *pass_.dirtyTarget);
}

void RasterEngine::markDirtyLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    if (pass_.dirtyTarget)
        rectUnionLine(x1, y1, x2, y2, *pass_.dirtyTarget);
}

// Changes state as well as testing: a point outside the clip moves the dash on by one step.
bool RasterEngine::inClip(std::int32_t x, std::int32_t y) {
    if (outcode(x, y) == 0)
        return true;
    rotateDash(1);
    return false;
}

// One bit per side: 1 above, 2 below, 4 left, 8 right, and 0 for inside. Two points whose codes
// share a bit lie beyond the same side, so the line between them cannot enter the clip. The right
// and bottom limits are exclusive.
std::uint32_t RasterEngine::outcode(std::int64_t x, std::int64_t y) const {
    std::uint32_t c = 0;
    if (y < s_.clip.y)
        c |= 1;
    else if (y >= s_.clip.bottom())
        c |= 2;
    if (x < s_.clip.x)
        c |= 4;
    else if (x >= s_.clip.right())
        c |= 8;
    return c;
}

// ---- clipping -----------------------------------------------------------------

std::int32_t RasterEngine::clipLine(std::int32_t& x1, std::int32_t& y1, std::int32_t& x2, std::int32_t& y2,
                                    std::int32_t& slope, bool antialias) {
    // Clips in 16.16 by moving the ends whole steps along the longer axis, so the pixels that
    // remain are the ones the full line would have had. Returns 2 for an unclipped line, 1 for a
    // shortened one, -1 when the first test finds both ends beyond one side, and 0 when the line
    // is found to miss later. With 1 or 2 the coordinates come back in 16.16; otherwise they are
    // unchanged. slope is set in each case.
    const std::int64_t dx = std::int64_t(x2) - x1, dy = std::int64_t(y2) - y1;
    const bool xMajor = absl(dx) > absl(dy);
    const std::int64_t major = xMajor ? absl(dx) : absl(dy);
    const std::int64_t minorD = xMajor ? dy : dx;
    const std::int64_t majorStep = (xMajor ? dx : dy) < 0 ? -65536 : 65536;
    std::int64_t minorStep;
    if (absl(dx) == absl(dy))
        minorStep = minorD < 0 ? -65536 : 65536;
    else {
        // The quotient is cut off, so one is added to keep the far end from falling short. For dx
        // = 10 and dy = 3 it is 19661, and ten steps give 196610, just past 3 * 65536 = 196608.
        // Equal distances take the exact step above, which also covers a single point.
        const std::int64_t m = (major ? absl(minorD) * 65536 / major : 0) + 1;
        minorStep = minorD < 0 ? -m : m;
    }
    slope = static_cast<std::int32_t>(minorStep);
    std::int64_t minor1 = (xMajor ? std::int64_t(y1) : std::int64_t(x1)) * 65536;
    if (!antialias) {
        // Half a pixel makes the later shift round to the nearest pixel. A falling minor axis also
        // gets the fraction of its total travel, so the line covers the same pixels as when drawn
        // the other way. From y = 3 to 0 over ten columns that adds 196610 & 0xFFFF = 2, and the
        // end lands on 32768, exactly where the reverse line starts.
        minor1 += 0x8000;
        if (minorStep < 0)
            minor1 += (-minorStep * major) & 0xFFFF;
    }
    const std::int64_t minor2 = minor1 + minorStep * major;
    std::int64_t X1, Y1, X2, Y2, sx, sy;
    if (xMajor) {
        X1 = std::int64_t(x1) * 65536;
        X2 = std::int64_t(x2) * 65536;
        Y1 = minor1;
        Y2 = minor2;
        sx = majorStep;
        sy = minorStep;
    } else {
        Y1 = std::int64_t(y1) * 65536;
        Y2 = std::int64_t(y2) * 65536;
        X1 = minor1;
        X2 = minor2;
        sx = minorStep;
        sy = majorStep;
    }
    std::int64_t remaining = major, removedAtEnd = 0;
    bool clipped = false;
    const std::int64_t cx = s_.clip.x, cy = s_.clip.y, cr = s_.clip.right(), cb = s_.clip.bottom();
    for (;;) {
        const std::uint32_t oc1 = outcode(X1 >> 16, Y1 >> 16), oc2 = outcode(X2 >> 16, Y2 >> 16);
        if ((oc1 | oc2) == 0) {
            // The steps cut from the far end are handed on through dashAdvance, to be applied once
            // the visible part has been drawn.
            s_.dashAdvance = static_cast<std::int32_t>(removedAtEnd % 32);
            break;
        }
        if (oc1 & oc2) {
            s_.dashAdvance = static_cast<std::int32_t>((remaining + 1) % 32);
            return clipped ? 0 : -1;
        }
        const bool atStart = oc1 != 0;
        const std::uint32_t oc = atStart ? oc1 : oc2;
        // At the far end the steps are reversed, so either end moves inwards.
        const std::int64_t dsx = atStart ? sx : -sx, dsy = atStart ? sy : -sy;
        std::int64_t& X = atStart ? X1 : X2;
        std::int64_t& Y = atStart ? Y1 : Y2;
        std::int64_t k;
        // k is the smallest number of whole steps that brings the end inside the side it lies
        // beyond, or -1 when stepping cannot get there. With a clip bottom of 10, Y at 12.0 and
        // one row per step, (786432 - 655359) / 65536 rounds up to 3 and the end lands on row 9,
        // the last one inside.
        if (oc & 1) {
            if (dsy <= 0)
                k = -1;
            else
                k = ceilDiv(cy * 65536 - Y, dsy);
        } else if (oc & 2) {
            if (dsy >= 0)
                k = -1;
            else
                k = ceilDiv(Y - (cb * 65536 - 1), -dsy);
        } else if (oc & 4) {
            if (dsx <= 0)
                k = -1;
            else
                k = ceilDiv(cx * 65536 - X, dsx);
        } else {
            if (dsx >= 0)
                k = -1;
            else
                k = ceilDiv(X - (cr * 65536 - 1), -dsx);
        }
        if (k < 0 || k > remaining) {
            // The line runs away from the side or leaves before reaching it.
            s_.dashAdvance = static_cast<std::int32_t>((remaining + 1) % 32);
            return 0;
        }
        X += k * dsx;
        Y += k * dsy;
        remaining -= k;
        clipped = true;
        // Steps skipped at the start must turn the dash before drawing begins; those at the end
        // are just counted. Antialiased lines leave the dash alone here.
        if (atStart) {
            if (!antialias)
                rotateDash(static_cast<std::uint64_t>(k));
        } else {
            removedAtEnd += k;
        }
    }
    x1 = static_cast<std::int32_t>(X1);
    y1 = static_cast<std::int32_t>(Y1);
    x2 = static_cast<std::int32_t>(X2);
    y2 = static_cast<std::int32_t>(Y2);
    return clipped ? 1 : 2;
}

namespace {

// Clips the span [a1, a2] (either direction) to [lo, hi]; fills the skips at
// the start and at the end of the drawing direction.
bool clipSpan(std::int32_t& a1, std::int32_t& a2, std::int64_t lo, std::int64_t hi, std::int64_t& startSkip,
              std::int64_t& endSkip) {
    // Both limits are inclusive. From 14 down to -3 within 0 to 9, n is 18, skipLo is 3 and skipHi
    // is 5; the span becomes 9 to 0 with startSkip 5 and endSkip 3, because drawing begins at the
    // high end. When nothing is left, the arguments keep their values.
    const std::int64_t first = std::min(a1, a2), last = std::max(a1, a2);
    const std::int64_t n = last - first + 1;
    const std::int64_t skipLo = std::clamp<std::int64_t>(lo - first, 0, n);
    const std::int64_t skipHi = std::clamp<std::int64_t>(last - hi, 0, n);
    if (skipLo + skipHi >= n)
        return false;
    const bool forward = a1 <= a2;
    startSkip = forward ? skipLo : skipHi;
    endSkip = forward ? skipHi : skipLo;
    const auto newFirst = static_cast<std::int32_t>(first + skipLo);
    const auto newLast = static_cast<std::int32_t>(last - skipHi);
    a1 = forward ? newFirst : newLast;
    a2 = forward ? newLast : newFirst;
    return true;
}

} // namespace

// `fixed` is tested against a half-open range, while low and high are inclusive. An invisible span
// still turns the dash by its full length, so the pattern continues as if it had been drawn.
bool RasterEngine::clipSpanOn(std::int32_t& a1, std::int32_t& a2, std::int64_t fixed, std::int64_t fixedLow,
                              std::int64_t fixedHigh, std::int64_t low, std::int64_t high) {
    std::int64_t startSkip = 0, endSkip = 0;
    if (fixed >= fixedLow && fixed < fixedHigh && clipSpan(a1, a2, low, high, startSkip, endSkip)) {
        rotateDash(static_cast<std::uint64_t>(startSkip));
        s_.dashAdvance = static_cast<std::int32_t>(endSkip % 32);
        return true;
    }
    rotateDash(static_cast<std::uint64_t>(absl(std::int64_t(a2) - a1) + 1));
    s_.dashAdvance = 0;
    return false;
}

bool RasterEngine::clipHSpan(std::int32_t& x1, std::int32_t& x2, std::int32_t y) {
    return clipSpanOn(x1, x2, y, s_.clip.y, s_.clip.bottom(), s_.clip.x, s_.clip.right() - 1);
}

bool RasterEngine::clipVSpan(std::int32_t& y1, std::int32_t& y2, std::int32_t x) {
    return clipSpanOn(y1, y2, x, s_.clip.x, s_.clip.right(), s_.clip.y, s_.clip.bottom() - 1);
}

void RasterEngine::traceEdge(std::int32_t& lowRow, std::int32_t& highRow, std::int32_t* minX, std::int32_t* maxX,
                             std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    // Widens the x range held for the rows the edge touches. minX and maxX are indexed by surface
    // row and must be preset by the caller, as values are merged rather than replaced. Level edges
    // add nothing. The dash is put back at the end because tracing is not drawing.
    if (y1 == y2)
        return;
    const std::uint32_t saved = s_.dashState;
    const std::int32_t savedAdvance = s_.dashAdvance;
    walkClippedLine(x1, y1, x2, y2, [&](std::int64_t x, std::int64_t y) {
        if (y < 0 || y >= s_.height)
            return;
        const auto px = static_cast<std::int32_t>(x), py = static_cast<std::int32_t>(y);
        lowRow = std::min(lowRow, py);
        highRow = std::max(highRow, py);
        minX[py] = std::min(minX[py], px);
        maxX[py] = std::max(maxX[py], px);
    });
    s_.dashState = saved;
    s_.dashAdvance = savedAdvance;
}

// ---- base primitives --------------------------------------------------------------

void RasterEngine::hline(std::int32_t x1, std::int32_t x2, std::int32_t y) {
    const std::int32_t step = x1 <= x2 ? 1 : -1;
    for (std::int64_t x = x1;; x += step) {
        plot(static_cast<std::int32_t>(x), y);
        if (x == x2)
            break;
    }
}

void RasterEngine::vline(std::int32_t x, std::int32_t y1, std::int32_t y2) {
    const std::int32_t step = y1 <= y2 ? 1 : -1;
    for (std::int64_t y = y1;; y += step) {
        plot(x, static_cast<std::int32_t>(y));
        if (y == y2)
            break;
    }
}

// The rectangle must be clipped and not empty: a width of 0 at x = 5 would call hline(5, 4), which
// plots two pixels. The dash is made solid for the fill and restored.
void RasterEngine::fillArea(const RasterRect& rect) {
    const std::uint32_t saved = s_.dashState;
    s_.dashState = 0xFFFFFFFF;
    for (std::int32_t y = rect.y; y < rect.bottom(); ++y)
        hline(rect.x, static_cast<std::int32_t>(rect.right() - 1), y);
    s_.dashState = saved;
}

void RasterEngine::plotLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    walkClippedLine(x1, y1, x2, y2, [&](std::int64_t x, std::int64_t y) {
        plot(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    });
}

void RasterEngine::line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) { plotLine(x1, y1, x2, y2); }

// The base version draws a plain solid line. The antialias bit has to be cleared first, since
// drawLine would otherwise call lineAA again without end.
void RasterEngine::lineAA(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    const std::uint32_t savedMode = s_.modeBits, savedDash = s_.dashState;
    s_.modeBits &= ~kModeAntialias;
    s_.dashState = 0xFFFFFFFF;
    drawLine(x1, y1, x2, y2);
    s_.modeBits = savedMode;
    s_.dashState = savedDash;
}

void RasterEngine::outlineRect(const RasterRect& r) {
    if (r.empty())
        return;
    if (s_.strokeWidth <= 1) {
        // Edges of extreme rectangles saturate; they lie far outside any clip.
        const std::int64_t right = r.right() - 1, bottom = r.bottom() - 1;
        drawLine(r.x, r.y, saturate32(right), r.y);
        if (r.height >= 2) {
            drawLine(saturate32(right), saturate32(std::int64_t(r.y) + 1), saturate32(right), saturate32(bottom));
            if (r.width >= 2) {
                drawLine(saturate32(right - 1), saturate32(bottom), r.x, saturate32(bottom));
                if (r.height > 2)
                    drawLine(r.x, saturate32(bottom - 1), r.x, saturate32(std::int64_t(r.y) + 1));
            }
        }
        return;
    }
    // Thick outlines use the exclusive right and bottom as corners, one further than the thin
    // lines above.
    const std::int32_t xs[4] = {r.x, saturate32(r.right()), saturate32(r.right()), r.x};
    const std::int32_t ys[4] = {r.y, r.y, saturate32(r.bottom()), saturate32(r.bottom())};
    StackAlloc arena;
    strokeOutline(*this, arena, xs, ys, 4, true, s_.strokeWidth);
}

// Expects a rectangle already clipped and px at its first pixel; the top byte of a pixel is
// dropped. Colour is restored at the end, and setDash restarts the dash from its pattern rather
// than resuming it.
void RasterEngine::putRgb(const RasterRect& rect, std::int32_t scanLength, const std::uint32_t* px) {
    const std::uint32_t savedColour = colour(), savedPattern = s_.dashPattern;
    s_.dashState = 0xFFFFFFFF;
    for (std::int32_t j = 0; j < rect.height; ++j)
        for (std::int32_t i = 0; i < rect.width; ++i) {
            setColour(px[std::int64_t(j) * scanLength + i] & 0xFFFFFF);
            plot(rect.x + i, rect.y + j);
        }
    setColour(savedColour);
    setDash(savedPattern);
}

void RasterEngine::clearToTransparent() {
    // Without an alpha mask the surface is left untouched.
    if (!pass_.alphaMask)
        return;
    pass_.alphaMask->clear();
    if (pass_.pixels)
        std::memset(pass_.pixels, 0, std::size_t(s_.stride) * std::size_t(s_.height));
}

// ---- front operations -------------------------------------------------------------

void RasterEngine::drawPixel(std::int32_t x, std::int32_t y) {
    if (!inClip(x, y))
        return;
    // The state is saved and put back, so a visible pixel leaves the dash where it was.
    const std::uint32_t saved = s_.dashState;
    s_.dashState = 1;
    plot(x, y);
    markDirtyLine(x, y, x, y);
    s_.dashState = saved;
}

void RasterEngine::drawLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    const auto markBounds = [&] {
        RasterRect b{std::min(x1, x2), std::min(y1, y2), saturate32(absl(std::int64_t(x2) - x1) + 1),
                     saturate32(absl(std::int64_t(y2) - y1) + 1)};
        if (rectIntersect(b, s_.clip))
            markDirty(b);
    };
    // The antialiased path returns early and so does not apply dashAdvance.
    if (hasMode(kModeAntialias)) {
        lineAA(x1, y1, x2, y2);
        markBounds();
        return;
    }
    if (x1 != x2 && y1 != y2) {
        line(x1, y1, x2, y2);
        markBounds();
    } else if (y1 == y2) {
        // Level and upright lines are clipped here, before hline or vline, so the dirty area is
        // the visible part alone. A single point takes the level branch.
        std::int32_t a = x1, b = x2;
        if (clipHSpan(a, b, y1)) {
            hline(a, b, y1);
            markDirtyLine(a, y1, b, y1);
        }
    } else {
        std::int32_t a = y1, b = y2;
        if (clipVSpan(a, b, x1)) {
            vline(x1, a, b);
            markDirtyLine(x1, a, x1, b);
        }
    }
    // Applies the steps clipped off the far end, so the next line continues the pattern as if this
    // one had been drawn in full. Clearing the count stops them being applied twice.
    rotateDash(static_cast<std::uint32_t>(s_.dashAdvance));
    s_.dashAdvance = 0;
}

void RasterEngine::drawRect(const RasterRect& rect) {
    outlineRect(rect);
    RasterRect r = rect;
    if (rectIntersect(r, s_.clip))
        markDirty(r);
}

void RasterEngine::fillRect(const RasterRect& rect) {
    // Clipping comes first because fillArea plots whatever it is given.
    RasterRect r = rect;
    if (!rectIntersect(r, s_.clip))
        return;
    fillArea(r);
    markDirty(r);
}

namespace {
// Arc sizes limited to the rectangle, compared unsigned so that a negative
// size becomes the full size.
void limitArcs(const RasterRect& rect, std::int32_t& aw, std::int32_t& ah) {
    if (static_cast<std::uint32_t>(aw) > static_cast<std::uint32_t>(rect.width))
        aw = rect.width;
    if (static_cast<std::uint32_t>(ah) > static_cast<std::uint32_t>(rect.height))
        ah = rect.height;
}
} // namespace

void RasterEngine::roundRectPass(const RasterRect& rect, std::int32_t aw, std::int32_t ah, bool filled) {
    // A zero arc size means square corners, and fillRect or drawRect then does its own dirty
    // marking. Negative sizes go on to limitArcs.
    if (aw == 0 || ah == 0) {
        if (filled)
            fillRect(rect);
        else
            drawRect(rect);
        return;
    }
    if (rect.empty())
        return;
    limitArcs(rect, aw, ah);
    if (filled)
        fillRoundArea(rect, aw, ah);
    else
        outlineRoundRect(rect, aw, ah);
    RasterRect r = rect;
    if (rectIntersect(r, s_.clip))
        markDirty(r);
}

void RasterEngine::drawRoundRect(const RasterRect& rect, std::int32_t aw, std::int32_t ah) {
    roundRectPass(rect, aw, ah, false);
}

void RasterEngine::fillRoundRect(const RasterRect& rect, std::int32_t aw, std::int32_t ah) {
    roundRectPass(rect, aw, ah, true);
}

void RasterEngine::drawRgb(const RasterRect& rect, std::int32_t scanLength, const std::uint32_t* px) {
    RasterRect r = rect;
    if (!rectIntersect(r, s_.clip))
        return;
    // Moves px past the rows and columns clipped away: a rectangle at (-2, -1) clipped to (0, 0)
    // with a scan length of 8 starts at px + 10.
    putRgb(r, scanLength, px + std::int64_t(scanLength) * (r.y - rect.y) + (r.x - rect.x));
    markDirty(r);
}

bool RasterEngine::copyArea(const RasterRect& rect, std::int32_t dx, std::int32_t dy) {
    RasterRect src = rect;
    if (!rectIntersect(src, s_.clip))
        return false;
    // The destination is clipped after the source, and the source is then worked back from it, so
    // both have one size and lie inside the clip. With a clip 100 wide, x = 80, width 20 and dx =
    // 10, the destination becomes 90 to 99 and the source 80 to 89.
    RasterRect dst{saturate32(std::int64_t(src.x) + dx), saturate32(std::int64_t(src.y) + dy), src.width, src.height};
    if (!rectIntersect(dst, s_.clip))
        return false;
    src = {static_cast<std::int32_t>(std::int64_t(dst.x) - dx), static_cast<std::int32_t>(std::int64_t(dst.y) - dy),
           dst.width, dst.height};
    // The result tells whether anything was left to copy, not whether moveArea did it; a refused
    // move is not marked dirty.
    if (moveArea(src, dx, dy))
        markDirty(dst);
    return true;
}

void RasterEngine::invertRect(const RasterRect& rect) {
    RasterRect r = rect;
    if (!rectIntersect(r, s_.clip))
        return;
    invertArea(r);
    markDirty(r);
}

} // namespace tarnel::jvm
