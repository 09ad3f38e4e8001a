/*
 * Checks the signal measures against synthesised sines of known frequency and amplitude, and the
 * WAV parser against files assembled byte by byte in memory. sine() samples at kRate, which the
 * measures also take as their default rate, so frequencies agree without passing a rate.
 * wavBytes() builds a well-formed mono file, and the refusal test damages copies of it at fixed
 * offsets, so those cases depend on its header staying 44 bytes long.
 */
#include "SignalMeasures.h"
#include "WavReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tarnel::wave_test {
namespace {

std::vector<float> sine(double frequency, double amplitude, std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / kRate));
    }
    return samples;
}

TEST(SignalMeasuresTest, GoertzelFindsTheToneAndNotItsNeighbours) {
    // 4410 frames are 0.2 s, or 139.4 periods of 697 Hz. The window therefore holds no whole
    // number of periods, and the tolerance below leaves room for the leakage.
    const auto samples = sine(697, 0.425, 4410);
    EXPECT_NEAR(toneAmplitude(samples, 697), 0.425, 0.005);
    EXPECT_LT(toneLevelDb(samples, 770), toneLevelDb(samples, 697) - 20);
    EXPECT_EQ(toneLevelDb(std::vector<float>(100, 0.0f), 697), -400.0);
}

TEST(SignalMeasuresTest, ZeroCrossingsGiveTheFrequency) {
    EXPECT_NEAR(zeroCrossingFrequency(sine(440, 0.4, 22050)), 440, 1);
    // A constant 0.1 never changes sign, so there are no crossings to measure between.
    EXPECT_EQ(zeroCrossingFrequency(std::vector<float>(50, 0.1f)), 0.0);
}

TEST(SignalMeasuresTest, LevelsEnvelopeAndRuns) {
    auto samples = sine(440, 0.5, 1000);
    // Layout in frames: 0-999 first tone, 1000-2999 silence, 3000-3499 second tone. A window of
    // 1000 gives four peaks, the last from only 500 frames.
    samples.resize(3000, 0.0f);
    const auto second = sine(880, 0.25, 500);
    samples.insert(samples.end(), second.begin(), second.end());

    EXPECT_NEAR(peakLevel(samples), 0.5, 0.001);
    EXPECT_NEAR(rmsLevel(sine(440, 0.5, 22050)), 0.5 / std::sqrt(2.0), 0.001);
    const auto peaks = envelope(samples, 1000);
    ASSERT_EQ(peaks.size(), 4u);
    EXPECT_NEAR(peaks[0], 0.5, 0.001);
    EXPECT_EQ(peaks[1], 0.0f);
    EXPECT_NEAR(peaks[3], 0.25, 0.001);

    // The default gap of 64 frames exceeds the 440 Hz period of about 50 frames, so zero crossings
    // do not split a tone, while the 2000 silent frames do.
    const auto runs = soundRuns(samples);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR(static_cast<double>(runs[0].length), 1000, 30);
    EXPECT_NEAR(static_cast<double>(runs[1].start), 3000, 30);
    EXPECT_NEAR(static_cast<double>(runs[1].length), 500, 30);
    EXPECT_NEAR(static_cast<double>(soundLength(samples)), 3500, 30);
}

std::vector<std::uint8_t> wavBytes(unsigned format, unsigned bits, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    const auto tag = [&](const char* text) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
        }
    };
    tag("RIFF");
    // The 36 counts what follows this field before the data: 4 for WAVE, 24 for the format chunk
    // and 8 for the data chunk's header.
    put(36 + static_cast<std::uint32_t>(data.size()), 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(format, 2);
    put(1, 2);
    put(22050, 4);
    put(22050 * bits / 8, 4);
    put(bits / 8, 2);
    put(bits, 2);
    tag("data");
    put(static_cast<std::uint32_t>(data.size()), 4);
    for (std::uint8_t byte : data) {
        bytes.push_back(byte);
    }
    return bytes;
}

TEST(WavReaderTest, ReadsFloatAndIntegerSamples) {
    // Little-endian words: 0x3F800000 is 1.0f and 0xBF000000 is -0.5f.
    const auto floats = parseWav(wavBytes(3, 32, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF}));
    EXPECT_EQ(floats.rate, 22050u);
    EXPECT_EQ(floats.samples, (std::vector<float>{1.0f, -0.5f}));
    // 0x4000 is 16384, which over 32768 gives 0.5; 0x8000 is -32768 and gives -1.
    const auto integers = parseWav(wavBytes(1, 16, {0x00, 0x40, 0x00, 0x80}));
    EXPECT_EQ(integers.samples, (std::vector<float>{0.5f, -1.0f}));
}

struct BadWav {
    const char* fault;
    std::vector<std::uint8_t> bytes;
    const char* message;
};

TEST(WavReaderTest, RefusesMalformedFiles) {
    auto truncated = wavBytes(3, 32, {0, 0, 0, 0});
    truncated.resize(truncated.size() - 2);
    auto notWave = wavBytes(3, 32, {});
    notWave[8] = 'X';
    auto formatOnly = wavBytes(3, 32, {});
    // With no samples the last 8 bytes are the data chunk's header, so the file now ends right
    // after the format chunk.
    formatOnly.resize(formatOnly.size() - 8);
    const BadWav cases[] = {
        {"empty", {}, "sound file: not RIFF/WAVE"},
        {"not WAVE", notWave, "sound file: not RIFF/WAVE"},
        {"data chunk longer than the file", truncated, "sound file: chunk runs past the end"},
        {"8-bit samples", wavBytes(1, 8, {1, 2}), "sound file: unsupported sample format"},
        {"no data chunk", formatOnly, "sound file: no format or no data"},
    };
    for (const auto& bad : cases) {
        try {
            parseWav(bad.bytes);
            ADD_FAILURE() << bad.fault << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), bad.message) << bad.fault;
        }
    }
}

} // namespace
} // namespace tarnel::wave_test
