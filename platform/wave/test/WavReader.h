// Reads the sound files that streams capture (WaveOutput.h): RIFF/WAVE with
// 32-bit float or 16-bit integer samples, any number of channels. Every
// length and offset of the file is checked against its size; a file that is
// not such a sound file throws std::runtime_error naming the fault.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnel::wave_test {

struct WavData {
    unsigned rate = 0;
    unsigned channels = 0;
    // Interleaved samples, scaled to -1..1.
    std::vector<float> samples;
};

WavData parseWav(std::span<const std::uint8_t> bytes);
WavData readWavFile(const std::string& path);

} // namespace tarnel::wave_test
