// Edge values of every software floating-point operation and conversion:
// zeros of both signs, subnormals, infinities, NaNs (which NaN comes out, and
// its payload), halfway cases, overflow and underflow boundaries and the
// integer conversion limits.
#include "jvm/core/SoftFloat.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cfloat>
#include <cstdint>

namespace tarnel::jvm {
namespace {

constexpr uint64_t D(double v) { return std::bit_cast<uint64_t>(v); }
constexpr uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }

constexpr uint64_t kDInf = 0x7FF0000000000000ull;
constexpr uint64_t kDNegInf = 0xFFF0000000000000ull;
// The fraction must be nonzero or this would be infinity. Here only the low word differs from
// kDInf, so code that looks at the high word alone would take this NaN for infinity.
constexpr uint64_t kDSignalling = 0x7FF0000000000001ull;  // top fraction bit clear
constexpr uint64_t kDNegSignalling = 0xFFF00000DEADBEEFull;
// The two quiet NaNs differ in sign and payload, so a result shows which operand it was taken
// from.
constexpr uint64_t kDQuiet = 0x7FF8000000000123ull;
constexpr uint64_t kDQuiet2 = 0xFFFC000000000456ull;
// One unit of 2^-1074. Among subnormals the pattern is proportional to the value, so the integer
// product 3 * kDMinSub is the pattern of three units.
constexpr uint64_t kDMinSub = 0x0000000000000001ull;
constexpr uint64_t kDMaxSub = 0x000FFFFFFFFFFFFFull;
// Also used as the sign mask: ORing it into a positive pattern negates it, as in kDMinSub |
// kDNegZero.
constexpr uint64_t kDNegZero = 0x8000000000000000ull;
constexpr uint32_t kFInf = 0x7F800000u;
constexpr uint32_t kFSignalling = 0x7F800001u;
constexpr uint32_t kFNegSignalling = 0xFF812345u;
constexpr uint32_t kFQuiet = 0x7FC00077u;
constexpr uint32_t kFNegZero = 0x80000000u;

// The enumerators index the function tables in applyDouble and applyFloat, so their order must
// stay the same as in both tables. A new operation needs an entry at the same position in each,
// and a name in opName.
enum class Op { Add, Sub, Mul, Div, Rem };

const char* opName(Op op) {
    switch (op) {
    case Op::Add: return "add";
    case Op::Sub: return "sub";
    case Op::Mul: return "mul";
    case Op::Div: return "div";
    case Op::Rem: return "rem";
    }
    return "?";
}

// Splits each operand into 32-bit words, the low word first, as the vmDouble functions take them.
// The result comes back as a single 64-bit pattern.
uint64_t applyDouble(Op op, uint64_t a, uint64_t b) {
    using Fn = uint64_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);
    // Indexed by Op without a range check, so it must have one entry for each enumerator, in the
    // same order.
    const Fn fns[] = {vmDoubleAdd, vmDoubleSub, vmDoubleMul, vmDoubleDiv, vmDoubleRem};
    return fns[static_cast<int>(op)](vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b));
}

uint32_t applyFloat(Op op, uint32_t a, uint32_t b) {
    using Fn = uint32_t (*)(uint32_t, uint32_t);
    const Fn fns[] = {vmFloatAdd, vmFloatSub, vmFloatMul, vmFloatDiv, vmFloatRem};
    return fns[static_cast<int>(op)](a, b);
}

// Operands and expected result as raw bits, matched exactly, including the sign of zero and NaN
// payloads.
struct DoubleCase {
    Op op;
    uint64_t a, b, want;
};

