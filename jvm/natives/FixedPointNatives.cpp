// The fixed-point math natives: arithmetic, rounding and conversions, square
// roots, trigonometry in degrees and radians, 3x3 and affine matrices, the
// mapping of points and the segment test, over FixedPoint.h.
#include "jvm/natives/FixedPoint.h"

#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"

#include <array>
#include <vector>

namespace tarnel::jvm {

namespace {

// Computes fixed-point results for Java callers: a native takes its operands from the thread's
// argument slots, works on them with FixedPoint.h and leaves a scalar answer over those same
// slots, so operands must be read before the answer is stored. Matrices and point lists pass
// through readInts and writeInts, which check them and copy them to and from local storage.
// Because inputs are copied before the first write, an output array may also be one of the inputs.
// A non-zero status from a helper ends the native and becomes its own status.
constexpr VmStatus kArithmetic = 54;

std::int32_t arg(VmThread* t, std::uint32_t i) { return natIntArg(t, i); }
VmStatus answer(VmThread* t, std::int32_t v) {
    JavaSlot::setInt(natArgs(t), static_cast<std::uint32_t>(v));
    return status::kOk;
}

// `n` ints of an int array from `index`: 53 for null, 55 when the range does not lie inside.
VmStatus readInts(VmThread* t, ObjectRef array, std::int32_t index, std::uint32_t n, std::int32_t* out) {
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    ArrayWindow w(t, array, true);
    // The end of the range is formed in 64 bits, so a large index plus n cannot wrap round and
    // pass the test.
    if (index < 0 || std::uint64_t{static_cast<std::uint32_t>(index)} + n > w.length()) return status::kArrayIndex;
    for (std::uint32_t i = 0; i < n; ++i) out[i] = w.get(static_cast<std::uint32_t>(index) + i);
    return status::kOk;
}

VmStatus writeInts(VmThread* t, ObjectRef array, std::int32_t index, std::uint32_t n, const std::int32_t* values) {
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    if (index < 0) return status::kArrayIndex;
    ArrayWindow w(t, array, true);
    if (w.elementShift() != 2) return status::kIllegalArgument;  // the values are copied as ints
    return w.write(values, static_cast<std::uint32_t>(index), n);
}

using Matrix = std::array<std::int32_t, 9>;
constexpr Matrix kIdentity = {kFxOne, 0, 0, 0, kFxOne, 0, 0, 0, kFxOne};

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix c{};
    // The cast on the first product makes the whole sum 128 bits wide: one product can reach 2^62,
    // and three of them would not fit in 64. Each entry is rounded once, after the sum, not per
    // product.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c[r * 3 + k] = fxRound64(static_cast<__int128>(std::int64_t{a[r * 3]} * b[k]) +
                                     std::int64_t{a[r * 3 + 1]} * b[3 + k] + std::int64_t{a[r * 3 + 2]} * b[6 + k]);
    return c;
}

// out = m × the matrix at (array, index), written from index 0 of `out`.
VmStatus premultiply(VmThread* t, const Matrix& m, ObjectRef array, std::int32_t index, ObjectRef out) {
    Matrix b;
    if (const VmStatus s = readInts(t, array, index, 9, b.data())) return s;
    // With m on the left, its effect comes after the mapping already held in the array.
    const Matrix c = multiply(m, b);
    return writeInts(t, out, 0, 9, c.data());
}

// Tangent of an angle in degrees taken modulo 360 (keeping its sign); 90 and
// 270 degrees saturate.
std::int32_t shearTangent(std::int32_t degrees) {
    // The remainder keeps the sign of the angle, which is why each pole is tested in a positive
    // and a negative form. 450 degrees leaves 90 and gives INT32_MAX; -90 stays -90 and gives
    // INT32_MIN.
    const std::int32_t a = degrees % kFxDegrees360;
    if (a == kFxDegrees90 || a == -kFxDegrees270) return INT32_MAX;
    if (a == kFxDegrees270 || a == -kFxDegrees90) return INT32_MIN;
    return fxDiv(fxSinDegrees(a), fxCosDegrees(a));
}

} // namespace

