// MathKernels: the classic argument reduction and kernels, written over a
// small value type whose operators are the software floating-point
// operations, so the formulas read as they are and every step rounds exactly
// like IEEE double arithmetic.
#include "jvm/core/MathKernels.h"

#include "jvm/core/SoftFloat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace tarnel::jvm {
namespace {

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kInfBits = 0x7FF0000000000000ull;
constexpr uint64_t kFracMask = 0x000FFFFFFFFFFFFFull;

// A double as its bit pattern, with arithmetic done by SoftFloat.
struct SoftDouble {
    uint64_t bits = 0;

    uint32_t low() const { return vmDoubleLow(bits); }
    uint32_t high() const { return vmDoubleHigh(bits); }
    uint32_t absHigh() const { return high() & 0x7FFFFFFFu; }
    bool negative() const { return (bits & kSignBit) != 0; }
    bool isZero() const { return (bits & ~kSignBit) == 0; }
    // With the sign bit masked off, the patterns above kInfBits are exactly the NaNs.
    bool isNaN() const { return (bits & ~kSignBit) > kInfBits; }
    bool isInf() const { return (bits & ~kSignBit) == kInfBits; }
};

constexpr SoftDouble bitsOf(uint64_t b) { return SoftDouble{b}; }
SoftDouble words(uint32_t low, uint32_t high) { return SoftDouble{vmDoubleBits(low, high)}; }

// Each operator rounds once, so regrouping a formula below, even into an algebraically equal one,
// can change its result bits.
SoftDouble operator+(SoftDouble a, SoftDouble b) { return {vmDoubleAdd(a.low(), a.high(), b.low(), b.high())}; }
SoftDouble operator-(SoftDouble a, SoftDouble b) { return {vmDoubleSub(a.low(), a.high(), b.low(), b.high())}; }
SoftDouble operator*(SoftDouble a, SoftDouble b) { return {vmDoubleMul(a.low(), a.high(), b.low(), b.high())}; }
SoftDouble operator/(SoftDouble a, SoftDouble b) { return {vmDoubleDiv(a.low(), a.high(), b.low(), b.high())}; }
SoftDouble operator-(SoftDouble a) { return {vmDoubleNeg(a.low(), a.high())}; }
SoftDouble& operator+=(SoftDouble& a, SoftDouble b) { return a = a + b; }
SoftDouble& operator-=(SoftDouble& a, SoftDouble b) { return a = a - b; }
SoftDouble& operator*=(SoftDouble& a, SoftDouble b) { return a = a * b; }
int32_t compare(SoftDouble a, SoftDouble b) { return vmDoubleCompare(a.low(), a.high(), b.low(), b.high(), kCompareUnorderedLow); }
bool operator==(SoftDouble a, SoftDouble b) { return vmDoubleCompare(a.low(), a.high(), b.low(), b.high(), 2) == 0; }
bool operator>=(SoftDouble a, SoftDouble b) { return compare(a, b) >= 0; }

SoftDouble toDouble(int32_t v) { return {vmIntToDouble(v)}; }
int32_t toInt(SoftDouble a) { return vmDoubleToInt(a.low(), a.high()); }
SoftDouble withLow(SoftDouble a, uint32_t low) { return words(low, a.high()); }
SoftDouble scalbn(SoftDouble a, int32_t n) { return {vmScaleByPowerOfTwo(a.low(), a.high(), n)}; }
SoftDouble floorOf(SoftDouble a) { return {vmMathFloor(a.low(), a.high())}; }

// The VM's poll hook: a point where a long computation could let the host
// run. Nothing needs to run there in this system.
void pollHook() {}

constexpr SoftDouble kZero = bitsOf(0);
constexpr SoftDouble kHalf = bitsOf(0x3FE0000000000000ull);
constexpr SoftDouble kOne = bitsOf(0x3FF0000000000000ull);
constexpr SoftDouble kTwo = bitsOf(0x4000000000000000ull);
constexpr SoftDouble kEight = bitsOf(0x4020000000000000ull);
constexpr SoftDouble kEighth = bitsOf(0x3FC0000000000000ull);
constexpr SoftDouble kTwo24 = bitsOf(0x4170000000000000ull);   // 2^24
constexpr SoftDouble kTwoM24 = bitsOf(0x3E70000000000000ull);  // 2^-24
constexpr SoftDouble kNineThirtySeconds = bitsOf(0x3FD2000000000000ull);  // 0.28125

// Sine kernel coefficients.
constexpr SoftDouble kS1 = bitsOf(0xBFC5555555555549ull);
constexpr SoftDouble kS2 = bitsOf(0x3F8111111110F8A6ull);
constexpr SoftDouble kS3 = bitsOf(0xBF2A01A019C161D5ull);
constexpr SoftDouble kS4 = bitsOf(0x3EC71DE357B1FE7Dull);
constexpr SoftDouble kS5 = bitsOf(0xBE5AE5E68A2B9CEBull);
constexpr SoftDouble kS6 = bitsOf(0x3DE5D93A5ACFD57Cull);

// Cosine kernel coefficients.
constexpr SoftDouble kC1 = bitsOf(0x3FA555555555554Cull);
constexpr SoftDouble kC2 = bitsOf(0xBF56C16C16C15177ull);
constexpr SoftDouble kC3 = bitsOf(0x3EFA01A019CB1590ull);
constexpr SoftDouble kC4 = bitsOf(0xBE927E4F809C52ADull);
constexpr SoftDouble kC5 = bitsOf(0x3E21EE9EBDB4B1C4ull);
constexpr SoftDouble kC6 = bitsOf(0xBDA8FAE9BE8838D4ull);

// Tangent kernel coefficients T0 to T12, and pi/4 in two parts.
constexpr SoftDouble kTan[13] = {
    bitsOf(0x3FD5555555555563ull), bitsOf(0x3FC111111110FE7Aull), bitsOf(0x3FABA1BA1BB341FEull),
    bitsOf(0x3F9664F48406D637ull), bitsOf(0x3F8226E3E96E8493ull), bitsOf(0x3F6D6D22C9560328ull),
    bitsOf(0x3F57DBC8FEE08315ull), bitsOf(0x3F4344D8F2F26501ull), bitsOf(0x3F3026F71A8D1068ull),
    bitsOf(0x3F147E88A03792A6ull), bitsOf(0x3F12B80F32F0A7E9ull), bitsOf(0xBEF375CBDB605373ull),
    bitsOf(0x3EFB2A7074BF7AD4ull),
};
constexpr SoftDouble kPiOver4 = bitsOf(0x3FE921FB54442D18ull);
constexpr SoftDouble kPiOver4Low = bitsOf(0x3C81A62633145C07ull);

// Medium reduction: 2/pi, and pi/2 as 33 + 33 + 33 + 53 bits.
constexpr SoftDouble kInvPiOver2 = bitsOf(0x3FE45F306DC9C883ull);
// In the medium range n has at most 20 significant bits, so its product with one of these
// shortened parts is exact. Each tail holds what remains of pi/2 after the parts up to its own
// number.
constexpr SoftDouble kPiOver2Part1 = bitsOf(0x3FF921FB54400000ull);
constexpr SoftDouble kPiOver2Tail1 = bitsOf(0x3DD0B4611A626331ull);
constexpr SoftDouble kPiOver2Part2 = bitsOf(0x3DD0B4611A600000ull);
constexpr SoftDouble kPiOver2Tail2 = bitsOf(0x3BA3198A2E037073ull);
constexpr SoftDouble kPiOver2Part3 = bitsOf(0x3BA3198A2E000000ull);
constexpr SoftDouble kPiOver2Tail3 = bitsOf(0x397B839A252049C1ull);

// High words of n * pi/2 for n = 1 to 32.
constexpr uint32_t kPiOver2MultiplesHigh[32] = {
    0x3FF921FB, 0x400921FB, 0x4012D97C, 0x401921FB, 0x401F6A7A, 0x4022D97C, 0x4025FDBB, 0x402921FB,
    0x402C463A, 0x402F6A7A, 0x4031475C, 0x4032D97C, 0x40346B9C, 0x4035FDBB, 0x40378FDB, 0x403921FB,
    0x403AB41B, 0x403C463A, 0x403DD85A, 0x403F6A7A, 0x40407E4C, 0x4041475C, 0x4042106C, 0x4042D97C,
    0x4043A28C, 0x40446B9C, 0x404534AC, 0x4045FDBB, 0x4046C6CB, 0x40478FDB, 0x404858EB, 0x404921FB,
};

// 2/pi in 24-bit chunks.
constexpr int32_t kTwoOverPi[66] = {
    0xA2F983, 0x6E4E44, 0x1529FC, 0x2757D1, 0xF534DD, 0xC0DB62, 0x95993C, 0x439041, 0xFE5163,
    0xABDEBB, 0xC561B7, 0x246E3A, 0x424DD2, 0xE00649, 0x2EEA09, 0xD1921C, 0xFE1DEB, 0x1CB129,
    0xA73EE8, 0x8235F5, 0x2EBB44, 0x84E99C, 0x7026B4, 0x5F7E41, 0x3991D6, 0x398353, 0x39F49C,
    0x845F8B, 0xBDF928, 0x3B1FF8, 0x97FFDE, 0x05980F, 0xEF2F11, 0x8B5A0A, 0x6D1F6D, 0x367ECF,
    0x27CB09, 0xB74F46, 0x3F669E, 0x5FEA2D, 0x7527BA, 0xC7EBE5, 0xF17B3D, 0x0739F7, 0x8A5292,
    0xEA6BFB, 0x5FB11F, 0x8D5D08, 0x560330, 0x46FC7B, 0x6BABF0, 0xCFBC20, 0x9AF436, 0x1DA9E3,
    0x91615E, 0xE61B08, 0x659985, 0x5F14A0, 0x68408D, 0xFFD880, 0x4D7327, 0x310606, 0x1556CA,
    0x73A8C9, 0x60E27B, 0xC08C6B,
};

// pi/2 in pieces of 24 significant bits.
constexpr SoftDouble kPiOver2Pieces[8] = {
    bitsOf(0x3FF921FB40000000ull), bitsOf(0x3E74442D00000000ull), bitsOf(0x3CF8469880000000ull),
    bitsOf(0x3B78CC5160000000ull), bitsOf(0x39F01B8380000000ull), bitsOf(0x387A252040000000ull),
    bitsOf(0x36E3822280000000ull), bitsOf(0x3569F31D00000000ull),
};

// The largest e0 a double can produce (exponent 1023 minus 23).
constexpr int32_t kLargestE0 = 1000;
// Initial number of terms of the large reduction in double precision.
constexpr int kLargeTerms = 4;
// Room for the terms the large reduction may add when it recomputes.
constexpr int kLargeSlots = 20;

// Multiplies x by the stretch of 2/pi that matters, takes the integer part of the product modulo 8
// as n, and multiplies the fraction back by pi/2. x holds nx chunks, most significant first.
// Leading chunks of 2/pi whose products with x are multiples of 8 are skipped, as they affect
// neither n's low three bits nor the fraction.
int32_t reduceLarge(const SoftDouble* x, SoftDouble* y, int32_t e0, int32_t nx) {
    const int jk = kLargeTerms;
    const int jp = jk;
    const int jx = nx - 1;
    // jv is the first chunk of 2/pi used; the lower bound of 0 serves small e0.
    const int jv = std::max((e0 - 3) / 24, 0);
    // Term q[i] counts units of 2^(q0 - 24 i). From e0 = 3 up, q0 lies in -21 to 2, which is why 1
    // and 2 are the only positive cases handled below. For e0 = 1000, jv is 41 and q0 is -8.
    int q0 = e0 - 24 * (jv + 1);

    SoftDouble f[kLargeSlots];
    SoftDouble q[kLargeSlots];
    SoftDouble fq[kLargeSlots];
    int32_t iq[kLargeSlots] = {};

    // f[0] to f[jx + jk], where f[jx + jk] = 2/pi chunk jv + jk.
    for (int i = 0, j = jv - jx; i <= jx + jk; ++i, ++j) {
        // Positions before the start of 2/pi count as zero, so the sums need no bounds test.
        f[i] = j < 0 ? kZero : toDouble(kTwoOverPi[j]);
    }
    for (int i = 0; i <= jk; ++i) {
        SoftDouble fw = kZero;
        for (int j = 0; j <= jx; ++j) {
            // A product of two 24-bit integers has at most 48 bits, so the sum of up to three of
            // them is exact in a double.
            fw += x[j] * f[jx + i - j];
        }
        q[i] = fw;
    }

    int jz = jk;
    int32_t n = 0;
    int32_t ih = 0;
    SoftDouble z;
    for (;;) {
        // Distil q[] into 24-bit integers, most significant last.
        z = q[jz];
        for (int i = 0, j = jz; j > 0; ++i, --j) {
            // The part of z above 24 bits is carried into the next more significant term, and
            // iq[i] keeps the low 24 bits. q[] itself is left intact, so a further pass can distil
            // it again.
            const SoftDouble fw = toDouble(toInt(kTwoM24 * z));
            iq[i] = toInt(z - kTwo24 * fw);
            z = q[j - 1] + fw;
        }
        // The integer part modulo 8.
        z = scalbn(z, q0);
        // Dropping multiples of 8 keeps the conversion to int in range. For z = 21.25 this leaves
        // 5.25, so n is 5 and z becomes 0.25.
        z -= kEight * floorOf(z * kEighth);
        n = toInt(z);
        z -= toDouble(n);
        ih = 0;
        // With q0 of 1 or 2, the top q0 bits of the highest chunk still belong to the integer part
        // and move into n. ih is then the leading bit of the fraction, set when it is one half or
        // more.
        if (q0 > 0) {
            const int32_t i = iq[jz - 1] >> (24 - q0);
            n += i;
            iq[jz - 1] -= i << (24 - q0);
            ih = iq[jz - 1] >> (23 - q0);
        } else if (q0 == 0) {
            // Here the whole chunk is fraction, and its bit 23 is worth one half.
            ih = iq[jz - 1] >> 23;
        } else if (z >= kHalf) {
            // For negative q0 the top of the fraction sits in z, so z decides. The value 2 also
            // records that z itself must be complemented below.
            ih = 2;
        }

        if (ih > 0) {  // the fraction exceeds one half: take 1 - fraction
            n += 1;
            int32_t carry = 0;
            // Subtracts the chunks in base 2^24, least significant first: zeros stay until the
            // first nonzero chunk, which is taken from 2^24, and the later ones are taken from
            // 2^24 - 1. {0, 5, 7} becomes {0, 0xFFFFFB, 0xFFFFF8}.
            for (int i = 0; i < jz; ++i) {
                const int32_t j = iq[i];
                if (carry == 0) {
                    if (j != 0) {
                        carry = 1;
                        iq[i] = 0x1000000 - j;
                    }
                } else {
                    iq[i] = 0xFFFFFF - j;
                }
            }
            // The complement also set the top q0 bits, which belong to n and must be cleared
            // again.
            if (q0 == 1) {
                iq[jz - 1] &= 0x7FFFFF;
            } else if (q0 == 2) {
                iq[jz - 1] &= 0x3FFFFF;
            }
            if (ih == 2) {
                z = kOne - z;
                // A nonzero lower chunk borrowed one unit of 2^q0 from z.
                if (carry != 0) {
                    z -= scalbn(kOne, q0);
                }
            }
        }

        // A fraction of exactly zero needs more terms of 2/pi.
        if (!(z == kZero)) {
            break;
        }
        int32_t j = 0;
        // After terms were added, a nonzero chunk at index jk or above still has at least jk
        // chunks below it, which is precision enough. On the first pass jz equals jk, so the loop
        // is empty and more terms are fetched.
        for (int i = jz - 1; i >= jk; --i) {
            j |= iq[i];
        }
        if (j != 0) {
            break;
        }
        int k = 1;
        // k ends one above the number of zero chunks found from iq[jk - 1] downwards: with iq[3]
        // zero and iq[2] nonzero it is 2.
        while (iq[jk - k] == 0) {
            ++k;
        }
        for (int i = jz + 1; i <= jz + k; ++i) {
            // Older entries of f and q stay valid, so only the k new terms are computed.
            f[jx + i] = toDouble(kTwoOverPi[jv + i]);
            SoftDouble fw = kZero;
            for (int jj = 0; jj <= jx; ++jj) {
                fw += x[jj] * f[jx + i - jj];
            }
            q[i] = fw;
        }
        jz += k;
        pollHook();
    }

    // Chop off zero terms, or split the last term into 24-bit pieces.
    if (z == kZero) {
        // Each zero chunk dropped from the top lowers q0 by 24, so 2^q0 stays the weight of
        // iq[jz]. The loop stops because the pass above ended with a nonzero chunk.
        jz -= 1;
        q0 -= 24;
        while (iq[jz] == 0) {
            --jz;
            q0 -= 24;
        }
    } else {
        // Turns the fraction in z into an integer counted in units of 2^q0. It can reach 2^24 only
        // when q0 is below -24; it then takes two chunks, and q0 rises to the weight of the new
        // top one.
        z = scalbn(z, -q0);
        if (z >= kTwo24) {
            const SoftDouble fw = toDouble(toInt(kTwoM24 * z));
            iq[jz] = toInt(z - kTwo24 * fw);
            jz += 1;
            q0 += 24;
            iq[jz] = toInt(fw);
        } else {
            iq[jz] = toInt(z);
        }
    }

    // The integer chunks back to doubles.
    SoftDouble fw = scalbn(kOne, q0);
    // The top chunk iq[jz] is worth 2^q0, and each one below it 2^-24 of its neighbour. q is
    // reused here for the scaled fraction.
    for (int i = jz; i >= 0; --i) {
        q[i] = fw * toDouble(iq[i]);
        fw *= kTwoM24;
    }
    // Multiply by pi/2.
    for (int i = jz; i >= 0; --i) {
        SoftDouble sum = kZero;
        // fq[0] gets the leading product and later entries get smaller ones. At most jp + 1 = 5
        // pieces of pi/2 take part.
        for (int k = 0; k <= jp && k <= jz - i; ++k) {
            sum += kPiOver2Pieces[k] * q[i + k];
        }
        fq[jz - i] = sum;
    }
    // Compress into y[0] + y[1].
    SoftDouble sum = kZero;
    // Adding from the smallest term up loses the least to rounding.
    for (int i = jz; i >= 0; --i) {
        sum += fq[i];
    }
    // A nonzero ih means 1 - fraction was used and n was raised, so the remainder lies below the
    // multiple of pi/2 and is negative.
    y[0] = ih == 0 ? sum : -sum;
    // Taking the rounded sum from the leading term and adding the others again recovers what y[0]
    // lost to rounding; that becomes the tail.
    sum = fq[0] - sum;
    for (int i = 1; i <= jz; ++i) {
        sum += fq[i];
    }
    y[1] = ih == 0 ? sum : -sum;
    // Raising n may have made it 8, which the mask turns into 0.
    return n & 7;
}

// Picks the cheapest form that is accurate enough, judging by the high word of |x|. y[0] is the
// rounded remainder and y[1] the part that rounding dropped, which the kernels use as a
// correction.
int32_t reduce(SoftDouble x, SoftDouble* y) {
    pollHook();
    const uint32_t ix = x.absHigh();
    const bool neg = x.negative();
    const SoftDouble ax = bitsOf(x.bits & ~kSignBit);
    int32_t n = 0;
    if (ix <= 0x3FE921FB) {  // |x| <= pi/4: nothing to reduce
        y[0] = x;
        y[1] = kZero;
        return 0;
    }
    if (ix < 0x4002D97C) {  // |x| < 3pi/4: n = +-1
        SoftDouble z = ax - kPiOver2Part1;
        if (ix != 0x3FF921FB) {
            y[0] = z - kPiOver2Tail1;
            y[1] = (z - y[0]) - kPiOver2Tail1;
        } else {  // near pi/2: 33 + 33 + 53 bits of pi
            z -= kPiOver2Part2;
            y[0] = z - kPiOver2Tail2;
            y[1] = (z - y[0]) - kPiOver2Tail2;
        }
        n = 1;
    } else if (ix <= 0x413921FB) {  // |x| <= 2^19 pi/2: medium
        // Adding one half before truncating rounds to the nearest multiple. For x = 10, 10 * 2/pi
        // + 0.5 is about 6.87, so n is 6 and the remainder about 0.575. n is at least 1 here, so
        // the index n - 1 below is valid.
        n = toInt(ax * kInvPiOver2 + kHalf);
        const SoftDouble fn = toDouble(n);
        SoftDouble r = ax - fn * kPiOver2Part1;
        SoftDouble w = fn * kPiOver2Tail1;
        // Equal high words mean that x and n * pi/2 agree in their leading bits, so the
        // subtraction may cancel most of them. From n = 32 on the table is not consulted and the
        // exponent test decides.
        if (n < 32 && ix != kPiOver2MultiplesHigh[n - 1]) {
            y[0] = r - w;  // no cancellation to fear
        } else {
            const int32_t j = static_cast<int32_t>(ix >> 20);
            y[0] = r - w;
            // i is how far the exponent fell from x to y[0], which measures the leading bits lost
            // to cancellation.
            int32_t i = j - static_cast<int32_t>((y[0].high() >> 20) & 0x7FF);
            if (i > 16) {  // second step, good to 118 bits
                SoftDouble t = r;
                w = fn * kPiOver2Part2;
                r = t - w;
                // (t - r) - w is the rounding error of the subtraction just done; folding it into
                // w keeps it in the result.
                w = fn * kPiOver2Tail2 - ((t - r) - w);
                y[0] = r - w;
                i = j - static_cast<int32_t>((y[0].high() >> 20) & 0x7FF);
                if (i > 49) {  // third step, 151 bits
                    t = r;
                    w = fn * kPiOver2Part3;
                    r = t - w;
                    w = fn * kPiOver2Tail3 - ((t - r) - w);
                    y[0] = r - w;
                }
            }
        }
        y[1] = (r - y[0]) - w;
    } else {
        // Large: |x| scaled by 2^-e0 into [2^23, 2^24), split into 24-bit
        // chunks, trailing zero chunks dropped.
        const int32_t e0 = static_cast<int32_t>(ix >> 20) - 1046;
        SoftDouble z = words(x.low(), ix - (static_cast<uint32_t>(e0) << 20));
        SoftDouble chunks[3];
        for (int i = 0; i < 2; ++i) {
            chunks[i] = toDouble(toInt(z));
            // The 53 significand bits split into 24, 24 and 5, so these steps are exact.
            z = (z - chunks[i]) * kTwo24;
        }
        chunks[2] = z;
        int32_t nx = 3;
        while (nx > 1 && chunks[nx - 1] == kZero) {
            --nx;
        }
        n = reduceLarge(chunks, y, e0, nx);
    }
    // The reduction is odd in x, so both parts and n change sign. Callers mask n, and a negative
    // value works there: -1 & 3 is 3.
    if (neg) {
        y[0] = -y[0];
        y[1] = -y[1];
        return -n;
    }
    return n;
}

SoftDouble kernelSin(SoftDouble x, SoftDouble y) {
    // The cubic term is too small to change x here. Returning x itself also keeps the sign of a
    // zero.
    if (x.absHigh() < 0x3E400000) {  // |x| < 2^-27
        return x;
    }
    const SoftDouble z = x * x;
    const SoftDouble v = z * x;
    const SoftDouble r = kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)));
    if (y.isZero()) {
        return x + v * (kS1 + z * r);
    }
    // The tail enters as y * (1 - z / 2), the leading terms of y * cos(x); the grouping adds the
    // small terms together before they meet x.
    return x - ((z * (kHalf * y - v * r) - y) - v * kS1);
}

