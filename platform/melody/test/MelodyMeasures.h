// Measures on rendered melodies (mono floats at 22050 frames per second):
// the spectrum's level at a frequency through a Hann window, the strongest
// frequency in a band, the local peaks of the spectrum, and the onsets of
// notes separated by silence. Header only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace tarnel::melody_test {

inline constexpr double kRate = 22050.0;

// The windowed amplitude of `frequency` (Goertzel filter over a Hann
// window): a sine of amplitude a measures about a / 2.
inline double windowedAmplitude(std::span<const float> samples, double frequency, double rate = kRate) {
    const std::size_t n = samples.size();
    if (n < 2)
        return 0;
    const double w = 2 * M_PI * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        const double s0 = samples[i] * hann + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

// The frequency of the strongest component between `low` and `high`,
// found on a 1 Hz grid and refined to 0.05 Hz.
inline double strongestFrequency(std::span<const float> samples, double low, double high) {
    double best = low, bestLevel = -1;
    for (double f = low; f <= high; f += 1.0) {
        const double level = windowedAmplitude(samples, f);
        if (level > bestLevel) {
            bestLevel = level;
            best = f;
        }
    }
    const double centre = best;
    for (double f = centre - 1; f <= centre + 1; f += 0.05) {
        const double level = windowedAmplitude(samples, f);
        if (level > bestLevel) {
            bestLevel = level;
            best = f;
        }
    }
    return best;
}

// The local maxima of the spectrum between `low` and `high` on a 1 Hz grid
// that reach `fraction` of the strongest one.
inline std::vector<double> spectralPeaks(std::span<const float> samples, double low, double high, double fraction = 0.1) {
    std::vector<double> levels;
    for (double f = low; f <= high; f += 1.0)
        levels.push_back(windowedAmplitude(samples, f));
    double strongest = 0;
    for (double level : levels)
        strongest = std::max(strongest, level);
    std::vector<double> peaks;
    for (std::size_t i = 1; i + 1 < levels.size(); ++i)
        if (levels[i] > levels[i - 1] && levels[i] >= levels[i + 1] && levels[i] >= fraction * strongest)
            peaks.push_back(low + double(i));
    return peaks;
}

// The frames where sound begins after at least `minSilence` frames whose
// samples all stay within `threshold`.
inline std::vector<std::size_t> onsets(std::span<const float> samples, float threshold = 0.01f, std::size_t minSilence = 441) {
    std::vector<std::size_t> found;
    std::size_t quiet = minSilence;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            if (quiet >= minSilence)
                found.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

// The samples from `from` to `to` seconds (cut short at the end).
inline std::span<const float> between(std::span<const float> samples, double from, double to) {
    const auto begin = std::min(samples.size(), std::size_t(from * kRate));
    const auto end = std::min(samples.size(), std::size_t(to * kRate));
    return samples.subspan(begin, end - begin);
}

inline double rms(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

} // namespace tarnel::melody_test
