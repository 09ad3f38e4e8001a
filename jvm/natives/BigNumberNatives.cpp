// The big-number natives and the discrete-log class's two small natives.
// Every operand is copied into a native buffer before the result is
// written, so a result range may overlap an operand; results are computed
// into a native buffer and copied into their range.
#include "jvm/natives/PublicKeyNatives.h"

#include "jvm/crypto/BigNumber.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/natives/KitPorting.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeBuffers.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

// Answered for malformed arguments, as a plain status; zero moduli, odd halves and the like raise
// a Java exception instead, after the arguments have passed.
constexpr VmStatus kBad = status::kIllegalArgument;

// The operation codes of the common bodies.
enum class BnOp { kDouble, kHalve, kAdd, kSubtract, kMultiply, kReduce, kInverse, kGcd, kSquare };

// One operand or result range of a Java byte array.
struct Range {
    // The three fields stand in the order in which BN_ARG fills them.
    ObjectRef array;
    std::int32_t offset;
    std::int32_t length;
};

// Null arrays, negative offsets or lengths, lengths above 512.
bool shapeOk(VmThread* thread, const Range& r) {
    // True when none of these holds. The length cap is what lets load and the result buffers use
    // fixed arrays of kBnMaxBytes.
    return kitIsByteArray(thread, r.array) && r.offset >= 0 && r.length >= 0 && r.length <= kBnMaxBytes;
}
// checkRanges asks this after shapeOk has passed for every range, so offset and length are known
// to be non-negative here.
bool fits(VmThread* thread, const Range& r) { return kitRangeFits(thread, r.array, r.offset, r.length); }

// A 512-byte operand buffer.
struct Operand {
    // Not cleared: the bytes from `length` on are indeterminate, so a routine must be handed the
    // length along with the buffer.
    std::uint8_t bytes[kBnMaxBytes];
    std::int32_t length = 0;
};

// An empty range skips the copy and gives an operand of length 0. False means the copy failed,
// which callers answer with kOutOfMemory.
bool load(VmThread* thread, const Range& r, Operand& out) {
    out.length = r.length;
    return r.length == 0 || natCopyFromArray(thread, r.array, r.offset, r.length, out.bytes);
}

// The checks every operation native runs in this order: shapes, then
// ranges, then a read-only result. 0 when they pass.
VmStatus checkRanges(VmThread* thread, std::initializer_list<const Range*> operands,
                     std::initializer_list<const Range*> results, bool extraBad) {
    for (const Range* r : operands)
        if (!shapeOk(thread, *r)) return kBad;
    for (const Range* r : results)
        if (!shapeOk(thread, *r)) return kBad;
    // The caller works out extraBad before any range has been checked, so that expression may
    // compare lengths but must not rely on them being valid.
    if (extraBad) return kBad;
    for (const Range* r : operands)
        if (!fits(thread, *r)) return kBad;
    for (const Range* r : results)
        if (!fits(thread, *r)) return kBad;
    // Looked at last, so a read-only result is reported when the arguments are otherwise valid; a
    // bad argument wins with kBad. Operands may be read-only, since they are just read.
    for (const Range* r : results)
        if (vmIsInReadOnlyGroup(thread, r->array)) return status::kGroupReadOnly;
    return status::kOk;
}

// Writes the computed result into its range and gives the thread way.
VmStatus finish(VmThread* thread, const Range& r, const std::uint8_t* bytes) {
    // The result is stored before the thread yields, and the status of the yield becomes the
    // status of the native.
    if (r.length > 0 && !natCopyToArray(thread, bytes, r.length, r.array, r.offset)) return status::kOutOfMemory;
    return vmYieldThread(thread);
}

// Scratch space for the number routines, kept on the heap because it would come on top of several
// kBnMaxBytes buffers on the stack. The destructor frees it on each return path, the throwing ones
// too.
struct Work {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBnWorkBytes);
    std::uint8_t* data() { return bytes.data(); }
};

