/*
 * Does unsigned arithmetic on big-endian byte strings of differing lengths: sums, differences,
 * products, halves and inverses modulo a number or a power of two, as well as gcd and division.
 * The entry points check their operands first and return false if these are unfit; a separate flag
 * tells when a valid question has no answer. Results modulo a number are formed in the caller's
 * work buffer and brought down by one shift-and-subtract reduction, while powers of two need just
 * a cut to the low bits. Each routine lays out its own parts of that buffer, so a changed length
 * there changes how much work space callers must supply. The long loops call the optional yield
 * function as they go.
 */
#include "jvm/crypto/BigNumber.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

using u8 = std::uint8_t;
using i32 = std::int32_t;

void yieldTo(BnYield yield, void* thread) {
    if (yield != nullptr) yield(thread);
}

bool lengthOk(i32 l) { return l >= 0 && l <= kBnMaxBytes; }

// A null pointer is accepted only for an empty operand, which counts as zero.
bool operandOk(const u8* p, i32 l) { return lengthOk(l) && (p != nullptr || l == 0); }

// Compares values, not lengths: extra leading bytes of the longer operand decide only if one of
// them is non-zero, so {0, 5} equals {5}.
int compare(const u8* a, i32 la, const u8* b, i32 lb) {
    while (la > lb) {
        if (*a != 0) return 1;
        ++a;
        --la;
    }
    while (lb > la) {
        if (*b != 0) return -1;
        ++b;
        --lb;
    }
    for (i32 i = 0; i < la; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// R = a mod m into `rem` (la bytes), optionally building the quotient into
// q (lq >= la bytes). work holds la + 1 bytes. m must be non-zero.
void reduceCore(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* m, i32 lm, u8* rem, u8* q,
                i32 lq) {
    // The quotient is cleared before a and m are read, so q must not overlap either of them.
    if (q != nullptr) std::memset(q, 0, static_cast<std::size_t>(lq));
    const int c = compare(m, lm, a, la);
    // A modulus larger than a leaves a itself as the remainder, with the quotient already zero.
    if (c > 0) {
        bnCopyAligned(a, la, rem, la);
        return;
    }
    if (c == 0) {
        if (la > 0) std::memset(rem, 0, static_cast<std::size_t>(la));
        if (q != nullptr) q[lq - 1] = 1;
        return;
    }
    // m <= a here, so its significant bytes fit in la.
    u8* w = work;
    // The spare top byte gives the shifted modulus room to grow past the la bytes of a.
    bnCopyAligned(m, lm, w, la + 1);
    // The difference of the two bit lengths lines up the top bits. If the shifted modulus is still
    // not above a, one more doubling puts it there, so the loop starts with rem < w.
    i32 n = bnLeadingZeroBits(w + 1, la) - bnLeadingZeroBits(a, la);
    bnShiftLeft(w, la + 1, n);
    if (compare(w, la + 1, a, la) <= 0) {
        bnShl1(w, la + 1);
        ++n;
    }
    bnCopyAligned(a, la, rem, la);
    for (i32 step = 0; step < n; ++step) {
        yieldTo(yield, thread);
        // Since rem < w before the halving, rem is below twice the new w and one subtraction is
        // enough. With a = 13 and m = 3, w starts at 24 and goes 12, 6, 3: only 12 is subtracted,
        // leaving remainder 1 and quotient bits 100, which is 4.
        bnShr1(w, la + 1, false);
        if (compare(w, la + 1, rem, la) <= 0) {
            bnSubRaw(rem, la, w, la + 1, rem, la);
            if (q != nullptr) q[lq - 1] |= 1;
        }
        // The last step leaves out the shift, so its bit stays at the lowest place.
        if (q != nullptr && step + 1 < n) bnShl1(q, lq);
    }
}

// r = a mod m, right-aligned in lr bytes; work holds 2 x la + 1 bytes.
void reduceInto(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* m, i32 lm, u8* r, i32 lr) {
    // The remainder takes the first la bytes of work and the shifted modulus the la + 1 after
    // them. r is written only once a and m are no longer needed, so it may share their memory, but
    // not that of work.
    u8* rem = work;
    reduceCore(yield, thread, work + la, a, la, m, lm, rem, nullptr, 0);
    bnCopyAligned(rem, la, r, lr);
}

// Keeps the low e bits of the lr-byte string r (lr x 8 >= e).
void truncateInPlace(u8* r, i32 lr, i32 e) {
    // With e = 12 two bytes are kept and the upper one is masked with 0x0F; e = 0 clears the whole
    // string.
    const i32 keep = (e + 7) / 8;
    if (lr > keep) std::memset(r, 0, static_cast<std::size_t>(lr - keep));
    if (keep > 0 && e % 8 != 0) r[lr - keep] &= static_cast<u8>((1u << (e % 8)) - 1);
}

// The checks of the modular routines: operands within bounds, a result at
// least as long as the modulus, a non-zero modulus.
bool modularOk(const u8* a, i32 la, const u8* b, i32 lb, const u8* m, i32 lm, const u8* r, i32 lr, const u8* work) {
    return operandOk(a, la) && operandOk(b, lb) && operandOk(m, lm) && operandOk(r, lr) && work != nullptr &&
           lr >= lm && !bnIsZero(m, lm);
}

bool pow2Ok(i32 e, i32 lr) { return e >= 0 && lengthOk(lr) && static_cast<std::int64_t>(lr) * 8 >= e; }

// P = a x b into la + lb bytes, schoolbook on bytes.
void multiply(BnYield yield, void* thread, const u8* a, i32 la, const u8* b, i32 lb, u8* p) {
    // The product is built up in p while a and b are still being read, so p must overlap neither.
    const i32 lp = la + lb;
    if (lp > 0) std::memset(p, 0, static_cast<std::size_t>(lp));
    for (i32 j = lb - 1; j >= 0; --j) {
        const unsigned bj = b[j];
        // Skipping the row is right because p[j] has not been touched since the clearing and is
        // still zero.
        if (bj == 0) continue;
        // The product byte of a[i] x b[j] lands at p[i + j + 1].
        unsigned carry = 0;
        for (i32 i = la - 1; i >= 0; --i) {
            // At most 255 x 255 + 255 + 255 = 65535, so the carry fits in a byte.
            const unsigned t = a[i] * bj + p[i + j + 1] + carry;
            p[i + j + 1] = static_cast<u8>(t);
            carry = t >> 8;
        }
        p[j] = static_cast<u8>(carry);
        yieldTo(yield, thread);
    }
}

// Halves a sign-magnitude value whose magnitude is even.
void signedHalf(BnSigned& v, i32 n) { bnShr1(v.mag, n, false); }

// mag = a (non-negative) as an n-byte magnitude.
BnSigned signedFrom(u8* mag, i32 n, const u8* a, i32 la) {
    // Sign 1 stands for zero or positive and 0 for negative. An empty a gives zero, which is how
    // the inverse clears its coefficients.
    bnCopyAligned(a, la, mag, n);
    return BnSigned{mag, 1};
}

} // namespace

bool bnIsZero(const u8* a, i32 la) {
    for (i32 i = 0; i < la; ++i)
        if (a[i] != 0) return false;
    return true;
}

bool bnIsOne(const u8* a, i32 la) { return la > 0 && a[la - 1] == 1 && bnIsZero(a, la - 1); }

bool bnIsEven(const u8* a, i32 la) { return la == 0 || (a[la - 1] & 1) == 0; }

// For {0x00, 0x1F} the result is 8 + 3 = 11. A string of zeros gives its full length in bits, so
// la x 8 less the result is the value's bit length, zero included.
i32 bnLeadingZeroBits(const u8* a, i32 la) {
    for (i32 i = 0; i < la; ++i) {
        if (a[i] == 0) continue;
        i32 bits = i * 8;
        for (u8 v = a[i]; (v & 0x80) == 0; v = static_cast<u8>(v << 1)) ++bits;
        return bits;
    }
    return la * 8;
}

i32 bnTrailingZeroBits(const u8* a, i32 la) {
    for (i32 i = la - 1; i >= 0; --i) {
        if (a[i] == 0) continue;
        i32 bits = (la - 1 - i) * 8;
        for (u8 v = a[i]; (v & 1) == 0; v = static_cast<u8>(v >> 1)) ++bits;
        return bits;
    }
    return la * 8;
}

// Returns the bit pushed out at the top.
bool bnShl1(u8* a, i32 la) {
    unsigned carry = 0;
    for (i32 i = la - 1; i >= 0; --i) {
        const unsigned v = a[i];
        a[i] = static_cast<u8>(v << 1 | carry);
        carry = v >> 7;
    }
    return carry != 0;
}

// topBit is what enters at the top, for a caller that holds a carry beyond the string.
void bnShr1(u8* a, i32 la, bool topBit) {
    unsigned carry = topBit ? 1 : 0;
    for (i32 i = 0; i < la; ++i) {
        const unsigned v = a[i];
        a[i] = static_cast<u8>(v >> 1 | carry << 7);
        carry = v & 1;
    }
}

void bnShiftLeft(u8* a, i32 la, i32 n) {
    if (n <= 0) return;
    // Whole bytes move at once and at most seven single-bit passes follow. The limit to la makes a
    // shift past the full width yield zero instead of reaching outside the string.
    const i32 bytes = std::min(n / 8, la);
    if (bytes > 0) {
        std::memmove(a, a + bytes, static_cast<std::size_t>(la - bytes));
        std::memset(a + la - bytes, 0, static_cast<std::size_t>(bytes));
    }
    for (i32 i = 0; i < n % 8; ++i) bnShl1(a, la);
}

void bnShiftRight(u8* a, i32 la, i32 n) {
    if (n <= 0) return;
    const i32 bytes = std::min(n / 8, la);
    if (bytes > 0) {
        std::memmove(a + bytes, a, static_cast<std::size_t>(la - bytes));
        std::memset(a, 0, static_cast<std::size_t>(bytes));
    }
    for (i32 i = 0; i < n % 8; ++i) bnShr1(a, la, false);
}

// Works from the right with k counting bytes from the end, so r may share its right end with an
// operand. It goes on beyond the end of r only to learn whether something was lost: 0xFF + 0x01
// into one byte stores 0 and returns false.
bool bnAddRaw(const u8* a, i32 la, const u8* b, i32 lb, u8* r, i32 lr) {
    unsigned carry = 0;
    bool lost = false;
    for (i32 k = 1; k <= std::max({la, lb, lr}); ++k) {
        const unsigned t = (k <= la ? a[la - k] : 0u) + (k <= lb ? b[lb - k] : 0u) + carry;
        carry = t >> 8;
        if (k <= lr)
            r[lr - k] = static_cast<u8>(t);
        else if ((t & 0xFF) != 0)
            lost = true;
    }
    return carry == 0 && !lost;
}

// Gives the difference modulo 2^(8 x lr). A borrow out of the top is dropped without a report, so
// a caller that wants the true difference must make sure that a >= b.
void bnSubRaw(const u8* a, i32 la, const u8* b, i32 lb, u8* r, i32 lr) {
    unsigned borrow = 0;
    for (i32 k = 1; k <= lr; ++k) {
        const unsigned av = k <= la ? a[la - k] : 0u;
        const unsigned bv = (k <= lb ? b[lb - k] : 0u) + borrow;
        r[lr - k] = static_cast<u8>(av - bv);
        borrow = av < bv ? 1 : 0;
    }
}

// Keeps the right ends together: a longer source loses its high bytes, a shorter one gets zeros in
// front.
void bnCopyAligned(const u8* src, i32 ls, u8* dst, i32 ld) {
    if (ld <= 0) return;
    if (ls >= ld) {
        std::memmove(dst, src + (ls - ld), static_cast<std::size_t>(ld));
    } else {
        // The bytes move before the front is cleared, since source and destination may be the same
        // memory and clearing first would wipe the source.
        if (ls > 0) std::memmove(dst + (ld - ls), src, static_cast<std::size_t>(ls));
        std::memset(dst, 0, static_cast<std::size_t>(ld - ls));
    }
}

bool bnSignedAdd(const BnSigned& a, const BnSigned& b, BnSigned& r, i32 n) {
    bool fits = true;
    u8 sign;
    if (a.sign == b.sign) {
        // With equal signs the magnitudes add; otherwise the smaller is taken from the larger,
        // whose sign wins. The sign is settled before r is written, so r may be a or b.
        sign = a.sign;
        fits = bnAddRaw(a.mag, n, b.mag, n, r.mag, n);
    } else if (compare(a.mag, n, b.mag, n) >= 0) {
        sign = a.sign;
        bnSubRaw(a.mag, n, b.mag, n, r.mag, n);
    } else {
        sign = b.sign;
        bnSubRaw(b.mag, n, a.mag, n, r.mag, n);
    }
    // Zero gets the positive sign, so there is one form of it.
    r.sign = bnIsZero(r.mag, n) ? 1 : sign;
    return fits;
}

bool bnSignedSub(const BnSigned& a, const BnSigned& b, BnSigned& r, i32 n) {
    // Only the sign is flipped; the copy points at b's own magnitude, which stays as it is.
    const BnSigned negated{b.mag, static_cast<u8>(b.sign ? 0 : 1)};
    return bnSignedAdd(a, negated, r, n);
}

bool bnCompare(const u8* a, i32 la, const u8* b, i32 lb, int& out) {
    // Stricter than the other entry points: null is refused even with length 0.
    if (a == nullptr || b == nullptr || la < 0 || lb < 0) return false;
    out = compare(a, la, b, lb);
    return true;
}

bool bnMod(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* m, i32 lm, u8* r, i32 lr) {
    if (!operandOk(a, la) || !operandOk(m, lm) || !operandOk(r, lr) || work == nullptr || bnIsZero(m, lm))
        return false;
    // Unlike the other modular routines this one accepts a result shorter than the modulus, and
    // then keeps just the low lr bytes of the remainder.
    reduceInto(yield, thread, work, a, la, m, lm, r, lr);
    return true;
}

bool bnTruncate(const u8* a, i32 la, i32 e, u8* r, i32 lr) {
    if (!operandOk(a, la) || !pow2Ok(e, lr) || (r == nullptr && lr > 0)) return false;
    bnCopyAligned(a, la, r, lr);
    truncateInPlace(r, lr, e);
    return true;
}

bool bnAddMod(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* b, i32 lb, const u8* m, i32 lm,
              u8* r, i32 lr) {
    if (!modularOk(a, la, b, lb, m, lm, r, lr, work)) return false;
    // One byte more than the longer operand, so the carry fits and the result of the addition
    // needs no test. The reduction's 2 x ls + 1 bytes follow the sum in work.
    const i32 ls = std::max(la, lb) + 1;
    u8* sum = work;
    bnAddRaw(a, la, b, lb, sum, ls);
    reduceInto(yield, thread, work + ls, sum, ls, m, lm, r, lr);
    return true;
}

bool bnAddPow2(const u8* a, i32 la, const u8* b, i32 lb, i32 e, u8* r, i32 lr) {
    if (!operandOk(a, la) || !operandOk(b, lb) || !pow2Ok(e, lr) || (r == nullptr && lr > 0)) return false;
    // Bytes above the result's length are multiples of 2^(8 x lr), hence of 2^e, and can be left
    // out beforehand.
    const i32 ka = std::min(la, lr);
    const i32 kb = std::min(lb, lr);
    // The sum is formed from the right, so r may share its end with a or b.
    bnAddRaw(a + (la - ka), ka, b + (lb - kb), kb, r, lr);
    truncateInPlace(r, lr, e);
    return true;
}

bool bnSubMod(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* b, i32 lb, const u8* m, i32 lm,
              u8* r, i32 lr) {
    if (!modularOk(a, la, b, lb, m, lm, r, lr, work)) return false;
    const i32 n = std::max({la, lb, lm}) + 1;
    u8* t = work;
    u8* rest = work + n;
    // A difference that is not negative is simply reduced. Otherwise a + m - (b mod m) is positive
    // and has the same residue: for a = 2, b = 9, m = 5 it is 7 - 4 = 3.
    if (compare(a, la, b, lb) >= 0) {
        bnSubRaw(a, la, b, lb, t, n);
    } else {
        bnAddRaw(a, la, m, lm, t, n);  // fits: n is one byte longer than both
        u8* bm = rest;                 // b mod m, lm bytes
        reduceInto(yield, thread, rest + lm, b, lb, m, lm, bm, lm);
        bnSubRaw(t, n, bm, lm, t, n);
    }
    // Takes over the space of b mod m, which is used up by now. So work must hold n bytes plus the
    // larger of 2 x n + 1 and lm + 2 x lb + 1.
    reduceInto(yield, thread, rest, t, n, m, lm, r, lr);
    return true;
}

bool bnSubPow2(u8* work, const u8* a, i32 la, const u8* b, i32 lb, i32 e, u8* r, i32 lr) {
    if (!operandOk(a, la) || !operandOk(b, lb) || !pow2Ok(e, lr) || (r == nullptr && lr > 0) || work == nullptr)
        return false;
    // The spare byte is needed for 2^e itself when e is 8 x lr, and for the sum a + 2^e.
    const i32 n = std::max({la, lb, lr}) + 1;
    u8* t = work;
    // As in bnSubMod, with 2^e for the modulus: for a = 3, b = 5, e = 4 the second branch forms 3
    // + 16 - 5 = 14.
    if (compare(a, la, b, lb) >= 0) {
        bnSubRaw(a, la, b, lb, t, n);
    } else {
        bnCopyAligned(a, la, t, n);
        // 2^e: one byte 2^(e mod 8) at the position of bit e (e <= 8 x lr < 8 x n).
        u8* bit = work + n;
        std::memset(bit, 0, static_cast<std::size_t>(n));
        bit[n - 1 - e / 8] = static_cast<u8>(1u << (e % 8));
        bnAddRaw(t, n, bit, n, t, n);
        u8* bt = bit;  // b mod 2^e, reusing the bit's buffer
        bnCopyAligned(b, lb, bt, n);
        truncateInPlace(bt, n, e);
        bnSubRaw(t, n, bt, n, t, n);
    }
    bnCopyAligned(t, n, r, lr);
    truncateInPlace(r, lr, e);
    return true;
}

bool bnMul2Mod(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* m, i32 lm, u8* r, i32 lr) {
    if (!modularOk(a, la, nullptr, 0, m, lm, r, lr, work)) return false;
    // The spare byte takes the bit that the doubling pushes out.
    const i32 n = la + 1;
    u8* t = work;
    bnCopyAligned(a, la, t, n);
    bnShl1(t, n);
    reduceInto(yield, thread, work + n, t, n, m, lm, r, lr);
    return true;
}

bool bnMul2Pow2(const u8* a, i32 la, i32 e, u8* r, i32 lr) {
    if (!operandOk(a, la) || !pow2Ok(e, lr) || (r == nullptr && lr > 0)) return false;
    // Modulo 1 everything is zero, and modulo 2 so is every double. This also keeps e - 1 below
    // from becoming negative.
    if (e < 2) {
        if (lr > 0) std::memset(r, 0, static_cast<std::size_t>(lr));
        return true;
    }
    bnCopyAligned(a, la, r, lr);
    // Cutting to e - 1 bits first means the doubled value stays under 2^e and inside the kept
    // bytes: with e = 9, 0xFF becomes 0x1FE in two bytes.
    truncateInPlace(r, lr, e - 1);
    const i32 keep = (e + 7) / 8;
    bnShl1(r + (lr - keep), keep);
    return true;
}

bool bnHalfMod(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* m, i32 lm, u8* r, i32 lr,
               bool& ok) {
    if (!modularOk(a, la, nullptr, 0, m, lm, r, lr, work)) return false;
    const i32 n = lm + 1;
    u8* t = work;  // a mod m, one byte longer than m for the carry of r + m
    reduceInto(yield, thread, work + n, a, la, m, lm, t, n);
    ok = true;
    // An odd residue gets an odd m added to make it even: for 3 modulo 7, (3 + 7) / 2 = 5. With an
    // even m no half exists; the call still returns true, with ok false and r unwritten.
    if (!bnIsEven(t, n)) {
        if (bnIsEven(m, lm)) {
            ok = false;
            return true;
        }
        bnAddRaw(t, n, m, lm, t, n);
    }
    bnShr1(t, n, false);
    bnCopyAligned(t, n, r, lr);
    return true;
}

bool bnHalfPow2(const u8* a, i32 la, i32 e, u8* r, i32 lr, bool& ok) {
    if (!operandOk(a, la) || !pow2Ok(e, lr) || (r == nullptr && lr > 0)) return false;
    // Adding 2^e for e > 0 does not change whether a is even, so an odd a has no half; r is then
    // left as it was.
    ok = bnIsEven(a, la);
    if (!ok) return true;
    bnCopyAligned(a, la, r, lr);
    truncateInPlace(r, lr, e);
    const i32 keep = (e + 7) / 8;
    bnShr1(r + (lr - keep), keep, false);
    return true;
}

bool bnMulMod(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* b, i32 lb, const u8* m, i32 lm,
              u8* r, i32 lr) {
    if (!modularOk(a, la, b, lb, m, lm, r, lr, work)) return false;
    // The product fills la + lb bytes of work and the reduction uses twice that plus one behind
    // it. r is written last and may share memory with the operands.
    const i32 lp = la + lb;
    multiply(yield, thread, a, la, b, lb, work);
    reduceInto(yield, thread, work + lp, work, lp, m, lm, r, lr);
    return true;
}

bool bnMulPow2(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* b, i32 lb, i32 e, u8* r,
               i32 lr) {
    if (!operandOk(a, la) || !operandOk(b, lb) || !pow2Ok(e, lr) || (r == nullptr && lr > 0) || work == nullptr)
        return false;
    // The full product is formed even where only its low e bits are kept, so work needs la + lb
    // bytes whatever e is.
    multiply(yield, thread, a, la, b, lb, work);
    bnCopyAligned(work, la + lb, r, lr);
    truncateInPlace(r, lr, e);
    return true;
}

bool bnSqrMod(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* m, i32 lm, u8* r, i32 lr) {
    return bnMulMod(yield, thread, work, a, la, a, la, m, lm, r, lr);
}

bool bnSqrPow2(BnYield yield, void* thread, u8* work, const u8* a, i32 la, i32 e, u8* r, i32 lr) {
    return bnMulPow2(yield, thread, work, a, la, a, la, e, r, lr);
}

bool bnGcd(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* b, i32 lb, u8* r, i32 lr) {
    if (!operandOk(a, la) || !operandOk(b, lb) || !operandOk(r, lr) || work == nullptr || lr < la || lr < lb)
        return false;
    // A zero operand makes the other one the answer, and two zeros give zero. The loop below
    // counts on both being non-zero.
    if (bnIsZero(a, la)) {
        bnCopyAligned(b, lb, r, lr);
        return true;
    }
    if (bnIsZero(b, lb)) {
        bnCopyAligned(a, la, r, lr);
        return true;
    }
    const i32 n = std::max(la, lb);
    u8* u = work;
    u8* v = work + n;
    bnCopyAligned(a, la, u, n);
    bnCopyAligned(b, lb, v, n);
    // The shared power of two is taken out here and put back at the end; other factors of two
    // don't belong to the gcd and are dropped in the loop.
    const i32 k = std::min(bnTrailingZeroBits(u, n), bnTrailingZeroBits(v, n));
    bnShiftRight(u, n, k);
    bnShiftRight(v, n, k);
    // Both are odd after the shifts, so their difference is even and can be halved at once. On a
    // tie u is the one reduced, so v stays non-zero and holds the gcd when u reaches 0. For 12 and
    // 18, k = 1 leaves 6 and 9, the loop ends with v = 3, and shifting back gives 6.
    while (!bnIsZero(u, n)) {
        bnShiftRight(u, n, bnTrailingZeroBits(u, n));
        bnShiftRight(v, n, bnTrailingZeroBits(v, n));
        yieldTo(yield, thread);
        if (compare(u, n, v, n) >= 0) {
            bnSubRaw(u, n, v, n, u, n);
            bnShr1(u, n, false);
        } else {
            bnSubRaw(v, n, u, n, v, n);
            bnShr1(v, n, false);
        }
        yieldTo(yield, thread);
    }
    bnShiftLeft(v, n, k);
    bnCopyAligned(v, n, r, lr);
    return true;
}

bool bnInverseMod(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* m, i32 lm, u8* r, i32 lr,
                  bool& ok) {
    if (!modularOk(a, la, nullptr, 0, m, lm, r, lr, work)) return false;
    ok = false;
    const bool mEven = bnIsEven(m, lm);
    // No inverse is given for these, and that is not an error: ok stays false. Turning away a zero
    // a also matters to halve, which would not end on a zero value.
    if (bnIsZero(a, la) || bnIsOne(m, lm) || (mEven && bnIsEven(a, la))) return true;

    // Coefficients stay within a few times the larger operand, so two spare
    // bytes hold every intermediate magnitude.
    const i32 l = std::max(la, lm);
    const i32 n = l + 2;
    // Eight magnitudes of n bytes lie one after another in work. Behind them come lm bytes for the
    // result and 2 x n + 1 for its reduction.
    u8* p = work;
    BnSigned u = signedFrom(p, n, m, lm);
    BnSigned v = signedFrom(p += n, n, a, la);
    BnSigned mm = signedFrom(p += n, n, m, lm);
    BnSigned aa = signedFrom(p += n, n, a, la);
    BnSigned A = signedFrom(p += n, n, nullptr, 0);
    BnSigned B = signedFrom(p += n, n, nullptr, 0);
    BnSigned C = signedFrom(p += n, n, nullptr, 0);
    BnSigned D = signedFrom(p += n, n, nullptr, 0);
    // Starts the relations A x m + B x a = u and C x m + D x a = v, with u = m and v = a.
    A.mag[n - 1] = 1;
    D.mag[n - 1] = 1;
    u8* rest = p + n;

    // Halves x while it is even, keeping X x m + Y x a = x (only Y matters
    // for an odd modulus).
    const auto halve = [&](BnSigned& x, BnSigned& X, BnSigned& Y) {
        while (bnIsEven(x.mag, n)) {
            bnShr1(x.mag, n, false);
            if (mEven) {
                // With m even a is odd, so adding a to X and taking m from Y makes both even while
                // the sum X x m + Y x a stays the same.
                if (!bnIsEven(X.mag, n) || !bnIsEven(Y.mag, n)) {
                    bnSignedAdd(X, aa, X, n);
                    bnSignedSub(Y, mm, Y, n);
                }
                signedHalf(X, n);
            } else if (!bnIsEven(Y.mag, n)) {
                // For an odd m, taking m from an odd Y makes it even without changing it modulo m.
                // A and C then no longer fit the relation, but nothing of them reaches B or D.
                bnSignedSub(Y, mm, Y, n);
            }
            signedHalf(Y, n);
        }
    };
    while (!bnIsZero(u.mag, n)) {
        halve(u, A, B);
        halve(v, C, D);
        // Both are odd here, so the subtraction gives an even number for the next halving. The
        // coefficients are subtracted alongside to match, and v stays non-zero as in bnGcd.
        if (compare(u.mag, n, v.mag, n) >= 0) {
            bnSubRaw(u.mag, n, v.mag, n, u.mag, n);
            bnSignedSub(A, C, A, n);
            bnSignedSub(B, D, B, n);
        } else {
            bnSubRaw(v.mag, n, u.mag, n, v.mag, n);
            bnSignedSub(C, A, C, n);
            bnSignedSub(D, B, D, n);
        }
        yieldTo(yield, thread);
    }
    // v is now gcd(a, m); unless it is 1 there is no inverse and r is left alone.
    if (!bnIsOne(v.mag, n)) return true;
    u8* mag = rest;  // |D| mod m
    // From D x a = 1 modulo m, D is the inverse up to multiples of m and may be negative. For a =
    // 3 and m = 7 the loop ends with D = -2, so the result is 7 - 2 = 5, and 3 x 5 = 15 leaves 1.
    reduceInto(yield, thread, rest + lm, D.mag, n, m, lm, mag, lm);
    if (D.sign == 0 && !bnIsZero(mag, lm)) bnSubRaw(m, lm, mag, lm, mag, lm);
    bnCopyAligned(mag, lm, r, lr);
    ok = true;
    return true;
}

bool bnDivide(BnYield yield, void* thread, u8* work, const u8* a, i32 la, const u8* b, i32 lb, u8* q, i32 lq, u8* r,
              i32 lr) {
    // Here empty operands are refused as well. q must be as long as a because the quotient can be
    // as large as a, when b is 1; r must be as long as b because the remainder is smaller than b.
    if (!operandOk(a, la) || !operandOk(b, lb) || !operandOk(q, lq) || !operandOk(r, lr) || work == nullptr ||
        la <= 0 || lb <= 0 || lq <= 0 || lr <= 0 || lq < la || lr < lb || q == r || bnIsZero(b, lb))
        return false;
    u8* rem = work;
    reduceCore(yield, thread, work + la, a, la, b, lb, rem, q, lq);
    // Any bytes cut off are zeros, as the remainder is below b and fits in lb bytes.
    bnCopyAligned(rem, la, r, lr);
    return true;
}

} // namespace tarnel::jvm
