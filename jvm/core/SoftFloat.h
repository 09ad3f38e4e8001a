// SoftFloat: the VM's float and double arithmetic on the IEEE 754 bit
// patterns, with results that never depend on the host's floating-point unit.
//
// Every result is the software path's. Where the host's unit provably gives
// the same bits, it is the fast path, inline at the caller: addition,
// subtraction, multiplication, division (and the math kernels' square root)
// with a finite result, conversions and comparisons of ordered values, while
// the host's SSE unit rounds to nearest even with gradual underflow
// (vmHostArithmeticMatches). NaNs, infinities, overflow and every other case
// take the software path, out of line.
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

#include <bit>
#include <cstdint>
#include <type_traits>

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
// unit rounds to nearest even without flushing subnormals, with every
// exception masked. The host's state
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

// The software path of every operation, out of line: the whole answer where
// the host's unit may not give it, and the fallback of the inline fast paths
// below. Doubles travel as bit patterns here.
namespace softfloat {
extern bool gHostMatches;  // vmHostArithmeticMatches
uint32_t floatAdd(uint32_t a, uint32_t b);
uint32_t floatSub(uint32_t a, uint32_t b);
uint32_t floatMul(uint32_t a, uint32_t b);
uint32_t floatDiv(uint32_t a, uint32_t b);
uint64_t doubleAdd(uint64_t a, uint64_t b);
uint64_t doubleSub(uint64_t a, uint64_t b);
uint64_t doubleMul(uint64_t a, uint64_t b);
uint64_t doubleDiv(uint64_t a, uint64_t b);
uint32_t intToFloat(int32_t value);
uint64_t intToDouble(int32_t value);
uint32_t longToFloat(int64_t value);
uint64_t longToDouble(int64_t value);
int32_t floatToInt(uint32_t a);
int64_t floatToLong(uint32_t a);
uint64_t floatToDouble(uint32_t a);
int32_t doubleToInt(uint64_t a);
int64_t doubleToLong(uint64_t a);
uint32_t doubleToFloat(uint64_t a);
int32_t floatCompare(uint32_t a, uint32_t b, int32_t unordered);
int32_t doubleCompare(uint64_t a, uint64_t b, int32_t unordered);

// The bit pattern of a value of the host's type and back.
template <class Host> using Bits = std::conditional_t<sizeof(Host) == 8, uint64_t, uint32_t>;

// Twice the magnitude of a float or double bit pattern (the sign shifted
// out): below twice the infinity's pattern exactly when the value is finite.
template <class Host> constexpr bool finite(Bits<Host> b) {
    constexpr Bits<Host> kTwiceInf = sizeof(Host) == 8 ? 0xFFE0000000000000ull : 0xFF000000u;
    return static_cast<Bits<Host>>(b << 1) < kTwiceInf;
}
template <class Host> constexpr bool nan(Bits<Host> b) {
    constexpr Bits<Host> kTwiceInf = sizeof(Host) == 8 ? 0xFFE0000000000000ull : 0xFF000000u;
    return static_cast<Bits<Host>>(b << 1) > kTwiceInf;
}

// The fast path of a rounded operation of two operands: the host's result
// when it rounds as the software path does and the result is finite. Add,
// subtract and multiply give a finite result only from finite operands, and
// division besides only a zero from an infinite divisor, which the software
// path gives too; so a finite result is the IEEE result the software path
// computes, and everything else (NaNs, infinities, overflow) goes to it.
template <class Host, class Op, class Software>
[[gnu::always_inline]] inline Bits<Host> binary(Bits<Host> a, Bits<Host> b, Op op, Software software) {
    if (gHostMatches) [[likely]] {
        const auto r = std::bit_cast<Bits<Host>>(op(std::bit_cast<Host>(a), std::bit_cast<Host>(b)));
        if (finite<Host>(r)) [[likely]]
            return r;
    }
    return software(a, b);
}
} // namespace softfloat

