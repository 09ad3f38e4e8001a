// Fuzz target of unsealing through its row, on an assembled module: the
// first byte gives the key length (0-47), the second the output's size and
// whether it is a char array, the rest the key and the sealed bytes. Every
// outcome is output within the output array, or an exception.
#include "jvm/natives/test/CryptoModule.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

namespace {

class Module : public CryptoModuleTest {
public:
    void TestBody() override {}
};

Module& module() {
    static std::unique_ptr<Module> m = [] {
        auto made = std::make_unique<Module>();
        made->load({{"unseal", 847, 7}}, "class ObjectGroupReadOnlyException extends Throwable package net.kov.vm\nend\n");
        return made;
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Module& m = module();
    m.beginInput();
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 48, size - 2);
    const bool chars = (data[1] & 0x80) != 0;
    const std::size_t outLength = data[1] & 0x7F;
    const Bytes key(data + 2, data + 2 + keyLength), sealed(data + 2 + keyLength, data + size);
    const ObjectRef out = chars ? m.chars(std::u16string(outLength, u'\0')) : m.bytes(Bytes(outLength));
    const Outcome o = m.call("unseal", {m.bytes(key), m.bytes(sealed), 0, static_cast<std::uint32_t>(sealed.size()), out,
                                        static_cast<std::uint32_t>(data[1] & 3), chars});
    if (o.exception.empty() && o.result > (chars ? 2 : 1) * outLength) std::abort();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Sealed-looking inputs: a key of 16, 24 or 32 bytes and whole blocks, or not.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        static const int keys[] = {16, 24, 32, 17, 40, 15};
        const int key = keys[random() % 6];
        std::string input(1, static_cast<char>(key));
        input += static_cast<char>(random());
        const std::size_t n = key + 4 + 16 * (random() % 4) + (random() % 5 == 0 ? random() % 16 : 0);
        for (std::size_t i = 0; i < n; ++i) input += static_cast<char>(random());
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, exercise);
}
#endif
