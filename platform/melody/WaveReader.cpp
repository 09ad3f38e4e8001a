/*
 * Turns the bytes of a RIFF wave image into mono floats at the rate the caller asks for. readWave
 * checks the outer header, then walks the chunks, keeping the parsed format and a view of the
 * sample bytes. Conversion waits until the walk is over, so the two chunks may come in either
 * order. The result is built in a local and moved into the caller's sound as the last step, which
 * is why an early return leaves that sound empty.
 */
#include "platform/melody/WaveReader.h"

#include "platform/ByteReader.h"

#include <cmath>
#include <optional>

namespace tarnel::platform {

namespace {

// Packs the first character into the lowest byte, so that an id compares equal to four file bytes
// read as a little-endian number: "RIFF" gives 0x46464952.
constexpr std::uint32_t fourCc(const char (&id)[5]) {
    return std::uint32_t(std::uint8_t(id[0])) | std::uint32_t(std::uint8_t(id[1])) << 8 |
           std::uint32_t(std::uint8_t(id[2])) << 16 | std::uint32_t(std::uint8_t(id[3])) << 24;
}

constexpr unsigned kMinRate = 100;
constexpr unsigned kMaxRate = 384000;

struct Format {
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
    unsigned blockAlign = 0;
};

MelodyError readFormat(ByteReader chunk, Format& format) {
    const auto tag = chunk.u16();
    const auto channels = chunk.u16();
    const auto rate = chunk.u32();
    chunk.u32(); // bytes per second: derived, not needed
    const auto blockAlign = chunk.u16();
    const auto bits = chunk.u16();
    if (!chunk.ok())
        return MelodyError::BadHeader;
    // The block size must agree with the other fields, for example 4 for 16-bit stereo. frameValue
    // steps by it and readWave divides by it, so both rely on this check, as the division by the
    // rate relies on kMinRate.
    if (*tag != 1 || (*channels != 1 && *channels != 2) || (*bits != 8 && *bits != 16) || *rate < kMinRate ||
        *rate > kMaxRate || *blockAlign != *channels * (*bits / 8))
        return MelodyError::UnsupportedFormat;
    format = {*channels, *rate, *bits, *blockAlign};
    return MelodyError::None;
}

// The mono value of frame `i` of the data, -1..1.
float frameValue(std::span<const std::uint8_t> data, const Format& format, std::size_t i) {
    const std::uint8_t* frame = data.data() + i * format.blockAlign;
    float sum = 0;
    for (unsigned c = 0; c < format.channels; ++c) {
        if (format.bits == 8) {
            // Unsigned bytes are centred on 128: 0 gives -1, 128 gives 0 and 255 gives about
            // 0.992.
            sum += (float(frame[c]) - 128.0f) / 128.0f;
        } else {
            const auto value = std::int16_t(std::uint16_t(frame[2 * c] | frame[2 * c + 1] << 8));
            sum += float(value) / 32768.0f;
        }
    }
    return sum / float(format.channels);
}

} // namespace

MelodyError readWave(std::span<const std::uint8_t> bytes, unsigned outputRate, PcmSound& sound) {
    sound = PcmSound{};
    ByteReader in(bytes);
    const auto riff = in.u32();
    const auto riffSize = in.u32();
    const auto wave = in.u32();
    // The RIFF size counts the four bytes of "WAVE", so a value below 4 would wrap round in the
    // subtraction below.
    if (!in.ok() || *riff != fourCc("RIFF") || *wave != fourCc("WAVE") || *riffSize < 4)
        return MelodyError::BadHeader;
    auto body = in.sub(12, *riffSize - 4);
    if (!body)
        return MelodyError::ChunkPastEnd;

    std::optional<Format> format;
    std::optional<std::span<const std::uint8_t>> data;
    while (body->remaining() >= 8) {
        const auto id = *body->u32();
        const auto size = *body->u32();
        auto chunk = body->bytes(size);
        if (!chunk)
            return MelodyError::ChunkPastEnd;
        if (size % 2 != 0 && !body->atEnd())
            body->skip(1);
        if (id == fourCc("fmt ")) {
            Format read;
            if (auto error = readFormat(ByteReader(*chunk), read); error != MelodyError::None)
                return error;
            format = read;
        } else if (id == fourCc("data")) {
            data = *chunk;
        }
    }
    if (!format || !data)
        return MelodyError::NoData;

    const std::size_t frames = data->size() / format->blockAlign;
    // Rounds up, so a remainder still gets a frame: 3 frames at 22050 become 6 at 44100, and 3 at
    // 44100 become 2 at 22050.
    const std::uint64_t outFrames =
        (std::uint64_t(frames) * outputRate + format->rate - 1) / format->rate; // frames < 2^32: no overflow
    if (outFrames > std::uint64_t(kMaxWaveSeconds) * outputRate)
        return MelodyError::TooLong;

    PcmSound result;
    result.sourceRate = format->rate;
    result.sourceChannels = format->channels;
    result.sourceBits = format->bits;
    result.sourceFrames = frames;
    result.samples.resize(std::size_t(outFrames));
    if (format->rate == outputRate) {
        for (std::size_t i = 0; i < frames; ++i)
            result.samples[i] = frameValue(*data, *format, i);
    } else {
        const double step = double(format->rate) / outputRate;
        for (std::size_t i = 0; i < result.samples.size(); ++i) {
            const double position = double(i) * step;
            // With no frames the output is empty too and this loop does not run, so `frames - 1`
            // cannot wrap here. At the last frame j and k are equal, which holds its value instead
            // of reading past the data.
            const std::size_t j = std::min(std::size_t(position), frames - 1);
            const std::size_t k = std::min(j + 1, frames - 1);
            const float fraction = float(position - double(j));
            const float a = frameValue(*data, *format, j);
            const float b = frameValue(*data, *format, k);
            result.samples[i] = a + (b - a) * std::min(fraction, 1.0f);
        }
    }
    sound = std::move(result);
    return MelodyError::None;
}

} // namespace tarnel::platform
