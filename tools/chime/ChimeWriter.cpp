// Writes the simulator's built-in wave sound, a short two-note chime of our
// own making, in the one layout the device's sound resource has: a "fmt "
// chunk of 16 bytes (PCM, 2 channels, 22050 frames per second, 16 bits), a
// "data" chunk of 80,764 bytes (20,191 frames) and a "LIST" chunk of 40
// bytes, 80,856 bytes in all. The chime is computed, so every build writes
// the same bytes.
//
//   tarnel_chime_writer <sound.wav> <source.cpp>
//
// writes the sound file and a C++ source that embeds it and registers it as
// the built-in resource of type "WAVE" and name "ADPCM".
#include "RiffWave.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

namespace {

using tarnel::riff::Bytes;

constexpr unsigned kRate = 22050;
constexpr unsigned kFrames = 20191;
constexpr std::size_t kFileSize = 80856;

// A struck bell: a fundamental with two quieter partials, dying away.
double bell(double t, double frequency) {
    if (t < 0)
        return 0;
    const double attack = std::min(1.0, t / 0.004);
    const double decay = std::exp(-t / 0.28);
    return attack * decay *
           (std::sin(2 * M_PI * frequency * t) + 0.35 * std::sin(2 * M_PI * 2.0 * frequency * t) * std::exp(-t / 0.1) +
            0.15 * std::sin(2 * M_PI * 3.01 * frequency * t) * std::exp(-t / 0.06));
}

Bytes chimeSamples() {
    Bytes data;
    for (unsigned i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        const double high = bell(t, 659.26);       // E5
        const double low = bell(t - 0.38, 523.25); // then C5
        const double fadeOut = std::min(1.0, double(kFrames - 1 - i) / (0.01 * kRate));
        // The first note leans left, the second right.
        const double left = 0.42 * fadeOut * (0.8 * high + 0.55 * low);
        const double right = 0.42 * fadeOut * (0.55 * high + 0.8 * low);
        for (double value : {left, right}) {
            const auto sample = std::int16_t(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
            tarnel::riff::putLittleEndian(data, std::uint16_t(sample), 2);
        }
    }
    return data;
}

Bytes chimeFile() {
    Bytes info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 28, 0, 0, 0};
    const std::string software = "tarnel built-in chime";
    info.insert(info.end(), software.begin(), software.end());
    info.resize(40, 0);
    return tarnel::riff::waveFile({{"fmt ", tarnel::riff::pcmFormat(2, kRate, 16)}, {"data", chimeSamples()}, {"LIST", info}});
}

bool writeFile(const char* path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out.flush());
}

std::string embeddingSource(const Bytes& file) {
    std::string out =
        "// Written by tarnel_chime_writer: the built-in wave sound, registered as\n"
        "// the resource of type \"WAVE\" and name \"ADPCM\".\n"
        "#include \"platform/BuiltinResources.h\"\n\n"
        "namespace {\n\n"
        "alignas(4) const unsigned char kChime[" + std::to_string(file.size()) + "] = {";
    for (std::size_t i = 0; i < file.size(); ++i) {
        out += (i % 24 == 0) ? "\n    " : " ";
        out += std::to_string(file[i]) + ",";
    }
    out += "\n};\n\n"
           "const tarnel::platform::BuiltinResourceRegistration chime{\"WAVE\", \"ADPCM\", kChime};\n\n"
           "} // namespace\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tarnel_chime_writer <sound.wav> <source.cpp>\n";
        return 2;
    }
    const Bytes file = chimeFile();
    if (file.size() != kFileSize) {
        std::cerr << "tarnel_chime_writer: the sound came out at " << file.size() << " bytes\n";
        return 1;
    }
    const std::string source = embeddingSource(file);
    if (!writeFile(argv[1], file.data(), file.size()) || !writeFile(argv[2], source.data(), source.size())) {
        std::cerr << "tarnel_chime_writer: cannot write " << argv[1] << " or " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
