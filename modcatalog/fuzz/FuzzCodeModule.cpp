// Fuzz target: code modules and sibling-module archives.
#include "FuzzMain.h"

#include "modcatalog/Libraries/LoaderLib/JavaModule.h"
#include "tools/modfile/ModuleFileWriter.h"

// The input goes to a file first because both readers take a path. The digest is thrown away: the
// run looks for crashes, not results, and 0 is the normal return for libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = tarnel::fuzz::writeScratch("module.cod", data, size);
    modcatalog::JavaModule module(path.c_str(), false);
    std::uint8_t digest[20];
    modcatalog::loaderGetModuleHash(path.c_str(), digest);
    return 0;
}

namespace {

// Valid inputs that the plain driver mutates.
std::vector<std::string> seeds() {
    // The spec is reused, so the second module differs from the first only in its name. The seeds
    // are one bare module and an archive holding both, giving mutations a start in each format.
    tarnel::tools::CodeModuleSpec spec;
    spec.name = "net_kov_seed";
    spec.version = "4.2.0.15";
    spec.code.assign(24, 0x11);
    spec.classes = {"Main"};
    spec.siblings = {{"net_kov_seed-1", "4.2.0.15"}};
    auto one = tarnel::tools::writeCodeModule(spec);
    spec.name = "other";
    auto two = tarnel::tools::writeCodeModule(spec);
    auto zip = tarnel::tools::writeSiblingArchive({{"a.cod", one}, {"b.cod", two}});
    return {std::string(one.begin(), one.end()), std::string(zip.begin(), zip.end())};
}

} // namespace

#ifndef TARNEL_LIBFUZZER
// Left out under libFuzzer, which brings its own main.
int main(int argc, char** argv) { return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds()); }
#endif