// Arithmetic. Subtraction and division are a - b and a / b.
inline uint32_t vmFloatAdd(uint32_t a, uint32_t b) {
    return softfloat::binary<float>(a, b, [](float x, float y) { return x + y; }, softfloat::floatAdd);
}
inline uint32_t vmFloatSub(uint32_t a, uint32_t b) {
    return softfloat::binary<float>(a, b, [](float x, float y) { return x - y; }, softfloat::floatSub);
}
inline uint32_t vmFloatMul(uint32_t a, uint32_t b) {
    return softfloat::binary<float>(a, b, [](float x, float y) { return x * y; }, softfloat::floatMul);
}
inline uint32_t vmFloatDiv(uint32_t a, uint32_t b) {
    return softfloat::binary<float>(a, b, [](float x, float y) { return x / y; }, softfloat::floatDiv);
}
uint32_t vmFloatRem(uint32_t a, uint32_t b);
inline uint64_t vmDoubleAdd(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh) {
    return softfloat::binary<double>(vmDoubleBits(aLow, aHigh), vmDoubleBits(bLow, bHigh),
                                     [](double x, double y) { return x + y; }, softfloat::doubleAdd);
}
inline uint64_t vmDoubleSub(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh) {
    return softfloat::binary<double>(vmDoubleBits(aLow, aHigh), vmDoubleBits(bLow, bHigh),
                                     [](double x, double y) { return x - y; }, softfloat::doubleSub);
}
inline uint64_t vmDoubleMul(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh) {
    return softfloat::binary<double>(vmDoubleBits(aLow, aHigh), vmDoubleBits(bLow, bHigh),
                                     [](double x, double y) { return x * y; }, softfloat::doubleMul);
}
inline uint64_t vmDoubleDiv(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh) {
    return softfloat::binary<double>(vmDoubleBits(aLow, aHigh), vmDoubleBits(bLow, bHigh),
                                     [](double x, double y) { return x / y; }, softfloat::doubleDiv);
}
uint64_t vmDoubleRem(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);

// Negation flips the sign bit, also of zeros and NaNs.
constexpr uint32_t vmFloatNeg(uint32_t a) { return a ^ 0x80000000u; }
constexpr uint64_t vmDoubleNeg(uint32_t low, uint32_t high) { return vmDoubleBits(low, high ^ 0x80000000u); }

// Integer to floating point, rounded once to nearest even (the host's
// conversion rounds so too while it matches; an int to double is exact).
inline uint32_t vmIntToFloat(int32_t value) {
    if (softfloat::gHostMatches) [[likely]]
        return std::bit_cast<uint32_t>(static_cast<float>(value));
    return softfloat::intToFloat(value);
}
inline uint64_t vmIntToDouble(int32_t value) {
    if (softfloat::gHostMatches) [[likely]]
        return std::bit_cast<uint64_t>(static_cast<double>(value));
    return softfloat::intToDouble(value);
}
inline uint32_t vmLongToFloat(uint32_t low, uint32_t high) {
    const auto value = static_cast<int64_t>(vmDoubleBits(low, high));
    if (softfloat::gHostMatches) [[likely]]
        return std::bit_cast<uint32_t>(static_cast<float>(value));
    return softfloat::longToFloat(value);
}
inline uint64_t vmLongToDouble(uint32_t low, uint32_t high) {
    const auto value = static_cast<int64_t>(vmDoubleBits(low, high));
    if (softfloat::gHostMatches) [[likely]]
        return std::bit_cast<uint64_t>(static_cast<double>(value));
    return softfloat::longToDouble(value);
}

