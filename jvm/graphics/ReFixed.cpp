/*
 * Does 16.16 arithmetic with integers only, and builds square roots, vector lengths, sines and
 * cosines, transforms and rectangles on top of it. Multiplication and division work on unsigned
 * magnitudes and put the sign back last. Wherever squares or shifted values could outgrow 32 bits,
 * the operands are first halved together, trading low bits for range. A transform caches whether
 * it is the identity, and its mapping and combining methods take shortcuts on that flag, so it
 * must match the coefficients.
 */
#include "ReFixed.h"

#include <algorithm>
#include <utility>

namespace tarnel::jvm {

namespace {

// Negating in unsigned arithmetic keeps INT32_MIN valid: its magnitude comes out as 0x80000000.
std::uint32_t magnitude(std::int32_t v) { return v < 0 ? 0u - std::uint32_t(v) : std::uint32_t(v); }
std::int32_t withSign(std::uint32_t v, bool negative) { return std::int32_t(negative ? 0u - v : v); }

// Sums of 16.16 products wrap in 32 bits, as the device's did.
std::int32_t add(std::int32_t p, std::int32_t q) { return std::int32_t(std::uint32_t(p) + std::uint32_t(q)); }
std::int32_t add(std::int32_t p, std::int32_t q, std::int32_t r) { return add(add(p, q), r); }

// atan(2^-i) in degrees for i = 1..26, in 12.20.
constexpr std::int32_t kCordicAngles[26] = {
    27855475, 14718068, 7471121, 3750058, 1876857, 938658, 469357, 234682, 117342,
    58671, 29335, 14668, 7334, 3667, 1833, 917, 458, 229, 115, 57, 29, 14, 7, 4, 2, 1};

constexpr std::int32_t kDegrees45 = 0x2D00000;
constexpr std::int32_t kDegrees360 = 0x16800000;

} // namespace

ReFixed reFixedMul(ReFixed& x, ReFixed y) {
    if (y == 0 || x == 0) {
        x = 0;
        return 0;
    }
    if (y == kReOne)
        return x;
    bool negative = (x < 0) != (y < 0);
    std::uint32_t ax = magnitude(x), ay = magnitude(y);
    std::uint32_t r;
    // 46340 squared is below 2^31, so the product and the rounding half fit in 32 bits. This
    // branch rounds to nearest; the other one truncates.
    if (ax <= 46340 && ay <= 46340) {
        r = (ax * ay + 0x8000) >> 16;
    } else {
        // Splits the factors into 16-bit halves so that no 64-bit product is needed. For 3.0 *
        // 0.5, ax is 0x30000 and ay 0x8000: the first two terms are 0 and the last is 3 * 0x8000 =
        // 0x18000, which is 1.5. Results too large for 32 bits wrap.
        r = (((ax & 0xFFFF) * (ay & 0xFFFF)) >> 16) + (ay >> 16) * (ax & 0xFFFF) + (ax >> 16) * ay;
    }
    x = withSign(r, negative);
    return x;
}

ReFixed reFixedDiv(ReFixed& x, ReFixed y) {
    // Tested before the zero divisor, so 0 / 0 gives 0 rather than the saturated value.
    if (x == 0 || y == kReOne)
        return x;
    bool negative = (x < 0) != (y < 0);
    std::uint32_t ax = magnitude(x), ay = magnitude(y);
    std::uint32_t r;
    if (ay == 0) {
        r = 0x7FFFFFFF;
    } else if (ax < 0x10000) {
        r = (ax << 16) / ay;
    } else {
        // Takes the whole part first, then the fraction from the remainder. Remainder and divisor
        // are halved together until the shift by 16 fits. For 3.5 / 2.0, q is 1 and rem 0x18000;
        // one halving gives 0xC000 over 0x10000, so the result is 0x1C000, or 1.75.
        std::uint32_t q = ax / ay, rem = ax % ay;
        while (rem >= 0x10000) {
            rem >>= 1;
            ay >>= 1;
        }
        r = (q << 16) + (rem << 16) / ay;
    }
    x = withSign(r, negative);
    return x;
}

// Finds the root, rounded down, one binary digit at a time without multiplying. For n = 10 the
// step with bit 4 leaves n = 6 and root = 4; the step with bit 1 then accepts 5 and ends with root
// 3.
std::uint32_t reIntSqrt(std::uint32_t n) {
    std::uint32_t bit = 0x40000000, root = 0;
    do {
        std::uint32_t t = root + bit;
        if (t <= n) {
            n -= t;
            root = t + bit;
        }
        root >>= 1;
        bit >>= 2;
    } while (bit != 0);
    return root;
}

std::int32_t reVectorLength(std::int32_t x, std::int32_t y) {
    std::uint32_t ax = magnitude(x), ay = magnitude(y);
    if (ax == 0)
        return std::int32_t(ay);
    if (ay == 0)
        return std::int32_t(ax);
    int shift = 0;
    // Two squares of at most 46340 add up to less than 2^32. For (60000, 80000) one halving gives
    // (30000, 40000), the root is 50000, and shifting back gives 100000. After a shift the length
    // is a multiple of 2^shift.
    while (ax > 46340 || ay > 46340) {
        ax >>= 1;
        ay >>= 1;
        ++shift;
    }
    return std::int32_t(reIntSqrt(ax * ax + ay * ay) << shift);
}

void reSinCos(ReFixed angle, ReFixed& sine, ReFixed& cosine) {
    // Moves to 12.20 degrees, the scale of the angle table; angles beyond the documented range
    // would overflow this shift.
    std::int32_t a = std::int32_t(std::uint32_t(angle) << 4);
    if (a < 0)
        a = std::int32_t(a + ((-std::int64_t(a) + kDegrees360 - 1) / kDegrees360) * kDegrees360);
    a %= kDegrees360;
    int octant = a / kDegrees45;
    std::int32_t r = a % kDegrees45;
    // Even octants are measured back from their upper edge, so that one rotation between 45 and 90
    // degrees serves all eight. For 30 degrees r becomes 15 and the vector turns to 60 degrees,
    // where x is proportional to sin 30 and y to cos 30.
    if (octant % 2 == 0)
        r = kDegrees45 - r;
    std::int32_t x = 0x100000, y = 0x100000;
    for (int i = 1; r > 0 && i <= 26; ++i) {
        // A step is taken only if it fits into the remaining angle, so the vector's growth depends
        // on the steps taken. That is why the length is measured afterwards instead of divided out
        // as a constant.
        if (r >= kCordicAngles[i - 1]) {
            r -= kCordicAngles[i - 1];
            std::int32_t nx = x - (y >> i);
            std::int32_t ny = y + (x >> i);
            x = nx;
            y = ny;
        }
    }
    // Near 90 degrees rounding can push x just below zero, which would give the result the wrong
    // sign.
    if (x < 0)
        x = 0;
    switch (octant) {
    case 1: std::swap(x, y); break;
    case 2: { std::int32_t t = x; x = y; y = -t; break; }
    case 3: y = -y; break;
    case 4: x = -x; y = -y; break;
    case 5: { std::int32_t t = x; x = -y; y = -t; break; }
    case 6: { std::int32_t t = x; x = -y; y = t; break; }
    case 7: x = -x; break;
    default: break;
    }
    std::int32_t length = reVectorLength(y, x);
    sine = x;
    cosine = y;
    reFixedDiv(sine, length);
    reFixedDiv(cosine, length);
    // The length loses low bits when it is measured, so a quotient can come
    // out a unit above 1.0; a sine or cosine never exceeds 1.0.
    sine = std::clamp(sine, -kReOne, kReOne);
    cosine = std::clamp(cosine, -kReOne, kReOne);
}

ReTransform::ReTransform(ReFixed a, ReFixed b, ReFixed c, ReFixed d, ReFixed tx, ReFixed ty)
    : a(a), b(b), c(c), d(d), tx(tx), ty(ty) {
    updateIdentity();
}

void ReTransform::updateIdentity() {
    identity = a == kReOne && d == kReOne && b == 0 && c == 0 && tx == 0 && ty == 0;
}

void ReTransform::concat(const ReTransform& q) {
    if (q.identity)
        return;
    if (identity) {
        *this = q;
        return;
    }
    // Built in a temporary because each new coefficient needs the old ones. This transform's
    // translation passes through q as well: moving by 10 and then scaling by 2 leaves a
    // translation of 20.
    ReTransform r;
    r.a = add(reMul(q.a, a), reMul(q.c, b));
    r.b = add(reMul(q.b, a), reMul(q.d, b));
    r.c = add(reMul(q.a, c), reMul(q.c, d));
    r.d = add(reMul(q.b, c), reMul(q.d, d));
    r.tx = add(reMul(q.a, tx), reMul(q.c, ty), q.tx);
    r.ty = add(reMul(q.b, tx), reMul(q.d, ty), q.ty);
    r.updateIdentity();
    *this = r;
}

void ReTransform::translate(ReFixed dx, ReFixed dy) {
    tx = add(tx, dx);
    ty = add(ty, dy);
    updateIdentity();
}

void ReTransform::rotateTo(std::int32_t dx, std::int32_t dy) {
    ReFixed cosine, sine;
    // Covers the zero vector too, which has no direction and leaves the transform as it is.
    if (dx >= 0 && dy == 0)
        return;
    if (dy == 0) {
        cosine = -kReOne;
        sine = 0;
    } else if (dx == 0) {
        cosine = 0;
        sine = dy > 0 ? kReOne : -kReOne;
    } else {
        // With both parts within 32767, the sum of squares stays below 2^31.
        while (dx < -32767 || dx > 32767 || dy < -32767 || dy > 32767) {
            dx /= 2;
            dy /= 2;
        }
        // Short vectors are enlarged because the root is a whole number. Unscaled, (1, 1) would
        // have length 1 and cosine 1.0; as (256, 256) its length is 362 and the cosine 46345,
        // about 0.707.
        if (dx >= -127 && dx <= 126 && dy >= -127 && dy <= 126) {
            dx *= 256;
            dy *= 256;
        }
        std::int32_t length = std::int32_t(reIntSqrt(std::uint32_t(dx * dx + dy * dy)));
        if (length == 0)
            return;
        cosine = std::int32_t((std::int64_t(dx) << 16) / length);
        sine = std::int32_t((std::int64_t(dy) << 16) / length);
    }
    concat(ReTransform(cosine, sine, -sine, cosine, 0, 0));
}

void ReTransform::scale(ReFixed sx, ReFixed sy) {
    if (sx == kReOne && sy == kReOne)
        return;
    concat(ReTransform(sx, 0, 0, sy, 0, 0));
}

RePoint ReTransform::mapPoint(std::int32_t x, std::int32_t y) const {
    if (identity)
        return {x, y};
    // 32-bit products with wrapping, as the device computed them.
    auto mul = [](std::int32_t p, std::int32_t q) { return std::int32_t(std::uint32_t(p) * std::uint32_t(q)); };
    // A whole coordinate times a 16.16 coefficient is already 16.16, so no shift is needed until
    // the end. Adding 0x8000 rounds halves upwards: 3 scaled by 1.5 is 4.5 and becomes 5.
    std::int32_t nx = add(add(add(mul(c, y), mul(a, x)), tx), 0x8000) >> 16;
    std::int32_t ny = add(add(add(mul(d, y), mul(b, x)), ty), 0x8000) >> 16;
    return {nx, ny};
}

void ReTransform::mapFixed(ReFixed& x, ReFixed& y) const {
    if (identity)
        return;
    // Both results are computed before either is stored, since each depends on the old x and y.
    ReFixed nx = add(reMul(c, y), reMul(a, x), tx);
    ReFixed ny = add(reMul(d, y), reMul(b, x), ty);
    x = nx;
    y = ny;
}

bool ReTransform::equals(const ReTransform& o) const {
    if (identity && o.identity)
        return true;
    if (identity != o.identity)
        return false;
    return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
}

void ReRect::unionWith(const ReRect& o) {
    // Empty rectangles are skipped because their coordinates would still count: a default one at
    // 0, 0 would stretch the result to the origin.
    if (o.isEmpty())
        return;
    if (isEmpty()) {
        *this = o;
        return;
    }
    left = std::min(left, o.left);
    top = std::min(top, o.top);
    right = std::max(right, o.right);
    bottom = std::max(bottom, o.bottom);
}

// Rectangles that don't overlap leave left >= right or top >= bottom, which isEmpty reports; the
// edges are not reset.
void ReRect::intersectWith(const ReRect& o) {
    left = std::max(left, o.left);
    top = std::max(top, o.top);
    right = std::min(right, o.right);
    bottom = std::min(bottom, o.bottom);
}

} // namespace tarnel::jvm
