// The mean time of one run of a callable, after a warm-up run: the two sides
// of a benchmark's printed ratio are timed the same way.
#pragma once

#include <chrono>

namespace tarnel::bench {

template <typename Run>
double secondsOf(Run run, int runs = 5) {
    run();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        run();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

} // namespace tarnel::bench
