// The tone streams' fill function against real time: each run fills
// 256-frame buffers of a tone sequence or a dual tone and reports
// "x_real_time", seconds of sound made per second of processor time (1 is
// the least the sound output needs).
#include "audio/ToneState.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tarnel;

void fillBuffers(benchmark::State& run, ToneState& state) {
    float buffer[256];
    std::uint64_t frames = 0;
    for (auto _ : run) {
        if (streamCallback(state, buffer) != kFillGoOn) {
            state.rewind();
        }
        benchmark::DoNotOptimize(buffer);
        frames += 256;
    }
    run.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(frames) / kToneFrameRate, benchmark::Counter::kIsRate);
}

void sequence(benchmark::State& run) {
    ToneState state;
    state.tones = {{440, 200}, {0, 100}, {880, 200}, {660, 60}, {1320, 500}};
    state.volume.store(80);
    state.rewind();
    fillBuffers(run, state);
}
BENCHMARK(sequence);

void dualTone(benchmark::State& run) {
    const ToneDescriptor low{697, 0};
    const ToneDescriptor high{1209, 0};
    ToneState state;
    state.volume.store(85);
    state.dualLow = &low;
    state.dualHigh = &high;
    state.dualToneMode = true;
    fillBuffers(run, state);
}
BENCHMARK(dualTone);

} // namespace