VmStatus natIntAbs(VmThread* t) {
    const std::int32_t a = arg(t, 0);
    // Negating as unsigned avoids signed overflow; INT32_MIN has no positive counterpart and comes
    // back unchanged.
    return answer(t, a < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a)) : a);
}
VmStatus natFxMul(VmThread* t) { return answer(t, fxMul(arg(t, 0), arg(t, 1))); }
VmStatus natFxDiv(VmThread* t) {
    // A zero divisor ends here with a status, so the saturation in fxDiv is not reached from this
    // native.
    if (arg(t, 1) == 0) return kArithmetic;
    return answer(t, fxDiv(arg(t, 0), arg(t, 1)));
}
// The arithmetic shift rounds toward minus infinity: -0.5 (-32768) gives -1, not 0.
VmStatus natFxFloor(VmThread* t) { return answer(t, arg(t, 0) >> 16); }
VmStatus natFxRound(VmThread* t) { return answer(t, fxRoundToInt(arg(t, 0))); }
// Only the low 16 bits of the integer survive the shift, so 40000 comes out as the fixed-point
// value of -25536.
VmStatus natIntToFx(VmThread* t) { return answer(t, static_cast<std::int32_t>(static_cast<std::uint32_t>(arg(t, 0)) << 16)); }

VmStatus natFxToDecimal4(VmThread* t) {
    const std::int64_t a = arg(t, 0);
    // Half the divisor is added with the sign of a because the division truncates toward zero;
    // exact halves thus move away from zero. 1.5 (98304) gives 15000 and -1.5 gives -15000.
    return answer(t, static_cast<std::int32_t>((a * 10000 + (a >= 0 ? 32768 : -32768)) / 65536));
}

VmStatus natDecimal4ToFx(VmThread* t) {
    const std::int64_t a = arg(t, 0);
    // The inverse of natFxToDecimal4: 15000 gives 98304, which is 1.5. From 327680000 upward the
    // quotient no longer fits 32 bits and the cast keeps its low half.
    return answer(t, static_cast<std::int32_t>((a * 65536 + (a >= 0 ? 5000 : -5000)) / 10000));
}

VmStatus natFxRoundIntegral(VmThread* t) {
    const std::int64_t a = arg(t, 0);
    // The magnitude is rounded and the sign put back, so halves go away from zero, unlike in
    // fxRoundToInt: 1.5 gives 2.0 here and 1 there. The result stays in 16.16 form.
    const std::int64_t r = a >= 0 ? (a + 0x8000) & ~std::int64_t{0xFFFF} : -((-a + 0x8000) & ~std::int64_t{0xFFFF});
    return answer(t, static_cast<std::int32_t>(r));
}

VmStatus natFxSqrt(VmThread* t) { return answer(t, fxSqrt(arg(t, 0))); }
VmStatus natSinDeg(VmThread* t) { return answer(t, fxSinDegrees(arg(t, 0))); }
VmStatus natCosDeg(VmThread* t) { return answer(t, fxCosDegrees(arg(t, 0))); }
// A zero cosine is left to fxDiv, which saturates by the sign of the sine instead of raising an
// error.
VmStatus natTanDeg(VmThread* t) { return answer(t, fxDiv(fxSinDegrees(arg(t, 0)), fxCosDegrees(arg(t, 0)))); }
VmStatus natAtan2Deg(VmThread* t) { return answer(t, fxAtan2Degrees(arg(t, 0), arg(t, 1))); }
VmStatus natSinRad(VmThread* t) { return answer(t, fxSinRadians(arg(t, 0))); }
VmStatus natCosRad(VmThread* t) { return answer(t, fxCosRadians(arg(t, 0))); }

