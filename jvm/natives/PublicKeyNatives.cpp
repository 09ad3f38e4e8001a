// The discrete-log (DH, DSA) and RSA natives over the public-key kit.
#include "jvm/natives/PublicKeyNatives.h"

#include "jvm/core/NativeSupport.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/natives/KitPorting.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeBuffers.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"

#include <cstring>
#include <optional>

namespace tarnel::jvm {

namespace sb = platform::sbkit;

namespace {

// Refused arguments come back as this status, while a failure inside the kit is raised through
// natThrowCryptoFailure.
constexpr VmStatus kBad = status::kIllegalArgument;

// Signed 64 bits, the same type as the computed sizes, so the range tests below compare without
// narrowing.
std::int64_t lengthOf(VmThread* thread, ObjectRef array) { return vmArrayLength(thread, array); }

// Asked only of arrays a native is going to write; keys, parameters and other inputs may lie in a
// read-only group.
bool readOnly(VmThread* thread, ObjectRef array) { return vmIsInReadOnlyGroup(thread, array); }

// --- discrete log ------------------------------------------------------------------------

struct DlSizes {
    // All in bytes. shortest and longest bound the private value; pLen is the length of p, which
    // g, the public values and the shared secret must match.
    std::int64_t shortest = 0, longest = 0, pLen = 0;
};

// Checks the domain arrays and derives the length limits for the private value. The sizes in out
// are meaningful only when the answer is true, so callers test this first in their || chains and
// read sz afterwards. q may be 0, meaning not given.
bool dlCheckParams(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g, DlSizes& out) {
    if (!kitIsByteArray(thread, p) || !kitIsByteArray(thread, g) || (q != 0 && !kitIsByteArray(thread, q))) return false;
    // Compares references, not contents: the same array may not serve in two roles.
    if (p == g || p == q || g == q) return false;
    out.pLen = lengthOf(thread, p);
    // 64 to 512 bytes is a p of 512 to 4096 bits, counted by array length, so leading zero bytes
    // count too.
    if (out.pLen < 64 || out.pLen > 512 || lengthOf(thread, g) != out.pLen) return false;
    if (q != 0) {
        const std::int64_t qLen = lengthOf(thread, q);
        if (qLen < 20 || qLen > out.pLen) return false;
        // With q given the private value must be exactly as long as q: a 20-byte q makes both
        // limits 20.
        out.shortest = out.longest = qLen;
    } else {
        // Without q a range is allowed: for a 128-byte p, anything from 20 to 128 bytes.
        out.shortest = 20;
        out.longest = out.pLen;
    }
    return true;
}

// 1 created, 0 kit failure, -1 a native copy failed.
int dlParamsCreate(VmThread* thread, KitScope& scope, ObjectRef p, ObjectRef q, ObjectRef g, std::int64_t privateLength,
                   bool withGenerator) {
    KitArrayCopy pc(thread, p), gc(thread, g);
    KitArrayCopy qc(thread, q);
    // q is optional, so the state of its copy counts only when an array was given.
    if (!pc.ok() || !gc.ok() || (q != 0 && !qc.ok())) return -1;
    const std::size_t pBits = 8 * pc.size();
    // The subgroup size comes from the private length, not from q, so it is known even when q is
    // absent: 20 bytes give 160 bits.
    std::size_t qBits = 8 * static_cast<std::size_t>(privateLength);
    // Keeps the subgroup size below the size of p. Without q, a 128-byte private value beside a
    // 128-byte p would give 1024 and 1024, so 1023 is passed.
    if (qBits == pBits) --qBits;
    // A missing q goes in as length 0 and a null pointer, and the generator only when the
    // operation asked for one. The handle lands in scope.params, which the key calls need.
    const int s = sb::sb_IDLCParamsCreateNoGen(pBits, qBits, pc.size(), pc.data(), gc.size(), gc.data(),
                                               q != 0 ? qc.size() : 0, q != 0 ? qc.data() : nullptr,
                                               withGenerator ? scope.rng : nullptr, scope.yield, &scope.params, thread);
    return s == 0 ? 1 : 0;
}

// A key from a private array, a public array or both (0 for a half not given).
int dlKey(VmThread* thread, KitScope& scope, ObjectRef x, ObjectRef y, bool bothFromPrivate) {
    // Which handles get filled depends on the arguments: (x, 0, true) makes both, the public half
    // computed from x; (x, 0, false) only the private one; (0, y, false) only the public one; (x,
    // peer, false) both, each from its own array. Needs scope.params, so dlOpen must have
    // succeeded.
    KitArrayCopy xc(thread, x), yc(thread, y);
    if ((x != 0 && !xc.ok()) || (y != 0 && !yc.ok())) return -1;
    const bool wantPrivate = x != 0, wantPublic = y != 0 || bothFromPrivate;
    // A null output pointer tells the kit not to build that half, so its handle in the scope is
    // left alone.
    const int s = sb::sb_IDLCKeyCreate(scope.params, x != 0 ? xc.size() : 0, x != 0 ? xc.data() : nullptr,
                                       y != 0 ? yc.size() : 0, y != 0 ? yc.data() : nullptr,
                                       wantPrivate ? &scope.privateKey : nullptr,
                                       wantPublic ? &scope.publicKey : nullptr, thread);
    return s == 0 ? 1 : 0;
}

// Reports a helper's answer: -1 is 52, 0 the crypto failure `name`.
VmStatus helperFailure(VmThread* thread, int answer, const char* name) {
    // Call it only with -1 or 0; a 1 means success and would be reported as a crypto failure.
    return answer < 0 ? status::kOutOfMemory : natThrowCryptoFailure(thread, name);
}

// The sequence's opening: the generator when asked, the yield object, the
// parameters of the private length. None when the native goes on, else its
// answer (0 with the crypto failure raised).
using Stop = std::optional<VmStatus>;

// Callers test whether the optional holds a value, not the value itself. A raised crypto failure
// can carry status 0, and it must still end the native.
Stop dlOpen(VmThread* thread, KitScope& scope, ObjectRef p, ObjectRef q, ObjectRef g, std::int64_t privateLength,
                bool withGenerator) {
    scope.useDl();
    if (withGenerator && scope.createRng(32) != 0) return natThrowCryptoFailure(thread, "sb_ANSIRngCreate");
    if (scope.createYield() != 0) return natThrowCryptoFailure(thread, "sb_YieldCreate");
    // The yield object, and the generator if wanted, must exist by now because the parameters are
    // created with them.
    if (const int r = dlParamsCreate(thread, scope, p, q, g, privateLength, withGenerator); r != 1)
        return helperFailure(thread, r, "sb_IDLCParamsCreateNoGen");
    return std::nullopt;
}

// Computes the public value for private value x and writes it to y, which must be exactly as long
// as p.
VmStatus dlPublicKey(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g, ObjectRef x, ObjectRef y) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (!kitIsByteArray(thread, x) || !kitIsByteArray(thread, y)) return kBad;
    if (readOnly(thread, y)) return status::kGroupReadOnly;
    DlSizes sz;
    const std::int64_t xLen = lengthOf(thread, x);
    if (!dlCheckParams(thread, p, q, g, sz) || xLen < sz.shortest || xLen > sz.longest || lengthOf(thread, y) != sz.pLen)
        return kBad;
    // Opened only after the arguments have passed, so a refused call creates no kit objects.
    KitScope scope(thread);
    if (const Stop s = dlOpen(thread, scope, p, q, g, xLen, false)) return *s;
    // The true asks for the public half as well, computed from x; sb_IDLCKeyGet then exports just
    // that half.
    if (const int r = dlKey(thread, scope, x, 0, true); r != 1) return helperFailure(thread, r, "sb_IDLCKeyCreate");
    KitArrayPin out(thread, y);
    if (!out.ok()) return status::kOutOfMemory;
    // Goes in as the room available in y and comes back as the number of bytes written, which is
    // compared with pLen below.
    std::size_t length = static_cast<std::size_t>(sz.pLen);
    const int s = sb::sb_IDLCKeyGet(scope.params, nullptr, scope.publicKey, nullptr, nullptr, &length, out.data(), thread);
    // The commit runs whatever the kit answered, and its failure is reported ahead of a kit
    // failure.
    if (out.commit() != 0) return status::kOutOfMemory;
    if (s != 0 || length != static_cast<std::size_t>(sz.pLen)) return natThrowCryptoFailure(thread, "sb_IDLCKeyGet");
    // By now the output is in place; the native's final status is whatever the yield answers.
    return vmYieldThread(thread);
}

// Generates a fresh key pair into x and y. The length of x is an input: it fixes the size of the
// private value, within the limits set by dlCheckParams.
VmStatus dlKeyPair(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g, ObjectRef x, ObjectRef y) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    // x and y are both outputs here, so one array for both would lose a half of the key.
    if (!kitIsByteArray(thread, x) || !kitIsByteArray(thread, y) || x == y) return kBad;
    if (readOnly(thread, x) || readOnly(thread, y)) return status::kGroupReadOnly;
    DlSizes sz;
    const std::int64_t xLen = lengthOf(thread, x);
    if (!dlCheckParams(thread, p, q, g, sz) || xLen < sz.shortest || xLen > sz.longest || lengthOf(thread, y) != sz.pLen)
        return kBad;
    KitScope scope(thread);
    if (const Stop s = dlOpen(thread, scope, p, q, g, xLen, true)) return *s;
    // No key bytes go in, so the kit makes both halves itself, drawing on the generator that
    // dlOpen attached to the parameters.
    if (sb::sb_IDLCKeyCreate(scope.params, 0, nullptr, 0, nullptr, &scope.privateKey, &scope.publicKey, thread) != 0)
        return natThrowCryptoFailure(thread, "sb_IDLCKeyCreate");
    KitArrayPin xo(thread, x), yo(thread, y);
    if (!xo.ok() || !yo.ok()) return status::kOutOfMemory;
    std::size_t xl = static_cast<std::size_t>(xLen), yl = static_cast<std::size_t>(sz.pLen);
    const int s = sb::sb_IDLCKeyGet(scope.params, scope.privateKey, scope.publicKey, &xl, xo.data(), &yl, yo.data(), thread);
    // Both commits run before either result is tested, so a failure of the first does not skip the
    // second.
    const VmStatus cx = xo.commit(), cy = yo.commit();
    if (cx != 0 || cy != 0) return status::kOutOfMemory;
    // Short results are refused rather than padded: both halves must fill their arrays exactly.
    if (s != 0 || xl != static_cast<std::size_t>(xLen) || yl != static_cast<std::size_t>(sz.pLen))
        return natThrowCryptoFailure(thread, "sb_IDLCKeyGet");
    return vmYieldThread(thread);
}

