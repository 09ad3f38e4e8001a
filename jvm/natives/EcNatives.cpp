// The elliptic-curve natives over the kit's curve half: the curve table and
// its look-up, keys, points and parameters, hashing to a point, ECDH with
// and without the cofactor, ECMQV, and ECDSA and Nyberg-Rueppel signatures
// of a given hash. Each follows the kit call sequence of KitPorting.h.
#include "jvm/natives/EcNatives.h"

#include "jvm/core/NativeSupport.h"
#include "jvm/crypto/Sha1.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/natives/KitPorting.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeBuffers.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTableRows.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"
#include "platform/sbkit/KitCurves.h"

#include <cstring>
#include <optional>

namespace tarnel::jvm {

namespace sb = platform::sbkit;

namespace {

// Status 60, answered for a wrong array type, length, range or forbidden sharing of arrays; no
// exception is raised for it here.
constexpr VmStatus kBad = status::kIllegalArgument;
using Stop = std::optional<VmStatus>;

// Field and order sizes are kept apart because they can differ: EC233K1 has 30 field bytes but 29
// order bytes, EC160R1 has 20 and 21. Scalars and signature halves take the order size, shared
// secrets the field size. A point is one prefix byte and one or two coordinates, so EC256R1 points
// take 33 or 65 bytes.
struct CurveRow {
    const char* name;
    sb::SbCurveCreate create;
    std::int64_t fieldBytes;
    std::int64_t orderBytes;
    std::int64_t compressed() const { return 1 + fieldBytes; }
    std::int64_t uncompressed() const { return 1 + 2 * fieldBytes; }
};

// The look-up walks this table until the row with a null name, so that row must stay last. The
// byte sizes decide which array lengths the natives accept and how much they write, so they must
// agree with the curve the create function builds.
const CurveRow kCurves[] = {
    {"EC163K1", sb::sb_sect163k1ParamsCreate, 21, 21}, {"EC163K2", sb::sb_c2pnb163v1ParamsCreate, 21, 21},
    {"EC163R2", sb::sb_sect163r2ParamsCreate, 21, 21}, {"EC233K1", sb::sb_sect233k1ParamsCreate, 30, 29},
    {"EC233R1", sb::sb_sect233r1ParamsCreate, 30, 30}, {"EC239K1", sb::sb_sect239k1ParamsCreate, 30, 30},
    {"EC283K1", sb::sb_sect283k1ParamsCreate, 36, 36}, {"EC283R1", sb::sb_sect283r1ParamsCreate, 36, 36},
    {"EC409K1", sb::sb_sect409k1ParamsCreate, 52, 51}, {"EC409R1", sb::sb_sect409r1ParamsCreate, 52, 52},
    {"EC571K1", sb::sb_sect571k1ParamsCreate, 72, 72}, {"EC571R1", sb::sb_sect571r1ParamsCreate, 72, 72},
    {"EC160R1", sb::sb_secp160r1ParamsCreate, 20, 21}, {"EC192R1", sb::sb_secp192r1ParamsCreate, 24, 24},
    {"EC224R1", sb::sb_secp224r1ParamsCreate, 28, 28}, {"EC256R1", sb::sb_secp256r1ParamsCreate, 32, 32},
    {"EC384R1", sb::sb_secp384r1ParamsCreate, 48, 48}, {"EC521R1", sb::sb_secp521r1ParamsCreate, 66, 66},
    {nullptr, nullptr, 0, 0},
};

// The row of the curve named by a char array; null for a null array, an
// unknown name, or a name the conversion refused (its exception pending,
// `converted` false).
const CurveRow* ecCurveLookup(VmThread* thread, ObjectRef chars, bool* converted = nullptr) {
    // Set before the null test, so a null array counts as converted and unknownCurve turns it into
    // 60 rather than a silent 0.
    if (converted != nullptr) *converted = true;
    if (chars == 0) return nullptr;
    char name[32];
    // A negative answer means the conversion raised its own exception. The caller must then return
    // 0 and not a second error, which is what the cleared flag tells it.
    if (natCharsToBytes(thread, name, sizeof name, chars, 0, -1, true) < 0) {
        if (converted != nullptr) *converted = false;
        return nullptr;
    }
    for (const CurveRow* row = kCurves; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row;
    return nullptr;
}

// The answer for a curve the look-up did not give: 60, or 0 with the
// conversion's exception pending.
VmStatus unknownCurve(bool converted) { return converted ? kBad : status::kOk; }

// Widened to signed 64 bits so that lengths compare directly with the row sizes and with the -1 of
// isPoint.
std::int64_t lengthOf(VmThread* thread, ObjectRef array) { return vmArrayLength(thread, array); }
// Judges by length alone; whether the bytes lie on the curve is left to the kit when the key is
// created. The -1 for something other than a byte array matches neither form.
bool isPoint(VmThread* thread, const CurveRow& c, ObjectRef a) {
    const std::int64_t n = kitIsByteArray(thread, a) ? lengthOf(thread, a) : -1;
    return n == c.compressed() || n == c.uncompressed();
}
// The length must match exactly, with leading zero bytes kept: an EC521R1 scalar is 66 bytes, and
// 65 or 67 are refused.
bool isScalar(VmThread* thread, const CurveRow& c, ObjectRef a) {
    return kitIsByteArray(thread, a) && lengthOf(thread, a) == c.orderBytes;
}
// Asked of output arrays before anything is computed, so a refused call has no effect on them;
// arrays that are just read may be in a read-only group.
bool readOnly(VmThread* thread, ObjectRef a) { return vmIsInReadOnlyGroup(thread, a); }

// The sequence's opening: generator when asked, yield object, parameters,
// and the point form when `mode` is not 0.
Stop ecOpen(VmThread* thread, KitScope& scope, const CurveRow& c, bool withGenerator, int mode) {
    scope.useEc();
    // The generator is set up for key pairs and signing, which need random numbers. Other callers
    // pass false, and the parameters are then created with a null generator.
    if (withGenerator && scope.createRng(32) != 0) return natThrowCryptoFailure(thread, "sb_ANSIRngCreate");
    if (scope.createYield() != 0) return natThrowCryptoFailure(thread, "sb_YieldCreate");
    if (c.create(withGenerator ? scope.rng : nullptr, scope.yield, &scope.params, thread) != 0)
        return natThrowCryptoFailure(thread, "sb_ECC_ParamsCreate");
    // The form must be set before a public key is read back, because it decides how many bytes
    // sb_ECCKeyGet gives and getPublic compares that count with the array. Callers that read no
    // public key back can pass 0.
    if (mode != 0 && sb::sb_ECCParamsModeSet(0, mode, scope.params, thread) != 0)
        return natThrowCryptoFailure(thread, "sb_ECCParamsModeSet");
    // An empty Stop means go on. Callers must test whether it holds something and not the status
    // in it, since a held status can be 0 with an exception pending.
    return std::nullopt;
}

// A key from a private array and/or a public array (0 for none): 1, 0 kit
// failure, -1 a copy failed. `status` gets the kit's answer.
int ecKey(VmThread* thread, KitScope& scope, ObjectRef priv, ObjectRef pub, SbHandle* privOut, SbHandle* pubOut,
          int* status = nullptr) {
    // A copy is judged just when its reference is not 0; a missing half is no failure and reaches
    // the kit as length 0 with a null pointer.
    KitArrayCopy d(thread, priv), q(thread, pub);
    if ((priv != 0 && !d.ok()) || (pub != 0 && !q.ok())) return -1;
    // What the kit does follows from which halves are given and which handles are asked for. A
    // private half with both handles gives the matching public key too (ecPublicKey), a public
    // half alone loads a point, and no halves with both handles makes a new pair (ecKeyPair).
    const int s = sb::sb_ECCKeyCreate(scope.params, priv != 0 ? d.size() : 0, priv != 0 ? d.data() : nullptr,
                                      pub != 0 ? q.size() : 0, pub != 0 ? q.data() : nullptr, privOut, pubOut, thread);
    if (status != nullptr) *status = s;
    return s == 0 ? 1 : 0;
}

// Takes an ecKey answer other than 1: -1 becomes status 52, and 0 raises the Java exception naming
// the kit call.
VmStatus keyFailure(VmThread* thread, int answer) {
    return answer < 0 ? status::kOutOfMemory : natThrowCryptoFailure(thread, "sb_ECCKeyCreate");
}

// Writes a public key object into `out` pinned, at the output's length.
VmStatus getPublic(VmThread* thread, KitScope& scope, SbHandle key, ObjectRef out) {
    // The array stays pinned while the kit writes straight into it, so no second buffer is needed.
    KitArrayPin pin(thread, out);
    if (!pin.ok()) return status::kOutOfMemory;
    const auto want = static_cast<std::size_t>(lengthOf(thread, out));
    // The length goes in as the room available and comes back as the bytes written. The wanted
    // value is kept apart because the kit overwrites this one.
    std::size_t length = want;
    const int s = sb::sb_ECCKeyGet(scope.params, nullptr, key, nullptr, nullptr, &length, pin.data(), thread);
    // Committed before the kit's answer is judged, so the pin is ended on the failure path too.
    if (pin.commit() != 0) return status::kOutOfMemory;
    // A different length counts as failure even when the kit reports success, since the array
    // would then hold a point of another form than its size says.
    if (s != 0 || length != want) return natThrowCryptoFailure(thread, "sb_ECCKeyGet");
    // The result is complete by now; the yield comes last and its status becomes the native's own,
    // so a thread that gives way has nothing left to redo.
    return vmYieldThread(thread);
}

// --- curves, keys, points and parameters -----------------------------------------------------

VmStatus ecConst(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), 0x10000);
    return status::kOk;
}

// A null name is an illegal argument, while an unknown one is a normal answer of 0. A name whose
// conversion was refused also stores 0, with its exception pending.
VmStatus ecCurveSupported(VmThread* thread, ObjectRef curve) {
    if (curve == 0) return kBad;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    JavaSlot::setInt(natArgs(thread), c != nullptr ? 1 : 0);
    return status::kOk;
}

// The extra int matches a table row that passes two arguments; its value has no effect on the
// answer.
VmStatus ecCurveSupportedIgnoring(VmThread* thread, ObjectRef curve, std::int32_t) {
    return ecCurveSupported(thread, curve);
}

// The length of the caller's array chooses the point form. For EC256R1, 65 gives uncompressed, 33
// compressed and 64 gives 0. Callers must refuse 0 before ecOpen, where it would mean leaving the
// form unset.
int modeFor(const CurveRow& c, std::int64_t length) {
    return length == c.uncompressed() ? sb::kSbModeUncompressed : length == c.compressed() ? sb::kSbModeCompressed : 0;
}

// Derives the public key by loading the private scalar alone and asking the kit for both handles,
// then writes the public one in the form the length of `pub` selects. Needs no generator, as
// nothing random enters.
VmStatus ecPublicKey(VmThread* thread, ObjectRef curve, ObjectRef priv, ObjectRef pub) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    // Array types are checked before lengths are read and before the curve is looked up, so a
    // wrong type answers 60 even when the curve name is bad as well.
    if (!kitIsByteArray(thread, priv) || !kitIsByteArray(thread, pub)) return kBad;
    if (readOnly(thread, pub)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    const int mode = modeFor(*c, lengthOf(thread, pub));
    // These checks need the curve's row and therefore follow the look-up. They still come before
    // the KitScope, so a refused call creates no kit objects.
    if (!isScalar(thread, *c, priv) || mode == 0) return kBad;
    KitScope scope(thread);
    if (const Stop s = ecOpen(thread, scope, *c, false, mode)) return *s;
    if (const int k = ecKey(thread, scope, priv, 0, &scope.privateKey, &scope.publicKey); k != 1) return keyFailure(thread, k);
    return getPublic(thread, scope, scope.publicKey, pub);
}

// Makes a random pair and writes both halves in one kit call. The arrays must differ, because both
// are pinned and written at the same time and one would overwrite the other.
VmStatus ecKeyPair(VmThread* thread, ObjectRef curve, ObjectRef priv, ObjectRef pub) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (!kitIsByteArray(thread, priv) || !kitIsByteArray(thread, pub) || priv == pub) return kBad;
    if (readOnly(thread, priv) || readOnly(thread, pub)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    const int mode = modeFor(*c, lengthOf(thread, pub));
    if (!isScalar(thread, *c, priv) || mode == 0) return kBad;
    KitScope scope(thread);
    if (const Stop s = ecOpen(thread, scope, *c, true, mode)) return *s;
    // With neither half given and both handles asked for, the kit makes a new pair from the
    // generator that ecOpen attached to the parameters.
    if (sb::sb_ECCKeyCreate(scope.params, 0, nullptr, 0, nullptr, &scope.privateKey, &scope.publicKey, thread) != 0)
        return natThrowCryptoFailure(thread, "sb_ECCKeyCreate");
    KitArrayPin d(thread, priv), q(thread, pub);
    if (!d.ok() || !q.ok()) return status::kOutOfMemory;
    // For EC233K1 with a 31-byte public array these start as 29 and 31, and both must come back
    // unchanged.
    std::size_t dl = static_cast<std::size_t>(c->orderBytes), ql = static_cast<std::size_t>(lengthOf(thread, pub));
    const std::size_t qWant = ql;
    const int s = sb::sb_ECCKeyGet(scope.params, scope.privateKey, scope.publicKey, &dl, d.data(), &ql, q.data(), thread);
    // Both commits run before either result is tested, so a failure of the first cannot leave the
    // second array uncommitted.
    const VmStatus cd = d.commit(), cq = q.commit();
    if (cd != 0 || cq != 0) return status::kOutOfMemory;
    if (s != 0 || dl != static_cast<std::size_t>(c->orderBytes) || ql != qWant)
        return natThrowCryptoFailure(thread, "sb_ECCKeyGet");
    return vmYieldThread(thread);
}

// For the table row whose Java arguments put the public array first; the two are swapped back here
// and the checks stay in ecKeyPair.
VmStatus ecKeyPairSwapped(VmThread* thread, ObjectRef curve, ObjectRef pub, ObjectRef priv) {
    return ecKeyPair(thread, curve, priv, pub);
}

// Maps input to a curve point by trial: the SHA-1 digest becomes the x part of a compressed point,
// which is raised by one until the kit accepts it as lying on the curve. The same curve and input
// therefore give the same point. The number of rounds depends on the input.
VmStatus ecHashToPoint(VmThread* thread, ObjectRef curve, ObjectRef input, ObjectRef out) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (curve == 0 || !vmIsStringOrArray(thread, input) || !kitIsByteArray(thread, out)) return kBad;
    if (readOnly(thread, out)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    const std::int64_t length = lengthOf(thread, out);
    // The output must have the compressed size and leave room for a prefix byte before the 20-byte
    // digest. EC160R1 just fits with 21 bytes.
    if (length != c->compressed() || length <= 20) return kBad;
    KitScope scope(thread);
    if (const Stop s = ecOpen(thread, scope, *c, false, sb::kSbModeCompressed)) return *s;
    KitArrayCopy in(thread, input);
    KitArrayPin pin(thread, out);
    if (!in.ok() || !pin.ok()) return status::kOutOfMemory;
    std::uint8_t* point = pin.data();
    const auto l = static_cast<std::size_t>(length);
    // Clears the bytes between prefix and digest. For EC256R1 the array has 33 bytes: the digest
    // fills 13 to 32, and 1 to 12 stay zero at first.
    std::memset(point, 0, l);
    // The element count is taken as the byte count: a byte array is hashed whole.
    if (!sha1Hash(in.data(), static_cast<int>(in.size()), point + l - 20)) {
        // The pin is ended before the exception is raised; the commit's own answer no longer
        // matters on this path.
        pin.commit();
        return natThrowCryptoFailure(thread, "Ce_Lib_SHA1_digest");
    }
    // 2 is the standard prefix of a compressed point, choosing one of the two points that can
    // share an x.
    point[0] = 2;
    int s = 0;
    for (;;) {
        // Clears the top bit in each round, since the increment below can carry into it. It also
        // keeps the byte at 0x7F or less, so raising it cannot wrap to 0 and a carry cannot reach
        // the prefix in byte 0.
        point[1] &= 0x7F;
        SbHandle key = nullptr;
        // The key is made just to learn whether the bytes name a point. The handle is given back
        // at once, so repeated rounds do not pile up kit objects.
        s = sb::sb_ECCKeyCreate(scope.params, 0, nullptr, l, point, nullptr, &key, thread);
        sb::sb_ECCKeyDestroy(scope.params, nullptr, &key, thread);
        // Success leaves the loop, and so does a failure of another kind, which is raised as an
        // exception after the commit; trying the next value would not cure it.
        if (s != sb::kSbNotAPoint) break;
        // Adds one to the array as a big-endian number, going on to the next higher byte while the
        // current one wraps to 0: an ending of 12 FF becomes 13 00, and one of 12 34 becomes 12
        // 35.
        for (std::size_t i = l; i-- > 0 && ++point[i] == 0;) {
        }
    }
    if (pin.commit() != 0) return status::kOutOfMemory;
    if (s != 0) return natThrowCryptoFailure(thread, "sb_ECCKeyCreate");
    // The accepted candidate already stands in the output array, so no key is read back from the
    // kit.
    return status::kOk;
}

// Loads the point as a public key and reads it back in the other form, so a point the kit refuses
// raises an exception and is not converted.
VmStatus ecPointConvert(VmThread* thread, ObjectRef curve, ObjectRef in, ObjectRef out, bool compress) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (!kitIsByteArray(thread, in) || !kitIsByteArray(thread, out)) return kBad;
    if (readOnly(thread, out)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    // For EC256R1, compressing takes exactly 65 bytes to 33 and decompressing 33 to 65. An input
    // already in the wanted form is refused.
    const std::int64_t from = compress ? c->uncompressed() : c->compressed(), to = compress ? c->compressed() : c->uncompressed();
    if (lengthOf(thread, in) != from || lengthOf(thread, out) != to) return kBad;
    KitScope scope(thread);
    // The form set is that of the output, because getPublic expects the kit to write exactly as
    // many bytes as the array has.
    if (const Stop s = ecOpen(thread, scope, *c, false, compress ? sb::kSbModeCompressed : sb::kSbModeUncompressed)) return *s;
    if (const int k = ecKey(thread, scope, 0, in, nullptr, &scope.publicKey); k != 1) return keyFailure(thread, k);
    return getPublic(thread, scope, scope.publicKey, out);
}

VmStatus ecCompress(VmThread* thread, ObjectRef curve, ObjectRef in, ObjectRef out) {
    return ecPointConvert(thread, curve, in, out, true);
}
VmStatus ecDecompress(VmThread* thread, ObjectRef curve, ObjectRef in, ObjectRef out) {
    return ecPointConvert(thread, curve, in, out, false);
}

// The values index kPosition in ecParamsGet, so the two must change together. They start at 1,
// which leaves entry 0 of that table as a filler.
enum Item { kBasePoint = 1, kOrder, kCoefficientA, kCoefficientB, kCofactor, kFieldModulus };

// Calls the kit twice: first with a null buffer to learn the item's length, then with the pinned
// array. The array must have exactly that length, so the caller has to know the size beforehand.
VmStatus ecParamsGet(VmThread* thread, ObjectRef curve, ObjectRef out, int item) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (!kitIsByteArray(thread, out)) return kBad;
    if (readOnly(thread, out)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    KitScope scope(thread);
    if (const Stop s = ecOpen(thread, scope, *c, false, 0)) return *s;
    const auto get = [&](std::size_t* length, std::uint8_t* buffer) {
        // Items left as null pairs are not asked for. kOrder is 2, kPosition[2] is 5, and so the
        // buffer goes to the sixth place, n; kBasePoint is 1 and goes to place 4, G.
        sb::SbEcItem items[8] = {};
        static const int kPosition[] = {0, 4, 5, 2, 3, 6, 0};  // by item: modulus, seed, a, b, G, n, h, oid
        items[kPosition[item]] = {length, buffer};
        int fieldType = 0;
        return sb::sb_ECCParamsGet(scope.params, &fieldType, items[0], items[1], items[2], items[3], items[4], items[5],
                                   items[6], items[7], thread);
    };
    std::size_t length = 0;
    if (get(&length, nullptr) != 0) return natThrowCryptoFailure(thread, "sb_ECCParamsGet");
    // A wrong size answers 60 before the array is pinned, so nothing is written to it.
    if (static_cast<std::int64_t>(length) != lengthOf(thread, out)) return kBad;
    KitArrayPin pin(thread, out);
    if (!pin.ok()) return status::kOutOfMemory;
    // Kept because the second call writes its own count into `length`, and the two must agree.
    const std::size_t want = length;
    const int s = get(&length, pin.data());
    if (pin.commit() != 0) return status::kOutOfMemory;
    if (s != 0 || length != want) return natThrowCryptoFailure(thread, "sb_ECCParamsGet");
    return vmYieldThread(thread);
}

// cryEntry takes the implementation as a template argument and fills its parameters from Java
// cells. The item is no Java argument, so each one gets a function of its own.
template <int Item>
VmStatus ecParamRow(VmThread* thread, ObjectRef curve, ObjectRef out) {
    return ecParamsGet(thread, curve, out, Item);
}

// Raises the exception class kept for this result, so Java code can tell a point at infinity from
// a failure of the kit.
VmStatus ecThrowInfinity(VmThread* thread, const char* message) {
    return natThrowNew(thread, natname::kPointAtInfinityClass, natname::kPointAtInfinityInit, message);
}

enum class PointOp { kMult, kTwoMult, kAdd, kNeg };

// The common body of the point arithmetic: scalars and points as keys, an
// empty result key, the operation, and the result written compressed.
VmStatus ecArithmetic(VmThread* thread, PointOp op, ObjectRef curve, std::initializer_list<ObjectRef> scalars,
                      std::initializer_list<ObjectRef> points, ObjectRef out) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    for (ObjectRef a : scalars)
        if (!kitIsByteArray(thread, a)) return kBad;
    for (ObjectRef a : points)
        if (!kitIsByteArray(thread, a)) return kBad;
    if (!kitIsByteArray(thread, out)) return kBad;
    if (readOnly(thread, out)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    // The second pass over the arrays checks lengths, which needs the curve's row; the first pass
    // could check types without it.
    for (ObjectRef a : scalars)
        if (!isScalar(thread, *c, a)) return kBad;
    for (ObjectRef a : points)
        if (!isPoint(thread, *c, a)) return kBad;
    if (lengthOf(thread, out) < c->compressed()) return kBad;
    KitScope scope(thread);
    if (const Stop s = ecOpen(thread, scope, *c, false, sb::kSbModeCompressed)) return *s;
    // Scalars are loaded first and points after them, and the switch below relies on these
    // positions. For kTwoMult keys 0 and 1 are the scalars and key 2 the point; for kAdd, without
    // scalars, keys 0 and 1 are the points.
    std::size_t next = 0;
    SbHandle keys[4] = {};
    for (ObjectRef a : scalars) {
        // A scalar is loaded as a private key without asking for its public half, which the
        // arithmetic does not use.
        if (const int k = ecKey(thread, scope, a, 0, &scope.more[next], nullptr); k != 1) return keyFailure(thread, k);
        keys[next] = scope.more[next];
        ++next;
    }
    for (ObjectRef a : points) {
        if (const int k = ecKey(thread, scope, 0, a, nullptr, &scope.more[next]); k != 1) return keyFailure(thread, k);
        keys[next] = scope.more[next];
        ++next;
    }
    // No halves and no private handle give an empty public key, which serves as the holder for the
    // result. The kit may answer that such a key is the point at infinity; that is expected here
    // and not an error.
    const int empty = sb::sb_ECCKeyCreate(scope.params, 0, nullptr, 0, nullptr, nullptr, &scope.publicKey, thread);
    if (empty != 0 && empty != sb::kSbInfinity) return status::kOutOfMemory;
    int s = 0;
    const char* infinity = "";
    switch (op) {
    case PointOp::kMult:
        s = sb::sb_ECMult(scope.params, keys[0], keys[1], scope.publicKey, thread);
        infinity = "sb_ECMult - point at infinity";
        break;
    case PointOp::kTwoMult:
        s = sb::sb_EC2Mult(scope.params, keys[0], keys[1], keys[2], scope.publicKey, thread);
        infinity = "sb_EC2Mult - point at infinity";
        break;
    case PointOp::kAdd:
        s = sb::sb_ECAdd(scope.params, keys[0], keys[1], scope.publicKey, thread);
        infinity = "sb_ECAdd - point at infinity";
        break;
    case PointOp::kNeg:
        s = sb::sb_ECNeg(scope.params, keys[0], scope.publicKey, thread);
        infinity = "sb_ECNeg - point at infinity";
        break;
    }
    // Infinity has no compressed form to write, so it becomes an exception and `out` stays
    // untouched. Adding a point to its own negative is one way to get here.
    if (s == sb::kSbInfinity) {
        // The kit's objects are given back before the exception object is created.
        scope.releaseAll();
        return ecThrowInfinity(thread, infinity);
    }
    // Any other failure of the operation is answered as status 52, without an exception naming the
    // kit call.
    if (s != 0) return status::kOutOfMemory;
    return getPublic(thread, scope, scope.publicKey, out);
}

// The four wrappers below differ in the operation and in how many scalars and points they pass;
// the lists keep the order in which the kit call takes them.
VmStatus ecMult(VmThread* t, ObjectRef curve, ObjectRef k, ObjectRef p, ObjectRef out) {
    return ecArithmetic(t, PointOp::kMult, curve, {k}, {p}, out);
}
VmStatus ec2Mult(VmThread* t, ObjectRef curve, ObjectRef k1, ObjectRef k2, ObjectRef p, ObjectRef out) {
    return ecArithmetic(t, PointOp::kTwoMult, curve, {k1, k2}, {p}, out);
}
VmStatus ecAdd(VmThread* t, ObjectRef curve, ObjectRef p1, ObjectRef p2, ObjectRef out) {
    return ecArithmetic(t, PointOp::kAdd, curve, {}, {p1, p2}, out);
}
VmStatus ecNeg(VmThread* t, ObjectRef curve, ObjectRef p, ObjectRef out) {
    return ecArithmetic(t, PointOp::kNeg, curve, {}, {p}, out);
}

// --- agreement and signatures ------------------------------------------------------------

using SharedOperation = int (*)(SbHandle, SbHandle, SbHandle, std::size_t*, std::uint8_t*, void*);

// Copies a field-length shared value from the scratch block to out[offset].
VmStatus putShared(VmThread* thread, const CurveRow& c, int status, std::size_t length, const std::uint8_t* value,
                   ObjectRef out, std::int32_t offset, const char* name) {
    // The secret must fill the whole field length, leading zeros included. On failure `out` has
    // not been touched, because the kit wrote to the scratch block.
    if (status != 0 || length != static_cast<std::size_t>(c.fieldBytes)) return natThrowCryptoFailure(thread, name);
    if (!natCopyToArray(thread, value, static_cast<std::int32_t>(length), out, offset)) return status::kOutOfMemory;
    return vmYieldThread(thread);
}

// Shared body of both ECDH forms: loads the caller's private scalar and the other side's point,
// lets `operation` compute the secret into a scratch block and copies it to out[offset]. `out` may
// be the same array as an input, since it is written after the kit has finished.
VmStatus ecDhCommon(VmThread* thread, SharedOperation operation, ObjectRef curve, ObjectRef priv, ObjectRef pub,
                    ObjectRef out, std::int32_t offset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    if (!kitIsByteArray(thread, priv) || !kitIsByteArray(thread, pub) || !kitIsByteArray(thread, out) || priv == pub ||
        offset < 0)
        return kBad;
    if (readOnly(thread, out)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    // The secret takes fieldBytes from the offset on: for EC256R1 an array of 40 bytes takes
    // offsets 0 to 8.
    if (!isScalar(thread, *c, priv) || !isPoint(thread, *c, pub) || !kitRangeFits(thread, out, offset, c->fieldBytes))
        return kBad;
    KitScope scope(thread);
    if (const Stop s = ecOpen(thread, scope, *c, false, sb::kSbModeCompressed)) return *s;
    // One call loads both halves, although they belong to different parties and do not form a
    // pair.
    if (const int k = ecKey(thread, scope, priv, pub, &scope.privateKey, &scope.publicKey); k != 1) return keyFailure(thread, k);
    KitScratch scratch(thread, static_cast<std::size_t>(c->fieldBytes));
    if (!scratch.ok()) return status::kOutOfMemory;
    // Goes in as the room in the scratch block and comes back as the size of the secret, which
    // putShared compares with the field size.
    std::size_t length = static_cast<std::size_t>(c->fieldBytes);
    const int s = operation(scope.params, scope.privateKey, scope.publicKey, &length, scratch.data(), thread);
    return putShared(thread, *c, s, length, scratch.data(), out, offset, "sb_ECDHRawSharedGen");
}

VmStatus ecdh(VmThread* t, ObjectRef curve, ObjectRef priv, ObjectRef pub, ObjectRef out, std::int32_t offset) {
    return ecDhCommon(t, sb::sb_ECDHRawSharedGen, curve, priv, pub, out, offset);
}
VmStatus ecdhCofactor(VmThread* t, ObjectRef curve, ObjectRef priv, ObjectRef pub, ObjectRef out, std::int32_t offset) {
    return ecDhCommon(t, sb::sb_ECDHCofactorRawSharedGen, curve, priv, pub, out, offset);
}
// Java passes the public array before the private one here and gives no offset, so the two are
// swapped and the secret starts at 0.
VmStatus ecdhCofactorAtStart(VmThread* t, ObjectRef curve, ObjectRef pub, ObjectRef priv, ObjectRef out) {
    return ecdhCofactor(t, curve, priv, pub, out, 0);
}

// Two own key pairs, u with W and v with V, and two points from the other side, V and W2 beside W,
// are not interchangeable: the loading below fixes which array goes with which handle, and the
// secret then follows the same path as in ecDhCommon.
VmStatus ecMqv(VmThread* thread, ObjectRef curve, ObjectRef u, ObjectRef v, ObjectRef V, ObjectRef W, ObjectRef W2,
               ObjectRef out, std::int32_t offset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    for (ObjectRef a : {u, v, V, W, W2, out})
        if (!kitIsByteArray(thread, a)) return kBad;
    // One array cannot serve as both halves of a key loaded together; other repeats among the
    // inputs are let through.
    if (u == W || v == V || offset < 0) return kBad;
    if (readOnly(thread, out)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    if (!isScalar(thread, *c, u) || !isScalar(thread, *c, v) || !isPoint(thread, *c, V) || !isPoint(thread, *c, W) ||
        !isPoint(thread, *c, W2) || !kitRangeFits(thread, out, offset, c->fieldBytes))
        return kBad;
    KitScope scope(thread);
    if (const Stop s = ecOpen(thread, scope, *c, false, sb::kSbModeCompressed)) return *s;
    // The first load pairs u with W, the second v with V, and W2 is loaded alone as a point. Any
    // failure ends the call, and the scope holds the handles made so far.
    if (const int k = ecKey(thread, scope, u, W, &scope.privateKey, &scope.publicKey); k != 1) return keyFailure(thread, k);
    if (const int k = ecKey(thread, scope, v, V, &scope.more[0], &scope.more[1]); k != 1) return keyFailure(thread, k);
    if (const int k = ecKey(thread, scope, 0, W2, nullptr, &scope.more[2]); k != 1) return keyFailure(thread, k);
    KitScratch scratch(thread, static_cast<std::size_t>(c->fieldBytes));
    if (!scratch.ok()) return status::kOutOfMemory;
    std::size_t length = static_cast<std::size_t>(c->fieldBytes);
    // The handles go in as u, v, V, W, W2, the order of the Java arguments and not the order of
    // loading: W sits in publicKey and V in more[1]. Swapping them would give a different secret.
    const int s = sb::sb_ECMQVRawSharedGen(scope.params, scope.privateKey, scope.more[0], scope.more[1], scope.publicKey,
                                           scope.more[2], &length, scratch.data(), thread);
    return putShared(thread, *c, s, length, scratch.data(), out, offset, "sb_ECMQVRawSharedGen");
}

VmStatus ecMqvAtStart(VmThread* t, ObjectRef curve, ObjectRef u, ObjectRef v, ObjectRef V, ObjectRef W, ObjectRef W2,
                      ObjectRef out) {
    return ecMqv(t, curve, u, v, V, W, W2, out, 0);
}

using SignOperation = int (*)(SbHandle, SbHandle, std::size_t, const std::uint8_t*, std::size_t*, std::uint8_t*,
                              std::size_t*, std::uint8_t*, void*);
using VerifyOperation = int (*)(SbHandle, SbHandle, std::size_t, const std::uint8_t*, std::size_t, const std::uint8_t*,
                                std::size_t, const std::uint8_t*, int*, void*);

// Shared body of both signature schemes. The hash is signed as given, without hashing it again,
// and the two halves are written at their offsets, which may lie in one array or in two.
VmStatus ecSignCommon(VmThread* thread, SignOperation operation, ObjectRef curve, ObjectRef priv, ObjectRef hash,
                      ObjectRef r, std::int32_t rOffset, ObjectRef s, std::int32_t sOffset) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    for (ObjectRef a : {priv, hash, r, s})
        if (!kitIsByteArray(thread, a)) return kBad;
    if (rOffset < 0 || sOffset < 0) return kBad;
    if (readOnly(thread, r) || readOnly(thread, s)) return status::kGroupReadOnly;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    // An empty hash is refused; the other lengths are passed to the kit as they are. Each half
    // needs orderBytes from its offset on, so EC521R1 takes 66 bytes for r and 66 for s.
    if (!isScalar(thread, *c, priv) || lengthOf(thread, hash) == 0 || !kitRangeFits(thread, r, rOffset, c->orderBytes) ||
        !kitRangeFits(thread, s, sOffset, c->orderBytes))
        return kBad;
    KitScope scope(thread);
    // Signing draws a fresh random number, so the generator is needed. No point is read or
    // written, so the form is left unset.
    if (const Stop st = ecOpen(thread, scope, *c, true, 0)) return *st;
    if (const int k = ecKey(thread, scope, priv, 0, &scope.privateKey, nullptr); k != 1) return keyFailure(thread, k);
    KitArrayCopy h(thread, hash);
    const auto n = static_cast<std::size_t>(c->orderBytes);
    // One block holds both halves, r first and s after it. For EC256R1, r takes bytes 0 to 31 and
    // s bytes 32 to 63.
    KitScratch scratch(thread, 2 * n);
    if (!h.ok() || !scratch.ok()) return status::kOutOfMemory;
    std::size_t sLength = n, rLength = n;
    // The kit takes s before r, the reverse of the Java order, hence the second half of the block
    // comes first here.
    const int st = operation(scope.params, scope.privateKey, h.size(), h.data(), &sLength, scratch.data() + n, &rLength,
                             scratch.data(), thread);
    if (st != 0 || sLength != n || rLength != n) return natThrowCryptoFailure(thread, "sb_ECNoHashSign");
    // Both halves are complete before the first copy, so a failed signature leaves the arrays
    // unchanged. Where the two ranges overlap in one array, s is written last and stays.
    if (!natCopyToArray(thread, scratch.data(), static_cast<std::int32_t>(n), r, rOffset) ||
        !natCopyToArray(thread, scratch.data() + n, static_cast<std::int32_t>(n), s, sOffset))
        return status::kOutOfMemory;
    return vmYieldThread(thread);
}

// Shared body of both verifications. Unlike signing it takes no offsets: r and s must be whole
// arrays of exactly the order size. Malformed sizes answer 60, while a signature that does not
// match is a normal result of 0.
VmStatus ecVerifyCommon(VmThread* thread, VerifyOperation operation, ObjectRef curve, ObjectRef pub, ObjectRef hash,
                        ObjectRef r, ObjectRef s) {
    NativeCallScope callScope;
    vmNativeYield(thread);
    for (ObjectRef a : {pub, hash, r, s})
        if (!kitIsByteArray(thread, a)) return kBad;
    bool converted = true;
    const CurveRow* c = ecCurveLookup(thread, curve, &converted);
    if (c == nullptr) return unknownCurve(converted);
    if (!isPoint(thread, *c, pub) || lengthOf(thread, hash) == 0 || !isScalar(thread, *c, r) || !isScalar(thread, *c, s))
        return kBad;
    KitScope scope(thread);
    if (const Stop st = ecOpen(thread, scope, *c, false, sb::kSbModeCompressed)) return *st;
    if (const int k = ecKey(thread, scope, 0, pub, nullptr, &scope.publicKey); k != 1) return keyFailure(thread, k);
    KitArrayCopy h(thread, hash);
    const auto n = static_cast<std::size_t>(c->orderBytes);
    KitScratch scratch(thread, 2 * n);
    if (!h.ok() || !scratch.ok()) return status::kOutOfMemory;
    // Puts r and s in the layout ecSignCommon uses, r at 0 and s at n, so that both bodies hand
    // the kit its pointers in the same way.
    if (!natCopyFromArray(thread, r, 0, static_cast<std::int32_t>(n), scratch.data()) ||
        !natCopyFromArray(thread, s, 0, static_cast<std::int32_t>(n), scratch.data() + n))
        return status::kOutOfMemory;
    // Starts at 0, so the answer is false unless the operation sets it.
    int valid = 0;
    operation(scope.params, scope.publicKey, h.size(), h.data(), n, scratch.data() + n, n, scratch.data(), &valid, thread);
    JavaSlot::setInt(natArgs(thread), valid != 0 ? 1 : 0);
    return vmYieldThread(thread);
}

// The wrappers below choose ECDSA or Nyberg-Rueppel through the kit function they pass. A
// signature of one scheme has to be checked with the same scheme.
VmStatus ecdsaSign(VmThread* t, ObjectRef curve, ObjectRef priv, ObjectRef hash, ObjectRef r, std::int32_t ro, ObjectRef s,
                   std::int32_t so) {
    return ecSignCommon(t, sb::sb_ECNoHashSign, curve, priv, hash, r, ro, s, so);
}
VmStatus ecnrSign(VmThread* t, ObjectRef curve, ObjectRef priv, ObjectRef hash, ObjectRef r, std::int32_t ro, ObjectRef s,
                  std::int32_t so) {
    return ecSignCommon(t, sb::sb_ECNRNoHashSign, curve, priv, hash, r, ro, s, so);
}
VmStatus ecdsaVerify(VmThread* t, ObjectRef curve, ObjectRef pub, ObjectRef hash, ObjectRef r, ObjectRef s) {
    return ecVerifyCommon(t, sb::sb_ECNoHashVerify, curve, pub, hash, r, s);
}
VmStatus ecnrVerify(VmThread* t, ObjectRef curve, ObjectRef pub, ObjectRef hash, ObjectRef r, ObjectRef s) {
    return ecVerifyCommon(t, sb::sb_ECNRNoHashVerify, curve, pub, hash, r, s);
}

} // namespace

// The rows use cryEntry and not cryEntryScoped because the bodies that need a NativeCallScope open
// their own; the constant and the two curve queries run without one.
VmStatus natEcConst(VmThread* t) { return cryEntry<ecConst>(t); }
VmStatus natEcCurveSupported(VmThread* t) { return cryEntry<ecCurveSupportedIgnoring>(t); }
VmStatus natEcCurveSupportedOnly(VmThread* t) { return cryEntry<ecCurveSupported>(t); }
VmStatus natEcPublicKey(VmThread* t) { return cryEntry<ecPublicKey>(t); }
VmStatus natEcKeyPair(VmThread* t) { return cryEntry<ecKeyPair>(t); }
VmStatus natEcKeyPairSwapped(VmThread* t) { return cryEntry<ecKeyPairSwapped>(t); }
VmStatus natEcHashToPoint(VmThread* t) { return cryEntry<ecHashToPoint>(t); }
VmStatus natEcdh(VmThread* t) { return cryEntry<ecdh>(t); }
VmStatus natEcdhCofactor(VmThread* t) { return cryEntry<ecdhCofactor>(t); }
VmStatus natEcdhCofactorAtStart(VmThread* t) { return cryEntry<ecdhCofactorAtStart>(t); }
VmStatus natEcdsaSign(VmThread* t) { return cryEntry<ecdsaSign>(t); }
VmStatus natEcdsaVerify(VmThread* t) { return cryEntry<ecdsaVerify>(t); }
VmStatus natEcMqv(VmThread* t) { return cryEntry<ecMqv>(t); }
VmStatus natEcMqvAtStart(VmThread* t) { return cryEntry<ecMqvAtStart>(t); }
VmStatus natEcnrSign(VmThread* t) { return cryEntry<ecnrSign>(t); }
VmStatus natEcnrVerify(VmThread* t) { return cryEntry<ecnrVerify>(t); }
VmStatus natEcCompress(VmThread* t) { return cryEntry<ecCompress>(t); }
VmStatus natEcDecompress(VmThread* t) { return cryEntry<ecDecompress>(t); }
// These six rows share ecParamsGet and differ just in the item, which is fixed at compile time.
VmStatus natEcOrder(VmThread* t) { return cryEntry<ecParamRow<kOrder>>(t); }
VmStatus natEcCoefficientA(VmThread* t) { return cryEntry<ecParamRow<kCoefficientA>>(t); }
VmStatus natEcCoefficientB(VmThread* t) { return cryEntry<ecParamRow<kCoefficientB>>(t); }
VmStatus natEcCofactor(VmThread* t) { return cryEntry<ecParamRow<kCofactor>>(t); }
VmStatus natEcFieldModulus(VmThread* t) { return cryEntry<ecParamRow<kFieldModulus>>(t); }
VmStatus natEcBasePoint(VmThread* t) { return cryEntry<ecParamRow<kBasePoint>>(t); }
VmStatus natEcMult(VmThread* t) { return cryEntry<ecMult>(t); }
VmStatus natEc2Mult(VmThread* t) { return cryEntry<ec2Mult>(t); }
VmStatus natEcAdd(VmThread* t) { return cryEntry<ecAdd>(t); }
VmStatus natEcNeg(VmThread* t) { return cryEntry<ecNeg>(t); }

} // namespace tarnel::jvm
