/*
 * Keeps yield hooks, random generators, discrete-log parameters and keys as records behind untyped
 * handles, and does modular arithmetic on them. A caller makes the yield and generator handles
 * first, then parameters, which keep plain pointers to both, then keys, which are used together
 * with the parameters. Records are built by make and given back by release, both through the one
 * process-wide porting table. Work that may throw runs inside guarded, and results reach the
 * caller's handles once nothing more can fail.
 */
#include "platform/sbkit/Kit.h"

#include <cryptopp/aes.h>
#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/rng.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tarnel::platform::sbkit {

namespace {

using CryptoPP::Integer;

// malloc(0) may answer null, which the callers here would take for lack of memory.
void* defaultAlloc(std::size_t size, void*) { return std::malloc(size == 0 ? 1 : size); }
void defaultFree(void* block, void*) { std::free(block); }

// Shared by every record and read again at release, so sbSetPorting must not switch allocators
// while records are alive: a block would go back to an allocator it did not come from.
SbPorting porting{defaultAlloc, defaultFree};

// Records are built in blocks from the porting layer, which may be only
// word-aligned: each record sits at the first suitably aligned address past
// a slot that keeps the block's own address.
constexpr std::size_t kAlign = alignof(std::max_align_t);

// The extra kAlign + sizeof(void*) bytes cover the slot and the worst rounding. With 8-byte
// pointers and kAlign 16, a block at 0x1004 gives (0x1004 + 23) & ~15 = 0x1010 for the record and
// 0x1008 for the slot, still inside the block.
void* alignedBlock(std::size_t size, void* context) {
    auto* raw = static_cast<std::uint8_t*>(porting.alloc(size + kAlign + sizeof(void*), context));
    if (raw == nullptr) return nullptr;
    const auto at = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + kAlign - 1) & ~(kAlign - 1);
    auto* record = reinterpret_cast<std::uint8_t*>(at);
    std::memcpy(record - sizeof(void*), &raw, sizeof raw);
    return record;
}

void freeAlignedBlock(void* record, void* context) {
    void* raw;
    std::memcpy(&raw, static_cast<std::uint8_t*>(record) - sizeof(void*), sizeof raw);
    porting.free(raw, context);
}

template <typename T, typename... Args>
T* make(void* context, Args&&... args) {
    void* block = alignedBlock(sizeof(T), context);
    if (block == nullptr) return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}

// T must be the type the handle was made with, since the handle carries no type. Clearing the
// handle makes a second release through the same variable do nothing.
template <typename T>
void release(SbHandle* handle, void* context) {
    if (handle == nullptr || *handle == nullptr) return;
    T* record = static_cast<T*>(*handle);
    record->~T();
    freeAlignedBlock(record, context);
    *handle = nullptr;
}

struct YieldRecord {
    SbYieldHook hook;
    void* argument;
};

struct RngRecord {
    std::unique_ptr<CryptoPP::X917RNG> generator;
    SbEntropyHook entropy;

    // X9.17 output with fresh entropy bytes folded into every request.
    bool generate(std::uint8_t* out, std::size_t n) {
        generator->GenerateBlock(out, n);
        std::uint8_t fresh[16];
        // The hook must answer exactly 16. On failure `out` already holds generator output without
        // the fresh bytes, so callers must discard it. Requests over 16 bytes reuse the fresh
        // bytes in turn: out[16] takes fresh[0] again.
        if (entropy == nullptr || entropy(nullptr, sizeof fresh, fresh) != static_cast<int>(sizeof fresh)) return false;
        for (std::size_t i = 0; i < n; ++i) out[i] ^= fresh[i % sizeof fresh];
        return true;
    }
};

// `rng` and `yield` are borrowed: releasing the parameters leaves them alone, and their handles
// must outlive every use of the parameters. `pLength` and `xLength` are the fixed byte widths in
// which public and private values are written out.
struct DlParams {
    Integer p, g, q;
    bool hasQ = false;
    std::size_t pLength = 0, xLength = 0;
    RngRecord* rng = nullptr;
    YieldRecord* yield = nullptr;
};

struct DlKey {
    Integer value;
};

// No yield record means go on; otherwise the hook must answer 0 to go on.
bool yieldOnce(const YieldRecord* yield) { return yield == nullptr || yield->hook(yield->argument) == 0; }

Integer fromBytes(const std::uint8_t* p, std::size_t n) { return n == 0 ? Integer::Zero() : Integer(p, n); }

// Runs `body`, turning every Crypto++ (or allocation) exception into a status.
template <typename F>
int guarded(F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kSbNoMemory;
    } catch (...) {
        return kSbFailure;
    }
}

