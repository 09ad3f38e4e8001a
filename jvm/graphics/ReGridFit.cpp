/*
 * Snaps glyph outlines to the pixel grid. ReHintSize::build turns design metrics into 26.6
 * reference lines for one size, reHintClass turns a character into flags, and reGridFit uses both
 * to move the points in place. Inside reGridFit the vertical fit comes first, because the
 * horizontal fit may take its width from the fitted height. The stem pass comes last and evens out
 * the y values that the vertical fit left.
 */
#include "ReGridFit.h"

#include "ReFontSpec.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace tarnel::jvm {

namespace {

std::int32_t roundPixels(std::int32_t v) { return (v + 0x8000) >> 16; }
std::int32_t to26(std::int32_t v) { return (v + 512) >> 10; }
std::int32_t round26(std::int32_t v) { return (v + 32) & ~63; }
std::int32_t scaled(std::int64_t d, std::int32_t factor) { return std::int32_t((d * factor + 0x8000) >> 16); }

// The simple ideographs and radicals that keep the em-box snap off.
constexpr std::uint16_t kSimpleHan[] = {
    0x2E80, 0x2E88, 0x2E8C, 0x2E8D, 0x2E95, 0x2E9C, 0x2EA5, 0x2EA7, 0x2EAE, 0x2EB6, 0x2EBE, 0x2ED7, 0x34C1,
    0x4E00, 0x4E09, 0x4E36, 0x4E37, 0x4E4A, 0x4E59, 0x4E5B, 0x4E8C, 0x4E94, 0x4EA0, 0x5196, 0x5200, 0x5201,
    0x5338, 0x5B80, 0x5DE5, 0x5F50, 0x66F0, 0x6B63, 0x706C, 0x722B, 0x7389, 0x7392, 0x73A8, 0x73CF, 0x7676,
    0x76BF, 0x7F52, 0x8002, 0x8279, 0x897E, 0x8980, 0x8C47, 0xEEB7, 0xF303, 0xF306, 0xF309, 0xF30B, 0xF30D,
    0xF30E, 0xF310, 0xF313, 0xF315, 0xF317, 0xF344, 0xF34A, 0xF34B, 0xF553, 0xF572, 0xF7EA, 0xF7EB, 0xF7EE,
};
static_assert(std::size(kSimpleHan) == 65);

struct ClassEntry {
    std::uint16_t code, flags;
};

// Must stay ascending by code, as reHintClass searches it with lower_bound. The flags are added to
// those of the script, so 0x0078 with 0x2 ends as 0x83: horizontal, baseZone and coarse.
constexpr ClassEntry kClassTable[] = {
    {0x0024, 0x2},   {0x002B, 0x2},   {0x003C, 0x40},  {0x003D, 0x40},  {0x003E, 0x40},  {0x0041, 0x2},
    {0x004D, 0xA},   {0x004E, 0x8},   {0x0054, 0x2},   {0x0056, 0x2},   {0x0057, 0x4},   {0x0058, 0x2},
    {0x0059, 0x2},   {0x005A, 0x8},   {0x005E, 0x2},   {0x0062, 0x100}, {0x0064, 0x100}, {0x0066, 0x300},
    {0x0068, 0x100}, {0x0069, 0x300}, {0x006A, 0x300}, {0x006B, 0x100}, {0x006D, 0x2},   {0x0074, 0x100},
    {0x0076, 0x2},   {0x0077, 0x4},   {0x0078, 0x2},   {0x0079, 0x2},   {0x007A, 0x8},   {0x00A2, 0x2},
    {0x00A5, 0xA},   {0x00AB, 0x40},  {0x00BB, 0x40},  {0x00D7, 0x28},  {0x00FE, 0x100}, {0x0300, 0xC08},
    {0x0301, 0xC08}, {0x0302, 0xC02}, {0x0303, 0xC00}, {0x0304, 0xC00}, {0x0305, 0xC00}, {0x0306, 0xC02},
    {0x0307, 0xC00}, {0x0308, 0xC02}, {0x0309, 0x800}, {0x030A, 0x848}, {0x030B, 0xC00}, {0x030C, 0xC02},
    {0x0391, 0x2},   {0x0394, 0x2},   {0x0396, 0x8},   {0x039B, 0x2},   {0x039C, 0xA},   {0x039D, 0x8},
    {0x03A5, 0x2},   {0x03A6, 0x2},   {0x03A7, 0x8},   {0x03A8, 0x2},   {0x0410, 0x2},   {0x0411, 0x100},
    {0x0416, 0x4},   {0x0418, 0x8},   {0x0419, 0x8},   {0x041C, 0xA},   {0x0422, 0x2},   {0x0424, 0x2},
    {0x0425, 0x8},   {0x0428, 0x2},   {0x042A, 0x100}, {0x042B, 0x100}, {0x042C, 0x100}, {0x0431, 0x100},
    {0x0436, 0x4},   {0x0438, 0x8},   {0x0439, 0x8},   {0x043C, 0x2},   {0x0442, 0x2},   {0x0444, 0x2},
    {0x0445, 0x8},   {0x0448, 0x2},   {0x044A, 0x100}, {0x044B, 0x100}, {0x044C, 0x100}, {0x2026, 0x2},
};
static_assert(std::size(kClassTable) == 84);

// One horizontal segment of the stem pass: two consecutive on-curve points.
struct Segment {
    std::int32_t first, second, y;
};

// Sets the collected strokes to a pitch of whole pixels around the middle one, which is rounded to
// a pixel. With y of 10, 138 and 270 the pitch is 2 and the middle goes to 128, giving 0, 128 and
// 256. If 10 is also the outline's minimum, that stroke stays put and the result is 10, 138 and
// 266.
void respace(ReOutline& outline, Segment* run, std::int32_t n, std::int32_t pitch, std::int32_t ymin0) {
    // A run may have been collected with falling y; reversing it makes run[0] the smallest y,
    // which the test against ymin0 needs.
    if (run[n - 1].y < run[0].y) {
        std::reverse(run, run + n);
        pitch = -pitch;
    }
    const bool atBottom = run[0].y == ymin0;
    const std::int32_t mid = n / 2;
    const std::int32_t base = round26(run[mid].y);
    for (std::int32_t i = 0; i < n; ++i)
        run[i].y = base + (i - mid) * pitch * 64;
    const std::int32_t shift = atBottom ? ymin0 - run[0].y : 0;
    for (std::int32_t i = 0; i < n; ++i) {
        outline.point(run[i].first)->y = run[i].y + shift;
        outline.point(run[i].second)->y = run[i].y + shift;
    }
}

void alignStems(ReOutline& outline) {
    const std::int32_t count = outline.pointCount();
    if (count == 0)
        return;
    std::int32_t ymin0 = outline.point(0)->y;
    for (std::int32_t i = 1; i < count; ++i)
        ymin0 = std::min(ymin0, outline.point(i)->y);
    Segment run[8];
    std::int32_t n = 0, pitch = 0;
    auto end = [&] {
        if (n >= 3)
            respace(outline, run, n, pitch, ymin0);
        n = 0;
    };
    for (std::int32_t c = 0; c < outline.contourCount(); ++c) {
        std::int32_t first, last;
        outline.contourRange(c, first, last);
        bool added = false;
        for (std::int32_t i = first; i + 1 < last; ++i) {
            const ReOutlinePoint& p = *outline.point(i);
            const ReOutlinePoint& q = *outline.point(i + 1);
            if (p.tag != retag::on || q.tag != retag::on || p.y != q.y)
                continue;
            const Segment s{i, i + 1, p.y};
            added = true;
            if (n < 2) {
                run[n++] = s;
                if (n == 2)
                    pitch = (run[1].y - run[0].y + 32) >> 6;
                continue;
            }
            // The rounded distance must match in sign as well as size, so a run goes one way.
            // Distances of 100 and 150 both round to 2 pixels and count as equal.
            if (((s.y - run[n - 1].y + 32) >> 6) == pitch) {
                run[n++] = s;
                if (n == 8)
                    end();
                continue;
            }
            if (n == 2) {
                run[0] = run[1];
                run[1] = s;
                pitch = (run[1].y - run[0].y + 32) >> 6;
                continue;
            }
            end();
            run[n++] = s;
        }
        // A contour without a horizontal segment ends the run. Otherwise the run carries on into
        // the next contour, so strokes drawn as separate contours can share one pitch.
        if (!added)
            end();
    }
    end();
}

} // namespace

