/*
 * Turns an ellipse given by two half-axes into an ordered list of absolute pixel positions,
 * running clockwise from a start direction to an end direction. The three from...() entry points
 * call setup(), which derives the conic coefficients, then store the window, build two directions
 * relative to the centre and pass them to trace(). trace() walks the closed curve into scratch_,
 * notes which entries lie nearest the two directions and copies that stretch into result_.
 * exactX() and exactY() work from the centre, coefficients and window left behind, so they depend
 * on an earlier from...() call but not on the point list.
 */
#include "jvm/raster/ArcPath.h"

#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/StackAlloc.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

u128 isqrt128(u128 v) {
    if (v == 0)
        return 0;
    // Newton's iteration from above: 2^64 is at least the root of any value.
    u128 x = (v >> 64) ? u128(1) << 64 : v;
    u128 y = (x + v / x) / 2;
    // The guesses fall until they reach the floor of the root, so the first one that does not fall
    // ends the loop. For v = 10 they run 10, 5, 3, and the next is 3 again.
    while (y < x) {
        x = y;
        y = (x + v / x) / 2;
    }
    return x;
}

// This bounds what follows: a_ and c_ stay within 2^27 and d_ within 2^54 in size.
std::int64_t clamp13(std::int64_t v) { return std::clamp<std::int64_t>(v, -8192, 8191); }

// a / b rounded half away from zero.
i128 roundDiv(i128 a, i128 b) {
    // Moving the sign to the numerator lets halves go outwards on both sides: 7 / 2 gives 4 and -7
    // / 2 gives -4.
    if (b < 0)
        a = -a, b = -b;
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// 16.16 rounding of a product of a value and a 16.16 factor.
std::int32_t fixedRoundMul(std::int64_t value, std::int64_t factor) {
    return static_cast<std::int32_t>((value * factor + 0x8000) >> 16);
}

// The two steps of each octant: square then diagonal (screen y down,
// tracing clockwise).
constexpr std::int32_t kSquare[9][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {-1, 0}, {-1, 0}, {0, -1}, {0, -1}, {1, 0}};
constexpr std::int32_t kDiagonal[9][2] = {{0, 0},  {1, 1},   {1, 1},   {-1, 1}, {-1, 1},
                                          {-1, -1}, {-1, -1}, {1, -1}, {1, -1}};

// Whether octant `to` lies on the far side of the curve for octant `from`
// (or at the centre).
bool refused(std::int32_t from, std::int32_t to) {
    // Bit k set: octant k is refused.
    constexpr std::uint32_t kFarSide[9] = {0,
                                           0b0001111000, 0b0111100000, 0b0111100000, 0b0110000110,
                                           0b0100001110, 0b0000011110, 0b0000111100, 0b0001111000};
    // The range tests come first because octantRel() may give -1, which must not be used as a
    // shift count. From octant 1 the refused ones are 3 to 6.
    return to < 1 || to > 8 || (kFarSide[from] >> to) & 1;
}

} // namespace

std::uint64_t isqrt64(std::uint64_t v) { return static_cast<std::uint64_t>(isqrt128(v)); }

// Derives the conic from the half-axes p - centre and q - centre. A circle of radius 5 gives a_ =
// 25, b_ = 0, c_ = 25 and d_ = -625, so the point (5, 0) evaluates to 0. valid_ is cleared first,
// so a refused ellipse leaves no points from an earlier call.
bool ArcPath::setup(RasterPoint centre, RasterPoint p, RasterPoint q) {
    release();
    valid_ = false;
    centre_ = centre;
    p_ = p;
    q_ = q;
    ux_ = clamp13(std::int64_t(p.x) - centre.x);
    uy_ = clamp13(std::int64_t(p.y) - centre.y);
    vx_ = clamp13(std::int64_t(q.x) - centre.x);
    vy_ = clamp13(std::int64_t(q.y) - centre.y);
    std::int64_t det = ux_ * vy_ - vx_ * uy_;
    // Parallel or zero half-axes enclose no area and have no conic to walk.
    if (det == 0)
        return false;
    // With y pointing down, a positive determinant means that u to v turns clockwise, the
    // direction the step tables assume. p_ and q_ keep the caller's order.
    if (det < 0) {
        std::swap(ux_, vx_);
        std::swap(uy_, vy_);
        det = -det;
    }
    a_ = uy_ * uy_ + vy_ * vy_;
    b_ = -2 * (ux_ * uy_ + vx_ * vy_);
    c_ = ux_ * ux_ + vx_ * vx_;
    d_ = -det * det;
    return true;
}

std::int64_t ArcPath::conic(std::int64_t x, std::int64_t y) const { return a_ * x * x + b_ * x * y + c_ * y * y + d_; }