SoftDouble kernelCos(SoftDouble x, SoftDouble y) {
    const uint32_t ix = x.absHigh();
    if (ix < 0x3E400000) {  // |x| < 2^-27
        return kOne;
    }
    const SoftDouble z = x * x;
    const SoftDouble r = z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
    if (ix < 0x3FD33333) {  // |x| < 0.3
        // x * y is the tail's effect, as cos(x + y) is close to cos(x) - x * y.
        return kOne - (kHalf * z - (z * r - x * y));
    }
    // Taking qx from both 1 and z / 2 makes the two closer in size to their difference, so less is
    // lost. Subtracting 0x00200000 lowers the exponent by 2, a division by 4: for x = 0.5, qx is
    // 0.125, hz is 0 and a is 0.875.
    const SoftDouble qx = ix > 0x3FE90000 ? kNineThirtySeconds : words(0, ix - 0x00200000);  // 0.28125 or x/4
    const SoftDouble hz = kHalf * z - qx;
    const SoftDouble a = kOne - qx;
    return a - (hz - (z * r - x * y));
}

SoftDouble kernelTanPoly(SoftDouble w, int32_t top) {
    SoftDouble acc = kTan[top];
    // Steps down by two, so w = x^4 separates odd from even coefficients: top = 11 uses entries 9,
    // 7, 5, 3 and 1, and top = 12 uses 10, 8, 6, 4 and 2.
    for (int32_t i = top - 2; i >= top - 10; i -= 2) {
        acc = kTan[i] + w * acc;
    }
    return acc;
}

