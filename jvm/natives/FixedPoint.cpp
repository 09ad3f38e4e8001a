/*
 * Computes 16.16 fixed-point division, square roots, sines, cosines, arc tangents, point
 * transforms and a segment intersection test using integer arithmetic alone. Degree-based sine and
 * cosine read a per-degree table of line segments, while the radian versions and the arc tangent
 * evaluate short polynomials after folding the argument into a small range. Intermediate products
 * are widened to 64 or 128 bits before being shifted back. The functions keep no state between
 * calls, so they can be called in any order.
 */
#include "jvm/natives/FixedPoint.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

// Sine of the integer degrees 0..90: sin(b) = intercept[d] + (slope[d] * b) >> 20
// with d = floor(b) and b the whole 16.16 angle.
constexpr std::int16_t kSineSlope[91] = {
    18300, 18295, 18283, 18267, 18244, 18217, 18183, 18144, 18100, 18050, 17994, 17933, 17867, 17795, 17718, 17635,
    17547, 17454, 17355, 17251, 17142, 17027, 16908, 16783, 16653, 16518, 16378, 16233, 16083, 15928, 15769, 15604,
    15435, 15261, 15082, 14899, 14711, 14519, 14322, 14121, 13916, 13707, 13493, 13275, 13053, 12827, 12597, 12364,
    12127, 11885, 11641, 11393, 11141, 10886, 10627, 10366, 10101, 9833,  9562,  9288,  9012,  8732,  8450,  8166,
    7879,  7589,  7297,  7003,  6707,  6409,  6109,  5807,  5503,  5198,  4891,  4582,  4272,  3961,  3649,  3335,
    3021,  2705,  2389,  2072,  1754,  1436,  1117,  798,   479,   160,   0};
constexpr std::uint16_t kSineIntercept[91] = {
    0,     0,     2,     5,     10,    19,    32,    49,    71,    99,    134,   176,   225,   284,   351,   429,
    517,   616,   727,   851,   987,   1137,  1302,  1481,  1676,  1887,  2115,  2359,  2622,  2902,  3202,  3521,
    3859,  4218,  4598,  4998,  5421,  5865,  6332,  6822,  7335,  7872,  8433,  9019,  9629,  10264, 10925, 11611,
    12323, 13061, 13826, 14617, 15435, 16280, 17152, 18052, 18979, 19933, 20915, 21924, 22962, 24027, 25120, 26240,
    27388, 28564, 29768, 30999, 32258, 33544, 34857, 36197, 37564, 38958, 40378, 41824, 43296, 44794, 46317, 47865,
    49438, 51035, 52656, 54300, 55968, 57659, 59371, 61106, 62861, 64638, 65535};

// Radians in 16.16: 102944 / 65536 is about 1.5708.
constexpr std::int32_t kHalfPi = 102944, kPi = 205887, kThreeHalfPi = 308830, kTwoPi = 411774;
constexpr std::int32_t kDegreesPerRadian = 3754936;

// Folds any angle into 0..90 degrees, remembers the sign, then evaluates that degree's line. For
// 30 degrees, d is 30 and the result is 3202 + (15769 * 1966080 >> 20) = 3202 + 29566 = 32768,
// which is 0.5.
std::int32_t tableSine(std::int32_t b, bool cosine) {
    std::int32_t a = b % kFxDegrees360;
    if (b < 0) a += kFxDegrees360;
    // Cosine is sine shifted by 90 degrees. Either branch leaves a within 90..450 degrees, so the
    // four cases below cover every input and d never exceeds 90, the last table index.
    if (cosine) a += kFxDegrees90;
    else if (a < kFxDegrees90) a += kFxDegrees360;
    bool negative;
    if (a <= kFxDegrees180 - 1) a = kFxDegrees180 - a, negative = false;
    else if (a <= kFxDegrees270 - 1) a -= kFxDegrees180, negative = true;
    else if (a > kFxDegrees360 - 1) a -= kFxDegrees360, negative = false;
    else a = kFxDegrees360 - a, negative = true;
    const std::int32_t d = a >> 16;
    const std::int32_t h = kSineIntercept[d] + static_cast<std::int32_t>((std::int64_t{kSineSlope[d]} * a) >> 20);
    return negative ? -h : h;
}