// Combines the own private value x with the other side's public value and writes pLen bytes of raw
// shared secret at offset in out.
VmStatus dhSharedSecret(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g, ObjectRef x, ObjectRef peer,
                        ObjectRef out, std::int32_t offset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (!kitIsByteArray(thread, x) || !kitIsByteArray(thread, peer) || !kitIsByteArray(thread, out) || x == peer ||
        offset < 0)
        return kBad;
    if (readOnly(thread, out)) return status::kGroupReadOnly;
    DlSizes sz;
    const std::int64_t xLen = lengthOf(thread, x);
    // The peer's value must be exactly as long as p, and the secret must fit behind the offset:
    // with a 128-byte p and offset 10, out needs at least 138 bytes.
    if (!dlCheckParams(thread, p, q, g, sz) || xLen < sz.shortest || xLen > sz.longest ||
        lengthOf(thread, peer) != sz.pLen || !kitRangeFits(thread, out, offset, sz.pLen))
        return kBad;
    KitScope scope(thread);
    if (const Stop s = dlOpen(thread, scope, p, q, g, xLen, false)) return *s;
    // Here the two halves belong to different parties: x fills the private handle and peer the
    // public one.
    if (const int r = dlKey(thread, scope, x, peer, false); r != 1) return helperFailure(thread, r, "sb_IDLCKeyCreate");
    // The secret is produced in scratch memory and copied only after the kit succeeded with the
    // full length, so a kit failure leaves out unchanged.
    KitScratch scratch(thread, static_cast<std::size_t>(sz.pLen));
    if (!scratch.ok()) return status::kOutOfMemory;
    std::size_t length = static_cast<std::size_t>(sz.pLen);
    const int s = sb::sb_IDLCDHRawSharedGen(scope.params, scope.privateKey, scope.publicKey, &length, scratch.data(), thread);
    if (s != 0 || length != static_cast<std::size_t>(sz.pLen)) return natThrowCryptoFailure(thread, "sb_IDLCDHRawSharedGen");
    if (!natCopyToArray(thread, scratch.data(), static_cast<std::int32_t>(length), out, offset)) return status::kOutOfMemory;
    return vmYieldThread(thread);
}

