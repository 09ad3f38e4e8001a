// SoftFloat: the VM's float and double arithmetic on the IEEE 754 bit
// patterns, with results that never depend on the host's floating-point unit.
//
// Every result is the software path's. Where the host's unit provably gives
// the same bits, it is the fast path: addition, subtraction, multiplication,
// division (and the math kernels' square root) of finite operands with a
// finite result, while the host's SSE unit rounds to nearest even with
// gradual underflow (vmHostArithmeticMatches). NaNs, infinities and every other case take the software
// path alone.
//
// A float is the binary32 bit pattern in one 32-bit word. A double is the
// binary64 bit pattern as two 32-bit words, passed low word first (as the two
// cells lie on the operand stack); a double result comes back as one 64-bit
// value (split it again with vmDoubleLow/vmDoubleHigh). A long is passed the
// same way (low word, high word) and returned as int64_t.
//
// Every operation gives the IEEE 754 result with round-to-nearest-even and
// gradual underflow, bit for bit, with these fixed choices:
//  - a NaN operand comes back unchanged (payload and sign kept, a signalling
//    NaN stays signalling); the first operand wins when both are NaNs, and a
//    NaN subtrahend also comes back unchanged;
//  - an invalid operation (inf - inf, 0 * inf, 0 / 0, inf / inf, remainder of
//    an infinity or by zero) gives the default NaN, which has the sign bit set;
//  - float <-> double conversion of a NaN gives the quiet NaN with the input's
//    sign and no payload;
//  - conversions to int and long follow Java: NaN gives 0, values truncate
//    toward zero and saturate outside the range;
//  - the remainder is the truncated one (C's fmod, Java's %);
//  - no exception flags are kept.
// No function has side effects or fails.
//
// The round-and-pack and subnormal-normalisation primitives are public too:
// the math kernels (MathKernels.h) build on them.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

// Default NaN of an invalid operation (sign bit set).
inline constexpr uint32_t kFloatDefaultNaN = 0xFFC00000u;
inline constexpr uint64_t kDoubleDefaultNaN = 0xFFF8000000000000ull;
// Quiet NaN of a float <-> double conversion (the input's sign is or-ed in).
inline constexpr uint32_t kFloatConversionNaN = 0x7FC00000u;
inline constexpr uint64_t kDoubleConversionNaN = 0x7FF8000000000000ull;

// The unordered results that make vmFloatCompare/vmDoubleCompare the
// "cmp_l" (NaN compares low) and "cmp_g" (NaN compares high) instructions.
inline constexpr int32_t kCompareUnorderedLow = -1;
inline constexpr int32_t kCompareUnorderedHigh = 1;

// True while the host's arithmetic may serve as the fast path: it is on
// (tests switch it off to check the software path alone) and the host's SSE
// unit rounds to nearest even without flushing subnormals. The host's state
// is read at start-up and by vmRefreshHostArithmetic, which the interpreter
// calls whenever foreign code (a native) may have changed it.
bool vmHostArithmeticMatches();
void vmRefreshHostArithmetic();
void vmSetHostFastPath(bool on);

// Word helpers for doubles and longs.
constexpr uint64_t vmDoubleBits(uint32_t low, uint32_t high) {
    return (uint64_t{high} << 32) | low;
}
constexpr uint32_t vmDoubleLow(uint64_t bits) { return static_cast<uint32_t>(bits); }
constexpr uint32_t vmDoubleHigh(uint64_t bits) { return static_cast<uint32_t>(bits >> 32); }

// Arithmetic. Subtraction and division are a - b and a / b.
uint32_t vmFloatAdd(uint32_t a, uint32_t b);
uint32_t vmFloatSub(uint32_t a, uint32_t b);
uint32_t vmFloatMul(uint32_t a, uint32_t b);
uint32_t vmFloatDiv(uint32_t a, uint32_t b);
uint32_t vmFloatRem(uint32_t a, uint32_t b);
uint64_t vmDoubleAdd(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);
uint64_t vmDoubleSub(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);
uint64_t vmDoubleMul(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);
uint64_t vmDoubleDiv(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);
uint64_t vmDoubleRem(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);

// Negation flips the sign bit, also of zeros and NaNs.
uint32_t vmFloatNeg(uint32_t a);
uint64_t vmDoubleNeg(uint32_t low, uint32_t high);

// Integer to floating point, rounded once to nearest even.
uint32_t vmIntToFloat(int32_t value);
uint64_t vmIntToDouble(int32_t value);
uint32_t vmLongToFloat(uint32_t low, uint32_t high);
uint64_t vmLongToDouble(uint32_t low, uint32_t high);

// Floating point to integer (Java rules) and between the two formats.
int32_t vmFloatToInt(uint32_t a);
int64_t vmFloatToLong(uint32_t a);
uint64_t vmFloatToDouble(uint32_t a);
int32_t vmDoubleToInt(uint32_t low, uint32_t high);
int64_t vmDoubleToLong(uint32_t low, uint32_t high);
uint32_t vmDoubleToFloat(uint32_t low, uint32_t high);

// -1, 0 or 1 for a <, ==, > b; `unordered` when either operand is a NaN.
// +0 and -0 compare equal.
int32_t vmFloatCompare(uint32_t a, uint32_t b, int32_t unordered);
int32_t vmDoubleCompare(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh,
                        int32_t unordered);

// Round-and-pack: the value (significand + guard / 2^64) * 2^(exponent - 52)
// for doubles, (significand + guard / 2^32) * 2^(exponent - 23) for floats,
// rounded to nearest even and packed, with the sign taken from bit 31 of
// `sign`. `exponent` is unbiased; the significand need not be normalised (the
// implicit bit sits at bit 52 or 23 once it is). The guard word's top bit is
// worth half a unit in the last place, the lower ones are sticky. Overflow
// gives the infinity of the sign, underflow rounds into the subnormals or to
// the zero of the sign.
uint64_t vmDoubleRoundPack(uint32_t sign, int32_t exponent, uint64_t significand, uint64_t guard);
uint32_t vmFloatRoundPack(uint32_t sign, int32_t exponent, uint32_t significand, uint32_t guard);

// Shifts a nonzero significand left until its implicit bit (52 or 23) is set,
// lowering *exponent by the shift; a zero significand is returned unchanged.
uint64_t vmDoubleNormalizeSubnormal(uint64_t significand, int32_t* exponent);
uint32_t vmFloatNormalizeSubnormal(uint32_t significand, int32_t* exponent);

} // namespace tarnel::jvm