// Arc tangent in degrees of 0 <= t <= 1.
std::int32_t atanDegrees(std::int32_t t) {
    // The polynomial is evaluated in t squared and multiplied by t at the end, as arc tangent is
    // odd. At t = 1 the terms sum to 51473, about 0.7854 radians or 45 degrees.
    const std::int32_t b = t == kFxOne ? t : fxMul(t, t);
    std::int32_t p = fxMul(fxMul(fxMul(b, 1365) - 5579, b) + 11806, b);
    p = fxMul(p - 21646, b) + 0xFFF7;
    return fxMul(kDegreesPerRadian, fxMul(p, t));
}

// Negating INT32_MIN would overflow, so it maps to INT32_MAX.
std::int32_t magnitude(std::int32_t v) { return v >= 0 ? v : v == INT32_MIN ? INT32_MAX : -v; }

std::int32_t clamp16(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -32768, 32767)); }

} // namespace

// Scales the dividend in 64 bits first so the fraction survives; 1.0 / 3.0 gives 21845, truncated
// toward zero. A zero divisor saturates by the sign of a, and 0 / 0 gives INT32_MAX.
std::int32_t fxDiv(std::int32_t a, std::int32_t b) {
    if (b == 0) return a >= 0 ? INT32_MAX : INT32_MIN;
    return static_cast<std::int32_t>((std::int64_t{a} * 65536) / b);
}

// Finds the integer root s bit by bit, then refines s * 256, since the root of a 16.16 value is
// 256 times the root of its raw bits. For 131072 (2.0), s is 362, and the steps go from 92672 to
// 92682, about 1.4142.
std::int32_t fxSqrt64(std::int64_t value) {
    if (value <= 0) return 0;
    const auto v = static_cast<std::uint64_t>(value);
    std::uint64_t s = 0;
    for (std::uint64_t bit = 1ull << 31; bit; bit >>= 1)
        if ((s + bit) * (s + bit) <= v) s += bit;
    // A positive value makes s at least 1, so x is never a zero divisor. The shifted v can need
    // more than 64 bits.
    __int128 x = static_cast<__int128>(s) * 256;
    for (int i = 0; i < 2; ++i) x = (x + ((static_cast<__int128>(v) << 16) / x) + 1) >> 1;
    return static_cast<std::int32_t>(x);
}

// Same method as fxSqrt64 in narrower arithmetic: fxDiv(a, b * 256) supplies the 16 extra bits for
// each averaging step.
std::int32_t fxSqrt(std::int32_t a) {
    if (a <= 0) return 0;
    std::int32_t b = 0;
    for (std::int32_t bit = 0x8000; bit; bit >>= 1)
        if (std::int64_t{b + bit} * (b + bit) <= a) b += bit;
    const std::int64_t x = (std::int64_t{b} * 256 + fxDiv(a, b * 256) + 1) >> 1;
    return static_cast<std::int32_t>((x + fxDiv(a, static_cast<std::int32_t>(x)) + 1) >> 1);
}

// Applies a 2x3 matrix of 16.16 entries, row by row, to whole-number points. The shift rounds
// down, so -0.5 becomes -1, and results saturate to 16 bits.
void transformPoints(const std::int32_t* m, const std::int32_t* xs, const std::int32_t* ys, std::int32_t* outXs,
                     std::int32_t* outYs, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        // Both coordinates are read before either output is written, so the outputs may be the
        // input arrays themselves.
        const std::int64_t x = xs[i], y = ys[i];
        const std::int64_t ox = (m[0] * x + m[1] * y + m[2]) >> 16;
        const std::int64_t oy = (m[3] * x + m[4] * y + m[5]) >> 16;
        outXs[i] = clamp16(ox);
        outYs[i] = clamp16(oy);
    }
}