// Whatever state foreign code leaves the host's unit in, results stay those
// of the software path: a state that rounds differently, flushes subnormals
// or traps turns the fast path off.
TEST(SoftFloatHostState, AnyOtherUnitStateTurnsTheFastPathOff) {
    struct Case {
        const char* name;
        // Each value is the usual 0x1F80 (round to nearest, all exceptions masked) with one
        // setting changed. For example, 0x7F80 adds the two rounding bits 0x6000, and 0x1F00
        // clears the invalid-operation mask 0x80.
        unsigned mxcsr;
    };
    const Case cases[] = {
        {"rounding toward zero", 0x7F80},
        {"rounding upward", 0x5F80},
        {"flush to zero", 0x9F80},
        {"denormals are zero", 0x1FC0},
        {"invalid operation unmasked", 0x1F00},
        {"overflow unmasked", 0x1B80},
    };
    // The control register belongs to the whole thread, so the state found here has to be put back
    // before the test ends.
    const unsigned saved = _mm_getcsr();
    for (const Case& c : cases) {
        // The register is changed before the refresh, so that the refresh examines the altered
        // state.
        _mm_setcsr(c.mxcsr);
        vmRefreshHostArithmetic();
        EXPECT_FALSE(vmHostArithmeticMatches()) << c.name;
        // The sum is 1.5 units above 1, halfway between patterns ending in 1 and 2, and the even 2
        // is wanted. Rounding toward zero in hardware would give 1.
        const std::uint64_t sum = vmDoubleAdd(0, 0x3FF00000, 0, 0x3CB80000);  // 1 + 3 * 2^-53: a tie, to even
        // Rounding toward zero in hardware would stop at DBL_MAX instead of reaching infinity, and
        // with overflow unmasked the multiplication would trap.
        const std::uint64_t infinity = vmDoubleMul(0xFFFFFFFF, 0x7FEFFFFF, 0, 0x40000000);  // DBL_MAX * 2
        // With the invalid operation unmasked, doing this subtraction in hardware would raise a
        // floating-point exception instead of returning a NaN.
        const std::uint64_t invalid = vmDoubleSub(0, 0x7FF00000, 0, 0x7FF00000);  // inf - inf
        // The exact result 2^-1023 is subnormal, so hardware in flush-to-zero mode would return 0.
        const std::uint64_t tiny = vmDoubleMul(0, 0x00100000, 0, 0x3FE00000);  // smallest normal / 2
        // Restored before the results are compared, so that the test framework's own code does not
        // run in the altered state. The four results are kept in locals for this reason. An ASSERT
        // placed above this line could return early and leave the register changed.
        _mm_setcsr(saved);
        EXPECT_EQ(sum, 0x3FF0000000000002ull) << c.name;
        EXPECT_EQ(infinity, 0x7FF0000000000000ull) << c.name;
        EXPECT_EQ(invalid, kDoubleDefaultNaN) << c.name;
        EXPECT_EQ(tiny, 0x0008000000000000ull) << c.name;
    }
    // The last refresh in the loop saw an altered state. Refreshing again after the restore keeps
    // that verdict from carrying over into later tests in the same process.
    vmRefreshHostArithmetic();
}

