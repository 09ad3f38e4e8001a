/*
 * Measures recorded samples so that tests can check a tone's strength, its pitch, and when sound
 * starts and stops. The functions keep no state and read the samples through spans. The decibel
 * level builds on the tone amplitude and the envelope on the peak level; the others scan the
 * samples themselves. Empty input yields zero or an empty list, except for the decibel level,
 * which has a floor of -400.
 */
#include "SignalMeasures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnel::wave_test {

// Runs the Goertzel recurrence, which finds one frequency's share without a full transform. The
// scaling by 2/N makes a sine of amplitude 0.5 measure about 0.5 when the span covers whole
// periods.
double toneAmplitude(std::span<const float> samples, double frequency, double rate) {
    if (samples.empty()) {
        return 0.0;
    }
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    const double coefficient = 2.0 * std::cos(omega);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // Rounding can leave a power near zero slightly negative, and its square root would be NaN.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

double toneLevelDb(std::span<const float> samples, double frequency, double rate) {
    const double amplitude = toneAmplitude(samples, frequency, rate);
    // An amplitude of 0.1 gives -20 dB. Zero has no finite logarithm, so a fixed floor keeps
    // comparisons usable.
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -400.0;
}

double zeroCrossingFrequency(std::span<const float> samples, double rate) {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Zero counts as positive, so a sample exactly at zero does not add a second crossing.
        if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    // One crossing spans no time to measure. Crossings at samples 10, 20 and 30 make one period of
    // 20 samples, which is 1102.5 Hz at a rate of 22050.
    if (crossings < 2) {
        return 0.0;
    }
    // Two crossings per period.
    return static_cast<double>(crossings - 1) / 2.0 * rate / static_cast<double>(last - first);
}

float peakLevel(std::span<const float> samples) {
    float peak = 0.0f;
    for (float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

double rmsLevel(std::span<const float> samples) {
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<float> envelope(std::span<const float> samples, std::size_t window) {
    std::vector<float> peaks;
    // A window of 0 gives an empty result instead of an endless loop. The last window may be
    // short: 10 samples with a window of 4 give three peaks.
    for (std::size_t start = 0; window != 0 && start < samples.size(); start += window) {
        peaks.push_back(peakLevel(samples.subspan(start, std::min(window, samples.size() - start))));
    }
    return peaks;
}

std::vector<SoundRun> soundRuns(std::span<const float> samples, float threshold, std::size_t minGap) {
    std::vector<SoundRun> runs;
    std::size_t lastLoud = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= threshold) {
            continue;
        }
        // The gap is the distance between loud samples. With minGap 3, loud samples at 3, 5 and 9
        // give a run at 3 of length 3 and another at 9 of length 1.
        if (!runs.empty() && i - lastLoud < minGap) {
            runs.back().length = i - runs.back().start + 1;
        } else {
            runs.push_back({i, 1});
        }
        lastLoud = i;
    }
    return runs;
}

std::size_t soundLength(std::span<const float> samples, float threshold) {
    const auto loud = [threshold](float sample) { return std::fabs(sample) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) {
        return 0;
    }
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    // The base of the reverse iterator lies one past the last loud sample, so loud samples at 2
    // and 6 give a length of 5, quiet ones between them included.
    return static_cast<std::size_t>(std::distance(first, last.base()));
}

} // namespace tarnel::wave_test