// k selects tan (1) or its negative reciprocal (-1). Larger arguments are folded around pi/4 so
// that the polynomial only sees small ones; hx keeps the original sign for the end.
SoftDouble kernelTan(SoftDouble x, SoftDouble y, int32_t k) {
    const uint32_t hx = x.high();
    const uint32_t ix = x.absHigh();
    if (ix < 0x3E300000) {  // |x| < 2^-28: tan x is x; its reciprocal leaves y out
        // The reciprocal of either zero is +infinity, because the sign is cleared first.
        if (x.isZero() && k == -1) {
            return kOne / bitsOf(x.bits & ~kSignBit);
        }
        return k == 1 ? x : -(kOne / x);
    }
    const bool big = ix >= 0x3FE59428;  // |x| >= 0.6744
    if (big) {
        if (x.negative()) {
            x = -x;
            y = -y;
        }
        // Replaces x by pi/4 - x, with the tail y and the low part of pi/4 merged in, so that no
        // separate tail remains.
        x = (kPiOver4 - x) + (kPiOver4Low - y);
        y = kZero;
    }
    SoftDouble z = x * x;
    SoftDouble w = z * z;
    SoftDouble r = kernelTanPoly(w, 11);
    SoftDouble v = z * kernelTanPoly(w, 12);
    SoftDouble s = z * x;
    r = y + z * (s * (r + v) + y);
    r += kTan[0] * s;
    w = x + r;
    if (big) {
        v = toDouble(k);
        // Moves the sign bit of hx down to bit 1: a negative argument gives 1 - 2 = -1, a positive
        // one 1 - 0 = 1.
        const SoftDouble sign = toDouble(1 - static_cast<int32_t>((hx >> 30) & 2));
        // With w = tan(pi/4 - |x|), this equals (1 - w) / (1 + w) for k = 1 and -(1 + w) / (1 - w)
        // for k = -1, arranged as a small correction to v.
        return sign * (v - kTwo * (x - (w * w / (w + v) - r)));
    }
    if (k == 1) {
        return w;
    }
    // -1 / (x + r), computed with the extra precision of split operands.
    z = withLow(w, 0);
    // v is the part of x + r that the shortened z leaves out.
    v = r - (z - x);
    const SoftDouble a = -(kOne / w);
    // t and z have empty low words and so at most 21 significant bits each, which makes t * z
    // exact. s + t * v is then the error of t as -1 / (x + r), and a scales it into a correction.
    const SoftDouble t = withLow(a, 0);
    s = kOne + t * z;
    return t + a * (s + t * v);
}