TEST(SoftFloatDouble, EdgeValues) {
    // Expected sums such as 1.0 + 0x1p-51 are exactly representable, so writing them down involves
    // no rounding of its own. The spacing halves below a power of two: 1 - 2^-54 is a tie there
    // and stays 1, while 1 - 1.5 * 2^-54 is three quarters of a step down and gives 1 - 2^-53.
    // DBL_MAX rem the smallest subnormal has a quotient near 2^2098, far too large to form as an
    // integer.
    const DoubleCase cases[] = {
        // Ties to even and sticky rounding.
        {Op::Add, D(1.0), D(0x1p-53), D(1.0)},
        {Op::Add, D(1.0), D(0x3p-53), D(1.0 + 0x1p-51)},
        {Op::Add, D(1.0 + 0x1p-52), D(0x1p-53), D(1.0 + 0x1p-51)},
        {Op::Sub, D(1.0), D(0x1p-54), D(1.0)},
        {Op::Sub, D(1.0), D(0x1.8p-54), D(1.0 - 0x1p-53)},  // just above a quarter unit below 1
        {Op::Add, D(0x1p53), D(1.0), D(0x1p53)},
        {Op::Add, D(0x1p53), D(3.0), D(0x1p53 + 4)},
        // Zeros.
        {Op::Add, kDNegZero, kDNegZero, kDNegZero},
        {Op::Add, D(0.0), kDNegZero, D(0.0)},
        {Op::Add, kDNegZero, D(0.0), D(0.0)},
        {Op::Sub, D(0.0), D(0.0), D(0.0)},
        {Op::Sub, kDNegZero, D(0.0), kDNegZero},
        {Op::Sub, D(1.5), D(1.5), D(0.0)},
        {Op::Add, D(-2.5), D(2.5), D(0.0)},
        {Op::Add, kDNegZero, D(-3.0), D(-3.0)},
        {Op::Mul, kDNegZero, D(5.0), kDNegZero},
        {Op::Mul, kDNegZero, D(-5.0), D(0.0)},
        {Op::Div, D(0.0), D(-3.0), kDNegZero},
        // Subnormals and the underflow boundary.
        {Op::Mul, kDMinSub, D(0.75), kDMinSub},
        {Op::Mul, kDMinSub, D(0.5), D(0.0)},
        {Op::Mul, kDMinSub, D(-0.5), kDNegZero},
        {Op::Mul, 3 * kDMinSub, D(0.5), 2 * kDMinSub},  // 1.5 units ties to 2
        {Op::Mul, 5 * kDMinSub, D(0.5), 2 * kDMinSub},  // 2.5 units ties to 2
        {Op::Add, kDMinSub, kDMinSub, 2 * kDMinSub},
        {Op::Sub, D(DBL_MIN), kDMinSub, kDMaxSub},
        {Op::Add, kDMaxSub, kDMinSub, D(DBL_MIN)},
        {Op::Div, D(DBL_MIN), D(4.0), 0x0004000000000000ull},
        {Op::Div, kDMinSub, D(2.0), D(0.0)},
        {Op::Div, 3 * kDMinSub, D(2.0), 2 * kDMinSub},
        {Op::Mul, D(DBL_MIN), D(1.0 - 0x1p-53), D(DBL_MIN)},  // rounds up into the normals
        {Op::Mul, D(0x1p-538), D(0x1p-537), D(0.0)},
        {Op::Mul, D(0x1p-538), D(0x1.8p-537), kDMinSub},
        {Op::Div, D(1.0), D(DBL_MAX), 0x0004000000000000ull},
        // Overflow boundary.
        {Op::Mul, D(DBL_MAX), D(1.0000000000000002), kDInf},
        {Op::Mul, D(-DBL_MAX), D(1.0000000000000002), kDNegInf},
        {Op::Add, D(DBL_MAX), D(DBL_MAX), kDInf},
        {Op::Add, D(DBL_MAX), D(0x1p970), kDInf},      // half a unit, odd: rounds up
        {Op::Add, D(DBL_MAX), D(0x1.fffffffffffffp969), D(DBL_MAX)},
        {Op::Div, D(DBL_MAX), D(0.5), kDInf},
        {Op::Div, D(1.0), kDMinSub, kDInf},
        // Infinities and invalid operations.
        {Op::Sub, kDInf, kDInf, kDoubleDefaultNaN},
        {Op::Add, kDInf, kDNegInf, kDoubleDefaultNaN},
        {Op::Add, kDInf, kDInf, kDInf},
        {Op::Sub, kDInf, kDNegInf, kDInf},
        {Op::Add, D(-1.0), kDNegInf, kDNegInf},
        {Op::Sub, D(1.0), kDInf, kDNegInf},
        {Op::Mul, D(0.0), kDInf, kDoubleDefaultNaN},
        {Op::Mul, kDNegInf, kDNegZero, kDoubleDefaultNaN},
        {Op::Mul, kDNegInf, D(-2.0), kDInf},
        {Op::Div, D(0.0), D(0.0), kDoubleDefaultNaN},
        {Op::Div, kDInf, kDNegInf, kDoubleDefaultNaN},
        {Op::Div, D(1.0), D(0.0), kDInf},
        {Op::Div, D(-1.0), D(0.0), kDNegInf},
        {Op::Div, D(1.0), kDNegZero, kDNegInf},
        {Op::Div, D(1.0), kDInf, D(0.0)},
        {Op::Div, D(-1.0), kDInf, kDNegZero},
        {Op::Div, kDNegInf, D(3.0), kDNegInf},
        // NaN operands come back unchanged, the first one winning.
        {Op::Add, kDSignalling, D(1.0), kDSignalling},
        {Op::Add, D(1.0), kDNegSignalling, kDNegSignalling},
        {Op::Sub, D(1.0), kDQuiet, kDQuiet},
        {Op::Sub, kDQuiet2, kDQuiet, kDQuiet2},
        {Op::Mul, kDQuiet, kDSignalling, kDQuiet},
        {Op::Mul, kDInf, kDQuiet2, kDQuiet2},
        {Op::Div, D(0.0), kDSignalling, kDSignalling},
        {Op::Rem, kDNegSignalling, D(0.0), kDNegSignalling},
        {Op::Rem, kDInf, kDQuiet, kDQuiet},
        // Ordinary results.
        {Op::Div, D(1.0), D(3.0), 0x3FD5555555555555ull},
        {Op::Div, D(2.0), D(3.0), 0x3FE5555555555555ull},
        {Op::Mul, D(0.1), D(3.0), 0x3FD3333333333334ull},
        {Op::Add, D(0.1), D(0.2), 0x3FD3333333333334ull},
        // Remainder: truncated, sign of the dividend, exact.
        {Op::Rem, D(5.5), D(-2.0), D(1.5)},
        {Op::Rem, D(-5.5), D(2.0), D(-1.5)},
        {Op::Rem, D(1.0), D(0.0), kDoubleDefaultNaN},
        {Op::Rem, kDInf, D(1.0), kDoubleDefaultNaN},
        {Op::Rem, D(1.0), kDInf, D(1.0)},
        {Op::Rem, D(-1.0), kDNegInf, D(-1.0)},
        {Op::Rem, kDNegZero, D(1.0), kDNegZero},
        {Op::Rem, D(4.0), D(2.0), D(0.0)},
        {Op::Rem, D(-4.0), D(2.0), kDNegZero},
        {Op::Rem, D(0.5), D(2.0), D(0.5)},
        {Op::Rem, D(DBL_MAX), kDMinSub, D(0.0)},
        {Op::Rem, D(DBL_MAX), D(3.0), D(2.0)},
        {Op::Rem, D(1e300), D(0.1), D(0.00011215964963492975)},
        {Op::Rem, 5 * kDMinSub, 2 * kDMinSub, kDMinSub},
        {Op::Rem, D(DBL_MIN), 3 * kDMinSub, kDMinSub},
    };
    for (const DoubleCase& c : cases) {
        // The message gives the operation and both operands in hex, which is what identifies the
        // failing row of the table.
        EXPECT_EQ(c.want, applyDouble(c.op, c.a, c.b))
            << opName(c.op) << std::hex << " a=0x" << c.a << " b=0x" << c.b;
    }
}

