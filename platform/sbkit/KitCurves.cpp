// The kit's curve half. Each curve's group is built once, on first use, and
// kept; points travel between the entry points in their uncompressed
// encoding (empty for the point at infinity), so that one record form
// serves prime and binary curves alike.
#include "platform/sbkit/KitCurves.h"
#include "platform/sbkit/KitRecords.h"

#include <cryptopp/ec2n.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/ecp.h>
#include <cryptopp/gf2n.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/oids.h>

#include <array>

namespace tarnel::platform::sbkit {

namespace {

using namespace records;
using Encoded = std::vector<std::uint8_t>;  // uncompressed; empty: the point at infinity

// One curve's group operations on encoded points.
class Curve {
public:
    virtual ~Curve() = default;
    // Both lengths are in bytes and can differ. On secp160r1 the field takes 20 bytes but the
    // 161-bit order takes 21, so coordinates use fieldLength while scalars, r and s use
    // orderLength.
    std::size_t fieldLength = 0, orderLength = 0;
    // The order of the subgroup the base point generates, and the cofactor. The constructor of
    // CurveOf fills these and the lengths, and the functions below only read them through a const
    // Curve.
    Integer n, h;
    bool binary = false;

    // A point of the curve other than infinity, from either form; false otherwise.
    virtual bool decode(const std::uint8_t* bytes, std::size_t length, Encoded& out) const = 0;
    virtual Encoded multiply(const Encoded& p, const Integer& k) const = 0;
    virtual Encoded multiplyTwo(const Encoded& p, const Integer& k, const Encoded& q, const Integer& l) const = 0;
    virtual Encoded add(const Encoded& p, const Encoded& q) const = 0;
    virtual Encoded negate(const Encoded& p) const = 0;
    virtual Encoded base() const = 0;
    // The point in the given form into out (its encoded size).
    virtual void encode(const Encoded& p, bool compressed, std::uint8_t* out) const = 0;
    virtual void fieldItems(Encoded& modulus, Encoded& a, Encoded& b) const = 0;

    // For secp256r1 this gives 33 bytes compressed and 65 uncompressed: one lead byte, then one or
    // two 32-byte coordinates.
    std::size_t encodedSize(bool compressed) const { return compressed ? 1 + fieldLength : 1 + 2 * fieldLength; }
    // The x-coordinate as an unsigned integer.
    Integer x(const Encoded& p) const { return Integer(p.data() + 1, fieldLength); }
};

// Adapts a Crypto++ group over ECP or EC2N to Curve. Each operation turns its encoded arguments
// into library points with get, computes, and turns the answer back with put, so no library point
// type reaches the callers.
template <class EC>
class CurveOf final : public Curve {
public:
    using Point = typename EC::Point;

    explicit CurveOf(const CryptoPP::DL_GroupParameters_EC<EC>& group) : group_(group) {
        n = group_.GetSubgroupOrder();
        h = group_.GetCofactor();
        // A compressed point is one lead byte and x, so its size less one is the length of a
        // coordinate for both kinds of field.
        fieldLength = ec().EncodedPointSize(true) - 1;
        orderLength = n.MinEncodedSize();
        binary = std::is_same_v<EC, CryptoPP::EC2N>;
    }

