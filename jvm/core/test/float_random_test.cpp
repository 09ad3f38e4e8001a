// Randomized comparison of the software floating point with the host's IEEE
// arithmetic (x86-64 SSE, round to nearest even, no flush to zero).
//
// Operands are random bit patterns, boundary values (zeros, subnormals,
// extremes, infinities, NaNs) and pairs built to be close to each other so
// that cancellations, exact ties and carries come up often. Every non-NaN
// result must equal the host's bit for bit; remainder and float-to-integer
// conversions are checked against the Java rules; a NaN result must come out
// where the host's does and be the NaN our own rules choose (the first NaN
// operand unchanged, else the default NaN).
//
// The count of operand pairs per format is fixed for CI (fewer under the
// sanitizers); set TARNEL_FLOAT_RANDOM_COUNT to run more, e.g.
//   TARNEL_FLOAT_RANDOM_COUNT=20000000 ./jvm_float_soft_float_tests --gtest_filter='SoftFloatRandom*'
// and TARNEL_FLOAT_RANDOM_SEED to change the seed.
#include "jvm/core/SoftFloat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace tarnel::jvm {
namespace {

#ifdef TARNEL_SANITIZE
constexpr uint64_t kDefaultCount = 100000;
#else
constexpr uint64_t kDefaultCount = 300000;
#endif

uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return std::strtoull(text, nullptr, 0);
}

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {  // splitmix64
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }

private:
    uint64_t state_;
};

// Format description for the generator and the checks.
template <class Bits> struct Fmt;
template <> struct Fmt<uint64_t> {
    static constexpr int kFrac = 52;
    static constexpr uint64_t kMaxField = 2047;
    static constexpr uint64_t kDefaultNaN = kDoubleDefaultNaN;
    static constexpr uint64_t kConversionNaN = kDoubleConversionNaN;
    static constexpr const char* kName = "double";
    using Host = double;
};
template <> struct Fmt<uint32_t> {
    static constexpr int kFrac = 23;
    static constexpr uint32_t kMaxField = 255;
    static constexpr uint32_t kDefaultNaN = kFloatDefaultNaN;
    static constexpr uint32_t kConversionNaN = kFloatConversionNaN;
    static constexpr const char* kName = "float";
    using Host = float;
};

template <class Bits> constexpr Bits kSignBit = Bits{1} << (sizeof(Bits) * 8 - 1);
template <class Bits> constexpr Bits kFracMask = (Bits{1} << Fmt<Bits>::kFrac) - 1;

template <class Bits> bool isNaN(Bits b) {
    return (b & ~kSignBit<Bits>) > (Bits(Fmt<Bits>::kMaxField) << Fmt<Bits>::kFrac);
}

template <class Bits> Bits make(bool neg, uint64_t field, uint64_t frac) {
    return (neg ? kSignBit<Bits> : 0) | Bits(field << Fmt<Bits>::kFrac) | (Bits(frac) & kFracMask<Bits>);
}

template <class Bits> Bits randomOperand(Rng& rng) {
    using F = Fmt<Bits>;
    const bool neg = (rng.next() & 1) != 0;
    const uint64_t fracBits = rng.next();
    switch (rng.below(8)) {
    case 0:
    case 1:
        return Bits(rng.next());
    case 2: {  // boundary values
        const Bits table[] = {
            make<Bits>(neg, 0, 0),                    // zero
            make<Bits>(neg, 0, 1),                    // smallest subnormal
            make<Bits>(neg, 0, kFracMask<Bits>),      // largest subnormal
            make<Bits>(neg, 1, 0),                    // smallest normal
            make<Bits>(neg, F::kMaxField - 1, ~0ull), // largest finite
            make<Bits>(neg, F::kMaxField, 0),         // infinity
            make<Bits>(neg, F::kMaxField, fracBits | (1ull << (F::kFrac - 1))), // quiet NaN
            make<Bits>(neg, F::kMaxField, (fracBits | 1) & ~(1ull << (F::kFrac - 1))), // signalling
            make<Bits>(neg, F::kMaxField / 2, 0),     // 1.0
            make<Bits>(neg, F::kMaxField / 2 + 31, 0), // 2^31
            make<Bits>(neg, F::kMaxField / 2 + 63, 0), // 2^63
            make<Bits>(neg, F::kMaxField / 2 + F::kFrac, rng.below(4)), // near 2^p
        };
        return table[rng.below(std::size(table))];
    }
    case 3:  // subnormals and their neighbourhood
        return make<Bits>(neg, rng.below(3), fracBits >> rng.below(F::kFrac));
    case 4:  // near the top of the range
        return make<Bits>(neg, F::kMaxField - 1 - rng.below(3), fracBits);
    case 5:  // few significant bits, so that sums and products tie
        return make<Bits>(neg, F::kMaxField / 2 - 8 + rng.below(16),
                          fracBits & ~(kFracMask<Bits> >> rng.below(F::kFrac + 1)));
    case 6:  // moderate exponents, integers and conversion limits
        return make<Bits>(neg, F::kMaxField / 2 + rng.below(70), fracBits);
    default:
        return make<Bits>(neg, 1 + rng.below(F::kMaxField - 1), fracBits);
    }
}

