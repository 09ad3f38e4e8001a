// Timing for the benchmarks' printed ratios: both sides are timed the same
// way, in the same run.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tarnel::bench {

// The mean wall time of one run of a callable, after a warm-up run.
template <typename Run>
double secondsOf(Run run, int runs = 5) {
    run();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        run();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The processor time of the calling thread, which other work on a loaded
// machine does not inflate the way it inflates wall time.
inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct PairedSeconds {
    double ours = 0;
    double reference = 0;
    double ratio() const { return reference > 0 ? ours / reference : 0; }
};

// Two callables timed in alternating rounds (the order swapped every
// round, so neither side always runs on a warmer cache or a quieter
// moment), after one warm-up run each: the median processor time of each.
template <typename Ours, typename Reference>
PairedSeconds alternatingSeconds(Ours ours, Reference reference, int rounds = 7) {
    ours();
    reference();
    std::vector<double> a, b;
    const auto timed = [](auto& run, std::vector<double>& into) {
        const double start = threadSeconds();
        run();
        into.push_back(threadSeconds() - start);
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            timed(ours, a);
            timed(reference, b);
        } else {
            timed(reference, b);
            timed(ours, a);
        }
    }
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(a), median(b)};
}

} // namespace tarnel::bench
