// Fuzz target of key creation from arbitrary Java bytes, on an assembled
// module: byte 0 picks a discrete-log public key, a DH value, a DSA
// verification or an RSA operation in one of its four key forms; the next
// bytes give the sizes, the rest the key bytes. Every outcome is a result
// or an exception, and no natives' block stays behind.
#include "jvm/natives/test/PublicKeyModule.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <memory>

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    PublicKeyModuleTest& m = sharedPublicKeyModule();
    m.beginInput();
    const std::uint8_t* rest = data + 3;
    std::size_t left = size - 3;
    const auto take = [&](std::size_t n) {
        Bytes b(n, 0);
        const std::size_t k = std::min(n, left);
        std::copy(rest, rest + k, b.begin());
        rest += k;
        left -= k;
        return m.at(b);
    };
    const std::uint32_t sel = data[0] % 8;
    Outcome o;
    if (sel < 3) {
        // Discrete log: p of 60-140 bytes, q absent or 18-22 bytes.
        const std::size_t pLen = 60 + data[1] % 81, qLen = data[2] & 1 ? 18 + data[2] % 5 : 0;
        const std::size_t xLen = qLen ? qLen : 20 + data[2] % 8;
        const ObjectRef p = take(pLen), q = qLen ? take(qLen) : 0, g = take(pLen), x = take(xLen), y = take(pLen);
        if (sel == 0) o = m.call("dlPublic", {p, q, g, x, m.at(Bytes(pLen))});
        else if (sel == 1) o = m.call("dh", {p, q, g, x, y, m.at(Bytes(pLen)), 0});
        else o = m.call("dsaVerify", {p, take(20), g, y, take(20), take(20), take(20)});
    } else {
        // RSA of 512-1024 bits in steps of 2; e of 1-4 bytes.
        const std::uint32_t bits = 512 + 2 * (data[1] % 257);
        const std::size_t full = (bits + 7) / 8, half = (bits + 15) / 16;
        const ObjectRef e = take(1 + data[2] % 4), in = take(full), out = m.at(Bytes(full));
        switch (sel) {
        case 3: o = m.call("rsaPub", {bits, e, take(full), in, 0, out, 0}); break;
        case 4: o = m.call("rsaPriv", {bits, e, take(full), take(full), in, 0, out, 0}); break;
        case 5: o = m.call("rsaPrivPq", {bits, e, take(full), take(half), take(half), in, 0, out, 0}); break;
        default:
            o = m.call("rsaPrivCrt", {bits, e, take(half), take(half), take(half), take(half), take(half), in, 0, out, 0});
            break;
        }
    }
    if (m.nativeBlocks() != m.before) std::abort();
    if (!o.exception.empty() && o.exception != "CryptoFailureException" && o.exception != "IllegalArgumentException")
        std::abort();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Inputs long enough to fill the largest key of their kind.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string input;
        for (int k = 0; k < 3; ++k) input += static_cast<char>(random());
        const std::size_t n = 200 + random() % 700;
        for (std::size_t i = 0; i < n; ++i) input += static_cast<char>(random() % 7 == 0 ? 0xFF : random());
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 0x4e7, generate, exercise);
}
#endif
