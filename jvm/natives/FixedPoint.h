// FixedPoint: 16.16 fixed-point arithmetic shared by the fixed-point math
// natives and the drawing code (division, rounding, the 64-bit square root
// and the mapping of point arrays), and the angle functions of the natives.
//
// A fixed-point number is a signed 32-bit value times 65536; 1.0 is 0x10000.
// Products and sums are formed in 64 bits (128 where three products add up)
// and shifted arithmetically.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::int32_t kFxOne = 0x10000;
inline constexpr std::int32_t kFxDegrees90 = 0x5A0000, kFxDegrees180 = 0xB40000, kFxDegrees270 = 0x10E0000,
                              kFxDegrees360 = 0x1680000;

// (a << 16) / b truncated toward zero; b = 0 saturates by the sign of a.
std::int32_t fxDiv(std::int32_t a, std::int32_t b);
// (a * b) >> 16, rounding toward minus infinity.
constexpr std::int32_t fxMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((std::int64_t{a} * b) >> 16);
}
// The nearest integer; exact halves toward minus infinity (0.5 gives 0, -0.5 gives -1).
constexpr std::int32_t fxRoundToInt(std::int32_t a) { return static_cast<std::int32_t>((std::int64_t{a} + 0x7FFF) >> 16); }
// The 16.16 square root of a 64-bit 16.16 value; 0 for values <= 0.
std::int32_t fxSqrt64(std::int64_t value);
// The 16.16 square root of a 16.16 value; 0 for values <= 0.
std::int32_t fxSqrt(std::int32_t a);
// Maps integer points through an affine matrix of six 16.16 values:
// out x = (m0 x + m1 y + m2) >> 16, out y = (m3 x + m4 y + m5) >> 16, each
// clamped to -32768..32767.
void transformPoints(const std::int32_t* matrix, const std::int32_t* xs, const std::int32_t* ys, std::int32_t* outXs,
                     std::int32_t* outYs, std::uint32_t count);
// A 64-bit (or wider) sum shifted right by 16, rounded to nearest with exact
// halves toward minus infinity, saturated to 32 bits.
std::int32_t fxRound64(__int128 sum);

// Sine and cosine of an angle in 16.16 degrees, from the interpolated table
// (sin 90 degrees is 65535).
std::int32_t fxSinDegrees(std::int32_t degrees);
std::int32_t fxCosDegrees(std::int32_t degrees);
// The angle of (x, y) in 16.16 degrees, -180 to 180.
std::int32_t fxAtan2Degrees(std::int32_t y, std::int32_t x);
// Polynomial sine and cosine of 16.16 radians (meant for 0 to 2 pi).
std::int32_t fxSinRadians(std::int32_t a);
std::int32_t fxCosRadians(std::int32_t a);
// Whether the segments (x1, y1)-(x2, y2) and (x3, y3)-(x4, y4) of integer
// coordinates meet.
bool fxSegmentsIntersect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                         std::int32_t y3, std::int32_t x4, std::int32_t y4);

} // namespace tarnel::jvm