// Common body for two operands and one result: check, load, compute, store. For kGcd the range m
// is the second number and not a modulus, which changes the length rule and lifts the zero check.
VmStatus modUnary(VmThread* thread, BnOp op, Range a, Range m, Range r) {
    vmNativeYield(thread);
    const bool gcd = op == BnOp::kGcd;
    // A reduced result is below the modulus, so the modulus's length is enough; gcd asks for room
    // for the longer operand. With a of 128 bytes, m of 64 and r of 64, a reduction passes and a
    // gcd is refused.
    const bool shortResult = gcd ? (r.length < a.length || r.length < m.length) : r.length < m.length;
    if (const VmStatus s = checkRanges(thread, {&a, &m}, {&r}, shortResult)) return s;
    Operand x, mod;
    if (!load(thread, a, x) || !load(thread, m, mod)) return status::kOutOfMemory;
    // Must come before the switch, as the routines below reduce by this value.
    if (!gcd && bnIsZero(mod.bytes, mod.length)) return natThrowArithmetic(thread, "zero modulus");
    Work work;
    std::uint8_t out[kBnMaxBytes];
    bool ok = true;
    const BnYield y = cryBnYieldHook;
    switch (op) {
    case BnOp::kDouble: bnMul2Mod(y, thread, work.data(), x.bytes, x.length, mod.bytes, mod.length, out, r.length); break;
    case BnOp::kHalve:
        // An odd number can be halved when the modulus is odd, by adding it first: 5 mod 7 gives
        // (5 + 7) / 2 = 6, and 2 * 6 = 12 is 5 again. With an even modulus no such number exists,
        // and ok comes back false.
        bnHalfMod(y, thread, work.data(), x.bytes, x.length, mod.bytes, mod.length, out, r.length, ok);
        if (!ok) return natThrowArithmetic(thread, "divideByTwo - odd number, even modulus");
        break;
    case BnOp::kSquare: bnSqrMod(y, thread, work.data(), x.bytes, x.length, mod.bytes, mod.length, out, r.length); break;
    case BnOp::kReduce: bnMod(y, thread, work.data(), x.bytes, x.length, mod.bytes, mod.length, out, r.length); break;
    case BnOp::kInverse:
        // ok is false when the operand shares a factor with the modulus: 3 has the inverse 5 mod
        // 7, but 2 has none mod 4. The throw leaves the result range untouched.
        bnInverseMod(y, thread, work.data(), x.bytes, x.length, mod.bytes, mod.length, out, r.length, ok);
        if (!ok) return natThrowArithmetic(thread, "inverse does not exist");
        break;
    case BnOp::kGcd: bnGcd(y, thread, work.data(), x.bytes, x.length, mod.bytes, mod.length, out, r.length); break;
    // Reached by none of the instantiations below; an operation added to a row without a case here
    // ends as a bad argument.
    default: return kBad;
    }
    return finish(thread, r, out);
}

// The same steps with 2^e as the modulus. It is given as a bit count and cannot be zero, so there
// is no zero check.
VmStatus pow2Unary(VmThread* thread, BnOp op, Range a, std::int32_t e, Range r) {
    vmNativeYield(thread);
    // The result must hold e bits: for e = 20, two bytes (16 bits) are refused and three (24 bits)
    // pass. The product is taken in 64 bits because r.length is still unchecked at this point and
    // could overflow an int.
    if (const VmStatus s = checkRanges(thread, {&a}, {&r}, e < 0 || std::int64_t{r.length} * 8 < e)) return s;
    Operand x;
    if (!load(thread, a, x)) return status::kOutOfMemory;
    Work work;
    std::uint8_t out[kBnMaxBytes];
    bool ok = true;
    switch (op) {
    case BnOp::kDouble: bnMul2Pow2(x.bytes, x.length, e, out, r.length); break;
    case BnOp::kHalve:
        bnHalfPow2(x.bytes, x.length, e, out, r.length, ok);
        if (!ok) return natThrowArithmetic(thread, "divideByTwo - odd number, even modulus");
        break;
    case BnOp::kSquare: bnSqrPow2(cryBnYieldHook, thread, work.data(), x.bytes, x.length, e, out, r.length); break;
    case BnOp::kReduce: bnTruncate(x.bytes, x.length, e, out, r.length); break;
    default: return kBad;
    }
    return finish(thread, r, out);
}