// What the trigonometric functions share: a NaN comes back unchanged, an
// infinity gives the default NaN; any other x is reduced into y and n.
std::optional<SoftDouble> trigPrologue(uint32_t low, uint32_t high, SoftDouble* y, int32_t* n) {
    pollHook();
    const SoftDouble x = words(low, high);
    if (x.isNaN()) {
        return x;
    }
    if (x.isInf()) {
        return bitsOf(kDoubleDefaultNaN);
    }
    *n = reduce(x, y);
    // An empty result tells the caller that y and n have been set.
    return std::nullopt;
}

// sin(x) for quadrantShift 0, cos(x) = sin(x + pi/2) for quadrantShift 1.
uint64_t sineOrCosine(uint32_t low, uint32_t high, int32_t quadrantShift) {
    SoftDouble y[2];
    int32_t n = 0;
    if (const auto special = trigPrologue(low, high, y, &n)) {
        return special->bits;
    }
    // Each quadrant is a quarter turn, and negative n masks correctly. For cos with n = 1 the
    // index is 2, which gives -sin of the remainder.
    switch ((n + quadrantShift) & 3) {
    case 0: return kernelSin(y[0], y[1]).bits;
    case 1: return kernelCos(y[0], y[1]).bits;
    case 2: return (-kernelSin(y[0], y[1])).bits;
    default: return (-kernelCos(y[0], y[1])).bits;
    }
}