struct FloatCase {
    Op op;
    uint32_t a, b, want;
};

TEST(SoftFloatFloat, EdgeValues) {
    // The unit above 2^24 is 2, so 16777216 + 3 lies halfway between 16777218 and 16777220 and
    // goes to the latter, whose significand is even.
    const FloatCase cases[] = {
        {Op::Add, F(1.0f), F(0x1p-24f), F(1.0f)},
        {Op::Add, F(1.0f), F(0x3p-24f), F(1.0f + 0x1p-22f)},
        {Op::Add, F(16777216.0f), F(1.0f), F(16777216.0f)},
        {Op::Add, F(16777216.0f), F(3.0f), F(16777220.0f)},
        {Op::Add, kFNegZero, kFNegZero, kFNegZero},
        {Op::Sub, F(2.0f), F(2.0f), F(0.0f)},
        {Op::Mul, F(0x1p-149f), F(0.75f), F(0x1p-149f)},
        {Op::Mul, F(0x1p-149f), F(0.5f), F(0.0f)},
        {Op::Sub, F(FLT_MIN), F(0x1p-149f), 0x007FFFFFu},
        {Op::Mul, F(FLT_MAX), F(2.0f), kFInf},
        {Op::Add, F(FLT_MAX), F(0x1p103f), kFInf},  // half a unit, odd: rounds up
        {Op::Sub, kFInf, kFInf, kFloatDefaultNaN},
        {Op::Mul, F(0.0f), kFInf, kFloatDefaultNaN},
        {Op::Div, F(0.0f), F(-0.0f), kFloatDefaultNaN},
        {Op::Div, F(-1.0f), F(0.0f), kFInf | 0x80000000u},
        {Op::Div, F(1.0f), F(3.0f), 0x3EAAAAABu},
        {Op::Add, kFSignalling, F(1.0f), kFSignalling},
        {Op::Add, F(1.0f), kFNegSignalling, kFNegSignalling},
        {Op::Sub, F(1.0f), kFQuiet, kFQuiet},
        {Op::Mul, kFQuiet, kFSignalling, kFQuiet},
        {Op::Rem, F(5.5f), F(-2.0f), F(1.5f)},
        {Op::Rem, F(-5.5f), F(2.0f), F(-1.5f)},
        {Op::Rem, F(1.0f), F(0.0f), kFloatDefaultNaN},
        {Op::Rem, F(1.0f), kFInf, F(1.0f)},
        {Op::Rem, F(FLT_MAX), F(0x1p-149f), F(0.0f)},
    };
    for (const FloatCase& c : cases) {
        EXPECT_EQ(c.want, applyFloat(c.op, c.a, c.b))
            << opName(c.op) << std::hex << " a=0x" << c.a << " b=0x" << c.b;
    }
}