// Writes `v` padded with leading zeros to exactly `want` bytes, so 5 at width 3 becomes 00 00 05.
// A short buffer or too large a value leaves both outputs untouched.
bool put(const Integer& v, std::size_t want, std::size_t* length, std::uint8_t* out) {
    if (length == nullptr || out == nullptr || *length < want || v.MinEncodedSize() > want) return false;
    v.Encode(out, want);
    *length = want;
    return true;
}

// A random value in [1, limit - 1] from the parameters' generator.
bool randomBelow(RngRecord* rng, const Integer& limit, Integer& out) {
    // Eight bytes more than the limit needs make the remainder below nearly even: a 32-byte limit
    // draws 40 bytes.
    const std::size_t n = limit.MinEncodedSize() + 8;
    std::vector<std::uint8_t> bytes(n);
    if (!rng->generate(bytes.data(), n)) return false;
    // For a limit of 11 the remainder by 10 is 0 to 9, and adding 1 gives 1 to 10, so zero can't
    // come out. The limit must be at least 2, or this divides by zero.
    out = Integer(bytes.data(), n) % (limit - 1) + 1;
    return true;
}

} // namespace

void sbSetPorting(const SbPorting& p) {
    porting = p.alloc != nullptr && p.free != nullptr ? p : SbPorting{defaultAlloc, defaultFree};
}

int sb_YieldCreate(SbYieldHook hook, void* hookArgument, SbHandle* yield, void* context) {
    if (hook == nullptr || yield == nullptr) return kSbNullArgument;
    auto* record = make<YieldRecord>(context, YieldRecord{hook, hookArgument});
    if (record == nullptr) return kSbNoMemory;
    *yield = record;
    return kSbSuccess;
}

void sb_YieldDestroy(SbHandle* yield, void* context) { release<YieldRecord>(yield, context); }

int sb_ANSIRngCreate(std::size_t seedLength, const std::uint8_t* seed, SbEntropyHook entropy, void*, void*,
                     SbHandle* rng, void* context) {
    if (seed == nullptr || entropy == nullptr || rng == nullptr) return kSbNullArgument;
    if (seedLength < 32) return kSbBadLength;
    return guarded([&] {
        // Key from the first 16 seed bytes, the first state from the next 16;
        // the date-time vector is the remaining bytes (zeros when absent).
        std::uint8_t timeVector[16] = {};
        // The length check above keeps this subtraction from wrapping. A 40-byte seed fills 8
        // bytes of the vector; bytes past the 48th are ignored.
        std::memcpy(timeVector, seed + 32, std::min<std::size_t>(seedLength - 32, sizeof timeVector));
        auto generator = std::make_unique<CryptoPP::X917RNG>(new CryptoPP::AES::Encryption(seed, 16), seed + 16,
                                                             timeVector);
        // The generator is built first, so an exception there leaves no porting block to give
        // back; if this allocation fails, the unique_ptr frees the generator.
        auto* record = make<RngRecord>(context);
        if (record == nullptr) return kSbNoMemory;
        record->generator = std::move(generator);
        record->entropy = entropy;
        *rng = record;
        return kSbSuccess;
    });
}

void sb_RNGDestroy(SbHandle* rng, void* context) { release<RngRecord>(rng, context); }

int sb_IDLCParamsCreateNoGen(std::size_t pBits, std::size_t qBits, std::size_t pLength, const std::uint8_t* p,
                             std::size_t gLength, const std::uint8_t* g, std::size_t qLength, const std::uint8_t* q,
                             SbHandle rng, SbHandle yield, SbHandle* params, void* context) {
    if (p == nullptr || g == nullptr || params == nullptr || (qLength > 0 && q == nullptr)) return kSbNullArgument;
    if (pLength == 0 || gLength == 0 || pBits != 8 * pLength || qBits == 0 || qBits > pBits) return kSbBadLength;
    auto* y = static_cast<YieldRecord*>(yield);
    if (!yieldOnce(y)) return kSbYieldFailed;
    return guarded([&] {
        DlParams v;
        v.p = fromBytes(p, pLength);
        v.g = fromBytes(g, gLength);
        // The bit count must match exactly, so the top bit of p's first byte has to be set: 1024
        // bits means 128 bytes starting at 0x80 or above.
        if (v.p.BitCount() != pBits || v.g.IsZero() || v.g >= v.p) return kSbBadParameters;
        if (qLength > 0) {
            v.q = fromBytes(q, qLength);
            // randomBelow divides by q - 1, so q must be at least 2.
            if (v.q <= Integer::One()) return kSbBadParameters;
            v.hasQ = true;
        }
        v.pLength = pLength;
        // With q, the width comes from its value and `qBits` no longer matters; without it, 160
        // bits give 20 bytes and 161 give 21.
        v.xLength = v.hasQ ? v.q.MinEncodedSize() : (qBits + 7) / 8;
        v.rng = static_cast<RngRecord*>(rng);
        v.yield = y;
        auto* record = make<DlParams>(context, std::move(v));
        if (record == nullptr) return kSbNoMemory;
        *params = record;
        return kSbSuccess;
    });
}

