// The built-in wave sound that the program carries for the device's ADPCM
// sounds: its exact layout, and that it reads back as the chime it is.
#include "platform/BuiltinResources.h"
#include "platform/ByteReader.h"
#include "platform/melody/WaveReader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnel {
namespace {

using platform::ByteReader;

TEST(BuiltinSound, HasTheResourceLayout) {
    const auto sound = platform::findBuiltinResource("WAVE", "ADPCM");
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->size(), 80856u);
    const ByteReader in(*sound);
    auto tag = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(sound->data() + at), 4); };
    EXPECT_EQ(tag(0), "RIFF");
    EXPECT_EQ(*in.u32At(4), 80848u);
    EXPECT_EQ(tag(8), "WAVE");
    EXPECT_EQ(tag(12), "fmt ");
    EXPECT_EQ(*in.u32At(16), 16u);
    EXPECT_EQ(*in.u16At(20), 1u);      // PCM
    EXPECT_EQ(*in.u16At(22), 2u);      // channels
    EXPECT_EQ(*in.u32At(24), 22050u);  // frames per second
    EXPECT_EQ(*in.u32At(28), 88200u);  // bytes per second
    EXPECT_EQ(*in.u16At(32), 4u);      // block alignment
    EXPECT_EQ(*in.u16At(34), 16u);     // bits
    EXPECT_EQ(tag(36), "data");
    EXPECT_EQ(*in.u32At(40), 80764u);
    EXPECT_EQ(tag(44 + 80764), "LIST");
    EXPECT_EQ(*in.u32At(48 + 80764), 40u);
}

TEST(BuiltinSound, ReadsBackAsAStereoChime) {
    const auto sound = platform::findBuiltinResource("WAVE", "ADPCM");
    ASSERT_TRUE(sound);
    platform::PcmSound pcm;
    ASSERT_EQ(platform::readWave(*sound, 22050, pcm), platform::MelodyError::None);
    EXPECT_EQ(pcm.sourceChannels, 2u);
    EXPECT_EQ(pcm.sourceFrames, 20191u);
    ASSERT_EQ(pcm.samples.size(), 20191u);
    float peak = 0;
    for (float s : pcm.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LE(peak, 1.0f);
    EXPECT_LT(std::fabs(pcm.samples.back()), 1e-3f); // faded out: no click at the end
}

} // namespace
} // namespace tarnel
