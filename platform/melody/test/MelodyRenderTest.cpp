// Songs rendered by the synthesizer, measured: pitches and onsets against
// the score, chords, velocity, percussion, voice stealing, and the lengths
// of one, several and endless plays.
#include "MelodyMeasures.h"
#include "RiffWave.h"
#include "SmfWriter.h"
#include "TempoChangeScore.h"
#include "platform/melody/MelodySegment.h"

#include <gtest/gtest.h>

namespace tarnel::platform {
namespace {

using melody_test::Bytes;
using melody_test::smfFile;
using melody_test::SmfTrack;

// A failed load is reported but does not stop the test here, so the caller may then get a null
// segment.
std::shared_ptr<const MelodySegment> load(SegmentKind kind, const std::vector<std::uint8_t>& bytes) {
    std::shared_ptr<const MelodySegment> segment;
    EXPECT_EQ(MelodySegment::load(kind, bytes, segment), MelodyError::None);
    return segment;
}

struct Rendered {
    std::vector<float> samples;
    bool finished = false;
};

// Fills buffers until the playback ends or `maxBuffers` have been filled.
Rendered render(SegmentPlayback& playback, std::size_t maxBuffers) {
    Rendered out;
    float buffer[kMelodyBufferFrames];
    // If the limit is reached first, `finished` stays false. Tests that need the whole song
    // therefore assert it before they measure.
    for (std::size_t i = 0; i < maxBuffers && !out.finished; ++i) {
        out.finished = playback.fill(buffer);
        // The buffer in which the playback ends is kept in full, so the sample count is a multiple
        // of kMelodyBufferFrames.
        out.samples.insert(out.samples.end(), buffer, buffer + kMelodyBufferFrames);
    }
    return out;
}

Rendered renderSong(const Bytes& smf, std::uint32_t plays = 1, std::size_t maxBuffers = 100000) {
    SegmentPlayback playback(load(SegmentKind::Midi, smf), plays);
    return render(playback, maxBuffers);
}

TEST(MelodyRender, NotesSoundAtTheirPitchesAndOnsetsFollowTheScore) {
    const Rendered song = renderSong(melody_test::tempoChangeScore());
    ASSERT_TRUE(song.finished);
    melody_test::expectTempoChangeScore(song.samples);
}

TEST(MelodyRender, ChordShowsThreeSpectralPeaks) {
    const Rendered chord = renderSong(smfFile(0, 480,
                                              {SmfTrack(true)
                                                   .noteOn(0, 0, 60, 100)
                                                   .noteOn(0, 0, 64, 100)
                                                   .noteOn(0, 0, 67, 100)
                                                   .noteOff(960, 0, 60)
                                                   .noteOff(0, 0, 64)
                                                   .noteOff(0, 0, 67)
                                                   .end()}));
    // The chord lasts 960 ticks, one second. Measuring from 0.05 to 0.95 s leaves out its start
    // and its release, whose level changes would spread the peaks. The band from 200 to 500 Hz
    // holds the three fundamentals but not their octaves, the lowest of which is near 523 Hz.
    const auto peaks = melody_test::spectralPeaks(melody_test::between(chord.samples, 0.05, 0.95), 200, 500);
    const double expected[] = {261.63, 329.63, 392.00};
    ASSERT_EQ(peaks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(peaks[i], expected[i], expected[i] * 0.01) << i;
}

TEST(MelodyRender, VelocitySetsTheLevel) {
    auto level = [](std::uint8_t velocity) {
        const Rendered note = renderSong(smfFile(0, 480, {SmfTrack().noteOn(0, 0, 69, velocity).noteOff(480, 0, 69).end()}));
        return melody_test::rms(melody_test::between(note.samples, 0.05, 0.45));
    };
    const double soft = level(64), loud = level(127);
    EXPECT_LT(soft, loud);
    // The level follows velocity in a straight line: 64 against 127 gives about 0.504.
    EXPECT_NEAR(soft / loud, 64.0 / 127.0, 0.01);
}

TEST(MelodyRender, PercussionIsANoiseHitThatDiesAwayWithoutNoteOff) {
    // Channel 9, counted from 0, is the percussion channel of General MIDI. The second song
    // strikes the same key on channel 0 as a control. Neither has a note-off, so the difference at
    // 0.6 to 0.9 s comes from the channel alone.
    const Rendered hit = renderSong(smfFile(0, 480, {SmfTrack().noteOn(0, 9, 38, 127).end(960)}));
    const Rendered held = renderSong(smfFile(0, 480, {SmfTrack().noteOn(0, 0, 38, 127).end(960)}));
    EXPECT_GT(melody_test::rms(melody_test::between(hit.samples, 0.0, 0.02)), 0.05);
    EXPECT_LT(melody_test::rms(melody_test::between(hit.samples, 0.6, 0.9)), 1e-4);
    EXPECT_GT(melody_test::rms(melody_test::between(held.samples, 0.6, 0.9)), 0.05);
    // Noise has no pitch: no component stands out at the key's frequency.
    const auto noise = melody_test::between(hit.samples, 0.0, 0.1);
    EXPECT_LT(melody_test::windowedAmplitude(noise, MidiSynth::keyFrequency(38)), 0.1 * melody_test::rms(noise));
}

TEST(MelodyRender, TheOldestNoteGivesWayWhenEveryVoiceSounds) {
    MidiSynth synth(kMelodyFrameRate);
    synth.noteOn(0, 40, 100);
    // With the note on key 40 this makes one strike more than there are voices, so the count below
    // stays at kVoices and one note has to go.
    for (std::uint8_t key = 50; key < 50 + MidiSynth::kVoices; ++key)
        synth.noteOn(0, key, 100);
    EXPECT_EQ(synth.activeVoices(), MidiSynth::kVoices);
    std::vector<float> out(11025);
    synth.render(out);
    // Skips the first 2205 frames, a tenth of a second, so that the measure covers what sounds
    // after the change of voices. Key 40 must be gone by then while key 50, the next oldest, must
    // still be heard.
    const auto tail = std::span<const float>(out).subspan(2205);
    EXPECT_LT(melody_test::windowedAmplitude(tail, MidiSynth::keyFrequency(40)), 1e-3);
    EXPECT_GT(melody_test::windowedAmplitude(tail, MidiSynth::keyFrequency(50)), 1e-3);
}

TEST(MelodyRender, NoteOffEndsTheOldestStrikeOfItsKey) {
    MidiSynth synth(kMelodyFrameRate);
    synth.noteOn(0, 69, 100);
    synth.noteOn(0, 69, 100);
    // Two strikes of one key hold two voices, and one note-off releases one of them. The voices
    // are counted after a second of rendering, which gives the released one time to die away.
    synth.noteOff(0, 69);
    synth.noteOff(1, 69); // another channel: no effect
    std::vector<float> out(22050);
    synth.render(out);
    EXPECT_EQ(synth.activeVoices(), 1u);
    synth.noteOff(0, 69);
    synth.render(out);
    EXPECT_EQ(synth.activeVoices(), 0u);
}

// A song with an end past its last note.
Bytes quarterSong() {
    // The 240 ticks of silence after the note are about 5512 frames. That is well above the 441
    // that onsets needs to tell two notes apart, so repeated plays can be counted by their onsets.
    return smfFile(0, 480, {SmfTrack().noteOn(0, 0, 69, 100).noteOff(240, 0, 69).end(240)});
}

TEST(MelodyRender, RepeatCountsRenderThatManyCopiesWithinABuffer) {
    const std::uint64_t length = load(SegmentKind::Midi, quarterSong())->lengthFrames();
    EXPECT_EQ(length, 11025u);
    for (std::uint32_t plays : {1u, 3u}) {
        SegmentPlayback playback(load(SegmentKind::Midi, quarterSong()), plays);
        const Rendered out = render(playback, 100000);
        ASSERT_TRUE(out.finished);
        EXPECT_GE(out.samples.size(), plays * length) << plays;
        // The plays follow each other without padding, and the last one alone is filled up to a
        // whole buffer. Were each play rounded up, three plays could exceed this bound.
        EXPECT_LT(out.samples.size(), plays * length + kMelodyBufferFrames) << plays;
        EXPECT_EQ(melody_test::onsets(out.samples).size(), plays);
        EXPECT_EQ(playback.playsDone(), plays);
    }
}

TEST(MelodyRender, EndlessPlaysGoOnUntilStopped) {
    SegmentPlayback playback(load(SegmentKind::Midi, quarterSong()), 0);
    std::size_t frames = 0;
    float buffer[kMelodyBufferFrames];
    while (playback.playsDone() < 4) {
        ASSERT_FALSE(playback.fill(buffer));
        frames += kMelodyBufferFrames;
    }
    EXPECT_GE(frames, 4 * 11025u);
    // The fourth play ends at frame 44100, and the loop stops after the buffer that reaches it, so
    // less than one buffer can be in excess.
    EXPECT_LT(frames, 4 * 11025u + kMelodyBufferFrames);
    EXPECT_FALSE(playback.finished());
}

TEST(MelodyRender, SongShorterThanABufferPlaysAsOneBufferOfSilence) {
    // One tick is about 23 frames, far less than a buffer. The segment is stretched to one buffer
    // and marked silent, so even this struck note is not heard.
    const Bytes empty = smfFile(0, 480, {SmfTrack().noteOn(0, 0, 69, 100).end(1)});
    const auto segment = load(SegmentKind::Midi, empty);
    EXPECT_TRUE(segment->silent());
    EXPECT_EQ(segment->lengthFrames(), kMelodyBufferFrames);
    SegmentPlayback endless(segment, 0);
    float buffer[kMelodyBufferFrames];
    for (std::uint32_t i = 1; i <= 1000; ++i) {
        ASSERT_FALSE(endless.fill(buffer));
        // A length of exactly one buffer means each fill completes one play, so the count keeps
        // step with the loop.
        ASSERT_EQ(endless.playsDone(), i);
        ASSERT_EQ(melody_test::rms(buffer), 0.0);
    }
}

TEST(MelodyRender, WaveSegmentPlaysItsSamplesEachTime) {
    std::vector<std::uint8_t> data;
    // A rising ramp gives each frame a value of its own, so a shifted or repeated frame would
    // show. The largest, 999 * 16 = 15984, fits in 16 bits.
    for (int i = 0; i < 1000; ++i)
        riff::putLittleEndian(data, std::uint16_t(std::int16_t(i * 16)), 2);
    const auto segment = load(SegmentKind::Wave, riff::waveFile({{"fmt ", riff::pcmFormat(1, 22050, 16)}, {"data", data}}));
    ASSERT_EQ(segment->lengthFrames(), 1000u);
    SegmentPlayback twice(segment, 2);
    const Rendered out = render(twice, 100);
    ASSERT_TRUE(out.finished);
    // Two plays make 2000 frames, which take eight buffers.
    ASSERT_EQ(out.samples.size(), 8 * kMelodyBufferFrames);
    // The positions lie on both sides of the seam: frame 999 is the ramp's last value, 1000 is 0
    // again and 1001 is 16 / 32768. The file's rate equals the output rate, so no interpolation
    // alters them.
    for (std::size_t i : {0, 1, 999, 1000, 1001, 1999})
        EXPECT_FLOAT_EQ(out.samples[i], float(i % 1000) * 16 / 32768.0f) << i;
    EXPECT_EQ(out.samples[2000], 0.0f);
}

TEST(MelodyRender, RefusedImageLeavesNoSegment) {
    // Starts with a valid segment, so that the null below shows that a refused load clears the
    // caller's pointer and does not merely leave it alone.
    std::shared_ptr<const MelodySegment> segment = load(SegmentKind::Midi, quarterSong());
    const Bytes notMidi = {'M', 'T', 'h', 'x'};
    EXPECT_EQ(MelodySegment::load(SegmentKind::Midi, notMidi, segment), MelodyError::BadHeader);
    EXPECT_EQ(segment, nullptr);
    EXPECT_EQ(MelodySegment::load(SegmentKind::Wave, quarterSong(), segment), MelodyError::BadHeader);
}

} // namespace
} // namespace tarnel::platform
