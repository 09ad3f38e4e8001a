// Writes RIFF wave files chunk by chunk: the built-in sound's generator
// uses it, and so do the tests of the wave reader, which also need files
// whose declared sizes and formats are wrong. Header only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::riff {

using Bytes = std::vector<std::uint8_t>;

inline void putLittleEndian(Bytes& out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

struct Chunk {
    std::string id; // four characters
    Bytes body;
    std::optional<std::uint32_t> declaredSize = std::nullopt; // else the body's size
};

// The 16-byte body of a "fmt " chunk; block alignment and bytes per second
// follow from the rest unless given.
inline Bytes pcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t tag = 1,
                       std::optional<std::uint16_t> blockAlign = std::nullopt) {
    const std::uint16_t align = blockAlign.value_or(std::uint16_t(channels * bits / 8));
    Bytes out;
    putLittleEndian(out, tag, 2);
    putLittleEndian(out, channels, 2);
    putLittleEndian(out, rate, 4);
    putLittleEndian(out, rate * align, 4);
    putLittleEndian(out, align, 2);
    putLittleEndian(out, bits, 2);
    return out;
}

// "RIFF", its size, "WAVE" and the chunks, each padded to an even length.
inline Bytes waveFile(const std::vector<Chunk>& chunks, std::optional<std::uint32_t> declaredRiffSize = std::nullopt) {
    Bytes body;
    for (const Chunk& chunk : chunks) {
        body.insert(body.end(), chunk.id.begin(), chunk.id.begin() + 4);
        putLittleEndian(body, chunk.declaredSize.value_or(std::uint32_t(chunk.body.size())), 4);
        body.insert(body.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.body.size() % 2)
            body.push_back(0);
    }
    Bytes out = {'R', 'I', 'F', 'F'};
    putLittleEndian(out, declaredRiffSize.value_or(std::uint32_t(body.size() + 4)), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace tarnel::riff
