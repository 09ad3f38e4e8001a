// The fill function's cases, played through PortAudio's streams on the test
// pump: every sample is compared with a model computed tone by tone.
#include "audio/PortAudio.h"
#include "audio/SongFinishedEvent.h"

#include "SignalMeasures.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarnel {
namespace {

using platform::kWaveFramesPerBuffer;
using platform::WavePump;

// The samples a tone list should give: each tone for its frames, at
// volume/200, fading over its last 1102 frames when longer than 90 ms.
std::vector<float> modelSequence(const std::vector<ToneDescriptor>& tones, int volume) {
    std::vector<float> samples;
    for (const ToneDescriptor& tone : tones) {
        // The division truncates for each tone by itself: 90 ms is 1984.5 frames and gives 1984,
        // and three tones of 50 ms give 3 * 1102 = 3306, not the 3307 of one tone of 150 ms.
        const std::uint32_t frames = tone.duration * 22050u / 1000u;
        for (std::uint32_t j = 0; j < frames; ++j) {
            double amplitude = volume / 200.0;
            // Of the 2205 frames of a 100 ms tone, frame 1104 is the first to fade, by 1101/1102,
            // and the last one still sounds at 1/1102 of its amplitude.
            if (frames - j < 1102 && tone.duration > 90) {
                amplitude *= (frames - j) / 1102.0;
            }
            // The phase runs on from the start of the whole list and does not begin again with
            // each tone.
            const auto frame = static_cast<double>(samples.size());
            // The rounded 6.28318 has to match the fill function's constant: with a more exact 2
            // pi, the 1209 Hz tone would be about 0.006 radians off after a second, far outside
            // the tolerance of 1e-6.
            samples.push_back(static_cast<float>(std::sin(tone.frequency * 6.28318 * frame / 22050.0) * amplitude));
        }
    }
    return samples;
}

struct SequenceCase {
    const char* name;
    std::vector<ToneDescriptor> tones;
    int volume;
    // Written out by hand for each case, so that the model's own length is checked before it is
    // used to judge the stream.
    std::size_t soundingFrames;
};

class ToneFillTest : public testing::RecordingServicesFixture {
protected:
    ToneFillTest() : module_(WaveAudio::InterfaceInfoType::instance().getOptionSet()) {
        SongFinishedEvent::Handler::connect(finished_, 0);
    }

    std::unique_ptr<WaveAudio::Stream> create(const std::vector<ToneDescriptor>& tones, std::uint8_t volume) {
        return module_.createStream(tones.data(), static_cast<std::uint32_t>(tones.size()), volume);
    }

    struct FinishedCounter : SongFinishedEvent::Handler {
        void handle(const SongFinishedEvent& event) override { streams.push_back(event.stream); }
        std::vector<const WaveAudio::Stream*> streams;
    };

    // Members are built in this order, so the pump exists before the module and outlives it.
    WavePump pump_;
    PortAudio module_;
    FinishedCounter finished_;
};

TEST_F(ToneFillTest, SequencesPlayTheirTonesThenEndOnce) {
    const SequenceCase cases[] = {
        {"440 Hz for 100 ms fades over its last 1102 frames", {{440, 100}}, 80, 2205},
        {"90 ms plays without fade", {{1000, 90}}, 80, 1984},
        {"91 ms fades", {{1000, 91}}, 80, 2006},
        {"a first tone of 0 ms is skipped", {{500, 0}, {440, 50}}, 60, 1102},
        {"a tone of 0 ms in the middle is skipped", {{440, 20}, {660, 0}, {880, 20}}, 100, 882},
        {"two tones of 0 ms in a row are skipped", {{440, 20}, {660, 0}, {770, 0}, {880, 20}}, 100, 882},
        {"a last tone of 0 ms ends the list", {{440, 20}, {660, 0}}, 100, 441},
        {"a rest is silence of its length", {{440, 50}, {0, 50}, {880, 50}}, 80, 3306},
        {"an empty list ends at once", {}, 80, 0},
        {"only tones of 0 ms end at once", {{440, 0}, {880, 0}}, 80, 0},
        {"a second of sound over many buffers", {{1209, 1000}}, 50, 22050},
    };
    std::size_t streams = 0;
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = create(c.tones, static_cast<std::uint8_t>(c.volume));
        // Every case makes a new stream, and the pump keeps the samples of each under its own
        // index.
        const std::size_t index = streams++;
        finished_.streams.clear();
        stream->start();
        // A result below the limit means that the stream ended by itself. The longest case needs
        // 22050 / 256 + 1 = 87 buffers.
        ASSERT_LT(pump_.pumpUntilIdle(1000), 1000u) << "the sequence ends";
        EXPECT_FALSE(stream->isActive());

        const auto& played = pump_.played(index);
        auto expected = modelSequence(c.tones, c.volume);
        ASSERT_EQ(expected.size(), c.soundingFrames);
        // The buffer in which the sequence ends is filled with silence.
        expected.resize((c.soundingFrames / kWaveFramesPerBuffer + 1) * kWaveFramesPerBuffer, 0.0f);
        // With buffers of 256 frames, 2205 sounding frames take 2205 / 256 + 1 = 9 buffers or 2304
        // frames, the last 99 of them silent. An empty list still plays one silent buffer.
        ASSERT_EQ(played.size(), expected.size());
        for (std::size_t i = 0; i < played.size(); ++i) {
            ASSERT_NEAR(played[i], expected[i], 1e-6) << "frame " << i;
        }

        // The finish event reaches the handler through the event queue, so the queue has to be
        // drained before the events are counted.
        events.drain();
        ASSERT_EQ(finished_.streams.size(), 1u);
        EXPECT_EQ(finished_.streams[0], stream.get());
    }
    EXPECT_EQ(log.count("Stream done."), std::size(cases));
}