// Classifies by the gradient (gx, gy), which points outwards from the curve. Octants 1 and 2 face
// up and right, and the numbers go on clockwise. The comparisons are half open, so an axis
// direction matches exactly one branch: (5, 0) on a circle is octant 2. Both parts are zero only
// at the centre.
std::int32_t ArcPath::octantRel(std::int64_t x, std::int64_t y) const {
    const std::int64_t gx = 2 * a_ * x + b_ * y, gy = b_ * x + 2 * c_ * y;
    if (gx > 0 && gy <= 0)
        return gx < -gy ? 1 : 2;
    if (gx >= 0 && gy > 0)
        return gy < gx ? 3 : 4;
    if (gx < 0 && gy >= 0)
        return -gx < gy ? 5 : 6;
    if (gx <= 0 && gy < 0)
        return -gy < -gx ? 7 : 8;
    return -1;
}

std::int32_t ArcPath::octant(std::int32_t x, std::int32_t y) const {
    return octantRel(std::int64_t(x) - centre_.x, std::int64_t(y) - centre_.y);
}

// The cosine is taken as the sine of angle + 90. The result is relative to the centre, as trace()
// expects, so 0 degrees gives u and 90 degrees gives v.
RasterPoint ArcPath::direction(std::int32_t angle) const {
    const std::int64_t c = sinDegrees(std::int64_t(angle) + 90), s = sinDegrees(angle);
    return {fixedRoundMul(ux_, c) + fixedRoundMul(vx_, s), fixedRoundMul(uy_, c) + fixedRoundMul(vy_, s)};
}

// Drops a repeat only for points outside the window, where clamping can map a long stretch of the
// curve to one edge position. A dropped repeat still counts as success; false means that the
// buffer is full.
bool ArcPath::append(RasterPoint p, bool inside) {
    if (scratchCount_ > 0 && !inside) {
        const RasterPoint& last = scratch_[scratchCount_ - 1];
        if (last == p)
            return true;
    }
    if (scratchCount_ >= budget_)
        return false;
    scratch_[scratchCount_++] = p;
    return true;
}

