// Fixed-point arithmetic of the graphics and text library: 16.16 numbers
// (0x10000 = 1.0), angles in 16.16 degrees, integer square root and vector
// length, sine and cosine by CORDIC, the affine transform `ReTransform` and
// the rectangle `ReRect`. Nothing here uses floating point.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

using ReFixed = std::int32_t;
constexpr ReFixed kReOne = 0x10000;

// x * y in 16.16; stored into x and returned.
ReFixed reFixedMul(ReFixed& x, ReFixed y);
// x / y in 16.16; stored into x and returned. Division by 0 saturates.
ReFixed reFixedDiv(ReFixed& x, ReFixed y);

// Value forms of the two, for expressions.
inline ReFixed reMul(ReFixed x, ReFixed y) { return reFixedMul(x, y); }
inline ReFixed reDiv(ReFixed x, ReFixed y) { return reFixedDiv(x, y); }

std::uint32_t reIntSqrt(std::uint32_t n);

struct RePoint {
    std::int32_t x, y;
    bool operator==(const RePoint&) const = default;
};

std::int32_t reVectorLength(std::int32_t x, std::int32_t y);
inline std::int32_t reVectorLength(const RePoint& p) { return reVectorLength(p.x, p.y); }

// Sine and cosine (16.16) of an angle in 16.16 degrees (-2047..2047).
void reSinCos(ReFixed angle, ReFixed& sine, ReFixed& cosine);

struct ReTransform {
    ReFixed a = kReOne, b = 0, c = 0, d = kReOne, tx = 0, ty = 0;
    std::uint8_t identity = 1;

    ReTransform() = default;
    ReTransform(ReFixed a, ReFixed b, ReFixed c, ReFixed d, ReFixed tx, ReFixed ty);

    // Apply this transform, then `other`.
    void concat(const ReTransform& other);
    void translate(ReFixed dx, ReFixed dy);
    // Rotate by the direction of the vector (dx, dy).
    void rotateTo(std::int32_t dx, std::int32_t dy);
    void scale(ReFixed sx, ReFixed sy);
    // An integer point; the translation is 16.16.
    RePoint mapPoint(std::int32_t x, std::int32_t y) const;
    // A 16.16 point, in place.
    void mapFixed(ReFixed& x, ReFixed& y) const;
    bool equals(const ReTransform& other) const;
    void updateIdentity();
};

struct ReRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    bool isEmpty() const { return left >= right || top >= bottom; }
    void unionWith(const ReRect& other);
    void intersectWith(const ReRect& other);
    bool operator==(const ReRect&) const = default;
};

} // namespace tarnel::jvm