// Tighter than dlCheckParams: p is 64 to 128 bytes in steps of 8, so 72 bytes (576 bits) pass and
// 70 do not, and q is exactly 20. The arrays must already have been checked by distinctDomain,
// since only lengths are looked at here.
bool dsaDomainOk(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g) {
    const std::int64_t pLen = lengthOf(thread, p);
    return pLen >= 64 && pLen <= 128 && pLen % 8 == 0 && lengthOf(thread, q) == 20 && lengthOf(thread, g) == pLen;
}

// Every array must really be a byte array, q included; the exception dlCheckParams makes for a
// missing q does not apply.
bool distinctDomain(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g) {
    return kitIsByteArray(thread, p) && kitIsByteArray(thread, q) && kitIsByteArray(thread, g) && p != q && p != g &&
           q != g;
}

// Signs a ready-made 20-byte hash. r and s are written at their own offsets and may be the same
// array: offsets 0 and 20 in a 40-byte array put them side by side.
VmStatus dsaSign(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g, ObjectRef x, ObjectRef hash, ObjectRef r,
                 std::int32_t rOffset, ObjectRef s, std::int32_t sOffset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (!distinctDomain(thread, p, q, g) || !kitIsByteArray(thread, x) || !kitIsByteArray(thread, hash) ||
        !kitIsByteArray(thread, r) || !kitIsByteArray(thread, s) || rOffset < 0 || sOffset < 0)
        return kBad;
    if (readOnly(thread, r) || readOnly(thread, s)) return status::kGroupReadOnly;
    if (!dsaDomainOk(thread, p, q, g) || lengthOf(thread, x) != 20 || lengthOf(thread, hash) != 20 ||
        !kitRangeFits(thread, r, rOffset, 20) || !kitRangeFits(thread, s, sOffset, 20))
        return kBad;
    KitScope scope(thread);
    // Signing needs a new random value for each signature, hence the generator; 20 is the private
    // length, giving a 160-bit subgroup.
    if (const Stop st = dlOpen(thread, scope, p, q, g, 20, true)) return *st;
    if (const int k = dlKey(thread, scope, x, 0, false); k != 1) return helperFailure(thread, k, "sb_IDLCKeyCreate");
    KitArrayCopy h(thread, hash);
    // One block holds both results: r in bytes 0 to 19, s in bytes 20 to 39.
    KitScratch scratch(thread, 40);
    if (!h.ok() || !scratch.ok()) return status::kOutOfMemory;
    std::size_t sLength = 20, rLength = 20;
    // The kit takes s before r, the opposite of the layout in scratch, so the + 20 belongs to the
    // first pair.
    const int st = sb::sb_IDLCDSANoHashSign(scope.params, scope.privateKey, 20, h.data(), &sLength, scratch.data() + 20,
                                            &rLength, scratch.data(), thread);
    if (st != 0 || sLength != 20 || rLength != 20) return natThrowCryptoFailure(thread, "sb_IDLCDSANoHashSign");
    // The Java arrays are first touched here, after the kit has delivered two full 20-byte values.
    if (!natCopyToArray(thread, scratch.data(), 20, r, rOffset) || !natCopyToArray(thread, scratch.data() + 20, 20, s, sOffset))
        return status::kOutOfMemory;
    return vmYieldThread(thread);
}

