// The kit's RSA entry points: parameters of a modulus size, keys in the
// public form and the three private forms, key generation, and the raw
// operations on one modulus-length block.
#include "platform/sbkit/Kit.h"
#include "platform/sbkit/KitRecords.h"

#include <cryptopp/nbtheory.h>

namespace tarnel::platform::sbkit {

namespace {

using namespace records;

struct RsaParams {
    std::size_t bits = 0;
    RngRecord* rng = nullptr;
    YieldRecord* yield = nullptr;
    std::size_t modulusLength() const { return (bits + 7) / 8; }
    std::size_t halfLength() const { return (bits + 15) / 16; }
};

// Every key keeps n and e; a private key keeps the CRT parts and d as well.
struct RsaKey {
    Integer n, e, d, p, q, dP, dQ, qInv;
    bool isPrivate = false;
};

Integer optional(const std::uint8_t* bytes, std::size_t length) {
    return bytes == nullptr ? Integer::Zero() : fromBytes(bytes, length);
}

// Fills d and the CRT parts from e, p and q; false when they make no key.
bool completeFromPrimes(RsaKey& k) {
    if (k.p <= Integer::One() || k.q <= Integer::One() || k.p == k.q) return false;
    k.n = k.p * k.q;
    const Integer p1 = k.p - 1, q1 = k.q - 1;
    const Integer lambda = p1 / Integer::Gcd(p1, q1) * q1;
    if (k.d.IsZero()) {
        if (Integer::Gcd(k.e, lambda) != Integer::One()) return false;
        k.d = k.e.InverseMod(lambda);
    }
    if (k.dP.IsZero()) k.dP = k.d % p1;
    if (k.dQ.IsZero()) k.dQ = k.d % q1;
    if (k.qInv.IsZero()) {
        if (Integer::Gcd(k.q, k.p) != Integer::One()) return false;
        k.qInv = k.q.InverseMod(k.p);
    }
    return true;
}

// The primes of n from e and d. e·d − 1 = 2^t·r (r odd) is a multiple of
// λ(n), so for a base g the sequence g^r, g^2r, ..., g^(2^t·r) mod n ends
// in 1; when the term before the first 1 is not n − 1 it is a square root
// of 1 other than ±1, and its gcd with n less one is a prime of n. For a
// true key at least half of the bases find one; exponents that do not
// belong to n are refused after kFactorBases bases instead of searching on.
constexpr unsigned kFactorBases = 64;

bool factorFromExponents(const Integer& n, const Integer& e, const Integer& d, Integer& p, Integer& q) {
    if (n <= Integer(3) || n.IsEven()) return false;
    const Integer k = e * d - 1;
    if (k.IsZero() || k.IsNegative() || k.IsOdd()) return false;
    Integer r = k;
    unsigned t = 0;
    while (r.IsEven()) {
        r >>= 1;
        ++t;
    }
    const Integer nMinusOne = n - 1;
    for (unsigned g = 2; g < 2 + kFactorBases; ++g) {
        Integer y = CryptoPP::ModularExponentiation(Integer(static_cast<long>(g)), r, n);
        for (unsigned i = 0; i < t && y != Integer::One() && y != nMinusOne; ++i) {
            const Integer x = y.Squared() % n;
            if (x == Integer::One()) {
                p = Integer::Gcd(y - 1, n);
                q = n / p;
                return p > Integer::One() && q > Integer::One();
            }
            y = x;
        }
    }
    return false;
}

// The smallest half-size value whose square has the full bit count:
// ceil(sqrt(2) x 2^(h - 1)) rounded up through 46341 / 32768 > sqrt(2).
Integer primeFloor(std::size_t halfBits) { return (Integer(46341) << (halfBits - 16)) + 1; }

// A prime of halfBits bits with gcd(p - 1, e) = 1, one yield per candidate search.
bool generatePrime(RsaParams& r, const Integer& e, std::size_t halfBits, Integer& out, int& status) {
    KitRandom random(r.rng);
    const Integer low = primeFloor(halfBits), high = Integer::Power2(halfBits) - 1;
    for (;;) {
        if (!yieldOnce(r.yield)) {
            status = kSbYieldFailed;
            return false;
        }
        Integer candidate;
        candidate.Randomize(random, low, high, Integer::PRIME);
        if (Integer::Gcd(candidate - 1, e) == Integer::One()) {
            out = candidate;
            return true;
        }
    }
}

int generate(RsaParams& r, RsaKey& k) {
    if (r.rng == nullptr) return kSbNullArgument;
    if (k.e.IsEven() || k.e <= Integer::One()) return kSbBadKey;
    const std::size_t half = r.bits / 2;
    for (;;) {
        int status = kSbSuccess;
        if (!generatePrime(r, k.e, half, k.p, status) || !generatePrime(r, k.e, half, k.q, status)) return status;
        if (k.p == k.q) continue;
        if (k.p < k.q) std::swap(k.p, k.q);
        k.d = k.dP = k.dQ = k.qInv = Integer::Zero();
        if (!completeFromPrimes(k)) continue;
        if (k.n.BitCount() == r.bits) return kSbSuccess;
    }
}

bool put(const Integer& v, std::size_t length, std::uint8_t* out) {
    if (out == nullptr) return true;
    if (v.MinEncodedSize() > length) return false;
    v.Encode(out, length);
    return true;
}

// Records the key halves asked for, releasing the first when the second
// cannot be had.
int store(const RsaKey& key, SbHandle* privateKey, SbHandle* publicKey, void* context) {
    RsaKey* priv = nullptr;
    if (privateKey != nullptr) {
        if (!key.isPrivate) return kSbNullArgument;
        priv = make<RsaKey>(context, key);
        if (priv == nullptr) return kSbNoMemory;
    }
    if (publicKey != nullptr) {
        RsaKey pub;
        pub.n = key.n;
        pub.e = key.e;
        auto* record = make<RsaKey>(context, std::move(pub));
        if (record == nullptr) {
            SbHandle h = priv;
            release<RsaKey>(&h, context);
            return kSbNoMemory;
        }
        *publicKey = record;
    }
    if (privateKey != nullptr) *privateKey = priv;
    return kSbSuccess;
}

} // namespace

int sb_RSAParamsCreate(std::size_t bits, SbHandle rng, SbHandle yield, SbHandle* params, void* context) {
    if (params == nullptr) return kSbNullArgument;
    if (bits < 512 || bits > 4096 || bits % 2 != 0) return kSbBadLength;
    auto* y = static_cast<YieldRecord*>(yield);
    if (!yieldOnce(y)) return kSbYieldFailed;
    auto* record = make<RsaParams>(context, RsaParams{bits, static_cast<RngRecord*>(rng), y});
    if (record == nullptr) return kSbNoMemory;
    *params = record;
    return kSbSuccess;
}

void sb_RSAParamsDestroy(SbHandle* params, void* context) { release<RsaParams>(params, context); }

int sb_RSAKeyCreate(SbHandle params, std::size_t eLength, const std::uint8_t* e, const std::uint8_t* n,
                    const std::uint8_t* d, const std::uint8_t* p, const std::uint8_t* q, const std::uint8_t* dP,
                    const std::uint8_t* dQ, const std::uint8_t* qInv, SbHandle* privateKey, SbHandle* publicKey,
                    void* context) {
    auto* r = static_cast<RsaParams*>(params);
    if (r == nullptr || e == nullptr || eLength == 0 || (privateKey == nullptr && publicKey == nullptr))
        return kSbNullArgument;
    if (eLength > r->modulusLength()) return kSbBadLength;
    if (!yieldOnce(r->yield)) return kSbYieldFailed;
    return guarded([&] {
        const std::size_t full = r->modulusLength(), half = r->halfLength();
        RsaKey k;
        k.e = fromBytes(e, eLength);
        if (k.e.IsZero()) return kSbBadKey;
        k.n = optional(n, full);
        k.d = optional(d, full);
        k.p = optional(p, half);
        k.q = optional(q, half);
        k.dP = optional(dP, half);
        k.dQ = optional(dQ, half);
        k.qInv = optional(qInv, half);
        k.isPrivate = true;
        if (n == nullptr && p == nullptr && q == nullptr) {
            if (d != nullptr || dP != nullptr || dQ != nullptr || qInv != nullptr) return kSbNullArgument;
            if (r->bits > 2048) return kSbBadLength;
            if (const int status = generate(*r, k)) return status;
        } else if (n != nullptr && d == nullptr) {
            if (p != nullptr || q != nullptr || k.n <= Integer::One()) return kSbBadKey;
            k.isPrivate = false;
        } else if (n != nullptr) {
            // (e, d, n): factor n from e and d, then the CRT parts.
            if (p != nullptr || q != nullptr || k.n.IsEven() || k.d.IsZero()) return kSbRsaKeyRefused;
            if (!factorFromExponents(k.n, k.e, k.d, k.p, k.q)) return kSbRsaKeyRefused;
            if (k.p < k.q) std::swap(k.p, k.q);  // the larger prime first, as generated keys have it
            if (k.p * k.q != k.n || !completeFromPrimes(k)) return kSbRsaKeyRefused;
        } else {
            // (e, d, p, q) or (e, p, q, dP, dQ, qInv).
            if (p == nullptr || q == nullptr) return kSbNullArgument;
            const bool crt = dP != nullptr && dQ != nullptr && qInv != nullptr;
            if (crt == (d != nullptr)) return kSbNullArgument;
            if (!completeFromPrimes(k)) return kSbBadKey;
        }
        return store(k, privateKey, publicKey, context);
    });
}

void sb_RSAKeyDestroy(SbHandle, SbHandle* privateKey, SbHandle* publicKey, void* context) {
    release<RsaKey>(privateKey, context);
    release<RsaKey>(publicKey, context);
}

int sb_RSAKeyGet(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* eLength, std::uint8_t* e,
                 std::uint8_t* n, std::uint8_t* d, std::uint8_t* p, std::uint8_t* q, std::uint8_t* dP,
                 std::uint8_t* dQ, std::uint8_t* qInv, void*) {
    auto* r = static_cast<RsaParams*>(params);
    if (r == nullptr) return kSbNullArgument;
    const auto* priv = static_cast<RsaKey*>(privateKey);
    const auto* key = priv != nullptr ? priv : static_cast<RsaKey*>(publicKey);
    if (key == nullptr) return kSbNullArgument;
    const bool wantsPrivate = d || p || q || dP || dQ || qInv;
    if (wantsPrivate && (priv == nullptr || !priv->isPrivate)) return kSbNullArgument;
    if (e != nullptr && eLength == nullptr) return kSbNullArgument;
    if (!yieldOnce(r->yield)) return kSbYieldFailed;
    return guarded([&] {
        const std::size_t full = r->modulusLength(), half = r->halfLength();
        if (e != nullptr && !put(key->e, *eLength, e)) return kSbBadLength;
        if (!put(key->n, full, n)) return kSbBadLength;
        if (wantsPrivate &&
            !(put(priv->d, full, d) && put(priv->p, half, p) && put(priv->q, half, q) && put(priv->dP, half, dP) &&
              put(priv->dQ, half, dQ) && put(priv->qInv, half, qInv)))
            return kSbBadLength;
        return kSbSuccess;
    });
}

namespace {

int crypt(SbHandle params, SbHandle keyHandle, const std::uint8_t* input, std::uint8_t* output, bool usePrivate) {
    auto* r = static_cast<RsaParams*>(params);
    const auto* k = static_cast<RsaKey*>(keyHandle);
    if (r == nullptr || k == nullptr || input == nullptr || output == nullptr) return kSbNullArgument;
    if (usePrivate && !k->isPrivate) return kSbBadKey;
    if (!yieldOnce(r->yield)) return kSbYieldFailed;
    return guarded([&] {
        const std::size_t length = r->modulusLength();
        const Integer x(input, length);
        if (x >= k->n) return kSbBadInput;
        Integer y;
        if (usePrivate) {
            // m = m2 + q x (qInv (m1 - m2) mod p), with m1, m2 the powers modulo p and q.
            const Integer m1 = a_exp_b_mod_c(x % k->p, k->dP, k->p);
            const Integer m2 = a_exp_b_mod_c(x % k->q, k->dQ, k->q);
            const Integer h = (k->qInv * (m1 + k->p - m2 % k->p)) % k->p;
            y = m2 + k->q * h;
        } else {
            y = a_exp_b_mod_c(x, k->e, k->n);
        }
        if (y.MinEncodedSize() > length) return kSbBadKey;
        y.Encode(output, length);
        return kSbSuccess;
    });
}

} // namespace

int sb_RSAPrivateCrypt(SbHandle params, SbHandle privateKey, const std::uint8_t* input, std::uint8_t* output, void*) {
    return crypt(params, privateKey, input, output, true);
}

int sb_RSAPublicCrypt(SbHandle params, SbHandle publicKey, const std::uint8_t* input, std::uint8_t* output, void*) {
    return crypt(params, publicKey, input, output, false);
}

} // namespace tarnel::platform::sbkit
