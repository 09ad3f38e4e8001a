/*
 * Turns the bytes of a RIFF/WAVE file into float samples by walking its chunks in file order.
 * readWavFile() loads the whole file and hands it to parseWav(), which reads through the
 * bounds-checked helpers. The format chunk must precede the data chunk, because its fields decide
 * how the samples are decoded.
 */
#include "WavReader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnel::wave_test {

namespace {

// Testing `at` first keeps the unsigned subtraction from wrapping round for an offset past the
// end.
std::uint32_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) {
        throw std::runtime_error("sound file: read past the end");
    }
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return read16(bytes, at) | read16(bytes, at + 2) << 16;
}

bool tagAt(std::span<const std::uint8_t> bytes, std::size_t at, const char* tag) {
    return at <= bytes.size() && bytes.size() - at >= 4 && std::memcmp(bytes.data() + at, tag, 4) == 0;
}

} // namespace

WavData parseWav(std::span<const std::uint8_t> bytes) {
    if (!tagAt(bytes, 0, "RIFF") || !tagAt(bytes, 8, "WAVE")) {
        throw std::runtime_error("sound file: not RIFF/WAVE");
    }
    WavData data;
    unsigned format = 0;
    unsigned bits = 0;
    bool haveData = false;
    // Needs a whole 8-byte chunk header, so fewer trailing bytes are ignored. Chunks with other
    // tags are skipped by their size.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = read32(bytes, at + 4);
        const std::size_t body = at + 8;
        // The loop condition guarantees body <= bytes.size(), so this difference cannot wrap.
        if (size > bytes.size() - body) {
            throw std::runtime_error("sound file: chunk runs past the end");
        }
        if (tagAt(bytes, at, "fmt ")) {
            if (size < 16) {
                throw std::runtime_error("sound file: short format chunk");
            }
            format = read16(bytes, body);
            data.channels = read16(bytes, body + 2);
            data.rate = read32(bytes, body + 4);
            bits = read16(bytes, body + 14);
        } else if (tagAt(bytes, at, "data")) {
            if (format == 3 && bits == 32) {
                // Division drops an incomplete last sample.
                data.samples.resize(size / 4);
                for (std::size_t i = 0; i < data.samples.size(); ++i) {
                    const std::uint32_t word = read32(bytes, body + 4 * i);
                    // Copies the bit pattern; a cast would convert the integer's value instead.
                    std::memcpy(&data.samples[i], &word, 4);
                }
            } else if (format == 1 && bits == 16) {
                data.samples.resize(size / 2);
                for (std::size_t i = 0; i < data.samples.size(); ++i) {
                    // The cast to int16_t restores the sign: 0x8000 becomes -32768 and so -1.0.
                    data.samples[i] = static_cast<std::int16_t>(read16(bytes, body + 2 * i)) / 32768.0f;
                }
            } else {
                throw std::runtime_error("sound file: unsupported sample format");
            }
            haveData = true;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a body at 20 of
        // size 3 puts the next chunk at 24.
        at = body + size + (size & 1);
    }
    if (!haveData || data.channels == 0) {
        throw std::runtime_error("sound file: no format or no data");
    }
    return data;
}

WavData readWavFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("sound file: cannot open " + path);
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parseWav(bytes);
}

} // namespace tarnel::wave_test
