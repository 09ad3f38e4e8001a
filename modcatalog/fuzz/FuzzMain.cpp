// Plain driver for the fuzz targets when libFuzzer is not used:
//   <target> FILE...          runs each file once
//   <target> --smoke N [SEED] runs N mutations of the target's seeds
#include "FuzzDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Applies one to four edits to its own copy of s, each working on the result of the one before, so
// the caller's seed stays unchanged. The seeds list must not be empty, because splicing takes a
// remainder by its size.
std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& seeds) {
    int steps = 1 + int(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        // An empty string gets position 0, which avoids a remainder by zero and is still valid for
        // the inserts below.
        std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 7) {
        case 0: // flip a bit
            if (!s.empty())
                s[at] = char(s[at] ^ (1 << (rng() % 8)));
            break;
        case 1: // set an interesting byte
            if (!s.empty()) {
                static const unsigned char interesting[] = {0, 0xFF, 0x7F, 0x80, '<', '>', '"', '/', ',', '[', '\n'};
                s[at] = char(interesting[rng() % sizeof interesting]);
            }
            break;
        case 2: // insert random bytes
            // The inserted run is one random byte repeated one to eight times.
            s.insert(at, std::size_t(1 + rng() % 8), char(rng()));
            break;
        case 3: // erase
            if (!s.empty())
                s.erase(at, std::size_t(1 + rng() % 16));
            break;
        case 4: // truncate
            s.resize(at);
            break;
        case 5: { // splice from another seed
            const std::string& other = seeds[rng() % seeds.size()];
            if (!other.empty()) {
                std::size_t from = rng() % other.size();
                s.insert(at, other.substr(from, std::size_t(1 + rng() % 64)));
            }
            break;
        }
        case 6: // overwrite a 32-bit word with a boundary value
            if (s.size() >= 4) {
                static const std::uint32_t values[] = {0, 1, 7, 8, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
                std::uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
                // The offset is rounded down to a multiple of four and the word still fits. With
                // 10 bytes the remainder is 0 to 6, so w is 0 or 4 and the write ends at byte 8 at
                // the latest.
                std::size_t w = (rng() % (s.size() - 3)) & ~std::size_t(3);
                std::memcpy(&s[w], &v, 4);
            }
            break;
        }
    }
    return s;
}

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--smoke") == 0) {
        long iterations = std::atol(argv[2]);
        // Without SEED the generator starts from a fixed value, so repeated runs make the same
        // mutations.
        std::mt19937 rng(argc >= 4 ? unsigned(std::atol(argv[3])) : 12345u);
        std::vector<std::string> seeds = modcatalog::fuzz::fuzzSeeds();
        // One empty input keeps the remainders by seeds.size() valid here and in mutate.
        if (seeds.empty())
            seeds.emplace_back();
        for (const auto& s : seeds)
            run(s);
        // Takes the seeds in turn and mutates the original, so changes do not pile up between
        // iterations.
        for (long i = 0; i < iterations; ++i)
            run(mutate(seeds[std::size_t(i) % seeds.size()], rng, seeds));
        std::printf("%ld mutations run\n", iterations);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        run(data);
    }
    return 0;
}