uint64_t floorBits(uint64_t x) {
    const SoftDouble v = bitsOf(x);
    if (v.isNaN() || v.isInf() || v.isZero()) {
        return x;
    }
    const int32_t e = static_cast<int32_t>((x >> 52) & 0x7FF) - 1023;
    if (e < 0) {
        return v.negative() ? 0xBFF0000000000000ull : 0;  // -1.0 or +0
    }
    if (e >= 52) {
        return x;
    }
    // These are the fraction bits worth less than 1 at exponent e; if they are all clear, x is
    // already an integer.
    const uint64_t fraction = kFracMask >> e;
    if ((x & fraction) == 0) {
        return x;
    }
    // Clearing bits rounds towards zero, so negative values first grow by one unit. -2.5
    // (0xC004000000000000) has e = 1, adding 0x0008000000000000 gives 0xC00C000000000000, and the
    // mask leaves 0xC008000000000000, which is -3.0.
    if (v.negative()) {
        x += (uint64_t{1} << 52) >> e;  // one unit more in magnitude; carries into the exponent
    }
    return x & ~fraction;
}

} // namespace

uint64_t vmMathSin(uint32_t low, uint32_t high) { return sineOrCosine(low, high, 0); }

uint64_t vmMathCos(uint32_t low, uint32_t high) { return sineOrCosine(low, high, 1); }

