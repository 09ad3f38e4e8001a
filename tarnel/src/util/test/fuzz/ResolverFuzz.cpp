// Fuzz target for the resolver-file reader. Built with clang's
// -fsanitize=fuzzer it is a libFuzzer target; built plainly it is a driver
// that runs the files named on its command line, or `--random N` generated
// inputs.
#include "util/Socket.h"
#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::uint32_t server : tarnel::parseDnsServers(text)) {
        (void)tarnel::ipv4AddressText(server);
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        static const std::string pieces[] = {"nameserver", " ", "\t", "\n", "#", "1", ".",
                                             "255",        "999", ":", "::1", std::string(1, '\0'), "x"};
        std::string text;
        int count = static_cast<int>(random() % 24);
        for (int k = 0; k < count; ++k) {
            text += random() % 4 == 0 ? std::string(1, static_cast<char>(random())) : pieces[random() % std::size(pieces)];
        }
        return text;
    };
    auto run = [](const std::string& text) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, run);
}
#endif