VmStatus natTanRad(VmThread* t) {
    const std::int32_t x = arg(t, 0), b = fxMul(x, x);
    // Evaluates x(1 + 20810b + 13323b²) from the inside out, with b = x² and 16.16 coefficients.
    // For x = 0.5 (32768), b is 16384, the steps give 24140, 71571 and finally 35785, about 0.546.
    // The angle is not reduced first.
    return answer(t, fxMul(fxMul(fxMul(13323, b) + 20810, b) + kFxOne, x));
}

VmStatus natAtanRad(VmThread* t) {
    const std::int32_t x = arg(t, 0), b = fxMul(x, x);
    const std::int32_t c = fxMul(1365, b);
    // The same nested scheme as natTanRad with more terms. For x = 1.0 the values run 1365, -4214,
    // 7591, -14055, 51472, and the last is about 0.7854.
    const std::int32_t d = fxMul(fxMul(c - 5579, b) + 11805, b);
    return answer(t, fxMul(fxMul(d - 21646, b) + 0xFFF7, x));
}

VmStatus natLinearForm(VmThread* t) {
    std::int32_t m[3];
    if (const VmStatus s = readInts(t, natRefArg(t, 0), arg(t, 1), 3, m)) return s;
    // The sum is answered as a long without shifting it back by 16, and m[2] is added as it
    // stands: with m = {65536, 0, 5} and x = 3 the answer is 196613.
    const std::int64_t r = std::int64_t{m[0]} * arg(t, 2) + std::int64_t{m[1]} * arg(t, 3) + m[2];
    JavaSlot::setLong(natArgs(t), static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(static_cast<std::uint64_t>(r) >> 32));
    return status::kOk;
}

VmStatus natTransformPoint(VmThread* t) {
    std::int32_t m[6];
    if (const VmStatus s = readInts(t, natRefArg(t, 0), arg(t, 1), 6, m)) return s;
    const std::int64_t x = arg(t, 2), y = arg(t, 3);
    // The offsets m[2] and m[5] are added after the rounding shift, so they are in the units of
    // the result; transformPoints adds its offsets before the shift. With m[0] = 1.0, x = 1.5,
    // m[1] = 0 and m[2] = 2.0 the first value is 3.5.
    const std::int32_t out[2] = {
        static_cast<std::int32_t>(std::int64_t{fxRound64(m[0] * x + m[1] * y)} + m[2]),
        static_cast<std::int32_t>(std::int64_t{fxRound64(m[3] * x + m[4] * y)} + m[5])};
    return writeInts(t, natRefArg(t, 4), arg(t, 5), 2, out);
}

VmStatus natTransformPoints(VmThread* t) {
    std::int32_t m[6];
    if (const VmStatus s = readInts(t, natRefArg(t, 0), arg(t, 1), 6, m)) return s;
    const ObjectRef xs = natRefArg(t, 2);
    if (vmRefHandle(xs) == 0) return status::kNullPointer;
    // As many points as the x array holds; every other array must hold them too.
    const std::uint32_t n = vmArrayLength(t, xs);
    std::vector<std::int32_t> x(n), y(n), ox(n), oy(n);
    if (const VmStatus s = readInts(t, xs, 0, n, x.data())) return s;
    if (const VmStatus s = readInts(t, natRefArg(t, 3), 0, n, y.data())) return s;
    transformPoints(m, x.data(), y.data(), ox.data(), oy.data(), n);
    // Both results are complete before either is stored. If storing the y values fails, the x
    // values have already been written.
    if (const VmStatus s = writeInts(t, natRefArg(t, 4), 0, n, ox.data())) return s;
    return writeInts(t, natRefArg(t, 5), 0, n, oy.data());
}