void sb_IDLCParamsDestroy(SbHandle* params, void* context) { release<DlParams>(params, context); }

int sb_IDLCKeyCreate(SbHandle params, std::size_t xLength, const std::uint8_t* x, std::size_t yLength,
                     const std::uint8_t* y, SbHandle* privateKey, SbHandle* publicKey, void* context) {
    auto* d = static_cast<DlParams*>(params);
    if (d == nullptr || (privateKey == nullptr && publicKey == nullptr)) return kSbNullArgument;
    if ((xLength > 0 && x == nullptr) || (yLength > 0 && y == nullptr)) return kSbNullArgument;
    if (!yieldOnce(d->yield)) return kSbYieldFailed;
    return guarded([&] {
        Integer priv, pub;
        const bool givenX = xLength > 0, givenY = yLength > 0;
        if (givenX) {
            // Extra length is accepted when it is all leading zeros: at a width of 20, a 21-byte x
            // starting with 00 passes.
            if (xLength > d->xLength && Integer(x, xLength).MinEncodedSize() > d->xLength) return kSbBadKey;
            priv = Integer(x, xLength);
            if (d->hasQ && priv >= d->q) return kSbBadKey;
        } else if (!givenY) {
            if (d->rng == nullptr) return kSbNullArgument;
            const Integer limit = d->hasQ ? d->q : Integer::Power2(8 * d->xLength);
            if (!randomBelow(d->rng, limit, priv)) return kSbFailure;
        }
        if (givenY) {
            if (yLength > d->pLength && Integer(y, yLength).MinEncodedSize() > d->pLength) return kSbBadKey;
            pub = Integer(y, yLength);
        } else if (publicKey != nullptr) {
            // A freshly generated private value must have a handle to go to, or it would be lost
            // and the public key useless.
            if (privateKey == nullptr && !givenX) return kSbNullArgument;
            pub = a_exp_b_mod_c(d->g, priv, d->p);
        }
        // The private value can't be derived from y. This is checked before any record is made, so
        // there is nothing to release.
        if (privateKey != nullptr && !givenX && givenY) return kSbNullArgument;
        DlKey* privRecord = nullptr;
        if (privateKey != nullptr) {
            privRecord = make<DlKey>(context, DlKey{priv});
            if (privRecord == nullptr) return kSbNoMemory;
        }
        if (publicKey != nullptr) {
            auto* pubRecord = make<DlKey>(context, DlKey{pub});
            if (pubRecord == nullptr) {
                // The caller's handles are still unwritten, so the private record is released
                // through a local one, which is null if no private key was asked for.
                SbHandle h = privRecord;
                release<DlKey>(&h, context);
                return kSbNoMemory;
            }
            *publicKey = pubRecord;
        }
        if (privateKey != nullptr) *privateKey = privRecord;
        return kSbSuccess;
    });
}

void sb_IDLCKeyDestroy(SbHandle, SbHandle* privateKey, SbHandle* publicKey, void* context) {
    release<DlKey>(privateKey, context);
    release<DlKey>(publicKey, context);
}

int sb_IDLCKeyGet(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* xLength, std::uint8_t* x,
                  std::size_t* yLength, std::uint8_t* y, void* context) {
    (void)context;
    auto* d = static_cast<DlParams*>(params);
    if (d == nullptr) return kSbNullArgument;
    if (!yieldOnce(d->yield)) return kSbYieldFailed;
    return guarded([&] {
        // Passing either the length or the buffer asks for this half, and put then needs both. The
        // private value is written first, so it may already be out when the public half fails.
        if (xLength != nullptr || x != nullptr) {
            if (privateKey == nullptr) return kSbNullArgument;
            if (!put(static_cast<DlKey*>(privateKey)->value, d->xLength, xLength, x)) return kSbBadLength;
        }
        if (yLength != nullptr || y != nullptr) {
            if (publicKey == nullptr) return kSbNullArgument;
            if (!put(static_cast<DlKey*>(publicKey)->value, d->pLength, yLength, y)) return kSbBadLength;
        }
        return kSbSuccess;
    });
}

