// Fuzz driver of the resolver-file reader. Built with
// clang++ -fsanitize=fuzzer -DTARNEL_LIBFUZZER it is a libFuzzer target;
// otherwise its main runs the given number of random inputs.
#include "util/Socket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::uint32_t server : tarnel::parseDnsServers(text))
        (void)tarnel::ipv4AddressText(server);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    std::mt19937 random(12345);
    const std::string pieces[] = {"nameserver", " ", "\t", "\n", "#", "1", ".", "255", "999", ":", "::1", "\0", "x"};
    for (long i = 0; i < runs; ++i) {
        std::string text;
        int count = static_cast<int>(random() % 24);
        for (int k = 0; k < count; ++k)
            text += random() % 4 == 0 ? std::string(1, static_cast<char>(random())) : pieces[random() % 13];
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    return 0;
}
#endif
