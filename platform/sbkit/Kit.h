// Kit: the public-key kit's entry points for Java code, a small layer over
// Crypto++.
//
// Handles are the addresses of small records the layer takes through the
// porting functions installed with sbSetPorting (malloc and free until
// then), each aligned for its contents within its block; Crypto++'s own working memory stays its own. Every entry point
// takes the caller's context as its last argument and hands it to the
// porting functions unchanged. Every Crypto++ exception stays inside: the
// entry points answer a status (kSbSuccess or one of the values below).
// Release calls accept null handles and never fail.
//
// Numbers are unsigned big-endian byte strings. Discrete-log parameters are
// taken as given, with no primality or group checks, so the key operation
// also serves as a plain modular power for any modulus with its top bit set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::platform::sbkit {

using SbHandle = void*;

inline constexpr int kSbSuccess = 0;
inline constexpr int kSbNullArgument = 0xF001;
inline constexpr int kSbBadLength = 0xF002;
inline constexpr int kSbNoMemory = 0xF003;
inline constexpr int kSbBadParameters = 0xF004;
inline constexpr int kSbBadKey = 0xF005;
inline constexpr int kSbFailure = 0xF006;
inline constexpr int kSbYieldFailed = 0xF007;
inline constexpr int kSbRsaKeyRefused = 64513;

struct SbPorting {
    void* (*alloc)(std::size_t size, void* context);
    void (*free)(void* block, void* context);
};
// Installs the memory functions every record goes through.
void sbSetPorting(const SbPorting& porting);

// The yield context: `hook` is called with `hookArgument` at least once per
// entry point and between the steps the layer drives itself; a nonzero
// answer ends the operation with kSbYieldFailed.
using SbYieldHook = int (*)(void* hookArgument);
int sb_YieldCreate(SbYieldHook hook, void* hookArgument, SbHandle* yield, void* context);
void sb_YieldDestroy(SbHandle* yield, void* context);

// The ANSI X9.17 generator, keyed from the seed (at least 32 bytes: an AES
// key and the first state); every request mixes in fresh bytes from the
// entropy callback, which fills `count` bytes and answers `count`.
using SbEntropyHook = int (*)(void* unused, std::size_t count, std::uint8_t* buffer);
int sb_ANSIRngCreate(std::size_t seedLength, const std::uint8_t* seed, SbEntropyHook entropy, void* unused1,
                     void* unused2, SbHandle* rng, void* context);
void sb_RNGDestroy(SbHandle* rng, void* context);

// Discrete-log parameters (p, g and, optionally, the subgroup order q). A
// private key is below q when q is given, else ceil(qBits / 8) bytes long.
int sb_IDLCParamsCreateNoGen(std::size_t pBits, std::size_t qBits, std::size_t pLength, const std::uint8_t* p,
                             std::size_t gLength, const std::uint8_t* g, std::size_t qLength, const std::uint8_t* q,
                             SbHandle rng, SbHandle yield, SbHandle* params, void* context);
void sb_IDLCParamsDestroy(SbHandle* params, void* context);

// Keys: from a private value (its public value g^x mod p derived when the
// public handle is asked for), from a public value, from both, or generated
// with the parameters' generator when neither is given. A null handle
// address asks for no key of that half.
int sb_IDLCKeyCreate(SbHandle params, std::size_t xLength, const std::uint8_t* x, std::size_t yLength,
                     const std::uint8_t* y, SbHandle* privateKey, SbHandle* publicKey, void* context);
void sb_IDLCKeyDestroy(SbHandle params, SbHandle* privateKey, SbHandle* publicKey, void* context);
// Writes the private value at its length (q's, or the private length) and
// the public value at p's length; each length in and out: kSbBadLength when
// a buffer is shorter.
int sb_IDLCKeyGet(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* xLength, std::uint8_t* x,
                  std::size_t* yLength, std::uint8_t* y, void* context);

// The raw Diffie-Hellman value y^x mod p, left-padded to p's length. The
// peer's value is not validated (the raw primitive).
int sb_IDLCDHRawSharedGen(SbHandle params, SbHandle privateKey, SbHandle publicKey, std::size_t* length,
                          std::uint8_t* out, void* context);

// DSA over a given hash (the integer as it stands): s first, then r, each
// at q's length. A zero r or s signs again with a new k.
int sb_IDLCDSANoHashSign(SbHandle params, SbHandle privateKey, std::size_t hashLength, const std::uint8_t* hash,
                         std::size_t* sLength, std::uint8_t* s, std::size_t* rLength, std::uint8_t* r,
                         void* context);
int sb_IDLCDSANoHashVerify(SbHandle params, SbHandle publicKey, std::size_t hashLength, const std::uint8_t* hash,
                           std::size_t sLength, const std::uint8_t* s, std::size_t rLength, const std::uint8_t* r,
                           int* valid, void* context);

} // namespace tarnel::platform::sbkit
