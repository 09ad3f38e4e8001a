// SoftFloat: one implementation for both formats. Each operation unpacks its
// operands into sign, unbiased exponent and integer significand, computes the
// exact result (or the exact result with a sticky bit below everything that
// matters) as a 128-bit fixed-point number and hands it to the format's
// round-and-pack, so every result is rounded exactly once.
#include "jvm/core/SoftFloat.h"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <type_traits>

namespace tarnel::jvm {

namespace {

bool gHostFastPath = true;

// MXCSR: rounding control (bits 13-14) 0 = to nearest even; flush to zero
// (bit 15) and denormals are zero (bit 6) clear; every exception masked
// (bits 7-12), since the fast path also meets NaNs, infinities and overflow
// before it hands them to the software path.
bool hostRoundsToNearest() { return (_mm_getcsr() & 0xFFC0u) == 0x1F80u; }

} // namespace

// Reading MXCSR costs more than the operation it guards: the answer is kept
// and read again by vmRefreshHostArithmetic. (A test that switches the fast
// path off before this initialiser runs has already cleared gHostFastPath.)
bool softfloat::gHostMatches = gHostFastPath && hostRoundsToNearest();

void vmSetHostFastPath(bool on) {
    gHostFastPath = on;
    vmRefreshHostArithmetic();
}

void vmRefreshHostArithmetic() { softfloat::gHostMatches = gHostFastPath && hostRoundsToNearest(); }

bool vmHostArithmeticMatches() { return softfloat::gHostMatches; }

namespace {

using u128 = unsigned __int128;

struct DoubleFormat {
    using Bits = uint64_t;
    static constexpr int kFracBits = 52;
    static constexpr int kBias = 1023;
    static constexpr int kMaxField = 2047;
    static constexpr Bits kDefaultNaN = kDoubleDefaultNaN;
    static constexpr Bits kConversionNaN = kDoubleConversionNaN;
};

struct FloatFormat {
    using Bits = uint32_t;
    static constexpr int kFracBits = 23;
    static constexpr int kBias = 127;
    static constexpr int kMaxField = 255;
    static constexpr Bits kDefaultNaN = kFloatDefaultNaN;
    static constexpr Bits kConversionNaN = kFloatConversionNaN;
};

template <class F> struct Traits {
    using Bits = typename F::Bits;
    static constexpr int kWidth = sizeof(Bits) * 8;
    static constexpr Bits kSign = Bits{1} << (kWidth - 1);
    static constexpr Bits kImplicit = Bits{1} << F::kFracBits;
    static constexpr Bits kFracMask = kImplicit - 1;
    static constexpr Bits kInf = Bits(F::kMaxField) << F::kFracBits;

    static bool isNaN(Bits b) { return (b & ~kSign) > kInf; }
    static bool isInf(Bits b) { return (b & ~kSign) == kInf; }
    static bool isZero(Bits b) { return (b & ~kSign) == 0; }
    static bool isNeg(Bits b) { return (b & kSign) != 0; }
    static Bits signOf(bool neg) { return neg ? kSign : 0; }
};

// A finite value sig * 2^(exp - fracBits); subnormals keep exp = 1 - bias and
// have no implicit bit.
struct Unpacked {
    bool neg;
    int32_t exp;
    uint64_t sig;
};

template <class F> Unpacked unpack(typename F::Bits b) {
    using T = Traits<F>;
    const auto field = static_cast<int32_t>((b >> F::kFracBits) & F::kMaxField);
    const uint64_t frac = b & T::kFracMask;
    if (field == 0) {
        return {T::isNeg(b), 1 - F::kBias, frac};
    }
    return {T::isNeg(b), field - F::kBias, frac | T::kImplicit};
}

int leadingBit(u128 r) {
    const auto hi = static_cast<uint64_t>(r >> 64);
    if (hi != 0) {
        return 127 - __builtin_clzll(hi);
    }
    return 63 - __builtin_clzll(static_cast<uint64_t>(r));
}

// Shifts right by n, or-ing every bit shifted out into bit 0.
u128 shiftRightSticky(u128 r, int64_t n) {
    if (n <= 0) {
        return r;
    }
    if (n >= 128) {
        return r != 0 ? 1 : 0;
    }
    const u128 lost = r & ((u128{1} << n) - 1);
    return (r >> n) | (lost != 0 ? 1 : 0);
}

// Rounds and packs the exact value r * 2^(exp - fracBits - 64): the high 64
// bits of r are the significand, the low 64 bits the guard word.
template <class F> typename F::Bits roundPack(bool neg, int64_t exp, u128 r) {
    using T = Traits<F>;
    using Bits = typename F::Bits;
    const Bits sign = T::signOf(neg);
    if (r == 0) {
        return sign;
    }
    int64_t e = exp + F::kBias;
    constexpr int kTarget = 64 + F::kFracBits;
    const int lead = leadingBit(r);
    if (lead < kTarget) {
        r <<= (kTarget - lead);
        e -= kTarget - lead;
    } else if (lead > kTarget) {
        r = shiftRightSticky(r, lead - kTarget);
        e += lead - kTarget;
    }
    if (e <= 0) {
        r = shiftRightSticky(r, 1 - e);
        e = 0;
    }
    auto sig = static_cast<uint64_t>(r >> 64);
    const auto guard = static_cast<uint64_t>(r);
    if ((guard >> 63) != 0 && ((guard << 1) != 0 || (sig & 1) != 0)) {
        ++sig;
        if ((sig >> (F::kFracBits + 1)) != 0) {
            sig >>= 1;
            ++e;
        } else if (e == 0 && (sig >> F::kFracBits) != 0) {
            e = 1;  // a subnormal rounded up to the smallest normal
        }
    }
    if (e >= F::kMaxField) {
        return sign | T::kInf;
    }
    return sign | (Bits(e) << F::kFracBits) | (Bits(sig) & T::kFracMask);
}

template <class F> uint64_t normalizeSubnormal(uint64_t sig, int32_t* exp) {
    if (sig == 0) {
        return sig;
    }
    while ((sig >> F::kFracBits) == 0) {
        sig <<= 1;
        --*exp;
    }
    return sig;
}

template <class F> Unpacked unpackNormalized(typename F::Bits b) {
    Unpacked u = unpack<F>(b);
    u.sig = normalizeSubnormal<F>(u.sig, &u.exp);
    return u;
}

// A NaN operand is the result, unchanged; the first one wins.
template <class F> std::optional<typename F::Bits> nanOperand(typename F::Bits a, typename F::Bits b) {
    using T = Traits<F>;
    if (T::isNaN(a)) {
        return a;
    }
    if (T::isNaN(b)) {
        return b;
    }
    return std::nullopt;
}

template <class F> typename F::Bits add(typename F::Bits a, typename F::Bits b) {
    using T = Traits<F>;
    if (const auto nan = nanOperand<F>(a, b)) {
        return *nan;
    }
    const bool infA = T::isInf(a);
    const bool infB = T::isInf(b);
    if (infA && infB) {
        return T::isNeg(a) == T::isNeg(b) ? a : F::kDefaultNaN;
    }
    if (infA) {
        return a;
    }
    if (infB) {
        return b;
    }
    if (T::isZero(a) && T::isZero(b)) {
        return a == b ? a : 0;  // -0 + -0 is -0, otherwise +0
    }
    if (T::isZero(a)) {
        return b;
    }
    if (T::isZero(b)) {
        return a;
    }
    if ((a & ~T::kSign) < (b & ~T::kSign)) {
        std::swap(a, b);
    }
    const Unpacked x = unpack<F>(a);
    const Unpacked y = unpack<F>(b);
    const u128 big = u128{x.sig} << 64;
    const u128 small = shiftRightSticky(u128{y.sig} << 64, x.exp - y.exp);
    const u128 r = x.neg == y.neg ? big + small : big - small;
    if (r == 0) {
        return 0;  // exact cancellation gives +0
    }
    return roundPack<F>(x.neg, x.exp, r);
}

template <class F> typename F::Bits sub(typename F::Bits a, typename F::Bits b) {
    using T = Traits<F>;
    return add<F>(a, T::isNaN(b) ? b : b ^ T::kSign);
}

template <class F> typename F::Bits mul(typename F::Bits a, typename F::Bits b) {
    using T = Traits<F>;
    if (const auto nan = nanOperand<F>(a, b)) {
        return *nan;
    }
    const bool neg = T::isNeg(a) != T::isNeg(b);
    if (T::isInf(a) || T::isInf(b)) {
        if (T::isZero(a) || T::isZero(b)) {
            return F::kDefaultNaN;
        }
        return T::signOf(neg) | T::kInf;
    }
    if (T::isZero(a) || T::isZero(b)) {
        return T::signOf(neg);
    }
    const Unpacked x = unpack<F>(a);
    const Unpacked y = unpack<F>(b);
    const u128 product = u128{x.sig} * y.sig;
    return roundPack<F>(neg, int64_t{x.exp} + y.exp, product << (64 - F::kFracBits));
}

template <class F> typename F::Bits div(typename F::Bits a, typename F::Bits b) {
    using T = Traits<F>;
    if (const auto nan = nanOperand<F>(a, b)) {
        return *nan;
    }
    const bool neg = T::isNeg(a) != T::isNeg(b);
    const bool infA = T::isInf(a);
    const bool infB = T::isInf(b);
    const bool zeroA = T::isZero(a);
    const bool zeroB = T::isZero(b);
    if ((infA && infB) || (zeroA && zeroB)) {
        return F::kDefaultNaN;
    }
    if (infA || zeroB) {
        return T::signOf(neg) | T::kInf;
    }
    if (infB || zeroA) {
        return T::signOf(neg);
    }
    const Unpacked x = unpackNormalized<F>(a);
    const Unpacked y = unpackNormalized<F>(b);
    // Quotient with two bits beyond the significand (three when a's
    // significand is the larger), and a sticky bit for a nonzero remainder.
    constexpr int kExtra = 3;
    const u128 dividend = u128{x.sig} << (F::kFracBits + kExtra);
    u128 q = dividend / y.sig;
    if (dividend % y.sig != 0) {
        q |= 1;
    }
    return roundPack<F>(neg, int64_t{x.exp} - y.exp, q << (64 - kExtra));
}

template <class F> typename F::Bits rem(typename F::Bits a, typename F::Bits b) {
    using T = Traits<F>;
    if (const auto nan = nanOperand<F>(a, b)) {
        return *nan;
    }
    if (T::isInf(a) || T::isZero(b)) {
        return F::kDefaultNaN;
    }
    if (T::isInf(b) || T::isZero(a)) {
        return a;
    }
    const Unpacked x = unpackNormalized<F>(a);
    const Unpacked y = unpackNormalized<F>(b);
    if (x.exp < y.exp) {
        return a;  // |a| < |b|
    }
    // (x.sig * 2^(x.exp - y.exp)) mod y.sig, up to 64 bits of the power at
    // a time; the remainder stays below y.sig < 2^54 throughout.
    uint64_t r = x.sig % y.sig;
    for (int32_t d = x.exp - y.exp; d > 0;) {
        const int step = std::min<int32_t>(d, 64);
        r = static_cast<uint64_t>((u128{r} << step) % y.sig);
        d -= step;
    }
    return roundPack<F>(x.neg, y.exp, u128{r} << 64);  // exact
}

template <class F> typename F::Bits fromLong(int64_t value) {
    if (value == 0) {
        return 0;
    }
    const bool neg = value < 0;
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return roundPack<F>(neg, F::kFracBits + 64, u128{mag});
}

template <class F> int64_t toLong(typename F::Bits a) {
    using T = Traits<F>;
    if (T::isNaN(a)) {
        return 0;
    }
    const Unpacked x = unpack<F>(a);
    if (x.exp < 0) {
        return 0;  // |a| < 1, zeros and subnormals included
    }
    if (x.exp >= 63) {
        return x.neg ? INT64_MIN : INT64_MAX;
    }
    const uint64_t mag = x.exp >= F::kFracBits ? x.sig << (x.exp - F::kFracBits)
                                               : x.sig >> (F::kFracBits - x.exp);
    return x.neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
}

template <class F> int32_t toInt(typename F::Bits a) {
    return static_cast<int32_t>(std::clamp<int64_t>(toLong<F>(a), INT32_MIN, INT32_MAX));
}

template <class From, class To> typename To::Bits convert(typename From::Bits a) {
    using S = Traits<From>;
    using D = Traits<To>;
    const bool neg = S::isNeg(a);
    if (S::isNaN(a)) {
        return To::kConversionNaN | D::signOf(neg);
    }
    if (S::isInf(a)) {
        return D::signOf(neg) | D::kInf;
    }
    if (S::isZero(a)) {
        return D::signOf(neg);
    }
    const Unpacked x = unpack<From>(a);
    return roundPack<To>(neg, x.exp, u128{x.sig} << (64 + To::kFracBits - From::kFracBits));
}

template <class F> int32_t compare(typename F::Bits a, typename F::Bits b, int32_t unordered) {
    using T = Traits<F>;
    if (T::isNaN(a) || T::isNaN(b)) {
        return unordered;
    }
    if (T::isZero(a) && T::isZero(b)) {
        return 0;
    }
    if (T::isNeg(a) != T::isNeg(b)) {
        return T::isNeg(a) ? -1 : 1;
    }
    const auto magA = a & ~T::kSign;
    const auto magB = b & ~T::kSign;
    const int32_t c = magA < magB ? -1 : (magA > magB ? 1 : 0);
    return T::isNeg(a) ? -c : c;
}


} // namespace

// The software path of every operation, behind the inline fast paths.
namespace softfloat {
uint32_t floatAdd(uint32_t a, uint32_t b) { return add<FloatFormat>(a, b); }
uint32_t floatSub(uint32_t a, uint32_t b) { return sub<FloatFormat>(a, b); }
uint32_t floatMul(uint32_t a, uint32_t b) { return mul<FloatFormat>(a, b); }
uint32_t floatDiv(uint32_t a, uint32_t b) { return div<FloatFormat>(a, b); }
uint64_t doubleAdd(uint64_t a, uint64_t b) { return add<DoubleFormat>(a, b); }
uint64_t doubleSub(uint64_t a, uint64_t b) { return sub<DoubleFormat>(a, b); }
uint64_t doubleMul(uint64_t a, uint64_t b) { return mul<DoubleFormat>(a, b); }
uint64_t doubleDiv(uint64_t a, uint64_t b) { return div<DoubleFormat>(a, b); }
uint32_t intToFloat(int32_t value) { return fromLong<FloatFormat>(value); }
uint64_t intToDouble(int32_t value) { return fromLong<DoubleFormat>(value); }
uint32_t longToFloat(int64_t value) { return fromLong<FloatFormat>(value); }
uint64_t longToDouble(int64_t value) { return fromLong<DoubleFormat>(value); }
int32_t floatToInt(uint32_t a) { return toInt<FloatFormat>(a); }
int64_t floatToLong(uint32_t a) { return toLong<FloatFormat>(a); }
uint64_t floatToDouble(uint32_t a) { return convert<FloatFormat, DoubleFormat>(a); }
int32_t doubleToInt(uint64_t a) { return toInt<DoubleFormat>(a); }
int64_t doubleToLong(uint64_t a) { return toLong<DoubleFormat>(a); }
uint32_t doubleToFloat(uint64_t a) { return convert<DoubleFormat, FloatFormat>(a); }
int32_t floatCompare(uint32_t a, uint32_t b, int32_t unordered) { return jvm::compare<FloatFormat>(a, b, unordered); }
int32_t doubleCompare(uint64_t a, uint64_t b, int32_t unordered) { return jvm::compare<DoubleFormat>(a, b, unordered); }
} // namespace softfloat

uint32_t vmFloatRem(uint32_t a, uint32_t b) { return rem<FloatFormat>(a, b); }
uint64_t vmDoubleRem(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh) {
    return rem<DoubleFormat>(vmDoubleBits(aLow, aHigh), vmDoubleBits(bLow, bHigh));
}

uint64_t vmDoubleRoundPack(uint32_t sign, int32_t exponent, uint64_t significand, uint64_t guard) {
    return roundPack<DoubleFormat>((sign >> 31) != 0, exponent, (u128{significand} << 64) | guard);
}

uint32_t vmFloatRoundPack(uint32_t sign, int32_t exponent, uint32_t significand, uint32_t guard) {
    return roundPack<FloatFormat>((sign >> 31) != 0, exponent,
                                  (u128{significand} << 64) | (u128{guard} << 32));
}

uint64_t vmDoubleNormalizeSubnormal(uint64_t significand, int32_t* exponent) {
    return normalizeSubnormal<DoubleFormat>(significand, exponent);
}

uint32_t vmFloatNormalizeSubnormal(uint32_t significand, int32_t* exponent) {
    return static_cast<uint32_t>(normalizeSubnormal<FloatFormat>(significand, exponent));
}

} // namespace tarnel::jvm
