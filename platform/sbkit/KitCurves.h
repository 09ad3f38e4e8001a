// KitCurves: the curve half of the public-key kit for Java code, over
// Crypto++ (the same records, porting and statuses as Kit.h).
//
// Eighteen named curves: seventeen SEC 2 curves built into Crypto++ and
// c2pnb163v1 from its ANSI X9.62 parameters. A parameters object names one
// curve and an output point form (kSbModeCompressed unless set to
// kSbModeUncompressed). Points are SEC 1 byte strings: 02/03 and x, or 04,
// x and y, each coordinate at the field's length; the length picks the form.
//
// A public key is a point that decodes, lies on the curve and is not the
// point at infinity (kSbNotAPoint otherwise, also for coordinates not below
// the field's size). A private key is any scalar of the order's length:
// zero and values at or above the order included, so that the arithmetic
// entry points take any scalar; deriving a public key that would be the
// point at infinity answers kSbInfinity. Results that are the point at
// infinity answer kSbInfinity.
//
// Signatures take a hash as ANSI X9.62 does: its leftmost bits, as many as
// the order has. The ephemeral k comes from the parameters' generator; a
// zero r or s signs again. Shared values are the x-coordinate at the
// field's length.
#pragma once

#include "platform/sbkit/Kit.h"

namespace tarnel::platform::sbkit {

inline constexpr int kSbNotAPoint = 57630;
inline constexpr int kSbInfinity = 65280;

inline constexpr int kSbModeUncompressed = 2;
inline constexpr int kSbModeCompressed = 4;

inline constexpr int kSbFieldPrime = 0;
inline constexpr int kSbFieldBinary = 1;

// The curves, in the order of the Java curve table.
#define TARNEL_SB_CURVES(X)                                                                                            \
    X(sect163k1) X(c2pnb163v1) X(sect163r2) X(sect233k1) X(sect233r1) X(sect239k1) X(sect283k1) X(sect283r1)          \
        X(sect409k1) X(sect409r1) X(sect571k1) X(sect571r1) X(secp160r1) X(secp192r1) X(secp224r1) X(secp256r1)       \
            X(secp384r1) X(secp521r1)

// One parameter-creation routine per curve: (generator or null, yield
// object, address of the parameters handle, context).
using SbCurveCreate = int (*)(SbHandle rng, SbHandle yield, SbHandle* params, void* context);
#define TARNEL_SB_CURVE_DECLARE(name) int sb_##name##ParamsCreate(SbHandle rng, SbHandle yield, SbHandle* params, void* context);
TARNEL_SB_CURVES(TARNEL_SB_CURVE_DECLARE)
#undef TARNEL_SB_CURVE_DECLARE
void sb_ECCParamsDestroy(SbHandle* params, void* context);

// The output point form: kSbModeUncompressed or kSbModeCompressed. The
// first argument is not used.
int sb_ECCParamsModeSet(int unused, int mode, SbHandle params, void* context);

// Keys: from a private scalar (its public point derived when asked for),
// from a public point, from both, generated when neither is given and a
// private key is asked for, or an empty public key (kSbInfinity, with the
// handle set) when neither is given and only a public key is asked for.
int sb_ECCKeyCreate(SbHandle params, std::size_t privateLength, const std::uint8_t* privateKey,
                    std::size_t publicLength, const std::uint8_t* publicKey, SbHandle* privateHandle,
                    SbHandle* publicHandle, void* context);
void sb_ECCKeyDestroy(SbHandle params, SbHandle* privateHandle, SbHandle* publicHandle, void* context);
// The private scalar at the order's length and the public point in the
// parameters' form; each length in and out (kSbBadLength when short).
int sb_ECCKeyGet(SbHandle params, SbHandle privateHandle, SbHandle publicHandle, std::size_t* privateLength,
                 std::uint8_t* privateKey, std::size_t* publicLength, std::uint8_t* publicKey, void* context);

// Domain parameters, each an (address of a length, buffer) pair: a null
// buffer asks for the length only. The modulus is the prime or the
// reduction polynomial; G is in the compressed form; the seed and the
// object identifier are empty.
struct SbEcItem {
    std::size_t* length;
    std::uint8_t* buffer;
};
int sb_ECCParamsGet(SbHandle params, int* fieldType, SbEcItem modulus, SbEcItem seed, SbEcItem a, SbEcItem b,
                    SbEcItem basePoint, SbEcItem order, SbEcItem cofactor, SbEcItem objectId, void* context);

// Point arithmetic into the public key `result` (an empty public key):
// k x P, k1 x G + k2 x P, P1 + P2 and -P; scalars are private keys.
int sb_ECMult(SbHandle params, SbHandle k, SbHandle point, SbHandle result, void* context);
int sb_EC2Mult(SbHandle params, SbHandle k1, SbHandle k2, SbHandle point, SbHandle result, void* context);
int sb_ECAdd(SbHandle params, SbHandle first, SbHandle second, SbHandle result, void* context);
int sb_ECNeg(SbHandle params, SbHandle point, SbHandle result, void* context);

// x(d x Q), and its cofactor form x((h d mod n) x Q).
int sb_ECDHRawSharedGen(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* length,
                        std::uint8_t* out, void* context);
int sb_ECDHCofactorRawSharedGen(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* length,
                                std::uint8_t* out, void* context);
// ECMQV with the cofactor: s = (v + avf(V) u) mod n, x(h s (W2 + avf(W2) W)).
int sb_ECMQVRawSharedGen(SbHandle params, SbHandle u, SbHandle v, SbHandle ownEphemeral, SbHandle peerStatic,
                         SbHandle peerEphemeral, std::size_t* length, std::uint8_t* out, void* context);

// ECDSA and Nyberg-Rueppel over a given hash: s first, then r, each at the
// order's length.
int sb_ECNoHashSign(SbHandle params, SbHandle privateKey, std::size_t hashLength, const std::uint8_t* hash,
                    std::size_t* sLength, std::uint8_t* s, std::size_t* rLength, std::uint8_t* r, void* context);
int sb_ECNRNoHashSign(SbHandle params, SbHandle privateKey, std::size_t hashLength, const std::uint8_t* hash,
                      std::size_t* sLength, std::uint8_t* s, std::size_t* rLength, std::uint8_t* r, void* context);
int sb_ECNoHashVerify(SbHandle params, SbHandle publicKey, std::size_t hashLength, const std::uint8_t* hash,
                      std::size_t sLength, const std::uint8_t* s, std::size_t rLength, const std::uint8_t* r,
                      int* valid, void* context);
int sb_ECNRNoHashVerify(SbHandle params, SbHandle publicKey, std::size_t hashLength, const std::uint8_t* hash,
                        std::size_t sLength, const std::uint8_t* s, std::size_t rLength, const std::uint8_t* r,
                        int* valid, void* context);

} // namespace tarnel::platform::sbkit
