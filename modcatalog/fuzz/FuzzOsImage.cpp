// Fuzz target: ARM OS images and chunked OS images.
#include "FuzzMain.h"

#include "modcatalog/Libraries/LoaderLib/ARMModule.h"
#include "modcatalog/Libraries/LoaderLib/ChunkImageModule.h"
#include "tools/modfile/ModuleFileWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = tarnel::fuzz::writeScratch("os.bin", data, size);
    modcatalog::ARMModule arm(path);
    modcatalog::ChunkImageModule chunk(path);
    return 0;
}

namespace {

// Valid inputs that the plain driver mutates.
std::vector<std::string> seeds() {
    using tarnel::tools::putU32;
    // An ARM image: tag, load address, OS header with start/end words, trailer.
    std::vector<std::uint8_t> arm(1024, 0);
    const std::uint32_t load = 0x10000000;
    putU32(arm, 32, 0xD7A82D1F);
    putU32(arm, 36, load);
    putU32(arm, 40, load + 0x100);
    putU32(arm, 0x100, 0x30006);
    putU32(arm, 0x104, 312);
    putU32(arm, 0x108, load + 0x300);
    putU32(arm, 0x10C, load + 0x304);
    putU32(arm, 0x300, load);
    putU32(arm, 0x304, load + 1024);
    putU32(arm, 0x100 + 156, 0xC3D0E193);
    putU32(arm, 0x100 + 124, 0x80000503);
    putU32(arm, 0x100 + 128, 0x01043500);
    putU32(arm, 0x100 + 168, load + 0x380);
    putU32(arm, 0x380 + 4, 32);
    putU32(arm, 0x380 + 12, 0x80000503);
    putU32(arm, 0x100 + 176, 200);
    const char text[] = "3.6.0.51";
    std::copy(text, text + sizeof text, arm.begin() + 0x100 + 200);
    putU32(arm, 1024 - 8, 0xD7C82D1F);
    // A chunk image: header, version, a section, a layout table, the end.
    std::vector<std::uint8_t> chunk;
    for (std::uint32_t w : {0u, 12u, 0x2AB2C717u, 1u, 12u, 0x04020010u, 2u, 20u, 0x1000u, 4u, 0u, 4u, 36u, 28u,
                            0x01010101u, 20u, 2u, 0u, 0x100u, 1u, 255u, 8u})
        tarnel::tools::appendU32(chunk, w);
    return {std::string(arm.begin(), arm.end()), std::string(chunk.begin(), chunk.end())};
}

} // namespace

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) { return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds()); }
#endif
