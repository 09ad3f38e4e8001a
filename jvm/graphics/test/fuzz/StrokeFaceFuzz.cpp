// Fuzz driver: stroke faces ("sff4") from arbitrary bytes, mutated from the
// tests' tiny faces.
#include "FuzzMain.h"

#include "FontFaceFuzz.h"
#include "TinyFaces.h"

using namespace tarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jvm::fuzz::exerciseFace<jvm::ReScalableFace>(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    for (const auto& bytes : {tools::writeStrokeFace(jvm::test::tinyStrokeFace()).bytes})
        seeds.emplace_back(bytes.begin(), bytes.end());
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds);
}
#endif