// Checks a signature over a 20-byte hash. Unlike signing there are no offsets: r and s must be
// arrays of exactly 20 bytes, and y as long as p.
VmStatus dsaVerify(VmThread* thread, ObjectRef p, ObjectRef q, ObjectRef g, ObjectRef y, ObjectRef hash, ObjectRef r,
                   ObjectRef s) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (!distinctDomain(thread, p, q, g) || !kitIsByteArray(thread, y) || !kitIsByteArray(thread, hash) ||
        !kitIsByteArray(thread, r) || !kitIsByteArray(thread, s))
        return kBad;
    if (!dsaDomainOk(thread, p, q, g) || lengthOf(thread, y) != lengthOf(thread, p) || lengthOf(thread, hash) != 20 ||
        lengthOf(thread, r) != 20 || lengthOf(thread, s) != 20)
        return kBad;
    KitScope scope(thread);
    // Verifying draws no random numbers, so no generator is made; the private length of 20 only
    // sets the subgroup size to the one used for signing.
    if (const Stop st = dlOpen(thread, scope, p, q, g, 20, false)) return *st;
    if (const int k = dlKey(thread, scope, 0, y, false); k != 1) return helperFailure(thread, k, "sb_IDLCKeyCreate");
    KitArrayCopy h(thread, hash);
    KitScratch scratch(thread, 40);
    if (!h.ok() || !scratch.ok()) return status::kOutOfMemory;
    // Same layout as in dsaSign, r first and s at + 20, and again passed to the kit with s ahead
    // of r.
    if (!natCopyFromArray(thread, r, 0, 20, scratch.data()) || !natCopyFromArray(thread, s, 0, 20, scratch.data() + 20))
        return status::kOutOfMemory;
    // Starts at 0, so the answer is 1 only if the kit sets it; a signature that does not match is
    // an ordinary 0, not an exception.
    int valid = 0;
    sb::sb_IDLCDSANoHashVerify(scope.params, scope.publicKey, 20, h.data(), 20, scratch.data() + 20, 20, scratch.data(),
                               &valid, thread);
    // The result replaces the first argument slot, which is where the caller picks up an int
    // answer; the returned status is separate.
    JavaSlot::setInt(natArgs(thread), valid != 0 ? 1 : 0);
    return vmYieldThread(thread);
}

