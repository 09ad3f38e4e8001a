// Fuzz target of FIPS 186 generation over state bytes Java code may have
// changed: the first 286 bytes are the state, the next two the count. A
// state generation accepts must keep its read position within its block and
// write exactly the bytes asked for; a refused one must stay unchanged.
#include "jvm/crypto/Fips186.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kFips186StateSize + 2) return 0;
    std::vector<std::uint8_t> state(data, data + kFips186StateSize);
    const int count = data[kFips186StateSize] | (data[kFips186StateSize + 1] & 0x03) << 8;
    // A guard byte past the output shows any write beyond it.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) + 1, 0xA5);
    const std::vector<std::uint8_t> before = state;
    if (!cryFips186Generate(state.data(), out.data(), count)) {
        if (state != before) std::abort();
        return 0;
    }
    if (out[static_cast<std::size_t>(count)] != 0xA5) std::abort();
    std::uint32_t position, blockLength;
    std::memcpy(&position, state.data() + fips186::kReadPosition, 4);
    std::memcpy(&blockLength, state.data() + fips186::kBlockLength, 4);
    if (position > blockLength || (blockLength != 20 && blockLength != 40)) std::abort();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// States seeded properly, then with their words bent.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        std::string input(kFips186StateSize + 2, '\0');
        auto* state = reinterpret_cast<std::uint8_t*>(input.data());
        std::vector<std::uint8_t> key(20 + random() % 45);
        for (auto& b : key) b = static_cast<std::uint8_t>(random());
        cryFips186SeedKey(key.data(), static_cast<std::int32_t>(key.size()), state, random() % 2 == 0);
        if (random() % 2) {
            static const std::size_t words[] = {fips186::kKeyLength, fips186::kReadPosition, fips186::kBlockLength};
            const std::uint32_t value = random() % 3 == 0 ? static_cast<std::uint32_t>(random()) : random() % 80;
            std::memcpy(state + words[random() % 3], &value, 4);
        }
        if (random() % 4 == 0) state[fips186::kDouble] ^= 1;
        input[kFips186StateSize] = static_cast<char>(random());
        input[kFips186StateSize + 1] = static_cast<char>(random());
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, exercise);
}
#endif
