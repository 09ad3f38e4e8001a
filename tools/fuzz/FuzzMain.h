// The project's one fuzz harness: every fuzz driver defines
// LLVMFuzzerTestOneInput and includes this header in that one file.
//
// Built with the project's libFuzzer switch (TARNEL_LIBFUZZER, clang only),
// the driver is a libFuzzer target: the engine provides main, and the plain
// main below is left out (`#ifndef TARNEL_LIBFUZZER`). Built plainly (g++ or
// clang), the driver's main calls `runPlainMain`, which passes to the driver's
// exercise function either the contents of each file named on its command
// line, or, with `--random N`, N inputs that a generator makes from a seeded
// std::mt19937, so a run is the same every time. The seed is the driver's
// own unless `--random N --seed S` names another: the default run stays the
// same for the tests, and long campaigns with fresh seeds draw fresh inputs.
//
// Generators: a driver either builds inputs from the forms its reader knows,
// or, for formats whose random bytes would never pass the first check,
// mutates valid seed inputs with `SeedMutations`.
//
// `--random N [--seed S]` means the same in both builds: under libFuzzer it
// becomes `-runs=N -seed=S` (a fixed seed when none is given, see
// LLVMFuzzerInitialize below), so the test command that runs a driver works
// in either build.
//
// Drivers whose reader takes a path write each input into a private scratch
// folder (`writeScratch`), removed when the process ends.

#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

// The driver's target, as libFuzzer calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tarnel::fuzz {

// Whether the command line asks for a generated run (`--random N`, or
// `--random N --seed S`).
inline bool isRandomRun(int argc, char** argv) {
    return (argc == 3 || (argc == 5 && std::string(argv[3]) == "--seed")) && std::string(argv[1]) == "--random";
}

// The seed of a generated run: the value of `--seed S` (decimal, or hex with
// 0x, up to 2^32 - 1), else `fallback`. False when S is not such a number.
inline bool randomSeed(int argc, char** argv, std::uint32_t fallback, std::uint32_t& seed) {
    seed = fallback;
    if (argc != 5)
        return true;
    const char* text = argv[4];
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull)
        return false;
    seed = static_cast<std::uint32_t>(value);
    return true;
}