// --- RSA ---------------------------------------------------------------------------------

bool rsaBitsValid(std::uint32_t bits) { return bits % 2 == 0 && bits >= 512 && bits <= 4096; }
// Has no lower limit of its own, so callers combine it with rsaBitsValid, which supplies the 512.
bool rsaBitsGeneratable(std::uint32_t bits) { return bits % 2 == 0 && bits <= 2048; }
// Bits rounded up to whole bytes: 1024 gives 128, and 1026 gives 1033 / 8 = 129. The 64-bit sum
// cannot wrap, so it may be called before the bit count is validated.
std::int64_t rsaModulusBytes(std::uint32_t bits) { return (std::int64_t{bits} + 7) / 8; }
// Length of a prime-sized part, half the modulus rounded up: 1024 bits give 64 bytes, 1026 give
// 1041 / 16 = 65.
std::int64_t rsaHalfBytes(std::uint32_t bits) { return (std::int64_t{bits} + 15) / 16; }

// Compares every pair of references, so it finds the same array used twice, not equal contents.
// Two zeros count as equal too.
bool allDistinct(std::initializer_list<ObjectRef> arrays) {
    for (auto a = arrays.begin(); a != arrays.end(); ++a)
        for (auto b = a + 1; b != arrays.end(); ++b)
            if (*a == *b) return false;
    return true;
}

bool lengthIs(VmThread* thread, ObjectRef array, std::int64_t length) {
    return kitIsByteArray(thread, array) && lengthOf(thread, array) == length;
}

// The exponent is the one part whose length is free, from 1 byte up to the modulus length; for
// 1024 bits a 3-byte exponent is as good as a 128-byte one. The other parts must have an exact
// length.
bool exponentOk(VmThread* thread, ObjectRef e, std::uint32_t bits) {
    if (!kitIsByteArray(thread, e)) return false;
    const std::int64_t n = lengthOf(thread, e);
    return n >= 1 && n <= rsaModulusBytes(bits);
}

using RsaOperation = int (*)(SbHandle, SbHandle, const std::uint8_t*, std::uint8_t*, void*);

// Runs one private or public operation on exactly one modulus-sized block. The key already exists
// when the buffers are checked, so a key problem is reported before a bad in or out array.
VmStatus rsaCrypt(VmThread* thread, std::int64_t length, RsaOperation operation, SbHandle params, SbHandle key,
                  ObjectRef in, std::int32_t inOffset, ObjectRef out, std::int32_t outOffset) {
    if (!kitIsByteArray(thread, in) || !kitIsByteArray(thread, out)) return kBad;
    if (readOnly(thread, out)) return status::kGroupReadOnly;
    // length bytes must fit behind each offset; there is no shorter input and no padding here.
    if (!kitRangeFits(thread, in, inOffset, length) || !kitRangeFits(thread, out, outOffset, length)) return kBad;
    const auto l = static_cast<std::size_t>(length);
    // The first half takes the input, the second half the output: for 1024 bits, bytes 0 to 127
    // and 128 to 255. As the input is copied out first, in and out may be the same array, even
    // with overlapping ranges.
    KitScratch scratch(thread, 2 * l);
    if (!scratch.ok()) return status::kOutOfMemory;
    if (!natCopyFromArray(thread, in, inOffset, static_cast<std::int32_t>(l), scratch.data())) return status::kOutOfMemory;
    // On failure the output half is dropped and the Java array keeps its old contents.
    if (operation(params, key, scratch.data(), scratch.data() + l, thread) != 0)
        return natThrowCryptoFailure(thread, "sb_RSACrypt");
    if (!natCopyToArray(thread, scratch.data() + l, static_cast<std::int32_t>(l), out, outOffset)) return status::kOutOfMemory;
    return vmYieldThread(thread);
}