uint64_t vmMathTan(uint32_t low, uint32_t high) {
    SoftDouble y[2];
    int32_t n = 0;
    if (const auto special = trigPrologue(low, high, y, &n)) {
        return special->bits;
    }
    // For odd n the argument is a quarter turn off, and tan(y + pi/2) is -1 / tan(y), hence k =
    // -1.
    return kernelTan(y[0], y[1], (n & 1) == 0 ? 1 : -1).bits;
}

// Works on the significand as an integer and halves the exponent. The order of the tests matters:
// zeros go first so that -0 comes back, and the sign test goes before the NaN test so that
// negative NaNs give the default NaN.
uint64_t mathkernels::sqrt(uint64_t x) {
    pollHook();
    const SoftDouble v = bitsOf(x);
    if (v.isZero()) {
        return x;
    }
    if (v.negative()) {
        return kDoubleDefaultNaN;
    }
    if (v.isInf() || v.isNaN()) {
        return x;
    }
    const auto field = static_cast<int32_t>(x >> 52);
    int32_t exp = field == 0 ? -1022 : field - 1023;
    uint64_t sig = field == 0 ? vmDoubleNormalizeSubnormal(x & kFracMask, &exp)
                              : (x & kFracMask) | (uint64_t{1} << 52);
    // The exponent must be even to be halved, so an odd one passes a factor of 2 to the
    // significand. For x = 9, 1.125 * 2^3 becomes 2.25 * 2^2, whose root is 1.5 * 2^1 = 3.
    if ((exp & 1) != 0) {
        sig <<= 1;
        exp -= 1;
    }
    // Integer square root of n = sig * 2^52 (in [2^104, 2^106)): a 53-bit
    // root and its remainder. A first estimate from the top 64 bits of n is
    // within a few units; one Newton step and exact integer corrections make
    // it floor(sqrt(n)) whatever the estimate's rounding was.
    using u128 = unsigned __int128;
    const u128 n = u128{sig} << 52;
    const auto top = static_cast<uint64_t>(n >> 42);  // n / 2^42, at least 2^62
    u128 root = static_cast<u128>(static_cast<uint64_t>(std::sqrt(static_cast<double>(top)))) << 21;
    root = (root + n / root) / 2;
    // Together the two loops pin root to the largest integer whose square does not exceed n.
    while (root * root > n) {
        --root;
    }
    while ((root + 1) * (root + 1) <= n) {
        ++root;
    }
    const u128 rest = n - root * root;
    // The exact root lies in (root, root + 1/2) when rest <= root, and in
    // (root + 1/2, root + 1) otherwise; it is never exactly halfway.
    uint64_t guard = 0;
    if (rest != 0) {
        // (root + 1/2)^2 is root^2 + root + 1/4, so comparing the integer rest with root tells the
        // halves apart. The guard only has to say below or above half: one quarter or three
        // quarters.
        guard = rest > root ? 0xC000000000000000ull : 0x4000000000000000ull;
    }
    return vmDoubleRoundPack(0, exp / 2, static_cast<uint64_t>(root), guard);
}

