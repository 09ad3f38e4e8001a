// WaveReader: a RIFF wave file read into the melody engine's own form.
//
// Uncompressed PCM of 8 bits (unsigned) or 16 bits (signed), one or two
// channels, at any rate from 100 to 384000 frames per second, becomes mono
// float samples at the engine's output rate: the channels are averaged and
// the rate converted by linear interpolation. Chunks other than "fmt " and
// "data" are skipped (each padded to an even length; a missing pad byte at
// the very end is tolerated); a last partial frame is dropped.
//
// Every read goes through the bounded reader and nothing of the caller's
// bytes is kept. A bad RIFF header, a chunk longer than the data, a format
// other than the above, a file without its "fmt " or "data" chunk, and a
// sound longer than kMaxWaveSeconds at the output rate are refused with the
// MelodyError that names the fault.
#pragma once

#include "platform/melody/MelodyError.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnel::platform {

// The longest sound kept in memory: ten minutes (53 MB of samples).
inline constexpr unsigned kMaxWaveSeconds = 600;

struct PcmSound {
    unsigned sourceRate = 0;
    unsigned sourceChannels = 0;
    unsigned sourceBits = 0;
    std::size_t sourceFrames = 0;
    std::vector<float> samples; // mono, at the output rate
};

// Reads `bytes` into `sound`, converted to `outputRate`; on an error
// `sound` is left empty.
MelodyError readWave(std::span<const std::uint8_t> bytes, unsigned outputRate, PcmSound& sound);

} // namespace tarnel::platform