// The parts of an RSA key a native hands to the kit (0 for a part not given).
struct RsaParts {
    // The natives below fill four combinations: e, d, n; e, d, p, q; e, p, q, dP, dQ, qInv; and e,
    // n for the public key. e is set in all of them.
    ObjectRef e = 0, n = 0, d = 0, p = 0, q = 0, dP = 0, dQ = 0, qInv = 0;
};

// Yield object, parameters without a generator, and the key from the parts:
// none when done, else the native's answer. 64513 from an (e, d, n) key is
// 60 when asked.
Stop rsaOpen(VmThread* thread, KitScope& scope, std::uint32_t bits, const RsaParts& parts, bool wantPrivate,
                 bool refusedIsBadArgument) {
    // Ready for rsaCrypt when none is returned: scope then holds the parameters and one key,
    // private or public as wantPrivate says.
    scope.useRsa();
    if (scope.createYield() != 0) return natThrowCryptoFailure(thread, "sb_YieldCreate");
    if (sb::sb_RSAParamsCreate(bits, nullptr, scope.yield, &scope.params, thread) != 0)
        return natThrowCryptoFailure(thread, "sb_RSAParamsCreate");
    // The copies are made for every part, given or not, and live to the end of the function, so
    // their pointers stay valid through sb_RSAKeyCreate.
    KitArrayCopy e(thread, parts.e), n(thread, parts.n), d(thread, parts.d), p(thread, parts.p), q(thread, parts.q),
        dP(thread, parts.dP), dQ(thread, parts.dQ), qInv(thread, parts.qInv);
    // An absent part must reach the kit as a null pointer, whatever its unused copy holds.
    const auto bytes = [](ObjectRef given, const KitArrayCopy& copy) { return given != 0 ? copy.data() : nullptr; };
    // Only the copies of given parts have to have worked; an absent one may report not ok without
    // harm.
    for (const auto& [given, copy] : {std::pair{parts.e, &e}, std::pair{parts.n, &n}, std::pair{parts.d, &d},
                                      std::pair{parts.p, &p}, std::pair{parts.q, &q}, std::pair{parts.dP, &dP},
                                      std::pair{parts.dQ, &dQ}, std::pair{parts.qInv, &qInv}})
        if (given != 0 && !copy->ok()) return status::kOutOfMemory;
    // Only e travels with a length. For the other parts the kit gets bare pointers, so the exact
    // length checks in the callers are what keeps it within the arrays.
    const int s = sb::sb_RSAKeyCreate(scope.params, e.size(), e.data(), bytes(parts.n, n), bytes(parts.d, d),
                                      bytes(parts.p, p), bytes(parts.q, q), bytes(parts.dP, dP), bytes(parts.dQ, dQ),
                                      bytes(parts.qInv, qInv), wantPrivate ? &scope.privateKey : nullptr,
                                      wantPrivate ? nullptr : &scope.publicKey, thread);
    // Must come before the general test, which would otherwise raise this answer as a crypto
    // failure. Only rsaPrivate asks for it.
    if (s == sb::kSbRsaKeyRefused && refusedIsBadArgument) return kBad;
    if (s != 0) return natThrowCryptoFailure(thread, "sb_RSAKeyCreate");
    return std::nullopt;
}

VmStatus rsaConst(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), 0x10000);
    return status::kOk;
}

// Bit 0 of flags asks whether a key of this size can also be generated. For 3072 bits the answer
// is 1 without the flag and 0 with it, as generation stops at 2048.
VmStatus rsaBitsSupported(VmThread* thread, std::int32_t bits, std::int32_t flags) {
    // Zero and negative sizes are an error here, not merely unsupported, and are removed before
    // the cast to unsigned.
    if (bits <= 0) return kBad;
    const auto b = static_cast<std::uint32_t>(bits);
    const bool ok = rsaBitsValid(b) && ((flags & 1) == 0 || rsaBitsGeneratable(b));
    JavaSlot::setInt(natArgs(thread), ok ? 1 : 0);
    return status::kOk;
}