uint64_t vmMathFloor(uint32_t low, uint32_t high) { return floorBits(vmDoubleBits(low, high)); }

uint64_t vmMathCeil(uint32_t low, uint32_t high) {
    // Uses ceil(x) = -floor(-x). For -0.5 the floor of 0.5 is +0, and flipping the sign back gives
    // -0.0.
    return floorBits(vmDoubleBits(low, high) ^ kSignBit) ^ kSignBit;
}

uint32_t vmFloatCanonicalNaN(uint32_t bits) {
    // The comparison is strict because 0x7F800000 itself is infinity and must pass unchanged.
    return (bits & 0x7FFFFFFFu) > 0x7F800000u ? kFloatConversionNaN : bits;
}

uint64_t vmDoubleCanonicalNaN(uint64_t bits) {
    return bitsOf(bits).isNaN() ? kDoubleConversionNaN : bits;
}

int32_t vmReducePiOver2(uint32_t low, uint32_t high, uint64_t y[2]) {
    SoftDouble r[2];
    const int32_t n = reduce(words(low, high), r);
    y[0] = r[0].bits;
    y[1] = r[1].bits;
    return n;
}

int32_t vmReduceLargePiOver2(const uint64_t* chunks, uint64_t y[2], int32_t e0, int32_t count) {
    SoftDouble x[3];
    // Keep the table reads in range whatever the caller passes.
    count = std::clamp(count, 1, 3);
    // With e0 at most 1000, jv is at most 41, so the first pass reads 2/pi chunks no further than
    // index 45 of the 66.
    e0 = std::clamp(e0, -23, kLargestE0);
    for (int32_t i = 0; i < count; ++i) {
        x[i] = bitsOf(chunks[i]);
    }
    SoftDouble r[2];
    const int32_t n = reduceLarge(x, r, e0, count);
    y[0] = r[0].bits;
    y[1] = r[1].bits;
    return n;
}

