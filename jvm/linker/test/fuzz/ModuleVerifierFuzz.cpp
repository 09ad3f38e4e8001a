// Fuzz target of the verifier over whole written modules: the input is a
// module file (header, code, data section) of the ledger fixture. It goes
// through the file check as the code store would run it; a module that
// passes is installed beside the runtime module it imports, linked, and the
// linked records go through the link check. Every outcome must be a number
// or 0, and the sanitizer build checks that no check reads outside the
// records. Built plainly it runs the files named on its command line, or
// `--random N` mutations of the fixture's module file.
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/ModuleVerifier.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/linker/test/ModuleInstall.h"

#include "FuzzMain.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

using namespace tarnel::jvm;
using tarnel::jvm::test::FakeHost;

namespace {

const tarnel::tools::UnlinkedModule& runtime() {
    static const auto m = tarnel::tools::writeUnlinkedModule(test::runtimeModule());
    return m;
}

// Numbers the checks can give: 0 and the verifier's range.
void expectNumber(std::uint32_t number) {
    if (number != 0 && (number < 123 || number > 3718)) std::abort();
}

// What became of a module installed beside the runtime module it imports:
// whether it could be installed, its link status and, once linked, its link
// check's number.
struct LinkOutcome {
    bool installed = false;
    std::uint32_t linked = 0, check = 0;
};

LinkOutcome linkOverRuntime(std::span<const std::uint8_t> code, std::span<const std::uint8_t> data) {
    FakeHost& host = FakeHost::instance();
    host.reset();
    VmInstance* vm = host.createVm();
    const auto& r = runtime();
    test::installModule(host, vm, 1, {r.file.data(), 44 + r.code.size()}, r.data);
    std::uint16_t nextId = 1;
    const ClassRegistrar registrar = [&nextId](const VmModule*, std::uint32_t) { return std::optional(nextId++); };
    LinkOutcome outcome;
    VmModule* m = test::installModule(host, vm, 2, code, data, {1});
    if (!m) return outcome;
    outcome.installed = true;
    outcome.linked = vmLinkModule(vm, m, {registrar});
    if (outcome.linked == 0) outcome.check = vmLinkCheckModule(vm, m).error;
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 44) return 0;
    const std::size_t codeEnd = std::min<std::size_t>(size, 44 + std::size_t(data[38] | data[39] << 8));
    std::vector<std::uint8_t> code(data, data + codeEnd), record(8, 0);
    wrU32(record.data(), 0xFFFFDA7A);
    record.insert(record.end(), data + codeEnd, data + size);
    const std::uint32_t file = vmVerifyCodeFile(code.data(), std::uint32_t(code.size()), record.data(),
                                                std::uint32_t(record.size()));
    expectNumber(file);
    std::uint32_t link = 0, linked = 0;
    if (file == 0) {
        const LinkOutcome outcome = linkOverRuntime(code, {data + codeEnd, size - codeEnd});
        linked = outcome.linked;
        link = outcome.check;
        if (outcome.installed) expectNumber(link);
    }
    // MODULE_VERIFIER_FUZZ_TRACE=1 prints each input's outcomes.
    if (std::getenv("MODULE_VERIFIER_FUZZ_TRACE"))
        std::fprintf(stderr, "%zu bytes: file %u, link status %u, link check %u\n", size, file, linked, link);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    const auto ledger = tarnel::tools::writeUnlinkedModule(test::ledgerModule());
    // The seed passes every stage, so mutations reach the link check.
    const std::string seed(ledger.file.begin(), ledger.file.end());
    const LinkOutcome outcome = linkOverRuntime({ledger.file.data(), 44 + ledger.code.size()}, ledger.data);
    if (!outcome.installed || outcome.linked != 0 || outcome.check != 0) std::abort();
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {seed});
}
#endif
