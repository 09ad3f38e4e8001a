// BigNumberOps: the big-number rows with the operands they take and what
// Crypto++'s Integer says each gives, shared by the rows' test and fuzz driver.
#pragma once

#include <cryptopp/integer.h>

#include <functional>
#include <optional>

namespace tarnel::jvm::test {

using CryptoPP::Integer;

enum class Kind { kModUnary, kPow2Unary, kModBinary, kPow2Binary };

// What a routine gives for (a, b, m) — m is 2^e for the power-of-two forms —
// or none when no result exists (the arithmetic exception's text then).
using Expect = std::function<std::optional<Integer>(const Integer&, const Integer&, const Integer&)>;

struct Op {
    const char* row;
    Kind kind;
    Expect expect;
};

inline std::optional<Integer> halfMod(const Integer& a, const Integer& m) {
    const Integer r = a % m;
    if (r.IsEven()) return r >> 1;
    if (m.IsEven()) return std::nullopt;
    return (r + m) >> 1;
}

inline const Op kOps[] = {
    {"mul2Mod", Kind::kModUnary, [](auto& a, auto&, auto& m) { return std::optional{(a * 2) % m}; }},
    {"halfMod", Kind::kModUnary, [](auto& a, auto&, auto& m) { return halfMod(a, m); }},
    {"sqrMod", Kind::kModUnary, [](auto& a, auto&, auto& m) { return std::optional{(a * a) % m}; }},
    {"mod", Kind::kModUnary, [](auto& a, auto&, auto& m) { return std::optional{a % m}; }},
    {"inverse", Kind::kModUnary,
     [](auto& a, auto&, auto& m) -> std::optional<Integer> {
         if (m == Integer::One() || Integer::Gcd(a, m) != Integer::One()) return std::nullopt;
         return a.InverseMod(m);
     }},
    {"gcd", Kind::kModUnary, [](auto& a, auto&, auto& m) { return std::optional{Integer::Gcd(a, m)}; }},
    {"mul2Pow2", Kind::kPow2Unary, [](auto& a, auto&, auto& m) { return std::optional{(a * 2) % m}; }},
    {"halfPow2", Kind::kPow2Unary,
     [](auto& a, auto&, auto& m) -> std::optional<Integer> {
         if (a.IsOdd()) return std::nullopt;
         return (a % m) >> 1;
     }},
    {"sqrPow2", Kind::kPow2Unary, [](auto& a, auto&, auto& m) { return std::optional{(a * a) % m}; }},
    {"truncate", Kind::kPow2Unary, [](auto& a, auto&, auto& m) { return std::optional{a % m}; }},
    {"addMod", Kind::kModBinary, [](auto& a, auto& b, auto& m) { return std::optional{(a + b) % m}; }},
    {"subMod", Kind::kModBinary, [](auto& a, auto& b, auto& m) { return std::optional{(a % m + m - b % m) % m}; }},
    {"mulMod", Kind::kModBinary, [](auto& a, auto& b, auto& m) { return std::optional{(a * b) % m}; }},
    {"addPow2", Kind::kPow2Binary, [](auto& a, auto& b, auto& m) { return std::optional{(a + b) % m}; }},
    {"subPow2", Kind::kPow2Binary, [](auto& a, auto& b, auto& m) { return std::optional{(a % m + m - b % m) % m}; }},
    {"mulPow2", Kind::kPow2Binary, [](auto& a, auto& b, auto& m) { return std::optional{(a * b) % m}; }},
};

// The arguments of a row of `kind`: a (array, offset, length), then m or
// b and m or b, or e, then the result range.
struct BnArgs {
    std::uint32_t a, ao, al, b, bo, bl, m, mo, ml, e, r, ro, rl;
};
inline std::vector<std::uint32_t> bnArguments(Kind kind, const BnArgs& x) {
    std::vector<std::uint32_t> args{x.a, x.ao, x.al};
    switch (kind) {
    case Kind::kModUnary: args.insert(args.end(), {x.m, x.mo, x.ml}); break;
    case Kind::kPow2Unary: args.push_back(x.e); break;
    case Kind::kModBinary: args.insert(args.end(), {x.b, x.bo, x.bl, x.m, x.mo, x.ml}); break;
    case Kind::kPow2Binary: args.insert(args.end(), {x.b, x.bo, x.bl, x.e}); break;
    }
    args.insert(args.end(), {x.r, x.ro, x.rl});
    return args;
}

} // namespace tarnel::jvm::test
