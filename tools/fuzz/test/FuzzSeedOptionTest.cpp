// A generated run draws from the seed that `--seed` names, and from the
// driver's own seed without it.
#include "FuzzMain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The outcome of one run. -1 is a code runPlainMain does not return, and `draws` stays empty when
// the seed is refused, since that happens before the first input.
struct Drawn {
    int code = -1;
    std::vector<std::uint32_t> draws;
};

// The first word of each generated input of `--random 4` with `extra`
// appended to the command line.
Drawn generated(std::vector<std::string> extra) {
    std::vector<std::string> words = {"driver", "--random", "4"};
    words.insert(words.end(), extra.begin(), extra.end());
    // These pointers aim into the strings of `words`, which must not grow from here on. The
    // closing null is left out of the argument count: 3 without a seed, 5 with one.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Drawn run;
    run.code = tarnel::fuzz::runPlainMain(
        int(words.size()), argv.data(), 77,
        [](std::mt19937& random) { return std::to_string(random()); },
        [&run](const std::string& input) { run.draws.push_back(std::uint32_t(std::stoul(input))); });
    return run;
}

// The expected draws, taken straight from a generator; four of them, to match `--random 4`.
std::vector<std::uint32_t> drawsOf(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> out;
    for (int i = 0; i < 4; ++i)
        out.push_back(random());
    return out;
}

TEST(FuzzSeedOption, GeneratedRunDrawsFromTheNamedSeed) {
    struct Case {
        std::vector<std::string> extra;
        int code;
        std::vector<std::uint32_t> draws;
    };
    // 0x10 is read as 16, and 4294967295 is the largest seed taken; one more gives exit code 2.
    const Case cases[] = {
        {{}, 0, drawsOf(77)},
        {{"--seed", "77"}, 0, drawsOf(77)},
        {{"--seed", "1"}, 0, drawsOf(1)},
        {{"--seed", "0x10"}, 0, drawsOf(16)},
        {{"--seed", "4294967295"}, 0, drawsOf(4294967295u)},
        {{"--seed", "4294967296"}, 2, {}},
        {{"--seed", "-1"}, 2, {}},
        {{"--seed", "12ab"}, 2, {}},
        {{"--seed", ""}, 2, {}},
    };
    for (const Case& c : cases) {
        std::string label = c.extra.empty() ? "(none)" : c.extra.back();
        Drawn run = generated(c.extra);
        EXPECT_EQ(run.code, c.code) << label;
        EXPECT_EQ(run.draws, c.draws) << label;
    }
    // If both seeds drew alike, the cases above could not tell them apart.
    EXPECT_NE(drawsOf(1), drawsOf(77));
}

} // namespace
