// A performance on a hand-driven output: playing, stopping, repeats, end
// notices and the master volume.
#include "ManualMelodyOutput.h"
#include "MelodyMeasures.h"
#include "SmfWriter.h"
#include "TempoChangeScore.h"
#include "platform/melody/MelodyPerformance.h"
#include "platform/wave/WaveOutput.h"

#include <gtest/gtest.h>

namespace tarnel::platform {
namespace {

using melody_test::smfFile;
using melody_test::SmfTrack;

// Key 69 sounds for 240 ticks and the track ends 240 ticks later. At 480 ticks per quarter and the
// default tempo of half a second per quarter, that is 0.5 s or 11025 frames, the second half
// without a note.
std::shared_ptr<const MelodySegment> halfSecondSong() {
    std::shared_ptr<const MelodySegment> segment;
    EXPECT_EQ(MelodySegment::load(SegmentKind::Midi,
                                  smfFile(0, 480, {SmfTrack().noteOn(0, 0, 69, 127).noteOff(240, 0, 69).end(240)}), segment),
              MelodyError::None);
    return segment;
}

TEST(MelodyPerformance, NoPerformanceWithoutAnOutput) {
    melody_test::ManualMelodyOutputs outputs;
    // The opener compares the number of outputs so far with this limit, so 0 refuses the very
    // first one and create has nothing to play on.
    outputs.failFrom = 0;
    EXPECT_EQ(MelodyPerformance::create(), nullptr);
}

TEST(MelodyPerformance, EachEndOfAllPlaysGivesOneNotice) {
    melody_test::ManualMelodyOutputs outputs;
    auto performance = MelodyPerformance::create();
    ASSERT_TRUE(performance);
    EXPECT_FALSE(performance->isPlaying());
    // Both rounds use the same performance and so the same output 0. Its record is cleared before
    // each play, otherwise the second length would include the first song.
    for (std::uint32_t plays : {1u, 3u}) {
        outputs.clearPlayed(0);
        ASSERT_TRUE(performance->play(halfSecondSong(), plays));
        EXPECT_TRUE(performance->isPlaying());
        EXPECT_FALSE(performance->takeNotice());
        outputs.pumpUntilIdle(100000);
        EXPECT_FALSE(performance->isPlaying());
        EXPECT_GE(outputs.played(0).size(), plays * 11025u);
        // The last buffer is kept whole even when the song ends inside it, so the excess stays
        // below one buffer: three plays give at least 33075 frames.
        EXPECT_LT(outputs.played(0).size(), plays * 11025u + kMelodyBufferFrames);
        // Waiting reports the notice without using it up, since the takeNotice that follows must
        // still find it. The second takeNotice then finds none.
        EXPECT_TRUE(performance->waitForNotice(std::chrono::milliseconds(0)));
        EXPECT_TRUE(performance->takeNotice());
        EXPECT_FALSE(performance->takeNotice());
    }
}

TEST(MelodyPerformance, StopSilencesWithoutNotice) {
    melody_test::ManualMelodyOutputs outputs;
    auto performance = MelodyPerformance::create();
    // A play count of 0 repeats without end, so the song is still running after 200 buffers and it
    // is stop that ends it.
    ASSERT_TRUE(performance->play(halfSecondSong(), 0));
    for (int i = 0; i < 200; ++i)
        outputs.pumpOnce();
    EXPECT_TRUE(performance->isPlaying());
    EXPECT_TRUE(outputs.running(0));
    EXPECT_TRUE(performance->stop());
    EXPECT_FALSE(performance->isPlaying());
    EXPECT_FALSE(outputs.running(0));
    EXPECT_FALSE(performance->waitForNotice(std::chrono::milliseconds(1)));
}

TEST(MelodyPerformance, PlayDiscardsTheNoticeOfTheSongBefore) {
    melody_test::ManualMelodyOutputs outputs;
    auto performance = MelodyPerformance::create();
    ASSERT_TRUE(performance->play(halfSecondSong(), 1));
    outputs.pumpUntilIdle(100000);
    // The first song ran to its end and its notice was left untaken. Nothing is pumped after this
    // call, so a notice found below could only be the old one.
    ASSERT_TRUE(performance->play(halfSecondSong(), 1));
    EXPECT_FALSE(performance->takeNotice());
    EXPECT_TRUE(performance->isPlaying());
}

TEST(MelodyPerformance, MasterVolumeScalesTheLevel) {
    // Volumes are in hundredths of a decibel, as the last check shows: -2000 is -20 dB, a gain of
    // 0.1. The 0 must stay first, because its level is the reference for the others.
    const std::int32_t volumes[] = {0, -421, -963, -1307, -8690};
    double reference = 0;
    for (std::int32_t volume : volumes) {
        melody_test::ManualMelodyOutputs outputs;
        auto performance = MelodyPerformance::create();
        performance->setMasterVolume(volume);
        ASSERT_TRUE(performance->play(halfSecondSong(), 1));
        outputs.pumpUntilIdle(100000);
        const double level = melody_test::rms(outputs.played(0));
        if (volume == 0) {
            reference = level;
            continue;
        }
        // The tolerance is one percent of the gain itself, so the quietest volume is held as
        // tightly as the loudest.
        EXPECT_NEAR(level / reference, melodyGain(volume), 0.01 * melodyGain(volume)) << volume;
    }
    EXPECT_NEAR(melodyGain(-2000), 0.1, 1e-12);
}

// Without an opener of its own, a performance plays on the host's sound
// output: here its test pump, which plays the notes at their pitches and
// onsets and ends the stream with the song.
TEST(MelodyPerformance, PlaysOnTheSoundOutputsPump) {
    // The pump has to exist before the performance is created, since create opens the stream that
    // streamCount then finds.
    WavePump pump;
    auto performance = MelodyPerformance::create();
    ASSERT_TRUE(performance);
    ASSERT_EQ(pump.streamCount(), 1u);
    std::shared_ptr<const MelodySegment> segment;
    ASSERT_EQ(MelodySegment::load(SegmentKind::Midi, melody_test::tempoChangeScore(), segment), MelodyError::None);
    ASSERT_TRUE(performance->play(segment, 1));
    pump.pumpUntilIdle(100000);
    EXPECT_FALSE(pump.isRunning(0));
    EXPECT_TRUE(performance->takeNotice());
    melody_test::expectTempoChangeScore(pump.played(0));
}

} // namespace
} // namespace tarnel::platform
