// Fuzz target of the big-number routines over arbitrary operands: the first
// byte picks the routine, the next three split the rest into a, b and m (and
// the result length); every answer must agree with Crypto++'s Integer.
#include "jvm/crypto/BigNumber.h"

#include "FuzzMain.h"

#include <cryptopp/integer.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace tarnel::jvm;
using CryptoPP::Integer;

namespace {

// Turns the fuzz input into operands, runs one routine on them and aborts on a wrong answer.
// value() reads the bytes as a big-endian Integer, with no bytes meaning zero, and the expected
// result is computed from these Integers. check() then compares it with the bytes the routine
// wrote. The operands are cut from the input in the order a, b, m, so later ones may be short or
// empty.
Integer value(const std::vector<std::uint8_t>& b) { return b.empty() ? Integer::Zero() : Integer(b.data(), b.size()); }

// The expected value is encoded at the full width of r, so leading zero bytes are compared too.
// For an empty r the return value alone counts.
void check(bool ok, const std::vector<std::uint8_t>& r, const Integer& want) {
    if (!ok) std::abort();
    std::vector<std::uint8_t> expected(r.size());
    if (!r.empty()) want.Encode(expected.data(), expected.size());
    if (expected != r) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const unsigned op = data[0] % 10;
    std::size_t at = 4;
    auto take = [&](std::size_t want) {
        // Limited by the request, the bytes left and the largest operand size. With size 104 and
        // data[1] = 30, a takes 60 bytes and b can get at most 40.
        const std::size_t n = std::min<std::size_t>({want, size - at, static_cast<std::size_t>(kBnMaxBytes)});
        std::vector<std::uint8_t> v(data + at, data + at + n);
        at += n;
        return v;
    };
    const auto a = take(data[1] * 2u);
    const auto b = take(data[2] * 2u);
    const auto m = take(data[3] * 2u);
    const Integer A = value(a), B = value(b), M = value(m);
    std::vector<std::uint8_t> work(kBnWorkBytes);
    // As wide as the widest operand, so that each reduced result and the gcd fit.
    std::vector<std::uint8_t> r(std::max(m.size(), std::max(a.size(), b.size())));
    const auto la = static_cast<std::int32_t>(a.size()), lb = static_cast<std::int32_t>(b.size()),
               lm = static_cast<std::int32_t>(m.size()), lr = static_cast<std::int32_t>(r.size());
    // An exponent from 0 to the full bit width of r, taken from the lowest byte of A: for lr = 2
    // and a low byte of 5 it is 155 % 17 = 2.
    const std::int32_t e = lr == 0 ? 0 : static_cast<std::int32_t>((A.IsZero() ? 0 : A.GetByte(0) * 31u) % (8u * lr + 1));
    bool exists = true;
    // The first six operations need a modulus. For zero, bnMod must report failure, and the
    // reference is not asked to divide by it.
    if (M.IsZero() && op < 6) {
        if (bnMod(nullptr, nullptr, work.data(), a.data(), la, m.data(), lm, r.data(), lr)) std::abort();
        return 0;
    }
    switch (op) {
    case 0: check(bnMod(nullptr, nullptr, work.data(), a.data(), la, m.data(), lm, r.data(), lr), r, A % M); break;
    case 1: check(bnAddMod(nullptr, nullptr, work.data(), a.data(), la, b.data(), lb, m.data(), lm, r.data(), lr), r, (A + B) % M); break;
    // Adding M before the second reduction brings a negative difference into range: 2 - 5 modulo 7
    // is 4.
    case 2: check(bnSubMod(nullptr, nullptr, work.data(), a.data(), la, b.data(), lb, m.data(), lm, r.data(), lr), r, ((A - B) % M + M) % M); break;
    case 3: check(bnMulMod(nullptr, nullptr, work.data(), a.data(), la, b.data(), lb, m.data(), lm, r.data(), lr), r, A * B % M); break;
    case 4: {
        const bool ran = bnHalfMod(nullptr, nullptr, work.data(), a.data(), la, m.data(), lm, r.data(), lr, exists);
        const Integer rem = A % M;
        // An odd remainder has no half under an even modulus. Under an odd one, adding M makes it
        // even: 3 modulo 7 gives (3 + 7) / 2 = 5.
        if (exists != !(rem.IsOdd() && M.IsEven())) std::abort();
        if (exists) check(ran, r, (rem.IsEven() ? rem : rem + M) / 2);
        break;
    }
    case 5: {
        const bool ran = bnInverseMod(nullptr, nullptr, work.data(), a.data(), la, m.data(), lm, r.data(), lr, exists);
        // Modulus 1 is excluded by hand, since its gcd with anything is 1. A missing inverse is
        // reported through exists, while the call itself must still succeed.
        const bool want = !M.IsUnit() && Integer::Gcd(A, M) == Integer::One();
        if (!ran || exists != want) std::abort();
        if (exists) check(ran, r, A.InverseMod(M));
        break;
    }
    case 6: check(bnGcd(nullptr, nullptr, work.data(), a.data(), la, b.data(), lb, r.data(), lr), r, Integer::Gcd(A, B)); break;
    case 7: check(bnSubPow2(work.data(), a.data(), la, b.data(), lb, e, r.data(), lr), r, ((A - B) % Integer::Power2(e) + Integer::Power2(e)) % Integer::Power2(e)); break;
    case 8: check(bnMulPow2(nullptr, nullptr, work.data(), a.data(), la, b.data(), lb, e, r.data(), lr), r, A * B % Integer::Power2(e)); break;
    default: {
        if (B.IsZero() || a.empty()) return 0;
        // The quotient is never larger than A and the remainder is below B, so these sizes
        // suffice.
        std::vector<std::uint8_t> q(a.size()), rem(b.size());
        if (!bnDivide(nullptr, nullptr, work.data(), a.data(), la, b.data(), lb, q.data(), la, rem.data(), lb)) std::abort();
        Integer wq, wr;
        // Crypto++ takes the remainder first, then the quotient.
        Integer::Divide(wr, wq, A, B);
        check(true, q, wq);
        check(true, rem, wr);
    }
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string input(4, '\0');
        for (auto& c : input) c = static_cast<char>(random());
        const std::size_t n = random() % 600;
        // About a third of the bytes are forced to zero, which makes leading zeros and zero runs
        // common in the operands.
        for (std::size_t i = 0; i < n; ++i) input += static_cast<char>(random() % 3 == 0 ? 0 : random());
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, exercise);
}
#endif