TEST(SoftFloatNegation, FlipsTheSignBitOfEverything) {
    // Zero has to become negative zero, which a subtraction from zero would not give: 0 - 0 is +0.
    EXPECT_EQ(kFNegZero, vmFloatNeg(0));
    // A NaN is negated like any other value: only the sign bit changes and the payload stays.
    EXPECT_EQ(0x7FC00001u, vmFloatNeg(0xFFC00001u));
    EXPECT_EQ(F(-1.5f), vmFloatNeg(F(1.5f)));
    EXPECT_EQ(kDNegZero, vmDoubleNeg(0, 0));
    EXPECT_EQ(kDSignalling | kDNegZero, vmDoubleNeg(vmDoubleLow(kDSignalling), vmDoubleHigh(kDSignalling)));
    EXPECT_EQ(D(2.0), vmDoubleNeg(vmDoubleLow(D(-2.0)), vmDoubleHigh(D(-2.0))));
}

// Shared by the double and float tests: value holds either the 64 bits of a double or the 32 bits
// of a float, zero-extended.
struct ToIntegerCase {
    uint64_t value;
    int32_t wantInt;
    int64_t wantLong;
};

TEST(SoftFloatConversion, DoubleToIntegerFollowsJava) {
    // Fractions are cut toward zero (-1.9 gives -1), values out of range clamp to the nearest
    // limit, and NaN gives 0. The int result is clamped on its own and is not the low half of the
    // long: 3e9 gives INT32_MAX, but 3000000000 as a long. The largest double below 2^63 is 2^63 -
    // 2^10, or 0x7FFFFFFFFFFFFC00, and must not clamp.
    const ToIntegerCase cases[] = {
        {D(-2147483649.0), INT32_MIN, -2147483649LL},
        {D(3e9), INT32_MAX, 3000000000LL},
        {kDQuiet, 0, 0},
        {kDNegSignalling, 0, 0},
        {D(-0.5), 0, 0},
        {kDNegZero, 0, 0},
        {kDMinSub, 0, 0},
        {D(-1.9), -1, -1},
        {D(2147483647.9), INT32_MAX, 2147483647LL},
        {D(-2147483648.9), INT32_MIN, -2147483648LL},
        {D(1e20), INT32_MAX, INT64_MAX},
        {D(-1e20), INT32_MIN, INT64_MIN},
        {kDInf, INT32_MAX, INT64_MAX},
        {kDNegInf, INT32_MIN, INT64_MIN},
        {D(0x1p63), INT32_MAX, INT64_MAX},
        {D(-0x1p63), INT32_MIN, INT64_MIN},
        {D(0x1.fffffffffffffp62), INT32_MAX, 0x7FFFFFFFFFFFFC00LL},
        {D(-0x1.fffffffffffffp62), INT32_MIN, -0x7FFFFFFFFFFFFC00LL},
        {D(0x1p52 + 1), INT32_MAX, (1LL << 52) + 1},
    };
    for (const ToIntegerCase& c : cases) {
        EXPECT_EQ(c.wantInt, vmDoubleToInt(vmDoubleLow(c.value), vmDoubleHigh(c.value))) << std::hex << c.value;
        EXPECT_EQ(c.wantLong, vmDoubleToLong(vmDoubleLow(c.value), vmDoubleHigh(c.value))) << std::hex << c.value;
    }
}

TEST(SoftFloatConversion, FloatToIntegerFollowsJava) {
    // The largest float below 2^31 is 2^31 - 128, or 0x7FFFFF80, so it converts exactly, while
    // 2^31 itself clamps as an int but still fits a long.
    const ToIntegerCase cases[] = {
        {F(0x1p31f), INT32_MAX, 1LL << 31},
        {F(-0x1p31f), INT32_MIN, -(1LL << 31)},
        {F(0x1.fffffep30f), 0x7FFFFF80, 0x7FFFFF80LL},
        {kFSignalling, 0, 0},
        {kFQuiet | 0x80000000u, 0, 0},
        {F(-0.9f), 0, 0},
        {F(0x1p63f), INT32_MAX, INT64_MAX},
        {F(-0x1p63f), INT32_MIN, INT64_MIN},
        {F(0x1.fffffep62f), INT32_MAX, 0x7FFFFF8000000000LL},
        {kFInf | 0x80000000u, INT32_MIN, INT64_MIN},
        {F(123.75f), 123, 123},
    };
    for (const ToIntegerCase& c : cases) {
        // Nothing is lost here, because the rows of this table fill only the low 32 bits.
        const auto f = static_cast<uint32_t>(c.value);
        EXPECT_EQ(c.wantInt, vmFloatToInt(f)) << std::hex << f;
        EXPECT_EQ(c.wantLong, vmFloatToLong(f)) << std::hex << f;
    }
}

