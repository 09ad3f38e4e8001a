// Fuzz target of curve keys and points from arbitrary bytes, on an
// assembled module: byte 0 picks the curve, byte 1 the operation (a public
// key from a private scalar, compression, decompression, negation, or
// ECDH with the bytes as the peer's point) and the form; the rest are the
// key's bytes. Every outcome is a result or an exception of the natives'
// own, and no natives' block stays behind. Scalar multiplications on the
// slow 283- and 571-bit binary curves are drawn rarely.
#include "jvm/natives/test/PublicKeyModule.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <memory>

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

namespace {

struct Curve {
    const char* name;
    std::size_t field, order;
    bool slow;
};
const Curve kCurves[] = {
    {"EC163K1", 21, 21, false}, {"EC163K2", 21, 21, false}, {"EC163R2", 21, 21, false}, {"EC233K1", 30, 29, false},
    {"EC233R1", 30, 30, false}, {"EC239K1", 30, 30, false}, {"EC283K1", 36, 36, true},  {"EC283R1", 36, 36, true},
    {"EC409K1", 52, 51, false}, {"EC409R1", 52, 52, false}, {"EC571K1", 72, 72, true},  {"EC571R1", 72, 72, true},
    {"EC160R1", 20, 21, false}, {"EC192R1", 24, 24, false}, {"EC224R1", 28, 28, false}, {"EC256R1", 32, 32, false},
    {"EC384R1", 48, 48, false}, {"EC521R1", 66, 66, false},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    PublicKeyModuleTest& m = sharedPublicKeyModule();
    m.beginInput();
    const Curve& c = kCurves[data[0] % std::size(kCurves)];
    const std::uint32_t op = data[1] % 5;
    const bool compressedOut = (data[1] & 0x80) != 0;
    const Bytes key(data + 2, data + size);
    const std::size_t cl = 1 + c.field, ul = 1 + 2 * c.field;
    const bool multiplies = op == 0 || op == 4;
    if (multiplies && c.slow && (data[1] & 0x60) != 0) return 0;
    const std::u16string name(c.name, c.name + 7);
    const ObjectRef curve = m.chars(name);
    Outcome o;
    switch (op) {
    case 0: o = m.call("ecPublic", {curve, m.bytes(key), m.bytes(Bytes(compressedOut ? cl : ul))}); break;
    case 1: o = m.call("ecCompress", {curve, m.bytes(key), m.bytes(Bytes(cl))}); break;
    case 2: o = m.call("ecDecompress", {curve, m.bytes(key), m.bytes(Bytes(ul))}); break;
    case 3: o = m.call("ecNeg", {curve, m.bytes(key), m.bytes(Bytes(cl))}); break;
    default: o = m.call("ecdh", {curve, m.bytes(Bytes(c.order, 0x35)), m.bytes(key), m.bytes(Bytes(c.field)), 0}); break;
    }
    if (m.nativeBlocks() != m.before) std::abort();
    if (!o.exception.empty() && o.exception != "CryptoFailureException" && o.exception != "IllegalArgumentException" &&
        o.exception != "PointAtInfinityException")
        std::abort();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Keys of the lengths the curve takes, half of them real points.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        const std::size_t curve = random() % std::size(kCurves);
        const Curve& c = kCurves[curve];
        std::string input{static_cast<char>(curve), static_cast<char>(random())};
        const std::size_t lengths[] = {c.order, 1 + c.field, 1 + 2 * c.field, random() % 80};
        const std::size_t n = lengths[random() % 4];
        for (std::size_t i = 0; i < n; ++i) input += static_cast<char>(random());
        if (n > 0 && random() % 2) input[2] = static_cast<char>(2 + random() % 3);
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 0xec, generate, exercise);
}
#endif
