// The device formatter against glibc's vsnprintf on the same formats and
// arguments ("ratio": KovVsprintf time per vsnprintf time, measured in the
// same run).
#include "common/src/DebugPrintf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace {

using Formatter = std::int32_t (*)(char*, std::int32_t, const char*, std::va_list);

// Gives vsnprintf the Formatter signature, so both sides are called through the same kind of
// pointer. The size must not be negative, as the cast would turn it into a huge limit.
std::int32_t glibcFormatter(char* buffer, std::int32_t size, const char* format, std::va_list arguments) {
    return std::vsnprintf(buffer, static_cast<std::size_t>(size), format, arguments);
}

// A va_list can't be reused once a formatter has read from it, so each call builds its own. Both
// formatters go through here and bear the same extra cost.
std::int32_t formatWith(Formatter formatter, char* buffer, std::int32_t size, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::int32_t result = formatter(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

// One round of the formats that the device OS code uses most.
void round(Formatter formatter, char* buffer, int i) {
    benchmark::DoNotOptimize(formatWith(formatter, buffer, 128, "Record %d of %d: %s", i, 1000, "settings"));
    // The unsigned product wraps modulo 2^32 and varies the hex digits: i = 1 prints 9E3779B1, i =
    // 2 prints 3C6EF362. The second field combines width, precision and sign, so i = 7 gives -007
    // with one space before it.
    benchmark::DoNotOptimize(formatWith(formatter, buffer, 128, "%08X %5.3d|%-8s|", i * 2654435761u, -i, "ab"));
    // The remainders keep each field to two digits: i = 75 prints 03:15::15.
    benchmark::DoNotOptimize(formatWith(formatter, buffer, 128, "%02d:%02d::%02d", i % 24, i % 60, i % 60));
    benchmark::DoNotOptimize(formatWith(formatter, buffer, 128, "value=%u hex=%x oct=%o", i, i, i));
}

// Every call overwrites the same buffer. Its 128 bytes match the size that round passes, so the
// two must be changed together.
double nanosecondsPerRound(Formatter formatter, int rounds) {
    char buffer[128];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        round(formatter, buffer, i);
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

void FormatterAgainstVsnprintf(benchmark::State& state) {
    constexpr int kRounds = 20000;
    double ours = 0, glibc = 0;
    for (auto _ : state) {
        // Both sides count i from 0 to 19999, so they format exactly the same arguments.
        ours += nanosecondsPerRound(&KovVsprintf, kRounds);
        glibc += nanosecondsPerRound(&glibcFormatter, kRounds);
    }
    state.counters["ours_ns"] = ours / static_cast<double>(state.iterations());
    state.counters["vsnprintf_ns"] = glibc / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / glibc;
}
BENCHMARK(FormatterAgainstVsnprintf)->Unit(benchmark::kMillisecond);

} // namespace
