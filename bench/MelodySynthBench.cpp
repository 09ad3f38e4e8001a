// The melody synthesizer's speed: a passage that keeps all 32 voices
// sounding (chords struck every eighth note, with percussion on channel
// 10) rendered buffer by buffer, as the sound output asks for it. Reports
// "realtime_multiple": seconds of sound rendered per second of processor
// time (1 is just fast enough to play).
#include "SmfWriter.h"
#include "platform/melody/MelodySegment.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tarnel;

std::shared_ptr<const platform::MelodySegment> passage() {
    melody_test::SmfTrack track(true);
    for (int beat = 0; beat < 64; ++beat) {
        for (int voice = 0; voice < 28; ++voice)
            track.noteOn(0, std::uint8_t(voice % 9), std::uint8_t(40 + (voice * 7 + beat) % 48), 90);
        for (int hit = 0; hit < 4; ++hit)
            track.noteOn(0, 9, std::uint8_t(35 + hit), 100);
        track.noteOff(240, 0, 40);
    }
    track.end();
    std::shared_ptr<const platform::MelodySegment> segment;
    platform::MelodySegment::load(platform::SegmentKind::Midi, melody_test::smfFile(0, 480, {track}), segment);
    return segment;
}

void BM_ThirtyTwoVoices(benchmark::State& state) {
    const auto segment = passage();
    platform::SegmentPlayback playback(segment, 0);
    float buffer[platform::kMelodyBufferFrames];
    std::int64_t frames = 0;
    for (auto _ : state) {
        playback.fill(buffer);
        benchmark::DoNotOptimize(buffer[0]);
        frames += platform::kMelodyBufferFrames;
    }
    state.counters["realtime_multiple"] =
        benchmark::Counter(double(frames) / platform::kMelodyFrameRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThirtyTwoVoices);

} // namespace