// The whole content of a file, as bytes held in a string.
inline std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `exercise(std::string)` on `generate(std::mt19937&)` N times for
// `--random N` (seeded with `seed`, or the value of `--seed S`), else on each
// named file. Returns 0, the driver's exit code when every input went
// through, or 2 when the seed given is not a number.
template <class Generate, class Exercise>
int runPlainMain(int argc, char** argv, std::uint32_t seed, Generate generate, Exercise exercise) {
    if (isRandomRun(argc, argv)) {
        if (!randomSeed(argc, argv, seed, seed)) {
            std::fprintf(stderr, "%s: the seed \"%s\" is not a number from 0 to 4294967295\n", argv[0], argv[4]);
            return 2;
        }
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

// `runPlainMain` for a driver whose reader takes raw bytes: the generated
// inputs are random bytes, fewer than `maxLength`.
template <class Exercise>
int runPlainBytesMain(int argc, char** argv, std::uint32_t seed, std::size_t maxLength, Exercise exercise) {
    return runPlainMain(
        argc, argv, seed,
        [maxLength](std::mt19937& random) {
            std::string input(static_cast<std::size_t>(random() % maxLength), '\0');
            for (char& c : input) {
                c = static_cast<char>(random());
            }
            return input;
        },
        [&exercise](const std::string& input) {
            exercise(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        });
}

// One to four small mutations of `input`, the kinds a byte-level fuzzer
// makes: a flipped bit, an interesting byte, inserted or erased bytes, a
// truncation, a piece spliced in from one of `seeds`, a 32-bit word set to a
// boundary value.
inline std::string mutate(std::string s, std::mt19937& random, const std::vector<std::string>& seeds) {
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = s.empty() ? 0 : random() % s.size();
        switch (random() % 7) {
        case 0: // flip a bit
            if (!s.empty()) {
                s[at] = static_cast<char>(s[at] ^ (1 << (random() % 8)));
            }
            break;
        case 1: // set an interesting byte
            if (!s.empty()) {
                static const unsigned char interesting[] = {0, 0xFF, 0x7F, 0x80, '<', '>', '"', '/', ',', '[', '\n'};
                s[at] = static_cast<char>(interesting[random() % sizeof interesting]);
            }
            break;
        case 2: // insert random bytes
            s.insert(at, static_cast<std::size_t>(1 + random() % 8), static_cast<char>(random()));
            break;
        case 3: // erase
            if (!s.empty()) {
                s.erase(at, static_cast<std::size_t>(1 + random() % 16));
            }
            break;
        case 4: // truncate
            s.resize(at);
            break;
        case 5: { // splice from a seed
            const std::string& other = seeds.empty() ? s : seeds[random() % seeds.size()];
            if (!other.empty()) {
                const std::size_t from = random() % other.size();
                s.insert(at, other.substr(from, static_cast<std::size_t>(1 + random() % 64)));
            }
            break;
        }
        case 6: // overwrite an aligned 32-bit word with a boundary value
            if (s.size() >= 4) {
                static const std::uint32_t values[] = {0, 1, 7, 8, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
                const std::uint32_t v = values[random() % (sizeof values / sizeof values[0])];
                const std::size_t word = (random() % (s.size() - 3)) & ~std::size_t(3);
                std::memcpy(&s[word], &v, 4);
            }
            break;
        }
    }
    return s;
}

// A generator for `runPlainMain`: first each seed as it is, then mutations
// of the seeds in turn.
class SeedMutations {
public:
    explicit SeedMutations(std::vector<std::string> seeds) : seeds_(std::move(seeds)) {
        if (seeds_.empty()) {
            seeds_.emplace_back();
        }
    }

    std::string operator()(std::mt19937& random) {
        const std::size_t i = next_++;
        if (i < seeds_.size()) {
            return seeds_[i];
        }
        return mutate(seeds_[i % seeds_.size()], random, seeds_);
    }

private:
    std::vector<std::string> seeds_;
    std::size_t next_ = 0;
};

// The plain main of a driver whose generated inputs are mutations of
// `seeds`: runs LLVMFuzzerTestOneInput on them (`--random N`) or on the
// named files.
inline int runPlainMainOnSeeds(int argc, char** argv, std::vector<std::string> seeds, std::uint32_t seed = 12345) {
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return runPlainMain(argc, argv, seed, SeedMutations(std::move(seeds)), exercise);
}

namespace detail {
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ec);
        }
    }
};
} // namespace detail

// A private folder of the fuzzing process, removed when it ends.
inline const std::string& scratchFolder() {
    static detail::ScratchFolder folder;
    return folder.path;
}

// Writes `data` into the file `name` of the scratch folder; returns its path.
inline std::string writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::string path = scratchFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

} // namespace tarnel::fuzz

#ifdef TARNEL_LIBFUZZER
// Under libFuzzer, `--random N [--seed S]` (the plain driver's form, used by
// the tests) becomes `-runs=N -seed=S`, S 12345 when not given: a bounded,
// repeatable fuzzing run.
extern "C" __attribute__((used)) inline int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (tarnel::fuzz::isRandomRun(*argc, *argv)) {
        static std::string runs;
        static std::string seed;
        static char* rewritten[4];
        std::uint32_t value = 0;
        if (!tarnel::fuzz::randomSeed(*argc, *argv, 12345, value)) {
            std::fprintf(stderr, "%s: the seed \"%s\" is not a number from 0 to 4294967295\n", (*argv)[0], (*argv)[4]);
            std::exit(2);
        }
        runs = std::string("-runs=") + (*argv)[2];
        seed = "-seed=" + std::to_string(value);
        rewritten[0] = (*argv)[0];
        rewritten[1] = runs.data();
        rewritten[2] = seed.data();
        rewritten[3] = nullptr;
        *argc = 3;
        *argv = rewritten;
    }
    return 0;
}
#endif