// Drops 16 fraction bits, rounding to nearest with exact halves going down: 98304 (1.5) gives 1
// and 98305 gives 2. Saturates to 32 bits.
std::int32_t fxRound64(__int128 sum) {
    __int128 r = sum >> 16;
    if ((sum & 0xFFFF) > 0x8000) ++r;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

std::int32_t fxSinDegrees(std::int32_t degrees) { return tableSine(degrees, false); }
std::int32_t fxCosDegrees(std::int32_t degrees) { return tableSine(degrees, true); }

// Divides the smaller magnitude by the larger to keep the ratio within atanDegrees' 0..1 range,
// then restores the quadrant from the saved signs. For y = 1, x = -1, e is about 45 and the result
// about 135. Both zero gives 0.
std::int32_t fxAtan2Degrees(std::int32_t y, std::int32_t x) {
    const bool yNegative = y < 0, xNegative = x < 0;
    y = magnitude(y);
    x = magnitude(x);
    std::int32_t e;
    if (y < x) e = atanDegrees(fxDiv(y, x));
    else if (y != 0) e = kFxDegrees90 - atanDegrees(fxDiv(x, y));
    else e = 0;
    if (!yNegative) return xNegative ? kFxDegrees180 - e : e;
    return xNegative ? e - kFxDegrees180 : -e;
}

// Folds by quadrant but does no modulo, so angles beyond one turn must be reduced by the caller.
// Small negative angles pass through unfolded, which works because the polynomial is odd.
std::int32_t fxSinRadians(std::int32_t a) {
    bool negative = false;
    if (a >= kHalfPi && a <= kPi) a = kPi - a;
    else if (a < kHalfPi) {
    } else if (a > kThreeHalfPi) a = kTwoPi - a, negative = true;
    else a -= kPi, negative = true;
    const std::int32_t c = fxMul(a, a);
    const std::int32_t r = fxMul(fxMul(fxMul(498, c) - 10882, c) + kFxOne, a);
    return negative ? -r : r;
}

// Same folding as fxSinRadians, but the sign flips in the second and third quadrants. At kPi the
// folded angle is 0, giving -65536.
std::int32_t fxCosRadians(std::int32_t a) {
    bool negative = false;
    if (a >= kHalfPi && a <= kPi) a = kPi - a, negative = true;
    else if (a < kHalfPi) {
    } else if (a > kThreeHalfPi) a = kTwoPi - a;
    else a -= kPi, negative = true;
    const std::int32_t c = fxMul(a, a);
    const std::int32_t r = fxMul(fxMul(2328, c) - 32551, c) + kFxOne;
    return negative ? -r : r;
}

// Finds where the two infinite lines cross, then checks that the point lies within both segments.
// For (0,0)-(4,4) and (0,4)-(4,0) the slopes are 1 and -1, so xm = 4 / 2 = 2 and ym = 2.
bool fxSegmentsIntersect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                         std::int32_t y3, std::int32_t x4, std::int32_t y4) {
    // Shifting as unsigned avoids signed overflow; only the low 16 bits of a coordinate survive.
    auto fx = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16); };
    x1 = fx(x1), y1 = fx(y1), x2 = fx(x2), y2 = fx(y2), x3 = fx(x3), y3 = fx(y3), x4 = fx(x4), y4 = fx(y4);
    // Differences and sums wrap to 32 bits as the fixed-point values do.
    auto w = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    std::int32_t xm, ym;
    if (x1 == x2 && x3 == x4) {
        return (std::int64_t{x1} + x2 - x3 - x4) / 2 == 0;
    } else if (x1 == x2) {
        xm = x1;
        const std::int32_t o = fxDiv(w(std::int64_t{y4} - y3), w(std::int64_t{x4} - x3));
        ym = w(std::int64_t{fxMul(o, xm)} + y3 - fxMul(x3, o));
    } else if (x3 == x4) {
        xm = x3;
        const std::int32_t o = fxDiv(w(std::int64_t{y2} - y1), w(std::int64_t{x2} - x1));
        ym = w(std::int64_t{fxMul(o, xm)} + y1 - fxMul(x1, o));
    } else {
        const std::int32_t o = fxDiv(w(std::int64_t{y2} - y1), w(std::int64_t{x2} - x1));
        const std::int32_t u = fxDiv(w(std::int64_t{y4} - y3), w(std::int64_t{x4} - x3));
        // Equal slopes would make the divisor below zero.
        if (o == u) return false;
        xm = fxDiv(w(std::int64_t{y3} + fxMul(x1, o) - fxMul(x3, u) - y1), w(std::int64_t{o} - u));
        ym = w(std::int64_t{fxMul(o, xm)} + y1 - fxMul(x1, o));
    }
    // Endpoints may come in either order, and the bounds are inclusive, so touching at an end
    // counts.
    auto within = [](std::int32_t v, std::int32_t a, std::int32_t b) { return v >= std::min(a, b) && v <= std::max(a, b); };
    return within(xm, x1, x2) && within(ym, y1, y2) && within(xm, x3, x4) && within(ym, y3, y4);
}

} // namespace tarnel::jvm
