// Fuzz target of the policy blob: the input is the blob; every mode is asked
// for a few bits and list types with the hash of the first module record the
// input may carry, and with a hash that matches none.
#include "jvm/host/PolicyRules.h"

#include "FuzzMain.h"

#include <cstring>

namespace jvm = tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const jvm::PolicySource source{data, static_cast<std::uint32_t>(size), 0};
    std::uint8_t hashes[2][20] = {};
    std::memset(hashes[1], 0xAA, 20);
    if (size >= 40) std::memcpy(hashes[0], data + size - 20, 20);
    for (const auto& hash : hashes)
        for (std::uint32_t x : {0u, 1u, 2u, 3u, 12u, 16u, 255u, 0xFFFFFFFFu}) {
            jvm::policyLookup(source, hash, jvm::PolicyMode::Bit, x, {});
            jvm::policyLookup(source, hash, jvm::PolicyMode::NameList, x, u"bc");
            jvm::policyLookup(source, hash, jvm::PolicyMode::GetList, x, {});
        }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    // A blob with two strings, global bits and lists, and one module record.
    const std::string blob = std::string("\0\0\x02\0\x06" "a;bc;d" "\0\0", 13) + std::string("\0\0\0\x02\x3F\xF3\x02\x01\0\0\x03\0\x01", 13) +
                             std::string("\0\x01", 2) + std::string(20, '\xAA') + std::string("\0\0\0\x01\x40\x01\x02\0\x01", 9);
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {"", std::string(10, '\0'), blob});
}
#endif