// Generates a key for the given exponent e and fills the seven other arrays. Every array length is
// fixed by bits, so all checks are finished before the slow generation starts.
VmStatus rsaKeyPair(VmThread* thread, std::int32_t bits, ObjectRef e, ObjectRef d, ObjectRef n, ObjectRef p,
                    ObjectRef q, ObjectRef dP, ObjectRef dQ, ObjectRef qInv) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    const auto b = static_cast<std::uint32_t>(bits);
    // A negative size becomes a huge unsigned number and fails the 4096 limit. The arrays must all
    // differ, or one output would overwrite another.
    if (!rsaBitsValid(b) || !rsaBitsGeneratable(b) || !allDistinct({e, d, n, p, q, dP, dQ, qInv})) return kBad;
    const std::int64_t full = rsaModulusBytes(b), half = rsaHalfBytes(b);
    if (!exponentOk(thread, e, b) || !lengthIs(thread, d, full) || !lengthIs(thread, n, full)) return kBad;
    for (const ObjectRef a : {p, q, dP, dQ, qInv})
        if (!lengthIs(thread, a, half)) return kBad;
    // e is missing from this list because it is only read.
    for (const ObjectRef a : {d, n, p, q, dP, dQ, qInv})
        if (readOnly(thread, a)) return status::kGroupReadOnly;
    KitScope scope(thread);
    scope.useRsa();
    if (scope.createRng(256) != 0) return natThrowCryptoFailure(thread, "sb_ANSIRngCreate");
    if (scope.createYield() != 0) return natThrowCryptoFailure(thread, "sb_YieldCreate");
    if (sb::sb_RSAParamsCreate(b, scope.rng, scope.yield, &scope.params, thread) != 0)
        return natThrowCryptoFailure(thread, "sb_RSAParamsCreate");
    {
        // The block limits the copy of e to key creation; it is gone before the seven outputs are
        // pinned.
        KitArrayCopy ec(thread, e);
        if (!ec.ok()) return status::kOutOfMemory;
        // With only the size and e given, the kit generates the rest with the generator in the
        // parameters, and returns both handles.
        if (sb::sb_RSAKeyCreate(scope.params, ec.size(), ec.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &scope.privateKey, &scope.publicKey, thread) != 0)
            return natThrowCryptoFailure(thread, "sb_RSAKeyCreate");
    }
    KitArrayPin on(thread, n), od(thread, d), op(thread, p), oq(thread, q), odP(thread, dP), odQ(thread, dQ),
        oqInv(thread, qInv);
    for (const KitArrayPin* pin : {&on, &od, &op, &oq, &odP, &odQ, &oqInv})
        if (!pin->ok()) return status::kOutOfMemory;
    // The two null pointers leave out the exponent, which the caller already has; the seven pinned
    // arrays take the rest.
    const int s = sb::sb_RSAKeyGet(scope.params, scope.privateKey, scope.publicKey, nullptr, nullptr, on.data(), od.data(),
                                   op.data(), oq.data(), odP.data(), odQ.data(), oqInv.data(), thread);
    bool committed = true;
    // commit() stands on the left of && so that it runs for every pin; the other way round, the
    // first failure would skip the remaining ones.
    for (KitArrayPin* pin : {&on, &od, &op, &oq, &odP, &odQ, &oqInv}) committed = pin->commit() == 0 && committed;
    if (!committed) return status::kOutOfMemory;
    if (s != 0) return natThrowCryptoFailure(thread, "sb_RSAKeyGet");
    return vmYieldThread(thread);
}

// The shared tail of the private and public natives once the parts are checked.
VmStatus rsaRun(VmThread* thread, std::uint32_t bits, const RsaParts& parts, bool usePrivate, bool refusedIsBadArgument,
                ObjectRef in, std::int32_t inOffset, ObjectRef out, std::int32_t outOffset) {
    // The scope lives across both steps, because the key handle made by rsaOpen is used by
    // rsaCrypt.
    KitScope scope(thread);
    if (const Stop s = rsaOpen(thread, scope, bits, parts, usePrivate, refusedIsBadArgument)) return *s;
    // One flag picks both the operation and the key handle, matching the half that rsaOpen
    // created.
    return rsaCrypt(thread, rsaModulusBytes(bits), usePrivate ? sb::sb_RSAPrivateCrypt : sb::sb_RSAPublicCrypt,
                    scope.params, usePrivate ? scope.privateKey : scope.publicKey, in, inOffset, out, outOffset);
}

// Private operation with the key given as e, d and n. It is the only form where a key the kit
// refuses counts as a bad argument (60) rather than a crypto failure.
VmStatus rsaPrivate(VmThread* thread, std::int32_t bits, ObjectRef e, ObjectRef d, ObjectRef n, ObjectRef in,
                    std::int32_t inOffset, ObjectRef out, std::int32_t outOffset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    const auto b = static_cast<std::uint32_t>(bits);
    // Computed before the size is validated, which is harmless: the value is used only after
    // rsaBitsValid has passed.
    const std::int64_t full = rsaModulusBytes(b);
    if (!rsaBitsValid(b) || d == n || !exponentOk(thread, e, b) || !lengthIs(thread, d, full) || !lengthIs(thread, n, full))
        return kBad;
    RsaParts parts;
    parts.e = e;
    parts.d = d;
    parts.n = n;
    return rsaRun(thread, b, parts, true, true, in, inOffset, out, outOffset);
}