int sb_IDLCDHRawSharedGen(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* length,
                          std::uint8_t* out, void*) {
    auto* d = static_cast<DlParams*>(params);
    if (d == nullptr || privateKey == nullptr || publicKey == nullptr || length == nullptr || out == nullptr)
        return kSbNullArgument;
    if (!yieldOnce(d->yield)) return kSbYieldFailed;
    return guarded([&] {
        const Integer z = a_exp_b_mod_c(static_cast<DlKey*>(publicKey)->value,
                                        static_cast<DlKey*>(privateKey)->value, d->p);
        return put(z, d->pLength, length, out) ? kSbSuccess : kSbBadLength;
    });
}

int sb_IDLCDSANoHashSign(SbHandle params, SbHandle privateKey, std::size_t hashLength, const std::uint8_t* hash,
                         std::size_t* sLength, std::uint8_t* s, std::size_t* rLength, std::uint8_t* r, void*) {
    auto* d = static_cast<DlParams*>(params);
    if (d == nullptr || privateKey == nullptr || hash == nullptr || sLength == nullptr || s == nullptr ||
        rLength == nullptr || r == nullptr)
        return kSbNullArgument;
    if (!d->hasQ || d->rng == nullptr) return kSbBadParameters;
    if (hashLength == 0) return kSbBadLength;
    const std::size_t qLength = d->q.MinEncodedSize();
    if (*sLength < qLength || *rLength < qLength) return kSbBadLength;
    return guarded([&] {
        const Integer& x = static_cast<DlKey*>(privateKey)->value;
        const Integer h = Integer(hash, hashLength);
        // Each attempt yields and draws a new k. With p = 199, q = 11, g = 61, x = 3, h = 6 and k
        // = 5: r = 103 % 11 = 4, the inverse of 5 is 9, and s = 9 * (18 % 11) % 11 = 8.
        for (;;) {
            if (!yieldOnce(d->yield)) return kSbYieldFailed;
            Integer k;
            if (!randomBelow(d->rng, d->q, k)) return kSbFailure;
            const Integer rv = a_exp_b_mod_c(d->g, k, d->p) % d->q;
            // With r zero the private value would drop out of s, and verification refuses a zero r
            // or s.
            if (rv.IsZero()) continue;
            const Integer sv = (k.InverseMod(d->q) * ((h + x * rv) % d->q)) % d->q;
            if (sv.IsZero()) continue;
            sv.Encode(s, qLength);
            rv.Encode(r, qLength);
            *sLength = qLength;
            *rLength = qLength;
            return kSbSuccess;
        }
    });
}

int sb_IDLCDSANoHashVerify(SbHandle params, SbHandle publicKey, std::size_t hashLength, const std::uint8_t* hash,
                           std::size_t sLength, const std::uint8_t* s, std::size_t rLength, const std::uint8_t* r,
                           int* valid, void*) {
    auto* d = static_cast<DlParams*>(params);
    // Cleared before the checks, so every early return reports an invalid signature.
    if (valid != nullptr) *valid = 0;
    if (d == nullptr || publicKey == nullptr || hash == nullptr || s == nullptr || r == nullptr || valid == nullptr)
        return kSbNullArgument;
    if (!d->hasQ) return kSbBadParameters;
    if (hashLength == 0 || sLength == 0 || rLength == 0) return kSbBadLength;
    if (!yieldOnce(d->yield)) return kSbYieldFailed;
    return guarded([&] {
        const Integer rv(r, rLength), sv(s, sLength), h(hash, hashLength);
        // Values out of range are a bad signature and not a failed call: the status is success and
        // `valid` stays 0.
        if (rv.IsZero() || sv.IsZero() || rv >= d->q || sv >= d->q) return kSbSuccess;
        const Integer w = sv.InverseMod(d->q);
        // For the signature (r = 4, s = 8) of the signing example, w = 7, u1 = 42 % 11 = 9 and u2
        // = 28 % 11 = 6. With y = 121 the product is 63 * 188 % 199 = 103, and 103 % 11 gives r
        // back.
        const Integer u1 = (h * w) % d->q, u2 = (rv * w) % d->q;
        const Integer y = static_cast<DlKey*>(publicKey)->value;
        const Integer v = (a_exp_b_mod_c(d->g, u1, d->p) * a_exp_b_mod_c(y, u2, d->p)) % d->p % d->q;
        *valid = v == rv ? 1 : 0;
        return kSbSuccess;
    });
}

} // namespace tarnel::platform::sbkit