struct FromLongCase {
    int64_t value;
    uint32_t wantFloat;
    uint64_t wantDouble;
};

TEST(SoftFloatConversion, LongToFloatingRoundsOnce) {
    // The last row fails if the long goes to float by way of double. The value is 2^63 - 2^38 - 1,
    // one below the midpoint of two floats. Rounding to double first gives 2^63 - 2^38, exactly
    // the midpoint, and the second rounding would then go up to 2^63 instead of down.
    const FromLongCase cases[] = {
        {0, 0, 0},
        {-1, F(-1.0f), D(-1.0)},
        {(1LL << 53) + 1, F(0x1p53f), D(0x1p53)},
        {(1LL << 53) + 3, F(0x1p53f), D(0x1p53 + 4)},
        {(1LL << 24) + 1, F(0x1p24f), D(0x1p24 + 1)},
        {(1LL << 24) + 3, F(0x1p24f + 4), D(0x1p24 + 3)},
        {INT64_MAX, F(0x1p63f), D(0x1p63)},
        {INT64_MIN, F(-0x1p63f), D(-0x1p63)},
        {0x7FFFFFBFFFFFFFFFLL, F(0x1.fffffep62f), D(0x1.ffffffp62)},  // just below a float tie
    };
    for (const FromLongCase& c : cases) {
        // vmDoubleLow and vmDoubleHigh serve here only to split the 64-bit integer into words; no
        // double is involved yet.
        const auto w = static_cast<uint64_t>(c.value);
        EXPECT_EQ(c.wantFloat, vmLongToFloat(vmDoubleLow(w), vmDoubleHigh(w))) << c.value;
        EXPECT_EQ(c.wantDouble, vmLongToDouble(vmDoubleLow(w), vmDoubleHigh(w))) << c.value;
    }
}

TEST(SoftFloatConversion, IntToFloating) {
    // 2^24 + 1 is the first positive int that a float cannot hold. It is a tie and goes down to
    // the even neighbour; two higher, 16777219 goes up.
    EXPECT_EQ(F(16777216.0f), vmIntToFloat(16777217));
    EXPECT_EQ(F(16777220.0f), vmIntToFloat(16777219));
    // The magnitude 2^31 does not fit an int32_t, so negating this input as a signed int would
    // overflow.
    EXPECT_EQ(F(-0x1p31f), vmIntToFloat(INT32_MIN));
    EXPECT_EQ(0u, vmIntToFloat(0));
    EXPECT_EQ(D(-2147483648.0), vmIntToDouble(INT32_MIN));
    EXPECT_EQ(D(16777217.0), vmIntToDouble(16777217));
    EXPECT_EQ(0u, vmIntToDouble(0));
}

TEST(SoftFloatConversion, DoubleToFloatRoundsCorrectly) {
    // Unlike arithmetic, which hands a NaN operand back unchanged, the NaN rows here expect one
    // fixed NaN that takes only the operand's sign. Near the top, 0x1.ffffffp127 is halfway
    // between FLT_MAX and 2^128 and overflows to infinity; one double lower, the result stays
    // FLT_MAX.
    const struct {
        uint64_t value;
        uint32_t want;
    } cases[] = {
        {D(1.0 + 0x1p-24), F(1.0f)},                      // tie, even
        {D(1.0 + 0x1p-24 + 0x1p-50), F(1.0f + 0x1p-23f)}, // just above the tie
        {D(1.0 + 0x3p-24), F(1.0f + 0x1p-22f)},           // tie, odd: up
        {kDSignalling, kFloatConversionNaN},
        {kDoubleDefaultNaN, kFloatConversionNaN | 0x80000000u},
        {kDQuiet2, kFloatConversionNaN | 0x80000000u},
        {D(DBL_MAX), kFInf},
        {kDNegInf, kFInf | 0x80000000u},
        {kDNegZero, kFNegZero},
        {kDMinSub, 0},
        {D(0x1p-150), 0},                      // half the smallest subnormal: even
        {D(0x1.8p-150), 1},                    // above half: smallest subnormal
        {D(-0x1p-149), 0x80000001u},
        {D(0x1p-126 - 0x1p-151), F(FLT_MIN)},  // rounds up into the normals
        {D(0x1.fffffep127), F(FLT_MAX)},
        {D(0x1.ffffffp127), kFInf},            // tie above the largest float
        {D(0x1.fffffefffffffp127), F(FLT_MAX)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, vmDoubleToFloat(vmDoubleLow(c.value), vmDoubleHigh(c.value))) << std::hex << c.value;
    }
}

