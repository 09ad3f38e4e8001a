// Fuzz target of the branding blob: the input is the file named by the
// branding option; a blob is taken only when it is valid and no larger than
// the branding sector, and its value is then the word at offset 12.
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/WorkingFolder.h"
#include "jvm/natives/DeviceNatives.h"

#include "FuzzMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using tarnel::jvm::test::ExportHarness;
using tarnel::jvm::test::WorkingFolder;
namespace jvm = tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WorkingFolder folder;
    static const std::string path = (folder.path() / "branding.bin").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::string problem = jvm::devLoadBrandingBlob(path.c_str());
    std::remove(path.c_str());
    std::uint32_t length = 0;
    const std::uint8_t* blob = jvm::devBrandingBlob(&length);
    const bool valid = size >= 16 && size <= ExportHarness::kBrandingBytes && jvm::devBrandingValid(data, static_cast<std::uint32_t>(size));
    if (valid != problem.empty() || valid != (blob != nullptr)) std::abort();
    if (valid) {
        std::int32_t word;
        std::memcpy(&word, data + 12, 4);
        if (length != size || std::memcmp(blob, data, size) != 0 || jvm::devBrandingValue() != word) std::abort();
    } else if (jvm::devBrandingValue() != -1) {
        std::abort();
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    std::string valid(16, '\0');
    valid[0] = '\x01';
    valid[3] = '\xBC';
    valid[12] = '\x01';
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv,
                                             {"", valid, valid.substr(0, 15), valid + std::string(1100, 'x')});
}
#endif
