// Measures on rendered samples, for the tests of everything that plays
// sound: the level of one frequency (Goertzel filter), the frequency of a
// plain tone (zero crossings), peak and RMS level, the envelope, and the
// runs of sound between silences. Samples are mono floats at `rate` frames
// per second.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tarnel::wave_test {

inline constexpr double kRate = 22050.0;

// The amplitude of the sine of `frequency` in the samples (Goertzel filter
// over all of them): a sine of amplitude a measures a, give or take the
// leakage of a window that holds no whole number of periods.
double toneAmplitude(std::span<const float> samples, double frequency, double rate = kRate);

// The level of `frequency` in decibels relative to full scale (amplitude 1);
// -400 for none at all.
double toneLevelDb(std::span<const float> samples, double frequency, double rate = kRate);

// The frequency of a plain tone from its zero crossings (rising and falling)
// between the first and the last; 0 with fewer than two crossings.
double zeroCrossingFrequency(std::span<const float> samples, double rate = kRate);

float peakLevel(std::span<const float> samples);
double rmsLevel(std::span<const float> samples);

// The peak of each window of `window` frames (the last one may be shorter).
std::vector<float> envelope(std::span<const float> samples, std::size_t window);

// A run of sound: frames from `start`, `length` of them.
struct SoundRun {
    std::size_t start;
    std::size_t length;
};

// The runs of sound: stretches whose samples exceed `threshold` in size,
// merged across silent gaps shorter than `minGap` frames (a sine passes
// through zero twice a period, so the gap must be longer than a period).
std::vector<SoundRun> soundRuns(std::span<const float> samples, float threshold = 1e-4f, std::size_t minGap = 64);

// Frames from the first to the last sample above `threshold` in size, both
// included; 0 for silence.
std::size_t soundLength(std::span<const float> samples, float threshold = 1e-4f);

} // namespace tarnel::wave_test
