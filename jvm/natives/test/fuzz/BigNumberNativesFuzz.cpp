// Fuzz target of the big-number rows over arbitrary operands, on an
// assembled module: byte 0 picks the row, bytes 1-6 the three operand
// lengths (0-512 each), byte 7 the result's extra length and e; the rest
// fills the operands. Every result must equal what Crypto++'s Integer
// gives, or the row must refuse as the arithmetic says; no natives' block
// may stay behind.
#include "jvm/natives/test/BigNumberOps.h"
#include "jvm/natives/test/PublicKeyModule.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <memory>

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

namespace {

std::size_t lengthAt(const std::uint8_t* d) { return (std::size_t{d[0]} << 8 | d[1]) % 513; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    PublicKeyModuleTest& m = sharedPublicKeyModule();
    m.beginInput();
    const Op& op = kOps[data[0] % std::size(kOps)];
    std::size_t la = lengthAt(data + 1), lb = lengthAt(data + 3), lm = lengthAt(data + 5);
    const std::uint8_t* rest = data + 8;
    std::size_t left = size - 8;
    const auto take = [&](std::size_t n) {
        Bytes b(n, 0);
        const std::size_t k = std::min(n, left);
        std::copy(rest, rest + k, b.end() - static_cast<std::ptrdiff_t>(k));  // short input: leading zeros
        rest += k;
        left -= k;
        return b;
    };
    const Bytes a = take(la), b = take(lb), mod = take(lm);
    const bool pow2 = op.kind == Kind::kPow2Unary || op.kind == Kind::kPow2Binary;
    const bool gcd = std::string(op.row) == "gcd";
    std::size_t lr = std::min<std::size_t>(512, (gcd ? std::max(la, lm) : lm) + data[7] % 3);
    if (pow2) lr = (std::size_t{data[7]} * 2) % 513;
    const auto e = static_cast<std::int32_t>(lr == 0 ? 0 : (data[7] * 131u) % (8 * lr + 1));
    const ObjectRef r = m.at(Bytes(lr, 0xCC));
    const auto n = [](std::size_t v) { return u(static_cast<std::int32_t>(v)); };
    const Outcome o = m.call(op.row, bnArguments(op.kind, {m.at(a), 0, n(la), m.at(b), 0, n(lb), m.at(mod), 0, n(lm),
                                                          u(e), r, 0, n(lr)}));
    if (m.nativeBlocks() != m.before) std::abort();
    const Integer modulus = pow2 ? Integer::Power2(static_cast<unsigned>(e)) : num(mod);
    if (!pow2 && !gcd && modulus.IsZero()) {
        if (o.exception != "ArithmeticException") std::abort();
        return 0;
    }
    const std::optional<Integer> want = op.expect(num(a), num(b), modulus);
    if (!want) {
        if (o.exception != "ArithmeticException") std::abort();
    } else if (o.exception != "" || m.contents(r) != enc(*want, lr)) {
        std::abort();
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Operands of random lengths up to 512 bytes, with leading zeros and small values.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string input(1, static_cast<char>(random()));
        std::size_t total = 0;
        for (int k = 0; k < 3; ++k) {
            const std::size_t n = random() % 4 == 0 ? random() % 3 : random() % 513;
            input += static_cast<char>(n >> 8);
            input += static_cast<char>(n);
            total += n;
        }
        input += static_cast<char>(random());
        for (std::size_t i = 0; i < total; ++i) input += static_cast<char>(random() % 5 == 0 ? 0 : random());
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 0xb16, generate, exercise);
}
#endif
