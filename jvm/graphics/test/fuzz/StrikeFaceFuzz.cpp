// Fuzz driver: strike faces ("cbtf") from arbitrary bytes, mutated from the
// tests' tiny faces.
#include "FuzzMain.h"

#include "FontFaceFuzz.h"
#include "TinyFaces.h"

using namespace tarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jvm::fuzz::exerciseFace<jvm::ReBitmapFace>(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    for (int bpp : {1, 4}) {
        const auto bytes = tools::writeStrikeFace(jvm::test::tinyStrikeFace(bpp)).bytes;
        seeds.emplace_back(bytes.begin(), bytes.end());
    }
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds);
}
#endif