void ReHintSize::build(const ReHintInput& in) {
    const std::int32_t ph = in.penBottom - in.penTop;
    const ReFixed n = in.pixelSize - ph * 65536;
    const std::int32_t em = in.emHeight > 0 ? in.emHeight : 1;
    const ReFixed sy = n / em;
    const ReFixed sx = reMul(n, in.aspect) / em;
    transform = ReTransform();
    // Design y grows upward. These steps put the baseline at zero with y growing downward, then
    // lift the result by penBottom pixels.
    transform.translate(0, -in.baseline * 65536);
    transform.scale(kReOne, -kReOne);
    transform.scale(sx, sy);
    transform.translate(0, -in.penBottom * 65536);
    auto Y = [&](std::int32_t v) {
        ReFixed x = 0, y = v * 65536;
        transform.mapFixed(x, y);
        return y;
    };
    auto map = [&](std::int32_t x, std::int32_t y, std::int32_t& px, std::int32_t& py) {
        ReFixed fx = x * 65536, fy = y * 65536;
        transform.mapFixed(fx, fy);
        px = roundPixels(fx);
        py = roundPixels(fy);
    };
    baselinePosition = to26(Y(in.baseline));
    const std::int32_t t = roundPixels(Y(in.ascenderLine));
    xLinePosition = to26(Y(in.xLine));
    std::int32_t r = (xLinePosition + 32) >> 6;
    // From four pixels of ascender height up, the x-line is kept clear of the ascender line; g is
    // the gap left beside the pen. With t = -10, r = -9 and ph = 1, g is 0 and r moves down to -8.
    // The cap at t / 2 comes second and may undo part of that gap.
    if (t <= -4) {
        const std::int32_t g = r - t - ph;
        if (g < 1)
            r = r - g + 1;
        if (r > t / 2)
            r = t / 2;
    }
    roundedXLine = r * 64;
    std::int32_t x1, y1, x2, y2;
    map(in.boxLeft, in.boxTop, x1, y1);
    map(in.boxRight, in.boxBottom, x2, y2);
    emBox = {(x1 - in.penLeft) * 64, (y1 - in.penTop) * 64, (x2 - in.penRight) * 64, (y2 - in.penBottom) * 64};
    // Design units become 26.6 pixels: at 16 pixels and an em of 105, a tolerance of 35 gives 341,
    // about 5.3 pixels.
    xTolerance = ((in.pixelSize / em) * in.xTolerance + 512) >> 10;
    yTolerance = ((in.pixelSize / em) * in.yTolerance + 512) >> 10;
    emHeight = in.emHeight;
    renderMode = in.renderMode;
}