// A second operand that is often close to the first.
template <class Bits> Bits relatedOperand(Rng& rng, Bits a) {
    using F = Fmt<Bits>;
    switch (rng.below(4)) {
    case 0: {  // a few units away, either sign
        const Bits b = a + Bits(rng.below(5)) - 2;
        return (rng.next() & 1) != 0 ? b ^ kSignBit<Bits> : b;
    }
    case 1: {  // exponent a little away, random fraction
        const int64_t field = int64_t((a >> F::kFrac) & F::kMaxField) + int64_t(rng.below(F::kFrac * 2 + 8)) -
                              (F::kFrac + 4);
        const uint64_t clamped = field < 0 ? 0 : (field >= int64_t(F::kMaxField) ? F::kMaxField - 1 : field);
        return make<Bits>((rng.next() & 1) != 0, clamped, rng.next());
    }
    default:
        return randomOperand<Bits>(rng);
    }
}

template <class Bits> typename Fmt<Bits>::Host host(Bits b) {
    return std::bit_cast<typename Fmt<Bits>::Host>(b);
}
template <class Bits> Bits bits(typename Fmt<Bits>::Host v) { return std::bit_cast<Bits>(v); }

template <class Bits> std::string hex(Bits b) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, int(sizeof(Bits) * 2), uint64_t{b});
    return text;
}

int64_t javaToLong(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 0x1p63) {
        return INT64_MAX;
    }
    if (v <= -0x1p63) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(v);
}

int32_t javaToInt(double v) {
    const int64_t l = javaToLong(v);
    return l > INT32_MAX ? INT32_MAX : (l < INT32_MIN ? INT32_MIN : static_cast<int32_t>(l));
}

// The soft operations of one format, behind one signature.
struct Ops64 {
    static uint64_t add(uint64_t a, uint64_t b) { return vmDoubleAdd(vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b)); }
    static uint64_t sub(uint64_t a, uint64_t b) { return vmDoubleSub(vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b)); }
    static uint64_t mul(uint64_t a, uint64_t b) { return vmDoubleMul(vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b)); }
    static uint64_t div(uint64_t a, uint64_t b) { return vmDoubleDiv(vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b)); }
    static uint64_t rem(uint64_t a, uint64_t b) { return vmDoubleRem(vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b)); }
    static int32_t cmp(uint64_t a, uint64_t b, int32_t u) { return vmDoubleCompare(vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b), u); }
    static int32_t toInt(uint64_t a) { return vmDoubleToInt(vmDoubleLow(a), vmDoubleHigh(a)); }
    static int64_t toLong(uint64_t a) { return vmDoubleToLong(vmDoubleLow(a), vmDoubleHigh(a)); }
};
struct Ops32 {
    static uint32_t add(uint32_t a, uint32_t b) { return vmFloatAdd(a, b); }
    static uint32_t sub(uint32_t a, uint32_t b) { return vmFloatSub(a, b); }
    static uint32_t mul(uint32_t a, uint32_t b) { return vmFloatMul(a, b); }
    static uint32_t div(uint32_t a, uint32_t b) { return vmFloatDiv(a, b); }
    static uint32_t rem(uint32_t a, uint32_t b) { return vmFloatRem(a, b); }
    static int32_t cmp(uint32_t a, uint32_t b, int32_t u) { return vmFloatCompare(a, b, u); }
    static int32_t toInt(uint32_t a) { return vmFloatToInt(a); }
    static int64_t toLong(uint32_t a) { return vmFloatToLong(a); }
};

// Collects mismatches, reporting the first few in full.
class Mismatches {
public:
    template <class Bits, class Value>
    void check(const char* op, Bits a, Bits b, Value got, Value want) {
        if (got == want) {
            return;
        }
        if (++count_ <= 12) {
            ADD_FAILURE() << Fmt<Bits>::kName << " " << op << "(" << hex(a) << ", " << hex(b)
                          << "): got " << hex(uint64_t(got)) << ", want " << hex(uint64_t(want));
        }
    }
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
};