TEST_F(ToneFillTest, TheFirstToneFadesFromFrame1104) {
    auto stream = create({{440, 100}}, 80);
    stream->start();
    pump_.pumpUntilIdle(100);
    const auto& played = pump_.played(0);
    // The peak of one period around a frame shows its amplitude.
    const auto amplitudeAt = [&](std::size_t frame) {
        // A period of 440 Hz is about 50.1 frames, so the 51 frames from 25 before to 25 after
        // hold a crest and a trough.
        return wave_test::peakLevel(std::span<const float>(played).subspan(frame - 25, 51));
    };
    EXPECT_NEAR(amplitudeAt(600), 0.4, 0.001);
    // This window ends at frame 1103, the last one at full amplitude.
    EXPECT_NEAR(amplitudeAt(1078), 0.4, 0.001);
    // 551 frames are left here, half of 1102, so the amplitude is 0.2. Within the window it
    // changes by up to 0.4 * 25 / 1102 = 0.009, which the tolerance covers.
    EXPECT_NEAR(amplitudeAt(1654), 0.4 * (2205 - 1654) / 1102.0, 0.01);
    // The last frames fade to about 0.0004, so the measured end may lie a few frames off.
    EXPECT_NEAR(static_cast<double>(wave_test::soundLength(played)), 2205, 3);
    EXPECT_NEAR(wave_test::zeroCrossingFrequency(std::span<const float>(played).first(2205)), 440, 1);
}

TEST_F(ToneFillTest, VolumeIsCappedAt100AndHeardAtOnce) {
    auto stream = create({{440, 1000}}, 20);
    EXPECT_EQ(stream->getVolume(), 20);
    stream->setVolume(255);
    EXPECT_EQ(stream->getVolume(), 100);
    stream->start();
    pump_.pumpOnce();
    // Changed between two buffers of a running tone: the next fill has to use the new volume, 50 /
    // 200 = 0.25 in place of 100 / 200 = 0.5.
    stream->setVolume(50);
    pump_.pumpOnce();
    const auto& played = pump_.played(0);
    EXPECT_NEAR(wave_test::peakLevel(std::span<const float>(played).first(256)), 0.5, 0.002);
    EXPECT_NEAR(wave_test::peakLevel(std::span<const float>(played).subspan(256)), 0.25, 0.002);
}

TEST_F(ToneFillTest, DualToneSumsTwoSinesUntilStopped) {
    auto stream = create({}, 85);
    const ToneDescriptor low{697, 0};
    const ToneDescriptor high{1209, 0};
    // Played as a sequence, this list of one 0 ms tone would end at once. The dual tone has to
    // sound in spite of it and of its own zero durations.
    stream->setTones(&low, 1);
    stream->startDualTone(&low, &high);
    EXPECT_EQ(pump_.pumpUntilIdle(200), 200u) << "a dual tone never ends by itself";
    EXPECT_TRUE(stream->isActive());
    const auto& played = pump_.played(0);
    for (std::size_t i = 0; i < played.size(); ++i) {
        // Each sine has the full 85 / 200 = 0.425, not half of it, so the sum can come near 0.85.
        const double expected = std::sin(697 * 6.28318 * i / 22050.0) * 0.425 +
                                std::sin(1209 * 6.28318 * i / 22050.0) * 0.425;
        ASSERT_NEAR(played[i], expected, 1e-6) << "frame " << i;
    }
    stream->stop();
    EXPECT_FALSE(stream->isActive());
    // Drained first, so that an event still waiting in the queue would be seen. A stop from
    // outside gives neither the event nor the log line of a sequence that ends.
    events.drain();
    EXPECT_TRUE(finished_.streams.empty());
    EXPECT_EQ(log.count("Stream done."), 0u);
}

TEST_F(ToneFillTest, StopOfAStreamNeverStartedIsSilent) {
    auto stream = create({{440, 100}}, 80);
    stream->stop();
    stream->stopOutput();
    EXPECT_FALSE(stream->isActive());
    EXPECT_EQ(pump_.pumpOnce(), 0u);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(ToneFillTest, AnEndedSequenceEndsAtOnceUntilRewound) {
    auto stream = create({{440, 20}}, 80);
    stream->start();
    pump_.pumpUntilIdle(100);
    pump_.clearPlayed(0);
    // Started without new tones, the stream is still at the end of its list and plays one silent
    // buffer.
    stream->start();
    EXPECT_EQ(pump_.pumpUntilIdle(100), 1u);
    EXPECT_EQ(wave_test::peakLevel(pump_.played(0)), 0.0f);

    const ToneDescriptor next{880, 20};
    // Setting the tones also rewinds the stream, so the next start plays from the beginning.
    stream->setTones(&next, 1);
    pump_.clearPlayed(0);
    stream->start();
    pump_.pumpUntilIdle(100);
    EXPECT_NEAR(static_cast<double>(wave_test::soundLength(pump_.played(0))), 441, 1);
    events.drain();
    // One event for each of the three starts, the one that ended at once included.
    EXPECT_EQ(finished_.streams.size(), 3u);
}

TEST_F(ToneFillTest, StreamsEqualOnlyThemselves) {
    auto first = create({}, 80);
    auto second = create({}, 80);
    // The two streams have the same tones and volume, so equality can only come from identity.
    EXPECT_TRUE(first->equals(*first));
    EXPECT_FALSE(first->equals(*second));
}

} // namespace
} // namespace tarnel
