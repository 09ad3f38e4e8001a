// MathKernels: the functions behind the Java math natives (sine, cosine,
// tangent, square root, floor, ceiling and the canonical NaNs of the bit
// conversions), computed with the VM's software floating point (SoftFloat.h)
// so that the results never depend on the host.
//
// The trigonometric functions are the classic freely distributable ones
// (argument reduction by pi/2 in a medium and a large-argument form, then the
// sine, cosine and tangent kernels), each step rounded to nearest even in
// double precision; results lie within one unit in the last place and match
// those of Java's StrictMath, with two departures from the classic
// algorithms. The sine kernel takes its short form whenever the reduction's
// tail is zero (the classic one only for arguments that needed no
// reduction). The tangent, within about 2^-28 of an odd multiple of pi/2
// (where the reduced argument y0 is that small), is -1 / y0 with the
// reduction's tail y1 left out, where StrictMath computes -1 / (y0 + y1) with
// extra precision: there the two may differ by one unit in the last place.
// Square root is correctly rounded.
//
// Doubles are passed as two 32-bit words, low word first, and returned as one
// 64-bit value, as in SoftFloat.h. None of the functions fails.
#pragma once

#include "jvm/core/SoftFloat.h"

#include <bit>
#include <cstdint>

namespace tarnel::jvm {

// sin, cos, tan: a NaN comes back unchanged, an infinity gives the default
// NaN; sin and tan of +-0 return it, cos of +-0 is 1.0.
uint64_t vmMathSin(uint32_t low, uint32_t high);
uint64_t vmMathCos(uint32_t low, uint32_t high);
uint64_t vmMathTan(uint32_t low, uint32_t high);

// Correctly rounded square root. +-0, +infinity and positive NaNs come back
// unchanged; anything else with the sign bit set gives the default NaN.
// While the host's arithmetic matches (SoftFloat.h), +0 and positive finite
// operands take the host's correctly rounded root inline; the rest goes to
// the full path out of line.
namespace mathkernels {
uint64_t sqrt(uint64_t x);
}
inline uint64_t vmMathSqrt(uint32_t low, uint32_t high) {
    const uint64_t x = vmDoubleBits(low, high);
    if (softfloat::gHostMatches && x < 0x7FF0000000000000ull) [[likely]]
        return std::bit_cast<uint64_t>(__builtin_sqrt(std::bit_cast<double>(x)));
    return mathkernels::sqrt(x);
}

// floor and ceil; NaNs, infinities, zeros and values of magnitude 2^52 or more
// come back unchanged (floor(-0.5) is -1.0, ceil(-0.5) is -0.0).
uint64_t vmMathFloor(uint32_t low, uint32_t high);
uint64_t vmMathCeil(uint32_t low, uint32_t high);

// Any NaN becomes the canonical quiet NaN (0x7FC00000, 0x7FF8000000000000);
// other values come back unchanged.
uint32_t vmFloatCanonicalNaN(uint32_t bits);
uint64_t vmDoubleCanonicalNaN(uint64_t bits);

// Reduces x to n * pi/2 + y[0] + y[1] with |y[0] + y[1]| at most about pi/4
// and returns n (only its low bits matter to the callers). x must be finite.
int32_t vmReducePiOver2(uint32_t low, uint32_t high, uint64_t y[2]);

// The large-argument reduction: `chunks` holds `count` (1 to 3) doubles of
// 24-bit integers, the significand of |x| scaled so that
// |x| = sum(chunks[i] * 2^(e0 - 24 i)); e0 lies in -23..1000 (values
// outside are clamped). Writes the reduced argument to y[0], y[1] and returns
// n; only n's low 3 bits are significant.
int32_t vmReduceLargePiOver2(const uint64_t* chunks, uint64_t y[2], int32_t e0, int32_t count);

// Kernels on [-pi/4, pi/4]; y is the tail of the reduced argument x.
uint64_t vmKernelSin(uint32_t xLow, uint32_t xHigh, uint32_t yLow, uint32_t yHigh);
uint64_t vmKernelCos(uint32_t xLow, uint32_t xHigh, uint32_t yLow, uint32_t yHigh);
// k = 1 gives tan(x + y), k = -1 gives -1 / tan(x + y).
uint64_t vmKernelTan(uint32_t xLow, uint32_t xHigh, uint32_t yLow, uint32_t yHigh, int32_t k);
// The tangent polynomial T[top-10] + w * (T[top-8] + ... + w * T[top]) in
// five multiply-and-add steps; `top` is 11 (odd terms) or 12 (even terms).
uint64_t vmKernelTanPoly(uint32_t wLow, uint32_t wHigh, int32_t top);

// x * 2^n, rounded once (n is clamped to -4094..4094); NaNs, infinities and
// zeros come back unchanged.
uint64_t vmScaleByPowerOfTwo(uint32_t low, uint32_t high, int32_t n);

} // namespace tarnel::jvm