std::int32_t reHintClass(std::int32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E)
        c -= 0xFEE0;
    const std::uint32_t script = reScriptOf(c);
    // 0x1021 is horizontal, vertical and stems; 0x0081 is horizontal and baseZone; 0x0021 is
    // horizontal and vertical.
    std::int32_t flags;
    if (script == rescript::han || script == rescript::hangul)
        flags = 0x1021;
    else if (script == rescript::latin || script == rescript::greek || script == rescript::cyrillic)
        flags = 0x0081;
    else
        flags = 0x0021;
    if (script == rescript::han && !std::binary_search(std::begin(kSimpleHan), std::end(kSimpleHan), c))
        flags |= rehint::emBox;
    auto it = std::lower_bound(std::begin(kClassTable), std::end(kClassTable), c,
                               [](const ClassEntry& e, std::int32_t v) { return e.code < v; });
    if (it != std::end(kClassTable) && it->code == c) {
        flags |= it->flags;
        // reGridFit tests baseZone before xLineZone, so leaving baseZone set would hide the x-line
        // zone. For 0x0066 the flags go from 0x81 to 0x381 and then to 0x301.
        if (it->flags & (rehint::xLineZone | rehint::roundedXLine))
            flags &= ~(rehint::vertical | rehint::baseZone);
    }
    return flags;
}