// Floating point to integer (Java rules) and between the two formats. The
// host's truncation serves values whose magnitude lies below the integer
// range's bound; NaNs and the saturating cases take the software path.
namespace softfloat {
template <class Int, class Host> [[gnu::always_inline]] inline bool truncates(Bits<Host> a) {
    constexpr Host kBound = sizeof(Int) == 8 ? 9223372036854775808.0 : 2147483648.0;
    return gHostMatches && static_cast<Bits<Host>>(a << 1) < static_cast<Bits<Host>>(std::bit_cast<Bits<Host>>(kBound) << 1);
}
} // namespace softfloat
inline int32_t vmFloatToInt(uint32_t a) {
    if (softfloat::truncates<int32_t, float>(a)) [[likely]]
        return static_cast<int32_t>(std::bit_cast<float>(a));
    return softfloat::floatToInt(a);
}
inline int64_t vmFloatToLong(uint32_t a) {
    if (softfloat::truncates<int64_t, float>(a)) [[likely]]
        return static_cast<int64_t>(std::bit_cast<float>(a));
    return softfloat::floatToLong(a);
}
inline int32_t vmDoubleToInt(uint32_t low, uint32_t high) {
    const uint64_t a = vmDoubleBits(low, high);
    if (softfloat::truncates<int32_t, double>(a)) [[likely]]
        return static_cast<int32_t>(std::bit_cast<double>(a));
    return softfloat::doubleToInt(a);
}
inline int64_t vmDoubleToLong(uint32_t low, uint32_t high) {
    const uint64_t a = vmDoubleBits(low, high);
    if (softfloat::truncates<int64_t, double>(a)) [[likely]]
        return static_cast<int64_t>(std::bit_cast<double>(a));
    return softfloat::doubleToLong(a);
}
// Widening is exact and narrowing rounds as the host does; NaNs take the
// software path (they lose their payload there).
inline uint64_t vmFloatToDouble(uint32_t a) {
    if (softfloat::gHostMatches && !softfloat::nan<float>(a)) [[likely]]
        return std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(a)));
    return softfloat::floatToDouble(a);
}
inline uint32_t vmDoubleToFloat(uint32_t low, uint32_t high) {
    const uint64_t a = vmDoubleBits(low, high);
    if (softfloat::gHostMatches && !softfloat::nan<double>(a)) [[likely]]
        return std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(a)));
    return softfloat::doubleToFloat(a);
}

// -1, 0 or 1 for a <, ==, > b; `unordered` when either operand is a NaN.
// +0 and -0 compare equal (so does the host's comparison, which serves
// ordered operands while the host keeps subnormals). A caller that has
// already found the host's state matching passes `checked` false.
namespace softfloat {
template <class Host> [[gnu::always_inline]] inline int32_t compare(Bits<Host> a, Bits<Host> b, int32_t unordered,
                                                                    int32_t (*software)(Bits<Host>, Bits<Host>, int32_t),
                                                                    bool checked = true) {
    if ((!checked || gHostMatches) && !nan<Host>(a) && !nan<Host>(b)) [[likely]] {
        const Host x = std::bit_cast<Host>(a), y = std::bit_cast<Host>(b);
        return static_cast<int32_t>(x > y) - static_cast<int32_t>(x < y);
    }
    return software(a, b, unordered);
}
} // namespace softfloat
inline int32_t vmFloatCompare(uint32_t a, uint32_t b, int32_t unordered) {
    return softfloat::compare<float>(a, b, unordered, softfloat::floatCompare);
}
inline int32_t vmDoubleCompare(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh, int32_t unordered) {
    return softfloat::compare<double>(vmDoubleBits(aLow, aHigh), vmDoubleBits(bLow, bHigh), unordered,
                                      softfloat::doubleCompare);
}