// Both directions are relative to the centre, while the stored points are absolute. On an early
// false return scratch_ stays allocated until the next release(), which setup() and the destructor
// call.
bool ArcPath::trace(RasterPoint startDir, RasterPoint endDir) {
    // The root of c_ is the half extent in x and that of a_ the half extent in y. Radius 5 gives a
    // budget of (10 + 10) * 4 = 80 points.
    const std::int64_t xExt = isqrt64(static_cast<std::uint64_t>(c_)), yExt = isqrt64(static_cast<std::uint64_t>(a_));
    budget_ = static_cast<std::int32_t>(std::min<std::int64_t>((2 * xExt + 2 * yExt) * 4, 10000));
    if (budget_ <= 0)
        return false;
    scratch_ = static_cast<RasterPoint*>(arena_.alloc(sizeof(RasterPoint) * std::size_t(budget_)));
    if (!scratch_)
        return false;
    scratchCount_ = 0;
    std::int64_t bestStart = INT32_MAX, bestEnd = INT32_MAX;
    std::int32_t startIndex = -1, endIndex = -1;
    std::int64_t x = ux_, y = uy_;
    std::int32_t oct = octantRel(x, y);
    if (oct < 1)
        return false;
    std::int32_t octantsPassed = 0;
    const std::int64_t wx0 = window_.x, wy0 = window_.y, wx1 = window_.right(), wy1 = window_.bottom();
    for (std::int32_t steps = 0;; ++steps) {
        // Coming back exactly to the start ends the walk before that point is recorded a second
        // time.
        if (octantsPassed >= 7 && x == ux_ && y == uy_)
            break;
        // Record the current point.
        std::int64_t ax = centre_.x + x, ay = centre_.y + y;
        // Even sizes have no middle pixel, so the upper half moves up by ey_ and the left half
        // moves left by ex_. For columns 0 to 9 the centre is 5 and the half-axis 4: the right end
        // is 9 and the left end 5 - 4 - 1 = 0.
        if (oct <= 2 || oct >= 7)
            ay -= ey_;
        if (oct >= 5)
            ax -= ex_;
        // Where the corrections switch on or off the path would jump.
        const bool corrected = ex_ != 0 || ey_ != 0;
        const bool inside = ax >= wx0 && ax < wx1 && ay >= wy0 && ay < wy1;
        // The upper limits are the exclusive edges, so a point beyond the right side is stored at
        // right() itself, one past the last inside column.
        const RasterPoint pt{static_cast<std::int32_t>(std::clamp(ax, wx0, wx1)),
                             static_cast<std::int32_t>(std::clamp(ay, wy0, wy1))};
        if (corrected && scratchCount_ > 0) {
            const RasterPoint last = scratch_[scratchCount_ - 1];
            // A step moves by one and a correction adds at most one more, so a single midpoint
            // closes the gap: from 5 to 3 it inserts 4.
            if (std::abs(std::int64_t(pt.x) - last.x) > 1 || std::abs(std::int64_t(pt.y) - last.y) > 1)
                if (!append({last.x + (pt.x - last.x) / 2, last.y + (pt.y - last.y) / 2}, true))
                    return false;
        }
        if (!append(pt, inside))
            return false;
        // When append() dropped a repeat, this is the entry already standing for that position, so
        // the index stays valid for clamped stretches.
        const std::int32_t index = scratchCount_ - 1;
        const std::int64_t ds = (x - startDir.x) * (x - startDir.x) + (y - startDir.y) * (y - startDir.y);
        // The strict comparison keeps the earliest of equally near points. The distance uses the
        // uncorrected position.
        if (bestStart != 0 && ds < bestStart) {
            bestStart = ds;
            startIndex = index;
        }
        const std::int64_t de = (x - endDir.x) * (x - endDir.x) + (y - endDir.y) * (y - endDir.y);
        if (bestEnd != 0 && de < bestEnd) {
            bestEnd = de;
            endIndex = index;
        }
        // Closed once all octants were passed and the start is next door.
        if (octantsPassed >= 7 && std::abs(x - ux_) <= 1 && std::abs(y - uy_) <= 1)
            break;
        // Step: the one of the octant's two steps that stays nearer the curve.
        const std::int64_t sx = x + kSquare[oct][0], sy = y + kSquare[oct][1];
        const std::int64_t gx = x + kDiagonal[oct][0], gy = y + kDiagonal[oct][1];
        const std::int64_t fs = conic(sx, sy), fg = conic(gx, gy);
        // A tie goes to the square step.
        const bool preferDiagonal = (fg < 0 ? -fg : fg) < (fs < 0 ? -fs : fs);
        std::int64_t nx = preferDiagonal ? gx : sx, ny = preferDiagonal ? gy : sy;
        std::int32_t nOct = octantRel(nx, ny);
        // If the better step would land across the curve, the other one is taken instead, and the
        // walk gives up only when that one lands on the centre.
        if (refused(oct, nOct)) {
            nx = preferDiagonal ? sx : gx;
            ny = preferDiagonal ? sy : gy;
            nOct = octantRel(nx, ny);
            if (nOct < 1)
                return false;
        }
        x = nx;
        y = ny;
        // Octants only advance; a step back across a boundary is ignored.
        const std::int32_t ahead = (nOct - oct + 8) % 8;
        if (ahead >= 1 && ahead <= 4) {
            octantsPassed += ahead;
            oct = nOct;
        }
        // Dropped repeats use no buffer space, so append() alone could not stop a walk that stays
        // outside the window. This limit does.
        if (steps > budget_)
            return false;
    }
    if (scratchCount_ >= 1 && scratchCount_ < budget_) {
        const RasterPoint first = scratch_[0], last = scratch_[scratchCount_ - 1];
        // The corrections can also leave a gap between the last point and the first, which gets
        // the same kind of midpoint if there is room.
        if (std::abs(std::int64_t(first.x) - last.x) > 1 || std::abs(std::int64_t(first.y) - last.y) > 1)
            scratch_[scratchCount_++] = {first.x - (first.x - last.x) / 2, first.y - (first.y - last.y) / 2};
    }
    if (startIndex >= scratchCount_)
        startIndex = scratchCount_ - 1;
    if (endIndex >= scratchCount_)
        endIndex = scratchCount_ - 1;
    if (startIndex < 0 || endIndex < 0)
        return false;
    std::int32_t n;
    // Equal indices mean the whole closed curve, copied from entry 0. If the start lies behind the
    // end the stretch wraps: with 10 points, start 8 and end 2 give 5 points, entries 8, 9, 0, 1,
    // 2.
    if (startIndex == endIndex)
        n = scratchCount_;
    else if (startIndex < endIndex)
        n = endIndex - startIndex + 1;
    else
        n = scratchCount_ - startIndex + endIndex + 1;
    result_ = static_cast<RasterPoint*>(arena_.alloc(sizeof(RasterPoint) * std::size_t(n)));
    if (!result_)
        return false;
    const std::int32_t first = startIndex == endIndex ? 0 : startIndex;
    for (std::int32_t i = 0; i < n; ++i)
        result_[i] = scratch_[(first + i) % scratchCount_];
    count_ = n;
    arena_.free(scratch_);
    // Cleared so that release() does not free the buffer twice.
    scratch_ = nullptr;
    valid_ = true;
    return true;
}

