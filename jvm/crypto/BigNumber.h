// BigNumber: arithmetic on unsigned big-endian byte strings for the Java
// big-number natives.
//
// A number is a byte string of a given length, most significant byte first;
// leading zero bytes are allowed and ignored. Results are written right-
// aligned into a caller buffer of a given length: shorter values are
// zero-filled on the left, longer ones lose their leading bytes (callers
// size results so that only zero bytes can be lost).
//
// Power-of-two moduli are given as a bit count e (the value modulo 2^e);
// the result buffer then holds at least e bits.
//
// No routine allocates: each takes a caller work buffer of kBnWorkBytes
// bytes, enough for operands of up to kBnMaxBytes bytes. Long loops call the
// yield callback with the caller's thread so that other green threads keep
// running: once per bit step of reduction and division, once per non-zero
// multiplier byte, once or twice per step of gcd and inverse.
//
// The routines answer false when an argument check fails (nothing is
// written then); the halving and inverse routines report through `ok`
// whether a result exists. Operands longer than kBnMaxBytes are refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::int32_t kBnMaxBytes = 512;
inline constexpr std::size_t kBnWorkBytes = 12 * (kBnMaxBytes + 4);

using BnYield = void (*)(void* thread);

bool bnCompare(const std::uint8_t* a, std::int32_t la, const std::uint8_t* b, std::int32_t lb, int& out);

bool bnMod(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
           const std::uint8_t* m, std::int32_t lm, std::uint8_t* r, std::int32_t lr);
bool bnTruncate(const std::uint8_t* a, std::int32_t la, std::int32_t e, std::uint8_t* r, std::int32_t lr);

bool bnAddMod(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
              const std::uint8_t* b, std::int32_t lb, const std::uint8_t* m, std::int32_t lm, std::uint8_t* r,
              std::int32_t lr);
bool bnAddPow2(const std::uint8_t* a, std::int32_t la, const std::uint8_t* b, std::int32_t lb, std::int32_t e,
               std::uint8_t* r, std::int32_t lr);
bool bnSubMod(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
              const std::uint8_t* b, std::int32_t lb, const std::uint8_t* m, std::int32_t lm, std::uint8_t* r,
              std::int32_t lr);
bool bnSubPow2(std::uint8_t* work, const std::uint8_t* a, std::int32_t la, const std::uint8_t* b, std::int32_t lb,
               std::int32_t e, std::uint8_t* r, std::int32_t lr);

bool bnMul2Mod(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
               const std::uint8_t* m, std::int32_t lm, std::uint8_t* r, std::int32_t lr);
bool bnMul2Pow2(const std::uint8_t* a, std::int32_t la, std::int32_t e, std::uint8_t* r, std::int32_t lr);
bool bnHalfMod(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
               const std::uint8_t* m, std::int32_t lm, std::uint8_t* r, std::int32_t lr, bool& ok);
bool bnHalfPow2(const std::uint8_t* a, std::int32_t la, std::int32_t e, std::uint8_t* r, std::int32_t lr, bool& ok);

bool bnMulMod(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
              const std::uint8_t* b, std::int32_t lb, const std::uint8_t* m, std::int32_t lm, std::uint8_t* r,
              std::int32_t lr);
bool bnMulPow2(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
               const std::uint8_t* b, std::int32_t lb, std::int32_t e, std::uint8_t* r, std::int32_t lr);
bool bnSqrMod(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
              const std::uint8_t* m, std::int32_t lm, std::uint8_t* r, std::int32_t lr);
bool bnSqrPow2(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
               std::int32_t e, std::uint8_t* r, std::int32_t lr);

bool bnGcd(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
           const std::uint8_t* b, std::int32_t lb, std::uint8_t* r, std::int32_t lr);
bool bnInverseMod(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
                  const std::uint8_t* m, std::int32_t lm, std::uint8_t* r, std::int32_t lr, bool& ok);
bool bnDivide(BnYield yield, void* thread, std::uint8_t* work, const std::uint8_t* a, std::int32_t la,
              const std::uint8_t* b, std::int32_t lb, std::uint8_t* q, std::int32_t lq, std::uint8_t* r,
              std::int32_t lr);

// Helpers on fixed-length strings.
bool bnIsZero(const std::uint8_t* a, std::int32_t la);
bool bnIsOne(const std::uint8_t* a, std::int32_t la);
bool bnIsEven(const std::uint8_t* a, std::int32_t la);
std::int32_t bnLeadingZeroBits(const std::uint8_t* a, std::int32_t la);
std::int32_t bnTrailingZeroBits(const std::uint8_t* a, std::int32_t la);  // 8 x la for zero
bool bnShl1(std::uint8_t* a, std::int32_t la);                            // answers the bit shifted out
void bnShr1(std::uint8_t* a, std::int32_t la, bool topBit);               // topBit enters at the top
void bnShiftLeft(std::uint8_t* a, std::int32_t la, std::int32_t n);
void bnShiftRight(std::uint8_t* a, std::int32_t la, std::int32_t n);
// r = a + b in lr bytes; false when a carry leaves the buffer. r may be a or
// b when it ends at the same byte.
bool bnAddRaw(const std::uint8_t* a, std::int32_t la, const std::uint8_t* b, std::int32_t lb, std::uint8_t* r,
              std::int32_t lr);
// r = a - b for a >= b, in lr bytes; r may be a or b as above.
void bnSubRaw(const std::uint8_t* a, std::int32_t la, const std::uint8_t* b, std::int32_t lb, std::uint8_t* r,
              std::int32_t lr);
void bnCopyAligned(const std::uint8_t* src, std::int32_t ls, std::uint8_t* dst, std::int32_t ld);

// Sign-magnitude values: an n-byte magnitude and a sign (1 non-negative,
// 0 negative). The result may be either operand; zero is non-negative.
struct BnSigned {
    std::uint8_t* mag;
    std::uint8_t sign;
};
bool bnSignedAdd(const BnSigned& a, const BnSigned& b, BnSigned& r, std::int32_t n);
bool bnSignedSub(const BnSigned& a, const BnSigned& b, BnSigned& r, std::int32_t n);

} // namespace tarnel::jvm
