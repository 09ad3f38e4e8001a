// The plain-main side of a fuzz target, shared by the drivers that are built
// with g++ as well as with clang's -fsanitize=fuzzer. Built plainly, a driver
// passes to its exercise function either the contents of each file named on
// its command line, or, with `--random N`, N inputs that its own generator
// makes from a seeded std::mt19937, so a run is the same every time.

#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace tarnel::fuzz {

// Whether the command line asks for a generated run (`--random N`).
inline bool isRandomRun(int argc, char** argv) {
    return argc == 3 && std::string(argv[1]) == "--random";
}

// The whole content of a file, as bytes held in a string.
inline std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `exercise(std::string)` on `generate(std::mt19937&)` N times for
// `--random N`, else on each named file. Returns 0, the driver's exit code
// when every input went through.
template <class Generate, class Exercise>
int runPlainMain(int argc, char** argv, std::uint32_t seed, Generate generate, Exercise exercise) {
    if (isRandomRun(argc, argv)) {
        std::mt19937 random(seed);
        long count = std::strtol(argv[2], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            exercise(generate(random));
        }
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        exercise(readFile(argv[i]));
    }
    return 0;
}

} // namespace tarnel::fuzz