// Common body for two operands under a modulus. The result is measured against the modulus alone,
// so either operand may be longer than the result.
VmStatus modBinary(VmThread* thread, BnOp op, Range a, Range b, Range m, Range r) {
    vmNativeYield(thread);
    if (const VmStatus s = checkRanges(thread, {&a, &b, &m}, {&r}, r.length < m.length)) return s;
    Operand x, z, mod;
    if (!load(thread, a, x) || !load(thread, b, z) || !load(thread, m, mod)) return status::kOutOfMemory;
    if (bnIsZero(mod.bytes, mod.length)) return natThrowArithmetic(thread, "zero modulus");
    Work work;
    std::uint8_t out[kBnMaxBytes];
    // The three routines share one signature, so one call serves them. Whatever is neither kAdd
    // nor kSubtract multiplies, so a further operation needs its own branch here.
    const auto routine = op == BnOp::kAdd ? bnAddMod : op == BnOp::kSubtract ? bnSubMod : bnMulMod;
    routine(cryBnYieldHook, thread, work.data(), x.bytes, x.length, z.bytes, z.length, mod.bytes, mod.length, out,
            r.length);
    return finish(thread, r, out);
}

// Two operands modulo 2^e, with the bit rule of pow2Unary for the result. The routines differ in
// what they take, hence the switch: addition needs no scratch space, and multiplication also takes
// the yield hook.
VmStatus pow2Binary(VmThread* thread, BnOp op, Range a, Range b, std::int32_t e, Range r) {
    vmNativeYield(thread);
    if (const VmStatus s = checkRanges(thread, {&a, &b}, {&r}, e < 0 || std::int64_t{r.length} * 8 < e)) return s;
    Operand x, z;
    if (!load(thread, a, x) || !load(thread, b, z)) return status::kOutOfMemory;
    Work work;
    std::uint8_t out[kBnMaxBytes];
    switch (op) {
    case BnOp::kAdd: bnAddPow2(x.bytes, x.length, z.bytes, z.length, e, out, r.length); break;
    case BnOp::kSubtract: bnSubPow2(work.data(), x.bytes, x.length, z.bytes, z.length, e, out, r.length); break;
    case BnOp::kMultiply:
        bnMulPow2(cryBnYieldHook, thread, work.data(), x.bytes, x.length, z.bytes, z.length, e, out, r.length);
        break;
    default: return kBad;
    }
    return finish(thread, r, out);
}

// --- the row implementations: (array, offset, length) triples in Java order ---

#define BN_RANGE(n) ObjectRef n##Array, std::int32_t n##Offset, std::int32_t n##Length
// The parameter names are pasted together: BN_RANGE(a) declares aArray, aOffset and aLength, and
// BN_ARG(a) gathers them into a Range. The two must agree on these names.
#define BN_ARG(n) Range{n##Array, n##Offset, n##Length}

// The operation is a template parameter so that each one yields a distinct function, which
// cryEntry can take as its own template argument. The parameter order is the Java argument order
// and must not be changed on its own.
template <BnOp Op>
VmStatus modUnaryRow(VmThread* thread, BN_RANGE(a), BN_RANGE(m), BN_RANGE(r)) {
    return modUnary(thread, Op, BN_ARG(a), BN_ARG(m), BN_ARG(r));
}
// The bit count stands between the operand and the result, where the modulus triple stands in
// modUnaryRow.
template <BnOp Op>
VmStatus pow2UnaryRow(VmThread* thread, BN_RANGE(a), std::int32_t e, BN_RANGE(r)) {
    return pow2Unary(thread, Op, BN_ARG(a), e, BN_ARG(r));
}
template <BnOp Op>
VmStatus modBinaryRow(VmThread* thread, BN_RANGE(a), BN_RANGE(b), BN_RANGE(m), BN_RANGE(r)) {
    return modBinary(thread, Op, BN_ARG(a), BN_ARG(b), BN_ARG(m), BN_ARG(r));
}
template <BnOp Op>
VmStatus pow2BinaryRow(VmThread* thread, BN_RANGE(a), BN_RANGE(b), std::int32_t e, BN_RANGE(r)) {
    return pow2Binary(thread, Op, BN_ARG(a), BN_ARG(b), e, BN_ARG(r));
}

VmStatus bnCompareRow(VmThread* thread, BN_RANGE(a), BN_RANGE(b)) {
    vmNativeYield(thread);
    const Range ra = BN_ARG(a), rb = BN_ARG(b);
    // There is no result range, so the read-only check has nothing to look at.
    if (const VmStatus s = checkRanges(thread, {&ra, &rb}, {}, false)) return s;
    Operand x, z;
    if (!load(thread, ra, x) || !load(thread, rb, z)) return status::kOutOfMemory;
    int order = 0;
    bnCompare(x.bytes, x.length, z.bytes, z.length, order);
    // The answer replaces the first argument slot, which is harmless because both operands were
    // copied before. The cast keeps the bit pattern of a negative order.
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(order));
    return status::kOk;
}