// The same fast paths for a caller that has found vmHostArithmeticMatches()
// true for a whole run of operations with no foreign code between them
// (which alone may change the host's state): the interpreter's
// floating-point stretches. They do not read the flag again; each gives the
// bits of the operation above of the same name. The double operations also
// come on values held as the host's doubles (their bit patterns), for a
// caller that keeps them in the host's registers.
namespace softfloat::known {
template <class Host, class Op, class Software>
[[gnu::always_inline]] inline Host binaryValue(Host a, Host b, Op op, Software software) {
    const Host r = op(a, b);
    if (finite<Host>(std::bit_cast<Bits<Host>>(r))) [[likely]]
        return r;
    return std::bit_cast<Host>(software(std::bit_cast<Bits<Host>>(a), std::bit_cast<Bits<Host>>(b)));
}
template <class Host, class Op, class Software>
[[gnu::always_inline]] inline Bits<Host> binaryBits(Bits<Host> a, Bits<Host> b, Op op, Software software) {
    return std::bit_cast<Bits<Host>>(binaryValue(std::bit_cast<Host>(a), std::bit_cast<Host>(b), op, software));
}
constexpr auto kAdd = [](auto x, auto y) { return x + y; };
constexpr auto kSub = [](auto x, auto y) { return x - y; };
constexpr auto kMul = [](auto x, auto y) { return x * y; };
constexpr auto kDiv = [](auto x, auto y) { return x / y; };
inline uint32_t floatAdd(uint32_t a, uint32_t b) { return binaryBits<float>(a, b, kAdd, softfloat::floatAdd); }
inline uint32_t floatSub(uint32_t a, uint32_t b) { return binaryBits<float>(a, b, kSub, softfloat::floatSub); }
inline uint32_t floatMul(uint32_t a, uint32_t b) { return binaryBits<float>(a, b, kMul, softfloat::floatMul); }
inline uint32_t floatDiv(uint32_t a, uint32_t b) { return binaryBits<float>(a, b, kDiv, softfloat::floatDiv); }
inline double doubleAdd(double a, double b) { return binaryValue(a, b, kAdd, softfloat::doubleAdd); }
inline double doubleSub(double a, double b) { return binaryValue(a, b, kSub, softfloat::doubleSub); }
inline double doubleMul(double a, double b) { return binaryValue(a, b, kMul, softfloat::doubleMul); }
inline double doubleDiv(double a, double b) { return binaryValue(a, b, kDiv, softfloat::doubleDiv); }
inline uint64_t doubleAdd(uint64_t a, uint64_t b) { return binaryBits<double>(a, b, kAdd, softfloat::doubleAdd); }
inline uint64_t doubleSub(uint64_t a, uint64_t b) { return binaryBits<double>(a, b, kSub, softfloat::doubleSub); }
inline uint64_t doubleMul(uint64_t a, uint64_t b) { return binaryBits<double>(a, b, kMul, softfloat::doubleMul); }
inline uint64_t doubleDiv(uint64_t a, uint64_t b) { return binaryBits<double>(a, b, kDiv, softfloat::doubleDiv); }
inline uint32_t intToFloat(int32_t value) { return std::bit_cast<uint32_t>(static_cast<float>(value)); }
inline uint64_t intToDouble(int32_t value) { return std::bit_cast<uint64_t>(static_cast<double>(value)); }
inline uint32_t longToFloat(int64_t value) { return std::bit_cast<uint32_t>(static_cast<float>(value)); }
inline uint64_t longToDouble(int64_t value) { return std::bit_cast<uint64_t>(static_cast<double>(value)); }
// Truncation while the magnitude lies below the integer range's bound.
template <class Int, class Host> [[gnu::always_inline]] inline Int truncate(Bits<Host> a, Int (*software)(Bits<Host>)) {
    constexpr Host kBound = sizeof(Int) == 8 ? 9223372036854775808.0 : 2147483648.0;
    if (static_cast<Bits<Host>>(a << 1) < static_cast<Bits<Host>>(std::bit_cast<Bits<Host>>(kBound) << 1)) [[likely]]
        return static_cast<Int>(std::bit_cast<Host>(a));
    return software(a);
}
inline int32_t floatToInt(uint32_t a) { return truncate<int32_t, float>(a, softfloat::floatToInt); }
inline int64_t floatToLong(uint32_t a) { return truncate<int64_t, float>(a, softfloat::floatToLong); }
inline int32_t doubleToInt(uint64_t a) { return truncate<int32_t, double>(a, softfloat::doubleToInt); }
inline int64_t doubleToLong(uint64_t a) { return truncate<int64_t, double>(a, softfloat::doubleToLong); }
inline uint64_t floatToDouble(uint32_t a) {
    if (!nan<float>(a)) [[likely]]
        return std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(a)));
    return softfloat::floatToDouble(a);
}
inline uint32_t doubleToFloat(uint64_t a) {
    if (!nan<double>(a)) [[likely]]
        return std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(a)));
    return softfloat::doubleToFloat(a);
}
inline int32_t floatCompare(uint32_t a, uint32_t b, int32_t unordered) {
    return compare<float>(a, b, unordered, softfloat::floatCompare, false);
}
inline int32_t doubleCompare(uint64_t a, uint64_t b, int32_t unordered) {
    return compare<double>(a, b, unordered, softfloat::doubleCompare, false);
}
} // namespace softfloat::known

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