void reGridFit(ReOutline& outline, const ReHintSize& size, const ReHint& hint, ReRect* fitted) {
    ReBoxExtremes e;
    outline.boundingBox(&e);
    std::int32_t xmin = e.minX.x, ymin = e.minY.y, xmax = e.maxX.x, ymax = e.maxY.y;
    // Coordinates beyond 16 bits, like an empty outline, leave the points untouched and report the
    // box as measured.
    auto inRange = [](std::int32_t v) { return v >= -32768 && v <= 32767; };
    if (outline.pointCount() == 0 || !inRange(xmin) || !inRange(ymin) || !inRange(xmax) || !inRange(ymax)) {
        if (fitted != nullptr)
            *fitted = {xmin, ymin, xmax, ymax};
        return;
    }
    std::int32_t flags = hint.flags;
    // A top less than half a pixel from the x-line is fitted to that line, so tops that differ
    // slightly end at one height.
    if ((flags & rehint::baseZone) && std::abs(ymin - size.xLinePosition) <= 31)
        flags = (flags & ~rehint::baseZone) | rehint::xLineZone;

    constexpr std::int32_t verticalFlags = rehint::vertical | rehint::evenHeight | rehint::baseZone |
                                           rehint::xLineZone | rehint::roundedXLine | rehint::emBox;
    if (flags & verticalFlags) {
        // h and g are the source edges, upper and lower their targets. Points outside the range
        // from h to g stay where they are, so an x-line fit leaves ascenders and descenders alone.
        std::int32_t h, g, upper, lower;
        if (flags & rehint::emBox) {
            h = ymin;
            g = ymax;
            const bool snap = std::abs(ymin - size.emBox.top) <= size.yTolerance &&
                              std::abs(ymax - size.emBox.bottom) <= size.yTolerance;
            upper = snap ? size.emBox.top : ymin;
            lower = snap ? size.emBox.bottom : ymax;
        } else if (flags & rehint::baseZone) {
            h = ymin;
            g = size.baselinePosition;
            upper = ymin;
            lower = size.baselinePosition;
        } else if (flags & rehint::xLineZone) {
            h = size.xLinePosition;
            g = size.baselinePosition;
            upper = (flags & rehint::roundedXLine) ? size.roundedXLine : size.xLinePosition;
            lower = size.baselinePosition;
        } else {
            h = upper = ymin;
            g = lower = ymax;
        }
        std::int32_t l = round26(upper), m = round26(lower);
        // The height becomes an even number of pixels by raising the upper edge: 0 gives 128 and
        // 192 gives 256.
        if (flags & rehint::evenHeight) {
            if (m - l < 64)
                l -= 128;
            else if (((m - l) >> 6) & 1)
                l -= 64;
        }
        // Keeps a mark two pixels or more above its base without changing its height. With o =
        // -640 and m = -704 both edges move by -64, and m ends at -768. l is moved first because
        // it needs the old m.
        if (flags & rehint::aboveBase) {
            const std::int32_t o = round26(hint.base.top);
            if (m - o + 128 > 0) {
                l += o - m - 128;
                m = o - 128;
            }
        }
        const std::int32_t factor = g == h ? kReOne : std::int32_t((std::int64_t(m - l) << 16) / (g - h));
        const std::int32_t lo = std::min(h, g), hi = std::max(h, g);
        const std::int64_t mid2 = std::int64_t(h) + g;
        for (std::int32_t i = 0; i < outline.pointCount(); ++i) {
            ReOutlinePoint& p = *outline.point(i);
            if (p.y < lo || p.y > hi)
                continue;
            // Each half is measured from its own edge, so with h below g both land exactly on l
            // and m despite the rounded factor. With h = -610 and g = 10 the targets are -640 and
            // 0, the factor is 67650, and y = -300 goes to -640 + 320 = -320.
            p.y = 2 * std::int64_t(p.y) > mid2 ? m - scaled(g - p.y, factor) : l + scaled(p.y - h, factor);
        }
        const std::int32_t newMin = ymin >= lo && ymin <= hi ? l + scaled(ymin - h, factor) : ymin;
        const std::int32_t newMax = ymax >= lo && ymax <= hi ? m - scaled(g - ymax, factor) : ymax;
        ymin = newMin;
        ymax = newMax;
    }

    constexpr std::int32_t horizontalFlags =
        rehint::horizontal | rehint::coarse | rehint::coarser | rehint::widthFromHeight | rehint::emBox;
    if (flags & horizontalFlags) {
        const std::int32_t w = (flags & rehint::widthFromHeight) ? ymax - ymin : xmax - xmin;
        // The width rounds to steps of 4, 2 or 1 pixels: 610 gives 512 with coarser, 640 with
        // coarse and 640 with neither. The two coarse kinds also have one step as their minimum.
        const std::int32_t unit = (flags & rehint::coarser) ? 128 : (flags & rehint::coarse) ? 64 : 32;
        const std::int32_t step = unit * 2;
        std::int32_t W = ((unit + w) / step) * step;
        if ((flags & (rehint::coarse | rehint::coarser)) && (unit + w) / step == 0)
            W = step;
        std::int32_t L;
        if (flags & rehint::centredOnBase) {
            L = round26((hint.base.right - hint.base.left - W) / 2 + hint.base.left);
        } else {
            // A glyph that starts right of the origin keeps at least one pixel of margin: xmin =
            // 20 rounds to 0 and is raised to 64.
            L = ((xmin + 32) >> 6) * 64;
            if (xmin > 0 && L < 64)
                L = 64;
        }
        if ((flags & rehint::emBox) && std::abs(xmin - size.emBox.left) <= size.xTolerance &&
            std::abs(xmax - size.emBox.right) <= size.xTolerance) {
            L = size.emBox.left;
            W = size.emBox.right - size.emBox.left;
        }
        const std::int32_t span = xmax - xmin;
        const std::int32_t factor = W == 0 || span == 0 ? kReOne : std::int32_t((std::int64_t(W) << 16) / span);
        // Without forceScale, a scale too far from one is refused and x stays as it was. The
        // limits are 0.75 and 1.25 for a plain width from height, otherwise about 2/3 and 4/3.
        const bool narrow = (flags & rehint::widthFromHeight) && !(flags & (rehint::coarse | rehint::coarser));
        const bool apply = (flags & rehint::forceScale) ||
                           (narrow ? factor > 0xC000 && factor < 0x14000 : factor > 0xAAAA && factor < 0x15555);
        if (apply) {
            const std::int64_t mid2 = std::int64_t(xmin) + xmax;
            for (std::int32_t i = 0; i < outline.pointCount(); ++i) {
                ReOutlinePoint& p = *outline.point(i);
                p.x = 2 * std::int64_t(p.x) > mid2 ? L + W - scaled(xmax - p.x, factor)
                                                   : L + scaled(p.x - xmin, factor);
            }
            xmin = L;
            xmax = L + W;
        }
    }

    if (flags & rehint::stems)
        alignStems(outline);
    if (fitted != nullptr)
        *fitted = {xmin, ymin, xmax, ymax};
}

} // namespace tarnel::jvm