// Modular power. Unlike the other rows it brings its numbers to one common width, because
// cryModExp takes a single length for all of them.
VmStatus bnModPowRow(VmThread* thread, BN_RANGE(base), BN_RANGE(exponent), BN_RANGE(modulus), BN_RANGE(r)) {
    vmNativeYield(thread);
    const Range b = BN_ARG(base), x = BN_ARG(exponent), m = BN_ARG(modulus), out = BN_ARG(r);
    if (const VmStatus s = checkRanges(thread, {&b, &x, &m}, {&out}, out.length < m.length)) return s;
    // The modulus need not be listed, as the check above made the result at least as long. A base
    // of 20 bytes, an exponent of 3 and modulus and result of 128 give 128; if all have 20 bytes,
    // the floor of 64 applies.
    const std::int32_t length = std::max({b.length, x.length, out.length, std::int32_t{64}});
    const auto l = static_cast<std::size_t>(length);
    // Right-aligned working copies of `length` bytes each.
    std::vector<std::uint8_t> bytes(4 * l + kBnWorkBytes, 0);
    // One block, cut in this order: for a width of 128 the base is at 0, the exponent at 128, the
    // modulus at 256, the power at 384 and the scratch space at 512.
    std::uint8_t *pb = bytes.data(), *px = pb + l, *pm = px + l, *power = pm + l, *work = power + l;
    // Leading bytes stay zero from the vector's fill, so the value is unchanged: 3 bytes in a
    // width of 64 go to index 61.
    const auto place = [&](const Range& r, std::uint8_t* at) {
        return r.length == 0 || natCopyFromArray(thread, r.array, r.offset, r.length, at + (l - r.length));
    };
    if (!place(b, pb) || !place(x, px)) return status::kOutOfMemory;
    // Tested before the modulus is loaded, so when both are zero the exponent is the one reported.
    if (bnIsZero(px, length)) return natThrowArithmetic(thread, "zero exponent");
    if (!place(m, pm)) return status::kOutOfMemory;
    if (bnIsZero(pm, length)) return natThrowArithmetic(thread, "zero modulus");
    const bool done = cryModExp(cryBnYieldHook, thread, length, work, pb, px, pm, power);
    std::memset(px, 0, l);
    if (!done) return natThrowCryptoFailure(thread, "bad exp");
    // Takes the low-order end of the power. It is below the modulus, which fits out.length, so the
    // skipped leading bytes are zero.
    return finish(thread, out, power + (l - out.length));
}

VmStatus bnDivideRow(VmThread* thread, BN_RANGE(a), BN_RANGE(b), BN_RANGE(q), BN_RANGE(r)) {
    vmNativeYield(thread);
    const Range ra = BN_ARG(a), rb = BN_ARG(b), rq = BN_ARG(q), rr = BN_ARG(r);
    // A quotient can be as long as the dividend and a remainder as long as the divisor. The two
    // results must lie in different arrays, even if their ranges would not overlap; either may
    // share an array with an operand.
    const bool bad = rq.length < ra.length || rr.length < rb.length || rq.array == rr.array;
    if (const VmStatus s = checkRanges(thread, {&ra, &rb}, {&rq, &rr}, bad)) return s;
    Operand x, z;
    if (!load(thread, ra, x) || !load(thread, rb, z)) return status::kOutOfMemory;
    if (bnIsZero(z.bytes, z.length)) return natThrowArithmetic(thread, "zero divisor");
    Work work;
    std::uint8_t quotient[kBnMaxBytes], remainder[kBnMaxBytes];
    if (!bnDivide(cryBnYieldHook, thread, work.data(), x.bytes, x.length, z.bytes, z.length, quotient, rq.length,
                  remainder, rr.length))
        return natThrowCryptoFailure(thread, "bad divide");
    // finish stores a single range, so both copies are made here. If the second one fails, the
    // quotient has already been written.
    if (!natCopyToArray(thread, quotient, rq.length, rq.array, rq.offset) ||
        !natCopyToArray(thread, remainder, rr.length, rr.array, rr.offset))
        return status::kOutOfMemory;
    return vmYieldThread(thread);
}

#undef BN_RANGE
#undef BN_ARG

VmStatus dlConst(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), 0x10000);
    return status::kOk;
}

