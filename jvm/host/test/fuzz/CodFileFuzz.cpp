// Fuzz target of the code-file reader: the input is written as one file and
// loaded into the store over the export fakes (the ".cod" header check, the
// stored-ZIP walk over local headers, the chunked copy and the commit); the
// store's records are then walked by name, attributes, signer requirements
// and trailers.
#include "jvm/host/CodFile.h"
#include "jvm/host/CodeSigning.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/test/ExportHarness.h"

#include "tools/modfile/ModuleFileWriter.h"

#include <TarnelExports.h>

#include "FuzzMain.h"

#include <cstdio>

using tarnel::jvm::test::ExportHarness;
namespace jvm = tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ExportHarness::instance().resetDevice();
    jvm::cmmForgetPending();
    for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
    const std::string path = tarnel::fuzz::writeScratch("input.cod", data, size);
    // Quiet: every input prints; a full store ends the run by unwinding.
    std::FILE* saved = stderr;
    stderr = std::fopen("/dev/null", "w");
    try {
        jvm::JvmLoadCodFile(path.c_str());
    } catch (const jvm::JvmExitUnwind&) {
    }
    std::fclose(stderr);
    stderr = saved;
    char name[128];
    for (std::uint32_t h = jvm::cmmFirstModule(false); h != 0; h = jvm::cmmNextModule(h, false)) {
        if (jvm::cmmModuleName(h, name, sizeof name)) jvm::cmmFindModuleByName(name, true);
        if (const auto a = jvm::cmmModuleAttribute(h, "Colour")) jvm::cmmAttributeEntry(*a, 1);
        for (std::uint32_t i = 0; i < 3; ++i) jvm::JvmSignerRequirement(h, i);
        // The trailer walk behind the data section, of signatures (type 1)
        // and of any other type, and a signature check over what it finds.
        for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{0x7F}})
            for (std::uint32_t i = 0; i < 3; ++i) jvm::cmmFindTrailerEntry(h, i, type);
        jvm::JvmSignedBy(h, 0, jvm::kSignerKRT);
    }
    jvm::cmmForgetPending();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
namespace {

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::vector<std::uint8_t> module(const std::string& name) {
    tarnel::tools::CodeModuleSpec spec;
    spec.name = name;
    spec.version = "1";
    spec.code = {1, 2, 3};
    spec.classes = {"a.b.C"};
    spec.trailer = tarnel::tools::signatureTrailer("KRT", std::vector<std::uint8_t>(8, 7));
    spec.attributes = {{"Colour", {0, 2, 'a', 'b', 0, 1, 'c'}},
                       {jvm::kRequiredSignerTags, {'K', 'Q', 'C', 0}},
                       {jvm::kRequiredSignerTexts, {0, 1, 't'}}};
    return tarnel::tools::writeCodeModule(spec);
}

} // namespace

int main(int argc, char** argv) {
    using tarnel::tools::writeSiblingArchive;
    const std::string plain = text(module("alpha"));
    const std::string set = text(writeSiblingArchive({{"one.cod", module("one")}, {"two.cod", module("two")}}));
    const std::string mixed = text(writeSiblingArchive(
        {{"one.cod", module("one")}, {"two.cod", module("two"), false, true}, {"three.cod", module("three"), false, false, true}}));
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {"", plain, set, mixed});
}
#endif