TEST(SoftFloatConversion, FloatToDoubleIsExact) {
    // A float subnormal is a normal double, so its significand has to be shifted up and the
    // exponent adjusted: 0x807FFFFF is -(2^23 - 1) * 2^-149, which is -0x1.fffffcp-127.
    const struct {
        uint32_t value;
        uint64_t want;
    } cases[] = {
        {F(0x1p-149f), D(0x1p-149)},
        {0x807FFFFFu, D(-0x1.fffffcp-127)},
        {F(FLT_MAX), D(0x1.fffffep127)},
        {kFInf, kDInf},
        {kFNegZero, kDNegZero},
        {kFSignalling, kDoubleConversionNaN},
        {kFNegSignalling, kDoubleConversionNaN | kDNegZero},
        {F(0.1f), D(0.100000001490116119384765625)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, vmFloatToDouble(c.value)) << std::hex << c.value;
    }
}

struct CompareCase {
    uint64_t a, b;
    int32_t want;  // for ordered operands
};

TEST(SoftFloatCompare, OrdersAndUnordered) {
    const CompareCase cases[] = {
        {kDQuiet, D(1.0), 2},  // 2: unordered
        {D(1.0), kDNegSignalling, 2},
        {kDQuiet, kDQuiet, 2},
        {kDNegZero, D(0.0), 0},
        {D(0.0), kDNegZero, 0},
        {D(-1.0), D(-2.0), 1},
        {D(-2.0), D(-1.0), -1},
        {D(1.0), D(2.0), -1},
        {kDInf, D(DBL_MAX), 1},
        {kDNegInf, D(-DBL_MAX), -1},
        {kDMinSub, D(0.0), 1},
        {kDMinSub | kDNegZero, D(0.0), -1},
        {D(-1.0), D(1.0), -1},
        {D(3.5), D(3.5), 0},
    };
    for (const CompareCase& c : cases) {
        // The last argument of the compare functions chooses the answer for unordered operands, -1
        // or 1. Ordered operands must give the same result in both modes.
        const int32_t low = c.want == 2 ? -1 : c.want;
        const int32_t high = c.want == 2 ? 1 : c.want;
        EXPECT_EQ(low, vmDoubleCompare(vmDoubleLow(c.a), vmDoubleHigh(c.a), vmDoubleLow(c.b), vmDoubleHigh(c.b),
                                       kCompareUnorderedLow))
            << std::hex << c.a << " " << c.b;
        EXPECT_EQ(high, vmDoubleCompare(vmDoubleLow(c.a), vmDoubleHigh(c.a), vmDoubleLow(c.b), vmDoubleHigh(c.b),
                                        kCompareUnorderedHigh))
            << std::hex << c.a << " " << c.b;
        // The same order holds for the floats nearest to these values.
        const uint32_t fa = vmDoubleToFloat(vmDoubleLow(c.a), vmDoubleHigh(c.a));
        const uint32_t fb = vmDoubleToFloat(vmDoubleLow(c.b), vmDoubleHigh(c.b));
        // Left out are pairs whose order is lost by narrowing. DBL_MAX becomes infinity and would
        // compare equal to kDInf, and the smallest subnormal becomes zero and would compare equal
        // to 0.0. NaNs stay NaNs and so remain unordered.
        if (c.a != D(DBL_MAX) && c.b != D(DBL_MAX) && c.b != D(-DBL_MAX) && c.a != kDMinSub &&
            c.a != (kDMinSub | kDNegZero)) {
            EXPECT_EQ(low, vmFloatCompare(fa, fb, kCompareUnorderedLow)) << std::hex << fa << " " << fb;
            EXPECT_EQ(high, vmFloatCompare(fa, fb, kCompareUnorderedHigh)) << std::hex << fa << " " << fb;
        }
    }
}