// Checks sizes and array identity, not the numbers themselves. Arguments that do not fit together
// give kBad; consistent ones of unsuitable size succeed with the answer 0. A null q is allowed and
// switches to the rules without q.
VmStatus dlParamsCheck(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g, std::int32_t n, std::int32_t) {
    vmNativeYield(thread);
    if (!kitIsByteArray(thread, p) || !kitIsByteArray(thread, g) || (q != 0 && !kitIsByteArray(thread, q))) return kBad;
    if (p == g || p == q || g == q || n <= 0) return kBad;
    const std::int64_t pLen = vmArrayLength(thread, p), gLen = vmArrayLength(thread, g);
    const std::int64_t qLen = q != 0 ? vmArrayLength(thread, q) : 0;
    if (pLen == 0 || gLen == 0 || pLen < gLen) return kBad;
    // The count n must fit q when there is one, and p otherwise. An empty q is refused here,
    // unlike a null one.
    if (q != 0 ? (qLen == 0 || qLen > pLen || qLen < n) : pLen < n) return kBad;
    // With p and g of 128 bytes and q of 20, n = 20 answers 1, while n = 16 passes the line above
    // but answers 0. Without q, n = 20 answers 1 and n = 16 answers 0.
    const bool ok = pLen >= 64 && pLen <= 512 && gLen == pLen && (q != 0 ? (n == qLen && qLen >= 20) : n >= 20);
    JavaSlot::setInt(natArgs(thread), ok ? 1 : 0);
    return status::kOk;
}

} // namespace

// The entry points bind each native to its row and operation at compile time; argument order and
// behaviour are settled in the row functions above.
VmStatus natBnCompare(VmThread* t) { return cryEntry<bnCompareRow>(t); }
VmStatus natBnMul2Mod(VmThread* t) { return cryEntry<modUnaryRow<BnOp::kDouble>>(t); }
VmStatus natBnMul2Pow2(VmThread* t) { return cryEntry<pow2UnaryRow<BnOp::kDouble>>(t); }
VmStatus natBnHalfMod(VmThread* t) { return cryEntry<modUnaryRow<BnOp::kHalve>>(t); }
VmStatus natBnHalfPow2(VmThread* t) { return cryEntry<pow2UnaryRow<BnOp::kHalve>>(t); }
VmStatus natBnAddMod(VmThread* t) { return cryEntry<modBinaryRow<BnOp::kAdd>>(t); }
VmStatus natBnAddPow2(VmThread* t) { return cryEntry<pow2BinaryRow<BnOp::kAdd>>(t); }
VmStatus natBnSubMod(VmThread* t) { return cryEntry<modBinaryRow<BnOp::kSubtract>>(t); }
VmStatus natBnSubPow2(VmThread* t) { return cryEntry<pow2BinaryRow<BnOp::kSubtract>>(t); }
VmStatus natBnMulMod(VmThread* t) { return cryEntry<modBinaryRow<BnOp::kMultiply>>(t); }
VmStatus natBnMulPow2(VmThread* t) { return cryEntry<pow2BinaryRow<BnOp::kMultiply>>(t); }
VmStatus natBnSqrMod(VmThread* t) { return cryEntry<modUnaryRow<BnOp::kSquare>>(t); }
VmStatus natBnSqrPow2(VmThread* t) { return cryEntry<pow2UnaryRow<BnOp::kSquare>>(t); }
VmStatus natBnMod(VmThread* t) { return cryEntry<modUnaryRow<BnOp::kReduce>>(t); }
// Reducing modulo 2^e keeps the low e bits, so truncation is the kReduce case of the power-of-two
// row.
VmStatus natBnTruncate(VmThread* t) { return cryEntry<pow2UnaryRow<BnOp::kReduce>>(t); }
VmStatus natBnInverse(VmThread* t) { return cryEntry<modUnaryRow<BnOp::kInverse>>(t); }
// Shares the modulus row because its arguments have the same shape: two ranges in, one out.
VmStatus natBnGcd(VmThread* t) { return cryEntry<modUnaryRow<BnOp::kGcd>>(t); }
VmStatus natBnModPow(VmThread* t) { return cryEntry<bnModPowRow>(t); }
VmStatus natBnDivide(VmThread* t) { return cryEntry<bnDivideRow>(t); }
VmStatus natDlConst(VmThread* t) { return cryEntry<dlConst>(t); }
VmStatus natDlParamsCheck(VmThread* t) { return cryEntry<dlParamsCheck>(t); }

} // namespace tarnel::jvm