// Private operation with d and the two primes but no modulus. d has the full modulus length, p and
// q half of it: 128 and 64 bytes for 1024 bits.
VmStatus rsaPrivatePq(VmThread* thread, std::int32_t bits, ObjectRef e, ObjectRef d, ObjectRef p, ObjectRef q,
                      ObjectRef in, std::int32_t inOffset, ObjectRef out, std::int32_t outOffset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    const auto b = static_cast<std::uint32_t>(bits);
    if (!rsaBitsValid(b) || !allDistinct({d, p, q}) || !exponentOk(thread, e, b) ||
        !lengthIs(thread, d, rsaModulusBytes(b)) || !lengthIs(thread, p, rsaHalfBytes(b)) ||
        !lengthIs(thread, q, rsaHalfBytes(b)))
        return kBad;
    RsaParts parts;
    parts.e = e;
    parts.d = d;
    parts.p = p;
    parts.q = q;
    return rsaRun(thread, b, parts, true, false, in, inOffset, out, outOffset);
}

// Private operation from the primes, their exponents and the inverse, without d or n. All five
// parts have the half length, 64 bytes each for 1024 bits.
VmStatus rsaPrivateCrt(VmThread* thread, std::int32_t bits, ObjectRef e, ObjectRef p, ObjectRef q, ObjectRef dP,
                       ObjectRef dQ, ObjectRef qInv, ObjectRef in, std::int32_t inOffset, ObjectRef out,
                       std::int32_t outOffset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    const auto b = static_cast<std::uint32_t>(bits);
    if (!rsaBitsValid(b) || !allDistinct({p, q, dP, dQ, qInv}) || !exponentOk(thread, e, b)) return kBad;
    for (const ObjectRef a : {p, q, dP, dQ, qInv})
        if (!lengthIs(thread, a, rsaHalfBytes(b))) return kBad;
    RsaParts parts;
    parts.e = e;
    parts.p = p;
    parts.q = q;
    parts.dP = dP;
    parts.dQ = dQ;
    parts.qInv = qInv;
    return rsaRun(thread, b, parts, true, false, in, inOffset, out, outOffset);
}

// Public operation; only e and n are needed, and rsaOpen fills just the public handle.
VmStatus rsaPublic(VmThread* thread, std::int32_t bits, ObjectRef e, ObjectRef n, ObjectRef in, std::int32_t inOffset,
                   ObjectRef out, std::int32_t outOffset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    const auto b = static_cast<std::uint32_t>(bits);
    if (!rsaBitsValid(b) || e == n || !exponentOk(thread, e, b) || !lengthIs(thread, n, rsaModulusBytes(b))) return kBad;
    RsaParts parts;
    parts.e = e;
    parts.n = n;
    return rsaRun(thread, b, parts, false, false, in, inOffset, out, outOffset);
}

} // namespace

// The table-facing entries: each binds its typed function above to cryEntry at compile time, so a
// changed parameter list there must still match what the Java side passes.
VmStatus natDlPublicKey(VmThread* t) { return cryEntry<dlPublicKey>(t); }
VmStatus natDlKeyPair(VmThread* t) { return cryEntry<dlKeyPair>(t); }
VmStatus natDhSharedSecret(VmThread* t) { return cryEntry<dhSharedSecret>(t); }
VmStatus natDsaSign(VmThread* t) { return cryEntry<dsaSign>(t); }
VmStatus natDsaVerify(VmThread* t) { return cryEntry<dsaVerify>(t); }
VmStatus natRsaConst(VmThread* t) { return cryEntry<rsaConst>(t); }
VmStatus natRsaBitsSupported(VmThread* t) { return cryEntry<rsaBitsSupported>(t); }
VmStatus natRsaKeyPair(VmThread* t) { return cryEntry<rsaKeyPair>(t); }
VmStatus natRsaPrivate(VmThread* t) { return cryEntry<rsaPrivate>(t); }
VmStatus natRsaPrivatePq(VmThread* t) { return cryEntry<rsaPrivatePq>(t); }
VmStatus natRsaPrivateCrt(VmThread* t) { return cryEntry<rsaPrivateCrt>(t); }
VmStatus natRsaPublic(VmThread* t) { return cryEntry<rsaPublic>(t); }

} // namespace tarnel::jvm