VmStatus natMatrixMultiply(VmThread* t) {
    Matrix a, b;
    if (const VmStatus s = readInts(t, natRefArg(t, 0), arg(t, 1), 9, a.data())) return s;
    if (const VmStatus s = readInts(t, natRefArg(t, 2), arg(t, 3), 9, b.data())) return s;
    const Matrix c = multiply(a, b);
    return writeInts(t, natRefArg(t, 4), arg(t, 5), 9, c.data());
}

VmStatus natAffineCompose(VmThread* t) {
    std::int32_t a[6], b[6];
    if (const VmStatus s = readInts(t, natRefArg(t, 0), arg(t, 1), 6, a)) return s;
    if (const VmStatus s = readInts(t, natRefArg(t, 2), arg(t, 3), 6, b)) return s;
    Matrix c{};
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 3; ++k) {
            const std::int64_t sum = std::int64_t{a[r * 3]} * b[k] + std::int64_t{a[r * 3 + 1]} * b[3 + k];
            // Adding 0x8000 sends exact halves toward plus infinity, so the last bit can differ
            // from multiply, which uses fxRound64.
            c[r * 3 + k] = static_cast<std::int32_t>((sum + 0x8000) >> 16);
        }
        // The inputs have two rows and an implied third row of 0 0 1, so a's own offset is added
        // unscaled to the transformed offset of b.
        c[r * 3 + 2] = static_cast<std::int32_t>(std::int64_t{c[r * 3 + 2]} + a[r * 3 + 2]);
    }
    // Nine values are written although the inputs have six: the zeroed matrix supplies the rest of
    // the last row, and this sets its corner.
    c[8] = kFxOne;
    return writeInts(t, natRefArg(t, 4), arg(t, 5), 9, c.data());
}

VmStatus natMatrixRotate(VmThread* t) {
    const std::int32_t angle = arg(t, 2), cx = arg(t, 3), cy = arg(t, 4);
    const std::int32_t c = fxCosDegrees(angle), s = fxSinDegrees(angle);
    // The third column keeps the centre (cx, cy) fixed. With c = 0, s = 1, cx = 10 and cy = 0 the
    // offsets are 10 and -10, and the point (10, 0) maps to itself.
    const Matrix r = {c, -s, fxMul(cx, kFxOne - c) + fxMul(cy, s), s, c, fxMul(cy, kFxOne - c) - fxMul(cx, s),
                      0, 0, kFxOne};
    return premultiply(t, r, natRefArg(t, 0), arg(t, 1), natRefArg(t, 5));
}

VmStatus natMatrixTranslate(VmThread* t) {
    Matrix m = kIdentity;
    // In premultiply these offsets are multiplied by the last row of the array's matrix, so they
    // are added in full when that row is 0 0 1.
    m[2] = arg(t, 2);
    m[5] = arg(t, 3);
    return premultiply(t, m, natRefArg(t, 0), arg(t, 1), natRefArg(t, 4));
}

VmStatus natMatrixScale(VmThread* t) {
    Matrix m = kIdentity;
    // Scaling from the left also scales the offsets already in the matrix: a factor of 2.0 turns
    // an x offset of 5 into 10.
    m[0] = arg(t, 2);
    m[4] = arg(t, 3);
    return premultiply(t, m, natRefArg(t, 0), arg(t, 1), natRefArg(t, 4));
}

VmStatus natMatrixShear(VmThread* t) {
    Matrix m = kIdentity;
    // The two arguments are angles, not factors; shearTangent turns them into the off-diagonal
    // entries.
    m[1] = shearTangent(arg(t, 2));
    m[3] = shearTangent(arg(t, 3));
    return premultiply(t, m, natRefArg(t, 0), arg(t, 1), natRefArg(t, 4));
}

VmStatus natSegmentsIntersect(VmThread* t) {
    return answer(t, fxSegmentsIntersect(arg(t, 0), arg(t, 1), arg(t, 2), arg(t, 3), arg(t, 4), arg(t, 5), arg(t, 6),
                                         arg(t, 7)) ? 1 : 0);
}

} // namespace tarnel::jvm
