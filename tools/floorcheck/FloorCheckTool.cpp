// floor_check ROOT: prints every include under ROOT that breaks a floor rule
// and exits 1 when there is one, 2 when ROOT cannot be read.
#include "FloorCheck.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_check ROOT\n");
        return 2;
    }
    try {
        const auto breaches = tarnel::floors::findBreaches(argv[1], tarnel::floors::floorRules());
        for (const auto& breach : breaches)
            std::printf("%s\n", tarnel::floors::describe(breach).c_str());
        return breaches.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "floor_check: %s\n", error.what());
        return 2;
    }
}