uint64_t vmKernelSin(uint32_t xLow, uint32_t xHigh, uint32_t yLow, uint32_t yHigh) {
    return kernelSin(words(xLow, xHigh), words(yLow, yHigh)).bits;
}

uint64_t vmKernelCos(uint32_t xLow, uint32_t xHigh, uint32_t yLow, uint32_t yHigh) {
    return kernelCos(words(xLow, xHigh), words(yLow, yHigh)).bits;
}

uint64_t vmKernelTan(uint32_t xLow, uint32_t xHigh, uint32_t yLow, uint32_t yHigh, int32_t k) {
    // Any k other than -1 counts as 1.
    return kernelTan(words(xLow, xHigh), words(yLow, yHigh), k == -1 ? -1 : 1).bits;
}

uint64_t vmKernelTanPoly(uint32_t wLow, uint32_t wHigh, int32_t top) {
    // Any top other than 11 counts as 12, which keeps the coefficient indexes inside kTan.
    return kernelTanPoly(words(wLow, wHigh), top == 11 ? 11 : 12).bits;
}

uint64_t vmScaleByPowerOfTwo(uint32_t low, uint32_t high, int32_t n) {
    const uint64_t x = vmDoubleBits(low, high);
    const SoftDouble v = bitsOf(x);
    if (v.isNaN() || v.isInf() || v.isZero()) {
        return x;
    }
    // Finite nonzero doubles span exponents -1074 to 1023, so a shift of 4094 already overflows or
    // underflows any of them. The clamp therefore changes no result and keeps exp + n from
    // overflowing.
    n = std::clamp(n, -4094, 4094);
    const auto field = static_cast<int32_t>((x >> 52) & 0x7FF);
    const int32_t exp = field == 0 ? -1022 : field - 1023;
    // A subnormal has no implicit leading bit and counts from exponent -1022.
    const uint64_t sig = field == 0 ? (x & kFracMask) : (x & kFracMask) | (uint64_t{1} << 52);
    return vmDoubleRoundPack(high, exp + n, sig, 0);
}

} // namespace tarnel::jvm