    bool decode(const std::uint8_t* bytes, std::size_t length, Encoded& out) const override {
        Point p;
        // A lead byte of 0 is the library's encoding of infinity. It is refused here, since an
        // empty Encoded is the only form infinity takes in this code.
        if (bytes == nullptr || length == 0 || bytes[0] == 0) return false;
        // The decoder can accept an uncompressed x and y that do not satisfy the equation, so
        // onCurve must still run. Because out is written only after all three checks, a failed
        // call leaves it as it was.
        if (!ec().DecodePoint(p, bytes, length) || p.identity || !onCurve(p)) return false;
        out = put(p);
        return true;
    }
    // A multiple that comes to infinity, such as k = 0 or k = n on a point of order n, returns an
    // empty vector, and callers must test for that before they read a coordinate.
    Encoded multiply(const Encoded& p, const Integer& k) const override { return put(ec().ScalarMultiply(get(p), k)); }
    Encoded multiplyTwo(const Encoded& p, const Integer& k, const Encoded& q, const Integer& l) const override {
        // Computes k x P + l x Q in one joint pass, which costs less than two multiplications and
        // an addition.
        return put(ec().CascadeScalarMultiply(get(p), k, get(q), l));
    }
    Encoded add(const Encoded& p, const Encoded& q) const override { return put(ec().Add(get(p), get(q))); }
    Encoded negate(const Encoded& p) const override { return put(ec().Inverse(get(p))); }
    Encoded base() const override { return put(group_.GetSubgroupGenerator()); }
    void encode(const Encoded& p, bool compressed, std::uint8_t* out) const override {
        ec().EncodePoint(out, get(p), compressed);
    }
    void fieldItems(Encoded& modulus, Encoded& a, Encoded& b) const override {
        // Sizing the buffers first gives each value the full field length, padded with zeros on
        // the left. A reduction polynomial has one bit more than a field element and still fits:
        // 164 bits in 21 bytes for a 163-bit field, 240 bits in 30 bytes for sect239k1.
        modulus.assign(fieldLength, 0);
        a.assign(fieldLength, 0);
        b.assign(fieldLength, 0);
        ec().GetField().GetModulus().Encode(modulus.data(), fieldLength);
        ec().GetA().Encode(a.data(), fieldLength);
        ec().GetB().Encode(b.data(), fieldLength);
    }

private:
    const EC& ec() const { return group_.GetCurve(); }
    // Whether a decoded point satisfies the curve's equation. For binary
    // curves the library's own check multiplies unreduced polynomials of up
    // to three times the field's degree and reads and writes past its buffers
    // for some of them, so the equation y^2 + xy = x^3 + ax^2 + b is checked
    // here in the field, every product reduced.
    bool onCurve(const Point& p) const {
        // The choice is made at compile time because the two branches use members that only their
        // own curve type has.
        if constexpr (std::is_same_v<EC, CryptoPP::EC2N>) {
            const auto& f = ec().GetField();
            const unsigned m = f.MaxElementBitLength();
            // Whole bytes leave spare bits above the field: 21 bytes hold 168 bits, 5 more than a
            // 163-bit element. A coordinate that uses them is not a reduced element and is refused
            // before any field operation sees it.
            if (p.x.BitCount() > m || p.y.BitCount() > m) return false;
            // The field's operations answer in one buffer of its own, so each
            // result is copied before the next operation.
            using Element = CryptoPP::PolynomialMod2;
            const Element x2 = f.Square(p.x), y2 = f.Square(p.y), xy = f.Multiply(p.x, p.y);
            const Element x3 = f.Multiply(x2, p.x), ax2 = f.Multiply(ec().GetA(), x2);
            // Addition in a binary field is a bitwise exclusive or, so there are no carries and
            // the sums need no reduction.
            const Element left = f.Add(y2, xy), x3ax2 = f.Add(x3, ax2);
            const Element right = f.Add(x3ax2, ec().GetB());
            return f.Equal(left, right);
        } else {
            // For prime curves the library's check covers both the range of the coordinates, below
            // the prime, and the equation.
            return ec().VerifyPoint(p);
        }
    }
    Encoded put(const Point& p) const {
        // Infinity has to become the empty vector here, because every later test for infinity is a
        // call to empty().
        if (p.identity) return {};
        Encoded out(encodedSize(false));
        ec().EncodePoint(out.data(), p, false);
        return out;
    }
    // The reverse of put. A default Point is the identity, so an empty input comes back as
    // infinity. The equation is not checked again, so the bytes must come from put or decode of
    // this same curve.
    Point get(const Encoded& e) const {
        Point p;
        if (!e.empty()) ec().DecodePoint(p, e.data(), e.size());
        return p;
    }

