// The wave reader against a table of small files: the PCM forms it reads,
// converted to mono at the output rate, and the malformed files it refuses.
#include "RiffWave.h"
#include "platform/melody/WaveReader.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::platform {
namespace {

using riff::Bytes;
using riff::Chunk;
using riff::pcmFormat;
using riff::waveFile;

// The cast to unsigned keeps the two's complement bits, so -16384 goes out as 0xC000, low byte
// first.
Bytes samples16(std::initializer_list<std::int16_t> values) {
    Bytes out;
    for (std::int16_t v : values)
        riff::putLittleEndian(out, std::uint16_t(v), 2);
    return out;
}

// One row of the table. A refused file needs just its error: the fields after it keep their
// defaults and are not compared.
struct WaveCase {
    std::string name;
    Bytes file;
    MelodyError error = MelodyError::None;
    unsigned channels = 0;
    std::size_t sourceFrames = 0;
    std::vector<float> samples = {}; // at 22050 frames per second
};

std::vector<WaveCase> waveCases() {
    const Bytes fmtStereo16 = pcmFormat(2, 22050, 16);
    // Three stereo frames: (16384, 0) averages to 8192, which over 32768 is 0.25; the other two
    // have equal channels and give -0.5 and 32767 / 32768.
    const Bytes stereoData = samples16({16384, 0, -16384, -16384, 32767, 32767});
    std::vector<WaveCase> table;
    table.push_back({"Stereo16AveragedToMono", waveFile({{"fmt ", fmtStereo16}, {"data", stereoData}}), MelodyError::None, 2, 3,
                     {0.25f, -0.5f, 32767 / 32768.0f}});
    // Eight-bit samples are unsigned with 128 as silence, so 255 becomes (255 - 128) / 128 and 0
    // becomes -1.
    table.push_back({"Mono8Unsigned", waveFile({{"fmt ", pcmFormat(1, 22050, 8)}, {"data", {128, 255, 0, 192}}}),
                     MelodyError::None, 1, 4, {0.0f, 127 / 128.0f, -1.0f, 0.5f}});
    // Each output frame moves half a source frame, so 0.125 lies midway between 0 and 0.25. The
    // sixth falls at 2.5, past the last source frame, and holds 0.5.
    table.push_back({"HalfRateInterpolated", waveFile({{"fmt ", pcmFormat(1, 11025, 16)}, {"data", samples16({0, 8192, 16384})}}),
                     MelodyError::None, 1, 3, {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.5f}});
    // Output frames fall on source frames 0, 2 and 4. Averaging neighbours instead would turn 8192
    // and 3 into about 0.125, not 0.25, and fail.
    table.push_back({"DoubleRateDecimated",
                     waveFile({{"fmt ", pcmFormat(1, 44100, 16)}, {"data", samples16({0, 1, 8192, 3, 16384, 5})}}),
                     MelodyError::None, 1, 6, {0.0f, 0.25f, 0.5f}});
    // The LIST body has five bytes, and RIFF pads odd bodies to an even length; without skipping
    // the pad byte, the next chunk is sought one byte early.
    table.push_back({"OtherChunksAndPaddingSkipped",
                     waveFile({{"LIST", {'I', 'N', 'F', 'O', 'x'}}, {"fmt ", fmtStereo16}, {"fact", {1, 0, 0, 0}}, {"data", stereoData}}),
                     MelodyError::None, 2, 3, {0.25f, -0.5f, 32767 / 32768.0f}});
    table.push_back({"DataBeforeFormat", waveFile({{"data", stereoData}, {"fmt ", fmtStereo16}}), MelodyError::None, 2, 3,
                     {0.25f, -0.5f, 32767 / 32768.0f}});
    // Six bytes at four per frame: 0x4000 and 0 make one frame of 0.25, and the two bytes left
    // over are dropped without an error.
    table.push_back({"PartialLastFrameDropped", waveFile({{"fmt ", fmtStereo16}, {"data", {0, 0x40, 0, 0, 1, 2}}}),
                     MelodyError::None, 2, 1, {0.25f}});
    // An empty data chunk is a sound of no frames, unlike a missing one, which is NoData below.
    table.push_back({"EmptyData", waveFile({{"fmt ", fmtStereo16}, {"data", {}}}), MelodyError::None, 2, 0, {}});

    table.push_back({"NotRiff", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, MelodyError::BadHeader});
    table.push_back({"NotWave", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, MelodyError::BadHeader});
    table.push_back({"ShorterThanHeader", Bytes{'R', 'I', 'F', 'F', 4, 0}, MelodyError::BadHeader});
    table.push_back({"RiffSizePastData", waveFile({{"fmt ", fmtStereo16}, {"data", stereoData}}, 1000), MelodyError::ChunkPastEnd});
    // A length this near 2^32 wraps in 32-bit sums: added to an offset of 44 it gives 28, which
    // would look in range.
    table.push_back({"ChunkPastData", waveFile({{"fmt ", fmtStereo16}, {"data", stereoData, 0xFFFFFFF0u}}), MelodyError::ChunkPastEnd});
    table.push_back({"FormatChunkShort", waveFile({{"fmt ", {1, 0, 2, 0}}, {"data", stereoData}}), MelodyError::BadHeader});
    table.push_back({"FloatSamples", waveFile({{"fmt ", pcmFormat(1, 22050, 32, 3)}, {"data", stereoData}}), MelodyError::UnsupportedFormat});
    table.push_back({"TwentyFourBits", waveFile({{"fmt ", pcmFormat(1, 22050, 24)}, {"data", stereoData}}), MelodyError::UnsupportedFormat});
    table.push_back({"ThreeChannels", waveFile({{"fmt ", pcmFormat(3, 22050, 16)}, {"data", stereoData}}), MelodyError::UnsupportedFormat});
    table.push_back({"ZeroChannels", waveFile({{"fmt ", pcmFormat(0, 22050, 16)}, {"data", stereoData}}), MelodyError::UnsupportedFormat});
    table.push_back({"RateZero", waveFile({{"fmt ", pcmFormat(1, 0, 16)}, {"data", stereoData}}), MelodyError::UnsupportedFormat});
    table.push_back({"BlockAlignWrong", waveFile({{"fmt ", pcmFormat(2, 22050, 16, 1, 1)}, {"data", stereoData}}), MelodyError::UnsupportedFormat});
    table.push_back({"NoDataChunk", waveFile({{"fmt ", fmtStereo16}}), MelodyError::NoData});
    table.push_back({"NoFormatChunk", waveFile({{"data", stereoData}}), MelodyError::NoData});
    // One byte a frame at 100 frames a second makes this one frame longer than the limit, while
    // the low rate keeps the file small.
    table.push_back({"LongerThanKept", waveFile({{"fmt ", pcmFormat(1, 100, 8)}, {"data", Bytes(100 * kMaxWaveSeconds + 1, 128)}}),
                     MelodyError::TooLong});
    return table;
}

class WaveReaderCase : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveReaderCase, ReadsAsExpected) {
    const WaveCase& c = GetParam();
    PcmSound sound;
    const MelodyError error = readWave(c.file, 22050, sound);
    ASSERT_EQ(error, c.error) << melodyErrorText(error);
    if (c.error != MelodyError::None) {
        EXPECT_TRUE(sound.samples.empty());
        return;
    }
    EXPECT_EQ(sound.sourceChannels, c.channels);
    EXPECT_EQ(sound.sourceFrames, c.sourceFrames);
    ASSERT_EQ(sound.samples.size(), c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i)
        EXPECT_NEAR(sound.samples[i], c.samples[i], 1e-4) << i;
}

// GoogleTest needs names that are unique and made of letters, digits and underscores, so the name
// of a new row must be too.
INSTANTIATE_TEST_SUITE_P(Table, WaveReaderCase, ::testing::ValuesIn(waveCases()),
                         [](const auto& info) { return info.param.name; });

// Every prefix of a file is refused or read within its bounds.
TEST(WaveReader, EveryPrefixOfAFileIsReadWithinItsBounds) {
    const Bytes file = waveFile({{"fmt ", pcmFormat(2, 8000, 16)}, {"data", samples16({1, 2, 3, 4, 5, 6, 7, 8})}});
    // The loop stops one byte short of the whole file, which is well formed. Size 0 covers empty
    // input.
    for (std::size_t size = 0; size < file.size(); ++size) {
        PcmSound sound;
        EXPECT_NE(readWave(std::span(file.data(), size), 22050, sound), MelodyError::None) << size;
    }
}

} // namespace
} // namespace tarnel::platform