TEST(SoftFloatRoundPack, RoundsNormalisesAndClamps) {
    // The leading bit of a normalised significand is bit 52, so kOne with exponent 0 stands for
    // 1.0.
    constexpr uint64_t kOne = 1ull << 52;
    // The last argument carries the bits below the significand, so its top bit is half a unit. Any
    // lower bit set as well puts the value above the tie.
    constexpr uint64_t kHalf = 1ull << 63;
    EXPECT_EQ(D(1.0), vmDoubleRoundPack(0, 0, kOne, kHalf));             // tie, even stays
    EXPECT_EQ(D(1.0 + 0x1p-51), vmDoubleRoundPack(0, 0, kOne + 1, kHalf)); // tie, odd rounds up
    EXPECT_EQ(D(-1.0 - 0x1p-52), vmDoubleRoundPack(0x80000000u, 0, kOne, kHalf | 1));
    EXPECT_EQ(D(0x3p-52), vmDoubleRoundPack(0, 0, 3, 0));              // normalised first
    EXPECT_EQ(D(2.0), vmDoubleRoundPack(0, 0, 2 * kOne - 1, kHalf));   // carry raises the exponent
    // 1023 is the largest finite exponent, so 1024 overflows even with the smallest significand.
    EXPECT_EQ(kDInf, vmDoubleRoundPack(0, 1024, kOne, 0));
    EXPECT_EQ(D(DBL_MAX), vmDoubleRoundPack(0, 1023, 2 * kOne - 1, 0));
    EXPECT_EQ(kDMinSub, vmDoubleRoundPack(0, -1074, kOne, 0));
    // 2^-1075 is half the smallest subnormal, a tie that goes to the even 0. In the next check a
    // single low bit makes it more than half, so that bit has to survive the shift into the
    // subnormal range.
    EXPECT_EQ(0u, vmDoubleRoundPack(0, -1075, kOne, 0));
    EXPECT_EQ(kDMinSub, vmDoubleRoundPack(0, -1075, kOne, 1));
    // The extreme exponents check that the exponent arithmetic does not wrap: the smallest must
    // give a signed zero and the largest a signed infinity.
    EXPECT_EQ(kDNegZero, vmDoubleRoundPack(0x80000000u, INT32_MIN, kOne, 0));
    EXPECT_EQ(kDNegInf, vmDoubleRoundPack(0x80000000u, INT32_MAX, kOne, 0));
    // A zero significand has no leading bit to normalise by. It gives a zero with the requested
    // sign, whatever the exponent.
    EXPECT_EQ(kDNegZero, vmDoubleRoundPack(0x80000000u, 5, 0, 0));

    // For floats the leading bit is bit 23 and the bits below the significand are 32 wide, so
    // 0x80000000 is half a unit.
    constexpr uint32_t kFOne = 1u << 23;
    EXPECT_EQ(F(1.0f), vmFloatRoundPack(0, 0, kFOne, 0x80000000u));
    EXPECT_EQ(F(1.0f + 0x1p-22f), vmFloatRoundPack(0, 0, kFOne + 1, 0x80000000u));
    EXPECT_EQ(F(0x1p31f), vmFloatRoundPack(0, 23, 0x80000001u, 0));  // wide significand, sticky
    EXPECT_EQ(F(FLT_MIN), vmFloatRoundPack(0, -127, 2 * kFOne - 1, 0x80000000u));
}

TEST(SoftFloatRoundPack, NormalisesSubnormalSignificands) {
    int32_t exp = -1022;
    // The single bit moves up 52 places to bit 52 and the exponent drops by the same amount, from
    // -1022 to -1074, so the value is unchanged.
    EXPECT_EQ(1ull << 52, vmDoubleNormalizeSubnormal(1, &exp));
    EXPECT_EQ(-1074, exp);
    exp = -126;
    // The top set bit is bit 21, two short of bit 23, so the significand is shifted by 2 and the
    // exponent goes from -126 to -128.
    EXPECT_EQ(0x00C00000u, vmFloatNormalizeSubnormal(0x00300000u, &exp));
    EXPECT_EQ(-128, exp);
    exp = 7;
    // Zero cannot be normalised: it comes back as zero and the exponent is left alone.
    EXPECT_EQ(0u, vmFloatNormalizeSubnormal(0, &exp));
    EXPECT_EQ(7, exp);
    // A significand whose leading bit is already in place needs no shift, so the exponent keeps
    // its value.
    EXPECT_EQ(1ull << 52, vmDoubleNormalizeSubnormal(1ull << 52, &exp));
    EXPECT_EQ(7, exp);
}

} // namespace
} // namespace tarnel::jvm