    // Held by value, so a CurveOf can be built from a temporary group, as named does.
    CryptoPP::DL_GroupParameters_EC<EC> group_;
};

// c2pnb163v1 (ANSI X9.62): x^163 + x^8 + x^2 + x + 1.
std::unique_ptr<Curve> makeC2pnb163v1() {
    using CryptoPP::EC2N;
    using CryptoPP::PolynomialMod2;
    const std::uint8_t a[] = {0x07, 0x25, 0x46, 0xb5, 0x43, 0x52, 0x34, 0xa4, 0x22, 0xe0, 0x78,
                              0x96, 0x75, 0xf4, 0x32, 0xc8, 0x94, 0x35, 0xde, 0x52, 0x42};
    const std::uint8_t b[] = {0x00, 0xc9, 0x51, 0x7d, 0x06, 0xd5, 0x24, 0x0d, 0x3c, 0xff, 0x38,
                              0xc7, 0x4b, 0x20, 0xb6, 0xcd, 0x4d, 0x6f, 0x9d, 0xd4, 0xd9};
    const std::uint8_t g[] = {0x04, 0x07, 0xaf, 0x69, 0x98, 0x95, 0x46, 0x10, 0x3d, 0x79, 0x32, 0x9f, 0xcc, 0x3d, 0x74,
                              0x88, 0x0f, 0x33, 0xbb, 0xe8, 0x03, 0xcb, 0x01, 0xec, 0x23, 0x21, 0x1b, 0x59, 0x66, 0xad,
                              0xea, 0x1d, 0x3f, 0x87, 0xf7, 0xea, 0x58, 0x48, 0xae, 0xf0, 0xb7, 0xca, 0x9f};
    const std::uint8_t order[] = {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                  0xe6, 0x0f, 0xc8, 0x82, 0x1c, 0xc7, 0x4d, 0xae, 0xaf, 0xc1};
    // The field is given by the exponents of its reduction polynomial, highest first, and elements
    // are in polynomial basis.
    const EC2N curve(CryptoPP::GF2NPP(163, 8, 2, 1, 0), PolynomialMod2(a, sizeof a), PolynomialMod2(b, sizeof b));
    EC2N::Point base;
    // Initialize takes a point object rather than bytes, so the generator is decoded on the new
    // curve first.
    curve.DecodePoint(base, g, sizeof g);
    CryptoPP::DL_GroupParameters_EC<EC2N> group;
    // The last argument is the cofactor, which CurveOf later reads back into h.
    group.Initialize(curve, base, Integer(order, sizeof order), Integer(2));
    return std::make_unique<CurveOf<EC2N>>(group);
}

// Looks the curve up among the library's built-in parameters by object identifier. EC must match
// the curve's field: EC2N for the sect curves, ECP for the secp curves.
template <class EC>
std::unique_ptr<Curve> named(const CryptoPP::OID& oid) {
    return std::make_unique<CurveOf<EC>>(CryptoPP::DL_GroupParameters_EC<EC>(oid));
}

// The indices follow the order of TARNEL_SB_CURVES, from k_sect163k1 = 0 to k_secp521r1 = 17,
// which makes kCurveCount 18, the size of the cache in curve().
enum CurveIndex {
#define TARNEL_SB_CURVE_INDEX(name) k_##name,
    TARNEL_SB_CURVES(TARNEL_SB_CURVE_INDEX)
#undef TARNEL_SB_CURVE_INDEX
        kCurveCount
};

std::unique_ptr<Curve> build(int index) {
    namespace A = CryptoPP::ASN1;
    using CryptoPP::EC2N;
    using CryptoPP::ECP;
    switch (index) {
    case k_sect163k1: return named<EC2N>(A::sect163k1());
    case k_c2pnb163v1: return makeC2pnb163v1();
    case k_sect163r2: return named<EC2N>(A::sect163r2());
    case k_sect233k1: return named<EC2N>(A::sect233k1());
    case k_sect233r1: return named<EC2N>(A::sect233r1());
    case k_sect239k1: return named<EC2N>(A::sect239k1());
    case k_sect283k1: return named<EC2N>(A::sect283k1());
    case k_sect283r1: return named<EC2N>(A::sect283r1());
    case k_sect409k1: return named<EC2N>(A::sect409k1());
    case k_sect409r1: return named<EC2N>(A::sect409r1());
    case k_sect571k1: return named<EC2N>(A::sect571k1());
    case k_sect571r1: return named<EC2N>(A::sect571r1());
    case k_secp160r1: return named<ECP>(A::secp160r1());
    case k_secp192r1: return named<ECP>(A::secp192r1());
    case k_secp224r1: return named<ECP>(A::secp224r1());
    case k_secp256r1: return named<ECP>(A::secp256r1());
    case k_secp384r1: return named<ECP>(A::secp384r1());
    // This branch serves k_secp521r1. A curve added to TARNEL_SB_CURVES needs a case of its own
    // above, or it would be built as secp521r1 without any error.
    default: return named<ECP>(A::secp521r1());
    }
}

// The curve's constant group, built on first use and kept.
const Curve& curve(int index) {
    // The entries are never replaced or freed while the program runs, so the references returned
    // here stay valid and EcParams can keep a plain pointer to its curve.
    static std::array<std::unique_ptr<Curve>, kCurveCount> curves;
    // The slot is filled only after build returns. If build throws, the slot stays empty and the
    // next call tries again.
    if (!curves[index]) curves[index] = build(index);
    return *curves[index];
}

// The record owns none of its pointers. The curve belongs to the cache, while the generator and
// yield records belong to the caller and must outlive the parameters.
struct EcParams {
    const Curve* curve = nullptr;
    int mode = kSbModeCompressed;
    RngRecord* rng = nullptr;
    YieldRecord* yield = nullptr;
};

// One record type serves private and public handles. hasPrivate is needed because zero is an
// accepted scalar, so d alone cannot show that it is unset. The curve is not recorded, so a key
// goes with parameters of the curve it was made for.
struct EcKey {
    Integer d;
    bool hasPrivate = false;
    Encoded point;  // empty: no point (infinity)
};

// A plain cast: null stays null, but the kind of handle is not checked, so a key passed as
// parameters would not be noticed.
EcParams* paramsOf(SbHandle h) { return static_cast<EcParams*>(h); }
EcKey* keyOf(SbHandle h) { return static_cast<EcKey*>(h); }

int createParams(int index, SbHandle rng, SbHandle yield, SbHandle* params, void* context) {
    if (params == nullptr) return kSbNullArgument;
    auto* y = static_cast<YieldRecord*>(yield);
    // The yield comes before the group is built, so a refusal costs no work and leaves *params
    // untouched.
    if (!yieldOnce(y)) return kSbYieldFailed;
    return guarded([&] {
        const Curve& c = curve(index);
        // A null generator is accepted here. It matters only later, when a key is generated or a
        // hash is signed.
        auto* record = make<EcParams>(context, EcParams{&c, kSbModeCompressed, static_cast<RngRecord*>(rng), y});
        if (record == nullptr) return kSbNoMemory;
        *params = record;
        return kSbSuccess;
    });
}

// The hash as ANSI X9.62 takes it: its leftmost bits, as many as n has.
Integer hashValue(const Curve& c, const std::uint8_t* hash, std::size_t length) {
    const Integer e(hash, length);
    // The bit count comes from the byte length, not from the value, so leading zero bits of the
    // hash count. With a 256-bit order, a 64-byte hash is shifted right by 512 - 256 = 256 bits
    // and a 20-byte hash is kept whole. The result can still be n or more, so the schemes reduce
    // it.
    const std::size_t bits = 8 * length, nBits = c.n.BitCount();
    return bits > nBits ? e >> static_cast<unsigned>(bits - nBits) : e;
}

bool putScalar(const Integer& v, std::size_t want, std::size_t* length, std::uint8_t* out) {
    // The size of the value is tested as well as the buffer, because Encode writes exactly want
    // bytes and would drop the high bytes of a larger value.
    if (length == nullptr || out == nullptr || *length < want || v.MinEncodedSize() > want) return false;
    v.Encode(out, want);
    *length = want;
    return true;
}

// Writes the x-coordinate of p at the field's length.
int putX(const Curve& c, const Encoded& p, std::size_t* length, std::uint8_t* out) {
    // Infinity has no x-coordinate, so it must be caught before the copy below reads past the lead
    // byte of an empty vector.
    if (p.empty()) return kSbInfinity;
    if (*length < c.fieldLength) return kSbBadLength;
    // Skips the lead byte and takes the first coordinate: bytes 1 to 32 of the 65 on secp256r1.
    std::copy(p.begin() + 1, p.begin() + 1 + static_cast<std::ptrdiff_t>(c.fieldLength), out);
    *length = c.fieldLength;
    return kSbSuccess;
}

// avf(P): the low ceil(f / 2) bits of x(P) with the next bit set (f = bits of n).
Integer associate(const Curve& c, const Encoded& p) {
    // Rounds up: a 256-bit order gives 128 and a 161-bit order gives 81.
    const unsigned half = (c.n.BitCount() + 1) / 2;
    const Integer bound = Integer::Power2(half);
    // The result lies from bound to 2 x bound - 1 and so is never zero. With a 5-bit n, half is 3
    // and bound is 8, so x = 29 gives 5 + 8 = 13.
    return c.x(p) % bound + bound;
}

// Signs the hash with k from the generator until r and s are both nonzero.
template <typename F>
int sign(SbHandle params, SbHandle privateKey, std::size_t hashLength, const std::uint8_t* hash, std::size_t* sLength,
         std::uint8_t* s, std::size_t* rLength, std::uint8_t* r, F&& scheme) {
    auto* ep = paramsOf(params);
    auto* key = keyOf(privateKey);
    if (ep == nullptr || key == nullptr || !key->hasPrivate || hash == nullptr || hashLength == 0 || sLength == nullptr ||
        s == nullptr || rLength == nullptr || r == nullptr)
        return kSbNullArgument;
    // Signing needs fresh randomness for k, so parameters created without a generator can verify
    // but not sign.
    if (ep->rng == nullptr) return kSbBadParameters;
    const Curve& c = *ep->curve;
    // Both buffers are checked before the first k is drawn, so a short one costs no randomness and
    // neither output is partly written.
    if (*sLength < c.orderLength || *rLength < c.orderLength) return kSbBadLength;
    return guarded([&] {
        const Integer e = hashValue(c, hash, hashLength);
        for (;;) {
            // Yielding inside the loop lets the caller stop a signature between attempts, not only
            // before the first.
            if (!yieldOnce(ep->yield)) return kSbYieldFailed;
            Integer k;
            if (!randomBelow(ep->rng, c.n, k)) return kSbFailure;
            const Encoded kg = c.multiply(c.base(), k);
            // k = 0 would give infinity, which has no x to pass to the scheme, so another k is
            // drawn.
            if (kg.empty()) continue;
            Integer rv, sv;
            // The scheme is the only part that differs between ECDSA and Nyberg-Rueppel. It gets
            // the x-coordinate of k x G unreduced and must leave rv and sv below n, so that both
            // fit orderLength.
            scheme(c, key->d, e, k, c.x(kg), rv, sv);
            if (rv.IsZero() || sv.IsZero()) continue;
            rv.Encode(r, c.orderLength);
            sv.Encode(s, c.orderLength);
            *rLength = *sLength = c.orderLength;
            return kSbSuccess;
        }
    });
}

// The status tells whether the check could run, and *valid tells its outcome: a signature that
// does not match still answers kSbSuccess, with *valid at 0.
template <typename F>
int verify(SbHandle params, SbHandle publicKey, std::size_t hashLength, const std::uint8_t* hash, std::size_t sLength,
           const std::uint8_t* s, std::size_t rLength, const std::uint8_t* r, int* valid, F&& check) {
    // Cleared before any other test, so no early return can leave an old 1 behind.
    if (valid != nullptr) *valid = 0;
    auto* ep = paramsOf(params);
    auto* key = keyOf(publicKey);
    if (ep == nullptr || key == nullptr || key->point.empty() || hash == nullptr || hashLength == 0 || s == nullptr ||
        r == nullptr || valid == nullptr || sLength == 0 || rLength == 0)
        return kSbNullArgument;
    if (!yieldOnce(ep->yield)) return kSbYieldFailed;
    return guarded([&] {
        const Curve& c = *ep->curve;
        *valid = check(c, key->point, hashValue(c, hash, hashLength), Integer(r, rLength), Integer(s, sLength)) ? 1 : 0;
        return kSbSuccess;
    });
}

// The common start of the entry points over a parameters object.
bool ready(EcParams* ep) { return ep != nullptr && yieldOnce(ep->yield); }

} // namespace

// Generates one exported function per curve, such as sb_secp256r1ParamsCreate, each passing its
// own index to createParams.
#define TARNEL_SB_CURVE_DEFINE(name)                                                                                   \
    int sb_##name##ParamsCreate(SbHandle rng, SbHandle yield, SbHandle* params, void* context) {                       \
        return createParams(k_##name, rng, yield, params, context);                                                    \
    }
TARNEL_SB_CURVES(TARNEL_SB_CURVE_DEFINE)
#undef TARNEL_SB_CURVE_DEFINE

void sb_ECCParamsDestroy(SbHandle* params, void* context) { release<EcParams>(params, context); }

int sb_ECCParamsModeSet(int, int mode, SbHandle params, void*) {
    auto* ep = paramsOf(params);
    if (ep == nullptr) return kSbNullArgument;
    if (mode != kSbModeCompressed && mode != kSbModeUncompressed) return kSbBadParameters;
    // The mode changes only what sb_ECCKeyGet writes. Input points are accepted in either form,
    // and sb_ECCParamsGet gives the base point compressed whatever the mode.
    ep->mode = mode;
    return kSbSuccess;
}

int sb_ECCKeyCreate(SbHandle params, std::size_t privateLength, const std::uint8_t* privateKey,
                    std::size_t publicLength, const std::uint8_t* publicKey, SbHandle* privateHandle,
                    SbHandle* publicHandle, void* context) {
    auto* ep = paramsOf(params);
    if (ep == nullptr || (privateHandle == nullptr && publicHandle == nullptr)) return kSbNullArgument;
    if ((privateLength > 0 && privateKey == nullptr) || (publicLength > 0 && publicKey == nullptr)) return kSbNullArgument;
    if (!ready(ep)) return kSbYieldFailed;
    return guarded([&] {
        const Curve& c = *ep->curve;
        EcKey key;
        const bool givenD = privateLength > 0, givenQ = publicLength > 0;
        int status = kSbSuccess;
        if (givenD) {
            // The length must match exactly, so a shorter scalar has to be padded with zeros on
            // the left: 21 bytes on secp160r1, even though its field has 20.
            if (privateLength != c.orderLength) return kSbBadLength;
            key.d = Integer(privateKey, privateLength);
            key.hasPrivate = true;
        } else if (!givenQ && privateHandle != nullptr) {
            if (ep->rng == nullptr) return kSbNullArgument;
            if (!randomBelow(ep->rng, c.n, key.d)) return kSbFailure;
            key.hasPrivate = true;
        }
        if (givenQ) {
            // A given point is used as it stands, even when a scalar is given too; nothing is
            // derived from d in that case.
            if (!c.decode(publicKey, publicLength, key.point)) return kSbNotAPoint;
        } else if (publicHandle != nullptr && key.hasPrivate) {
            key.point = c.multiply(c.base(), key.d);
            // Reached when d is a multiple of n, such as zero. The same scalar is accepted when
            // only a private handle is asked for, because no point is derived then.
            if (key.point.empty()) return kSbInfinity;
        } else if (publicHandle != nullptr) {
            status = kSbInfinity;  // an empty public key for a result
        }
        // Happens when only a public point was given but a private handle was asked for. It is
        // tested before anything is allocated, so there is nothing to undo.
        if (privateHandle != nullptr && !key.hasPrivate) return kSbNullArgument;
        EcKey* priv = nullptr;
        if (privateHandle != nullptr) {
            priv = make<EcKey>(context, key);
            if (priv == nullptr) return kSbNoMemory;
        }
        if (publicHandle != nullptr) {
            // The public record is built afresh with the point alone, so the scalar is never
            // copied into it.
            EcKey pub;
            pub.point = key.point;
            auto* record = make<EcKey>(context, std::move(pub));
            if (record == nullptr) {
                // The private record already exists but its handle has not been handed out, so it
                // must be released here. On this path the caller receives neither handle.
                SbHandle h = priv;
                release<EcKey>(&h, context);
                return kSbNoMemory;
            }
            *publicHandle = record;
        }
        if (privateHandle != nullptr) *privateHandle = priv;
        return status;
    });
}

void sb_ECCKeyDestroy(SbHandle, SbHandle* privateHandle, SbHandle* publicHandle, void* context) {
    release<EcKey>(privateHandle, context);
    release<EcKey>(publicHandle, context);
}

int sb_ECCKeyGet(SbHandle params, SbHandle privateHandle, SbHandle publicHandle, std::size_t* privateLength,
                 std::uint8_t* privateKey, std::size_t* publicLength, std::uint8_t* publicKey, void*) {
    auto* ep = paramsOf(params);
    if (ep == nullptr) return kSbNullArgument;
    if (!ready(ep)) return kSbYieldFailed;
    return guarded([&] {
        const Curve& c = *ep->curve;
        // Either pointer being set asks for this half, and putScalar then needs both. The private
        // half is written first, so an error in the public half can follow a scalar that is
        // already in the buffer.
        if (privateLength != nullptr || privateKey != nullptr) {
            auto* k = keyOf(privateHandle);
            if (k == nullptr || !k->hasPrivate) return kSbNullArgument;
            if (!putScalar(k->d, c.orderLength, privateLength, privateKey)) return kSbBadLength;
        }
        if (publicLength != nullptr || publicKey != nullptr) {
            auto* k = keyOf(publicHandle);
            if (k == nullptr || publicLength == nullptr || publicKey == nullptr) return kSbNullArgument;
            if (k->point.empty()) return kSbInfinity;
            const bool compressed = ep->mode == kSbModeCompressed;
            const std::size_t size = c.encodedSize(compressed);
            // The size needed depends on the mode: on secp256r1, 33 bytes compressed or 65
            // uncompressed.
            if (*publicLength < size) return kSbBadLength;
            c.encode(k->point, compressed, publicKey);
            *publicLength = size;
        }
        return kSbSuccess;
    });
}

int sb_ECCParamsGet(SbHandle params, int* fieldType, SbEcItem modulus, SbEcItem seed, SbEcItem a, SbEcItem b,
                    SbEcItem basePoint, SbEcItem order, SbEcItem cofactor, SbEcItem objectId, void*) {
    auto* ep = paramsOf(params);
    if (ep == nullptr) return kSbNullArgument;
    if (!ready(ep)) return kSbYieldFailed;
    return guarded([&] {
        const Curve& c = *ep->curve;
        if (fieldType != nullptr) *fieldType = c.binary ? kSbFieldBinary : kSbFieldPrime;
        // The cofactor is written at the order's length, not at its shortest: the 2 of c2pnb163v1
        // comes out as 21 bytes, twenty zeros and then 02.
        Encoded m, ea, eb, g(c.encodedSize(true)), en(c.orderLength), eh(c.orderLength);
        c.fieldItems(m, ea, eb);
        c.encode(c.base(), true, g.data());
        c.n.Encode(en.data(), en.size());
        c.h.Encode(eh.data(), eh.size());
        const Encoded none;
        using Pair = std::pair<SbEcItem, const Encoded*>;
        for (const auto& [item, value] : {Pair{modulus, &m}, Pair{seed, &none}, Pair{a, &ea}, Pair{b, &eb},
                                          Pair{basePoint, &g}, Pair{order, &en}, Pair{cofactor, &eh},
                                          Pair{objectId, &none}}) {
            // A null length address skips that item, so a caller can ask for just the ones it
            // wants.
            if (item.length == nullptr) continue;
            if (item.buffer != nullptr) {
                // Items are handled in the order listed, so those before a short buffer have
                // already been written when this returns.
                if (*item.length < value->size()) return kSbBadLength;
                std::copy(value->begin(), value->end(), item.buffer);
            }
            *item.length = value->size();
        }
        return kSbSuccess;
    });
}

namespace {

// Stores a result point into the empty public key `result`.
int arithmetic(SbHandle params, SbHandle result, std::initializer_list<SbHandle> inputs,
               Encoded (*op)(const Curve&, const std::vector<EcKey*>&)) {
    // The operation is a plain function pointer, so the lambdas passed in cannot capture and take
    // everything from the curve and the input keys. The callers check that the inputs hold scalars
    // or points; this function checks the handles and the result.
    auto* ep = paramsOf(params);
    auto* out = keyOf(result);
    if (ep == nullptr || out == nullptr) return kSbNullArgument;
    std::vector<EcKey*> keys;
    for (SbHandle h : inputs) {
        if (h == nullptr) return kSbNullArgument;
        keys.push_back(keyOf(h));
    }
    if (!ready(ep)) return kSbYieldFailed;
    return guarded([&] {
        // The new point is complete before it is stored, so result may be the same record as an
        // input. Infinity is stored too, as an empty point, along with its status.
        out->point = op(*ep->curve, keys);
        return out->point.empty() ? kSbInfinity : kSbSuccess;
    });
}

} // namespace

int sb_ECMult(SbHandle params, SbHandle k, SbHandle point, SbHandle result, void*) {
    if (k == nullptr || !keyOf(k)->hasPrivate || point == nullptr || keyOf(point)->point.empty()) return kSbNullArgument;
    return arithmetic(params, result, {k, point},
                      [](const Curve& c, const std::vector<EcKey*>& v) { return c.multiply(v[1]->point, v[0]->d); });
}

int sb_EC2Mult(SbHandle params, SbHandle k1, SbHandle k2, SbHandle point, SbHandle result, void*) {
    if (k1 == nullptr || k2 == nullptr || !keyOf(k1)->hasPrivate || !keyOf(k2)->hasPrivate || point == nullptr ||
        keyOf(point)->point.empty())
        return kSbNullArgument;
    return arithmetic(params, result, {k1, k2, point}, [](const Curve& c, const std::vector<EcKey*>& v) {
        // The keys arrive in the order listed above: v[0] is k1, v[1] is k2 and v[2] is the point,
        // so this is k1 x G + k2 x P.
        return c.multiplyTwo(c.base(), v[0]->d, v[2]->point, v[1]->d);
    });
}

int sb_ECAdd(SbHandle params, SbHandle first, SbHandle second, SbHandle result, void*) {
    if (first == nullptr || second == nullptr || keyOf(first)->point.empty() || keyOf(second)->point.empty())
        return kSbNullArgument;
    // Equal points are doubled by the library's addition, and a point plus its negative gives
    // infinity, reported as kSbInfinity.
    return arithmetic(params, result, {first, second},
                      [](const Curve& c, const std::vector<EcKey*>& v) { return c.add(v[0]->point, v[1]->point); });
}

int sb_ECNeg(SbHandle params, SbHandle point, SbHandle result, void*) {
    if (point == nullptr || keyOf(point)->point.empty()) return kSbNullArgument;
    return arithmetic(params, result, {point},
                      [](const Curve& c, const std::vector<EcKey*>& v) { return c.negate(v[0]->point); });
}

namespace {

int sharedValue(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* length, std::uint8_t* out,
                bool cofactor) {
    auto* ep = paramsOf(params);
    auto* d = keyOf(privateKey);
    auto* q = keyOf(publicKey);
    if (ep == nullptr || d == nullptr || !d->hasPrivate || q == nullptr || q->point.empty() || length == nullptr ||
        out == nullptr)
        return kSbNullArgument;
    if (!ready(ep)) return kSbYieldFailed;
    return guarded([&] {
        const Curve& c = *ep->curve;
        // With n = 13, h = 4 and d = 5 the cofactor form multiplies by 20 mod 13 = 7. On curves
        // with cofactor 1 both forms agree.
        const Integer k = cofactor ? (c.h * d->d) % c.n : d->d;
        return putX(c, c.multiply(q->point, k), length, out);
    });
}

} // namespace

int sb_ECDHRawSharedGen(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* length,
                        std::uint8_t* out, void*) {
    return sharedValue(params, privateKey, publicKey, length, out, false);
}

int sb_ECDHCofactorRawSharedGen(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* length,
                                std::uint8_t* out, void*) {
    return sharedValue(params, privateKey, publicKey, length, out, true);
}

int sb_ECMQVRawSharedGen(SbHandle params, SbHandle u, SbHandle v, SbHandle ownEphemeral, SbHandle peerStatic,
                         SbHandle peerEphemeral, std::size_t* length, std::uint8_t* out, void*) {
    auto* ep = paramsOf(params);
    auto *ku = keyOf(u), *kv = keyOf(v), *kV = keyOf(ownEphemeral), *kW = keyOf(peerStatic), *kW2 = keyOf(peerEphemeral);
    if (ep == nullptr || ku == nullptr || kv == nullptr || kV == nullptr || kW == nullptr || kW2 == nullptr ||
        !ku->hasPrivate || !kv->hasPrivate || kV->point.empty() || kW->point.empty() || kW2->point.empty() ||
        length == nullptr || out == nullptr)
        return kSbNullArgument;
    if (!ready(ep)) return kSbYieldFailed;
    return guarded([&] {
        const Curve& c = *ep->curve;
        // Joins the ephemeral scalar v with the static scalar u, weighted by a value taken from
        // the own ephemeral point. With n = 13, v = 3, u = 5 and a weight of 6, s is (3 + 30) mod
        // 13 = 7.
        const Integer s = (kv->d + associate(c, kV->point) * ku->d) % c.n;
        // The peer's side of the same formula on points: its ephemeral key plus its static key,
        // weighted by the x-coordinate of that ephemeral key.
        const Encoded sum = c.add(kW2->point, c.multiply(kW->point, associate(c, kW2->point)));
        if (sum.empty()) return kSbInfinity;
        // The product h x s is not reduced mod n. It stays a multiple of the cofactor, so the
        // result lies in the subgroup of order n.
        return putX(c, c.multiply(sum, c.h * s), length, out);
    });
}

int sb_ECNoHashSign(SbHandle params, SbHandle privateKey, std::size_t hashLength, const std::uint8_t* hash,
                    std::size_t* sLength, std::uint8_t* s, std::size_t* rLength, std::uint8_t* r, void*) {
    return sign(params, privateKey, hashLength, hash, sLength, s, rLength, r,
                [](const Curve& c, const Integer& d, const Integer& e, const Integer& k, const Integer& x, Integer& rv,
                   Integer& sv) {
                    rv = x % c.n;
                    // With n = 13, d = 2, e = 4, k = 5 and x = 16, r is 3, the inverse of k is 8,
                    // and s is 8 x (4 + 6) mod 13 = 2. The inverse exists because n is prime and
                    // sign has already passed over a k that gives infinity.
                    sv = (k.InverseMod(c.n) * ((e + d * rv) % c.n)) % c.n;
                });
}

int sb_ECNRNoHashSign(SbHandle params, SbHandle privateKey, std::size_t hashLength, const std::uint8_t* hash,
                      std::size_t* sLength, std::uint8_t* s, std::size_t* rLength, std::uint8_t* r, void*) {
    return sign(params, privateKey, hashLength, hash, sLength, s, rLength, r,
                [](const Curve& c, const Integer& d, const Integer& e, const Integer& k, const Integer& x, Integer& rv,
                   Integer& sv) {
                    rv = (x + e) % c.n;
                    // n is added before the subtraction so the value stays positive. With n = 13,
                    // d = 2, e = 4, k = 5 and x = 16, r is 20 mod 13 = 7 and s is (5 + 13 - 1) mod
                    // 13 = 4.
                    sv = (k + c.n - (d * rv) % c.n) % c.n;
                });
}

int sb_ECNoHashVerify(SbHandle params, SbHandle publicKey, std::size_t hashLength, const std::uint8_t* hash,
                      std::size_t sLength, const std::uint8_t* s, std::size_t rLength, const std::uint8_t* r,
                      int* valid, void*) {
    return verify(params, publicKey, hashLength, hash, sLength, s, rLength, r, valid,
                  [](const Curve& c, const Encoded& q, const Integer& e, const Integer& rv, const Integer& sv) {
                      // Both values must be from 1 to n - 1. Without the upper bound, r + n or s +
                      // n would be a second form of the same signature, and a zero s has no
                      // inverse.
                      if (rv.IsZero() || sv.IsZero() || rv >= c.n || sv >= c.n) return false;
                      const Integer w = sv.InverseMod(c.n);
                      // Rebuilds k x G from public values. For r = 3, s = 2, e = 4 and n = 13, w
                      // is 7 and the factors are 2 and 8; with d = 2 that is 2 + 8 x 2 = 18, or 5
                      // mod 13, the k used in signing.
                      const Encoded x = c.multiplyTwo(c.base(), (e * w) % c.n, q, (rv * w) % c.n);
                      return !x.empty() && c.x(x) % c.n == rv;
                  });
}

int sb_ECNRNoHashVerify(SbHandle params, SbHandle publicKey, std::size_t hashLength, const std::uint8_t* hash,
                        std::size_t sLength, const std::uint8_t* s, std::size_t rLength, const std::uint8_t* r,
                        int* valid, void*) {
    return verify(params, publicKey, hashLength, hash, sLength, s, rLength, r, valid,
                  [](const Curve& c, const Encoded& q, const Integer& e, const Integer& rv, const Integer& sv) {
                      // Unlike ECDSA, this check takes no inverse of s, so a zero s is not refused
                      // here, although sign never produces one.
                      if (rv.IsZero() || rv >= c.n || sv >= c.n) return false;
                      const Encoded p = c.multiplyTwo(c.base(), sv, q, rv);
                      if (p.empty()) return false;
                      // Takes x back out of r to recover the hash. With r = 7, n = 13 and x = 16,
                      // it is (7 + 13 - 3) mod 13 = 4. The hash value is reduced as well, since it
                      // can be n or more.
                      return (rv + c.n - c.x(p) % c.n) % c.n == e % c.n;
                  });
}

} // namespace tarnel::platform::sbkit