// The host result, or our NaN rule when the host's result is a NaN.
template <class Bits> Bits expectBinary(Bits a, Bits b, typename Fmt<Bits>::Host hostResult) {
    const Bits h = bits<Bits>(hostResult);
    if (!isNaN(h)) {
        return h;
    }
    if (isNaN(a)) {
        return a;
    }
    return isNaN(b) ? b : Fmt<Bits>::kDefaultNaN;
}

template <class Bits, class Ops> uint64_t runBinary(uint64_t count, uint64_t seed) {
    using Host = typename Fmt<Bits>::Host;
    Rng rng(seed);
    Mismatches m;
    for (uint64_t i = 0; i < count; ++i) {
        const Bits a = randomOperand<Bits>(rng);
        const Bits b = relatedOperand<Bits>(rng, a);
        const Host x = host(a);
        const Host y = host(b);
        m.check("add", a, b, Ops::add(a, b), expectBinary(a, b, Host(x + y)));
        m.check("sub", a, b, Ops::sub(a, b), expectBinary(a, b, Host(x - y)));
        m.check("mul", a, b, Ops::mul(a, b), expectBinary(a, b, Host(x * y)));
        m.check("div", a, b, Ops::div(a, b), expectBinary(a, b, Host(x / y)));
        m.check("rem", a, b, Ops::rem(a, b), expectBinary(a, b, Host(std::fmod(x, y))));
        const bool unordered = std::isnan(x) || std::isnan(y);
        const int32_t ordered = x < y ? -1 : (x > y ? 1 : 0);
        m.check("cmp_l", a, b, Ops::cmp(a, b, -1), unordered ? -1 : ordered);
        m.check("cmp_g", a, b, Ops::cmp(a, b, 1), unordered ? 1 : ordered);
        m.check("to_int", a, b, Ops::toInt(a), javaToInt(double(x)));
        m.check("to_long", a, b, Ops::toLong(a), javaToLong(double(x)));
    }
    return m.count();
}

// Conversions from a random 64-bit pattern and to the other format.
uint64_t runConversions(uint64_t count, uint64_t seed) {
    Rng rng(seed);
    Mismatches m;
    for (uint64_t i = 0; i < count; ++i) {
        // Longs with every magnitude, and near the rounding points.
        const int64_t l = static_cast<int64_t>(rng.next() >> rng.below(64));
        const auto lw = static_cast<uint64_t>(l);
        m.check("long_to_double", lw, lw, vmLongToDouble(vmDoubleLow(lw), vmDoubleHigh(lw)),
                bits<uint64_t>(static_cast<double>(l)));
        m.check("long_to_float", lw, lw, vmLongToFloat(vmDoubleLow(lw), vmDoubleHigh(lw)),
                bits<uint32_t>(static_cast<float>(l)));
        const auto n = static_cast<int32_t>(l);
        m.check("int_to_float", lw, lw, vmIntToFloat(n), bits<uint32_t>(static_cast<float>(n)));
        m.check("int_to_double", lw, lw, vmIntToDouble(n), bits<uint64_t>(static_cast<double>(n)));

        const uint64_t d = randomOperand<uint64_t>(rng);
        const uint32_t wantF = isNaN(d) ? (kFloatConversionNaN | uint32_t(d >> 32 & 0x80000000u))
                                        : bits<uint32_t>(static_cast<float>(host(d)));
        m.check("double_to_float", d, d, vmDoubleToFloat(vmDoubleLow(d), vmDoubleHigh(d)), wantF);

        const uint32_t f = randomOperand<uint32_t>(rng);
        const uint64_t wantD = isNaN(f) ? (kDoubleConversionNaN | (uint64_t(f & 0x80000000u) << 32))
                                        : bits<uint64_t>(static_cast<double>(host(f)));
        m.check("float_to_double", f, f, vmFloatToDouble(f), wantD);
    }
    return m.count();
}

uint64_t count() { return envNumber("TARNEL_FLOAT_RANDOM_COUNT", kDefaultCount); }
uint64_t seed() { return envNumber("TARNEL_FLOAT_RANDOM_SEED", 0x5EEDF10A7ull); }

TEST(SoftFloatRandom, DoubleOperationsMatchHost) {
    EXPECT_EQ(0u, (runBinary<uint64_t, Ops64>(count(), seed())));
}

TEST(SoftFloatRandom, FloatOperationsMatchHost) {
    EXPECT_EQ(0u, (runBinary<uint32_t, Ops32>(count(), seed() + 1)));
}

TEST(SoftFloatRandom, ConversionsMatchHost) {
    EXPECT_EQ(0u, runConversions(count(), seed() + 2));
}

} // namespace
} // namespace tarnel::jvm