bool ArcPath::fromVectors(RasterPoint centre, RasterPoint p, RasterPoint q, RasterPoint start, RasterPoint end,
                          const RasterRect& window) {
    if (!setup(centre, p, q))
        return false;
    window_ = window;
    // Directions only: halved until their squares fit comfortably.
    const auto dir = [&](RasterPoint p) {
        std::int64_t x = std::int64_t(p.x) - centre.x, y = std::int64_t(p.y) - centre.y;
        // Both coordinates are halved together, which keeps their ratio apart from truncation.
        while (x > (1 << 24) || x < -(1 << 24) || y > (1 << 24) || y < -(1 << 24)) {
            x /= 2;
            y /= 2;
        }
        return RasterPoint{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    };
    return trace(dir(start), dir(end));
}

bool ArcPath::fromPoints(RasterPoint centre, RasterPoint p, RasterPoint q, std::int32_t startAngle,
                         std::int32_t endAngle, const RasterRect& window) {
    if (!setup(centre, p, q))
        return false;
    window_ = window;
    return trace(direction(startAngle), direction(endAngle));
}

// p and q are the middles of the last column and last row, which makes u horizontal and v
// vertical. A width or height of 1 or 2 puts p or q on the centre, and setup() refuses it.
bool ArcPath::fromRect(const RasterRect& rect, std::int32_t startAngle, std::int32_t endAngle,
                       const RasterRect& window) {
    const std::int64_t cx = std::int64_t(rect.x) + (static_cast<std::uint32_t>(rect.width) >> 1);
    const std::int64_t cy = std::int64_t(rect.y) + (static_cast<std::uint32_t>(rect.height) >> 1);
    const RasterPoint c{saturate32(cx), saturate32(cy)};
    const RasterPoint p{saturate32(rect.right() - 1), c.y};
    const RasterPoint q{c.x, saturate32(rect.bottom() - 1)};
    if (!setup(c, p, q))
        return false;
    ex_ = (rect.width & 1) == 0 ? 1 : 0;
    ey_ = (rect.height & 1) == 0 ? 1 : 0;
    window_ = window;
    return trace(direction(startAngle), direction(endAngle));
}

// Frees both buffers and zeroes the counts, so repeated calls do nothing more. The coefficients
// and window stay.
void ArcPath::release() {
    if (scratch_)
        arena_.free(scratch_);
    if (result_)
        arena_.free(result_);
    scratch_ = nullptr;
    result_ = nullptr;
    count_ = 0;
    scratchCount_ = 0;
}

namespace {

// The 16.16 position on a chord of the conic, nearest to `ref`.
std::int32_t chord(std::int64_t centre, std::int64_t a, std::int64_t aa, std::int64_t b, std::int64_t d,
                   std::int64_t ref) {
    // aa x^2 + b a x + (..) = 0: middle -b a / (2 aa), half length
    // sqrt(D (a^2 - aa)) / aa (the determinant relation B^2 - 4AC = 4D).
    const i128 m = roundDiv(roundDiv(i128(b) * a * 65536, aa), 2);
    // d is negative, so this is positive only where the line cuts the ellipse. Radius 5 at offset
    // 3 gives -625 * (9 - 25) = 10000, whose root 100 divided by 25 is a half chord of 4. On a
    // miss h stays 0 and both ends fall on the middle.
    const i128 rad = i128(d) * (i128(a) * a - aa);
    i128 h = 0;
    if (rad > 0)
        h = static_cast<i128>(isqrt128(static_cast<u128>(rad * (i128(1) << 32) / (i128(aa) * aa))));
    const i128 base = i128(centre) * 65536 - m;
    const i128 lo = base - h, hi = base + h, r = i128(ref) * 65536;
    // Takes the nearer end, the lower one on a tie. With centre 10 and half chord 4 the ends are 6
    // and 14, and ref 13 picks 14.
    const i128 pick = (r - lo < 0 ? lo - r : r - lo) <= (hi - r < 0 ? r - hi : hi - r) ? lo : hi;
    return static_cast<std::int32_t>(std::clamp<i128>(pick, INT32_MIN, INT32_MAX));
}

} // namespace

std::int32_t ArcPath::exactX(std::int32_t y, std::int32_t refX) const {
    // The left and top edges count as outside here, unlike in trace(), because a stored point on
    // an edge may be a clamped one that is not on the curve.
    if (!(refX > window_.x && refX < window_.right() && y > window_.y && y < window_.bottom()) || a_ == 0)
        return static_cast<std::int32_t>((std::int64_t(refX) - 1) * 65536);
    return chord(centre_.x, std::int64_t(y) - centre_.y, a_, b_, d_, refX);
}

std::int32_t ArcPath::exactY(std::int32_t x, std::int32_t refY) const {
    if (!(x > window_.x && x < window_.right() && refY > window_.y && refY < window_.bottom()) || c_ == 0)
        return static_cast<std::int32_t>((std::int64_t(refY) - 1) * 65536);
    return chord(centre_.y, std::int64_t(x) - centre_.x, c_, b_, d_, refY);
}

} // namespace tarnel::jvm
