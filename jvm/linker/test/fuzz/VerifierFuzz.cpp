// Fuzz target of the verifier: mutated code records and data sections of a
// hand-built module go through the file check and then the link check. Every
// outcome is a number or 0; nothing may read outside the blocks (the blocks
// move at every allocation, so a stale pointer reads freed memory).
#include "jvm/linker/Verifier.h"

#include "jvm/linker/test/VerifierFixture.h"

#include "FuzzMain.h"

#include <cstdlib>

namespace {

using namespace tarnel::jvm;
using namespace tarnel::jvm::test;

ModuleBuilder& seedModule() {
    static ModuleBuilder b = [] {
        ModuleBuilder m;
        MethodDraft run;
        m.method(kTest, 2, run);
        MethodDraft body;
        body.name = "loop";
        body.longForm = true;
        body.code = {14, 35, 77, 161, 2, 204, 31};
        body.locals = 1, body.maxStack = 2;
        body.typeMap = {{5, {0x11}}};
        m.method(kTest, 2, body);
        return m;
    }();
    return b;
}

// Input: a u16 code-record length, the code record, then the data section.
std::string encode(const std::vector<std::uint8_t>& code, const std::vector<std::uint8_t>& data) {
    std::string s(2, '\0');
    s[0] = char(code.size() & 0xFF), s[1] = char(code.size() >> 8);
    s.append(code.begin(), code.end());
    s.append(data.begin(), data.end());
    return s;
}

// The file check and then the link check; answers the first failure's
// number, or 0.
int verifyBoth(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t codeLength = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    std::vector<std::uint8_t> code(data + 2, data + 2 + codeLength), section(data + 2 + codeLength, data + size);
    for (bool link : {false, true}) {
        TestModule module(code, section, TestModule::describe(seedModule()));
        module.moveBlocks = true;
        VerifierContext context;
        vmVerifierInit(context, module, link);
        const int number = vmVerifyModule(context);
        if (number < 0 || number > 3718) std::abort();
        vmVerifierRelease(context);
        if (number != 0) return number;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    verifyBoth(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    const ModuleBuilder& b = seedModule();
    const std::string seed = encode(b.codeRecord(), b.dataSection());
    // Mutations of a module that passes reach the method walk.
    if (verifyBoth(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()) != 0) std::abort();
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {seed});
}
#endif
