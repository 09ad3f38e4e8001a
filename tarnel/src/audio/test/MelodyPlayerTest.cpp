// The melody player and the MIDI, ADPCM and melody-volume interfaces on
// outputs driven by hand: messages to the application task, repeats,
// volumes, user input, the unavailable engine and the built-in sound.
#include "ManualMelodyOutput.h"
#include "MelodyMeasures.h"
#include "SmfWriter.h"

#include "audio/DefaultAdpcmApi.h"
#include "audio/DefaultCommonMelodyApi.h"
#include "audio/DefaultMelodyPlayer.h"
#include "audio/DefaultMidiApi.h"
#include "kernel/MessageApi.h"
#include "module/ModuleInfo.h"
#include "platform/BuiltinResources.h"
#include "platform/melody/MelodySegment.h"
#include "util/Services.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnel {

// The application task's queue, as far as the player posts to it.
class RecordingMessageApi : public Implementation<RecordingMessageApi, MessageApi> {
public:
    // Holds just the fields the tests compare; reason is taken from the message's subMessage.
    struct Posted {
        std::uint8_t task;
        std::uint32_t device;
        std::uint32_t event;
        std::uint32_t reason;
        bool operator==(const Posted&) const = default;
    };

    explicit RecordingMessageApi(OptionSet&) {}

    // The player's notifiers may post while the test is reading, so the list is guarded by the
    // mutex. The fields are copied and the pointer is not kept. The waiting test is woken after
    // each message, and the queue never reports itself full.
    bool post(std::uint8_t task, const HandheldMessage* message) override {
        std::lock_guard lock(mutex_);
        posted_.push_back({task, message->device, message->event, message->subMessage});
        changed_.notify_all();
        return true;
    }
    // Priority messages join the same list, so the tests cannot tell them from ordinary ones.
    bool postPriority(std::uint8_t task, const HandheldMessage* message) override { return post(task, message); }
    std::uint8_t receive(HandheldMessage*) override { return 0; }
    bool peek() override { return false; }
    std::int32_t priorityCount() override { return 0; }
    std::int32_t scan(std::uint8_t, std::int32_t, std::uint32_t*) override { return 0; }

    // Returns a copy made under the lock, so a test can compare it while further messages arrive.
    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    // Waits until `count` messages have been posted (the notifiers wake
    // every 100 ms; the bound is generous for a loaded machine).
    bool waitFor(std::size_t count) {
        // The count is the total since this object was made, not the number of new messages, so
        // callers add what was there before. If enough have already arrived it returns at once,
        // and after the time limit it returns false.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return posted_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Posted> posted_;
};

} // namespace tarnel

TARNEL_REGISTER_IMPLEMENTATION(tarnel::RecordingMessageApi);

namespace tarnel {
namespace {

using melody_test::smfFile;
using melody_test::SmfTrack;
using Posted = RecordingMessageApi::Posted;

// Outputs are numbered in the order the player opens them, MIDI first. The player's own channel
// numbers run the other way: channel 1 is MIDI and channel 0 is the wave sound.
constexpr std::size_t kMidiOutput = 0;
constexpr std::size_t kWaveOutput = 1;

// The event tells the MIDI channel (0xA14) from the wave channel (0xA13). The last number is the
// reason: 1 for a stop by user input, 2 for a song that ended by itself, 3 for a stop by the
// application.
const Posted kMidiEnded{19, 10, 0xA14, 2};
const Posted kMidiByUser{19, 10, 0xA14, 1};
const Posted kMidiByApplication{19, 10, 0xA14, 3};
const Posted kWaveEnded{19, 10, 0xA13, 2};
const Posted kWaveByUser{19, 10, 0xA13, 1};
const Posted kWaveByApplication{19, 10, 0xA13, 3};

// Half a second: an A4 of a quarter second, then a quarter second of rest.
const std::vector<std::uint8_t> kSong =
    smfFile(0, 480, {SmfTrack().noteOn(0, 0, 69, 127).noteOff(240, 0, 69).end(240)});
// The song lasts 240 + 240 = 480 ticks, one quarter note at 480 ticks each. At the MIDI file
// default of 120 beats a minute that is 0.5 s, or 11025 frames at 22050 a second.
constexpr std::size_t kSongFrames = 11025;

// An address as the log line prints it: 16 upper-case hexadecimal digits.
std::string hexAddress(const void* pointer) {
    // Sixteen digits and the terminating zero need 17 characters. An address of 0x1F40 becomes
    // 0000000000001F40.
    char text[32];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

class MelodyPlayerTest : public testing::RecordingServicesFixture {
protected:
    MelodyPlayerTest() {
        for (const char* name : {"MessageApi", "MelodyPlayer", "MidiApi", "AdpcmApi", "CommonMelodyApi"})
            findModuleInfo(name).getRequiredOption().assign(true);
        messages = std::make_unique<RecordingMessageApi>(findModuleInfo("MessageApi").getOptionSet());
    }
    // The interfaces go before the player they use, and the message queue goes last because the
    // player posts to it. The options are cleared only once no module is left, so that the next
    // test starts without them.
    ~MelodyPlayerTest() override {
        adpcm.reset();
        midi.reset();
        common.reset();
        player.reset();
        messages.reset();
        for (const char* name : {"MessageApi", "MelodyPlayer", "MidiApi", "AdpcmApi", "CommonMelodyApi"})
            findModuleInfo(name).getRequiredOption().clearValue();
    }

    // The modules, built as the program builds them (the player first).
    void build() {
        player = std::make_unique<DefaultMelodyPlayer>(findModuleInfo("DefaultMelodyPlayer").getOptionSet());
        midi = std::make_unique<DefaultMidiApi>(findModuleInfo("DefaultMidiApi").getOptionSet());
        adpcm = std::make_unique<DefaultAdpcmApi>(findModuleInfo("DefaultAdpcmApi").getOptionSet());
        common = std::make_unique<DefaultCommonMelodyApi>(findModuleInfo("DefaultCommonMelodyApi").getOptionSet());
    }

    // The interface takes a pointer to non-const data, hence the cast. Each call gives the same
    // address, which the log checks rely on.
    void* song() { return const_cast<std::uint8_t*>(kSong.data()); }
    std::uint32_t songSize() const { return std::uint32_t(kSong.size()); }

    std::vector<Posted> posted() const { return messages->posted(); }

    // Plays until the outputs fall silent, then waits for `count` messages
    // and for the notifier to finish the drain that posted the last one (it
    // posts and stops the channel with interrupts disabled).
    void playToTheEnd(std::size_t count) {
        // The limit keeps a song that never ends from hanging the test.
        outputs.pumpUntilIdle(1000000);
        EXPECT_TRUE(messages->waitFor(count));
        InterruptsDisabled drained;
    }

    std::size_t logged(const std::string& text) const { return log.count(text); }

    melody_test::ManualMelodyOutputs outputs;
    std::unique_ptr<RecordingMessageApi> messages;
    std::unique_ptr<DefaultMelodyPlayer> player;
    std::unique_ptr<DefaultMidiApi> midi;
    std::unique_ptr<DefaultAdpcmApi> adpcm;
    std::unique_ptr<DefaultCommonMelodyApi> common;
};

struct VolumeCase {
    std::uint8_t melody;
    std::uint8_t adpcm;
    std::int32_t midiValue;
    std::int32_t waveValue;
};

// The values are hundredths of a decibel, so the gain is 10^(v/2000): -963 is about 0.33 and -421
// about 0.62. The MIDI value depends on the melody volume alone, the wave value on both volumes.
// The functions are static, so no player is built.
TEST(MelodyPlayerVolumes, MasterVolumesFollowTheTable) {
    const VolumeCase table[] = {{100, 100, 0, 0}, {60, 100, -963, -421}, {50, 50, -1307, -1307}, {1, 1, -8690, -8690}};
    for (const VolumeCase& c : table) {
        EXPECT_EQ(DefaultMelodyPlayer::midiMasterVolume(c.melody), c.midiValue) << int(c.melody);
        EXPECT_EQ(DefaultMelodyPlayer::waveMasterVolume(c.melody, c.adpcm), c.waveValue) << int(c.melody);
    }
}

TEST_F(MelodyPlayerTest, RepeatCountsPlayThatOftenAndEachEndPostsOnce) {
    build();
    for (std::uint16_t repeats : {1, 3}) {
        SCOPED_TRACE(repeats);
        // The queue keeps the messages of the earlier round, so each round counts from here.
        const std::size_t before = posted().size();
        EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), repeats, 1), 0u);
        outputs.clearPlayed(kMidiOutput);
        playToTheEnd(before + 1);
        const auto& played = outputs.played(kMidiOutput);
        // The output is filled in whole buffers, so the last one may run past the song. Three
        // plays give at least 3 * 11025 = 33075 frames and less than one buffer more.
        EXPECT_GE(played.size(), repeats * kSongFrames);
        EXPECT_LT(played.size(), repeats * kSongFrames + platform::kMelodyBufferFrames);
        // The song has a single note, so the number of onsets is the number of plays.
        EXPECT_EQ(melody_test::onsets(played).size(), repeats);
        EXPECT_EQ(posted().back(), kMidiEnded);
        EXPECT_EQ(posted().size(), before + 1);
        EXPECT_TRUE(player->isInterruptible(1));
        EXPECT_FALSE(player->isPlaying(1));
    }
    // The log line shows one less than the play count.
    std::size_t zero = 0, two = 0;
    for (const auto& entry : log.entries()) {
        if (entry.text.starts_with("Playing a song at address 0x")) {
            // Each comparison adds 0 or 1, so the sums count matching lines: one play is logged as
            // 0 repeats and three plays as 2.
            zero += entry.text.ends_with(" of size " + std::to_string(kSong.size()) + " repeating 0 times ");
            two += entry.text.ends_with(" of size " + std::to_string(kSong.size()) + " repeating 2 times ");
        }
    }
    EXPECT_EQ(zero, 1u);
    EXPECT_EQ(two, 1u);
}

TEST_F(MelodyPlayerTest, EndlessSongPlaysUntilStoppedByTheApplication) {
    build();
    // A repeat count of 0 means without end, and the log, showing one less, prints -1.
    EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 0, 1), 0u);
    EXPECT_EQ(log.count("Playing a song at address 0x" +
                        hexAddress(song()) +
                        " of size " + std::to_string(kSong.size()) + " repeating -1 times "),
              1u);
    // The division rounds down, so pumping stops no later than the end of the fourth play and a
    // fifth onset cannot appear.
    const std::size_t fourPlays = 4 * kSongFrames / platform::kMelodyBufferFrames;
    for (std::size_t i = 0; i < fourPlays; ++i)
        outputs.pumpOnce();
    EXPECT_TRUE(player->isPlaying(1));
    EXPECT_EQ(melody_test::onsets(outputs.played(kMidiOutput)).size(), 4u);
    EXPECT_EQ(midi->melodyStopMidi(), 0u);
    EXPECT_EQ(posted(), std::vector<Posted>{kMidiByApplication});
    // With nothing left to stop, the call is answered 1 and posts no second message.
    EXPECT_EQ(midi->melodyStopMidi(), 1u);
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(MelodyPlayerTest, PlayWithoutASongPostsTheEnd) {
    build();
    // The call fails but still posts the end, so an application waiting for that message gets it.
    EXPECT_FALSE(player->play(1));
    EXPECT_FALSE(player->play(0));
    EXPECT_EQ(posted(), (std::vector<Posted>{kMidiEnded, kWaveEnded}));
    EXPECT_FALSE(player->loadSong(nullptr, 10, 1, 1, 1));
    // A channel number that does not exist is handled here as MIDI, as the posted event shows.
    EXPECT_FALSE(player->play(7));
    EXPECT_EQ(posted().back(), kMidiEnded);
    // A null song is refused by the interface before anything is played, so the count stays at the
    // three messages from the direct calls above.
    EXPECT_EQ(midi->melodyPlayMidi(nullptr, 10, 1, 1), 1u);
    EXPECT_EQ(posted().size(), 3u);
    EXPECT_FALSE(player->stop(1));
    EXPECT_FALSE(player->isPlaying(1));
}

TEST_F(MelodyPlayerTest, RefusedSongIsLoggedAndEndsAtOnce) {
    build();
    const std::uint8_t notASong[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96};
    EXPECT_FALSE(player->loadSong(notASong, sizeof notASong, 1, 1, 1));
    EXPECT_EQ(logged("Failed to load MIDI object from memory"), 1u);
    // Unlike a null song, one that fails to load is answered 0, and the application learns of it
    // only through the end message.
    EXPECT_EQ(midi->melodyPlayMidi(const_cast<std::uint8_t*>(notASong), sizeof notASong, 1, 1), 0u);
    EXPECT_EQ(posted(), std::vector<Posted>{kMidiEnded}); // from play: the song is not ready
    // The last argument is the channel; with 0 the same failure is logged as one of ADPCM.
    EXPECT_FALSE(player->loadSong(notASong, sizeof notASong, 1, 1, 0));
    EXPECT_EQ(logged("Failed to load ADPCM object from memory"), 1u);
}

struct UnavailableCase {
    const char* name;
    // Counted from the next output to be opened: 0 makes the MIDI output fail, 1 lets it open and
    // fails the wave output. In both cases the whole engine is unavailable, for both channels.
    std::size_t failFrom;
    const char* warning;
};

TEST_F(MelodyPlayerTest, UnavailableEngineEndsEverySongAtOnce) {
    const UnavailableCase cases[] = {{"MIDI output", 0, "Failed to create Performance paramenter."},
                                     {"wave output", 1, "Failed to create performance paramenter for ADPCM."}};
    for (const UnavailableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old modules go before the queue they post to, and a new queue makes the message
        // counts below start from zero.
        player.reset();
        midi.reset();
        adpcm.reset();
        common.reset();
        messages.reset();
        messages = std::make_unique<RecordingMessageApi>(findModuleInfo("MessageApi").getOptionSet());
        // The position is absolute, so the outputs opened so far are added. It must be set before
        // build, which opens the new ones.
        outputs.failFrom = outputs.count() + c.failFrom;
        build();
        EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 1, 1), 0u);
        // One request brings two end messages here, whereas a song that is merely refused by the
        // loader brings one.
        EXPECT_EQ(posted(), (std::vector<Posted>{kMidiEnded, kMidiEnded}));
        EXPECT_EQ(adpcm->melodyPlayAdpcm(nullptr, 0, 1, 1), 0u);
        EXPECT_EQ(posted().size(), 4u);
        EXPECT_EQ(posted()[2], kWaveEnded);
        EXPECT_EQ(posted()[3], kWaveEnded);
        EXPECT_EQ(logged(c.warning), 1u);
        // Volumes are still checked out and stored without an engine, so the application reads
        // back what it set.
        EXPECT_EQ(common->melodySetVolume(30), 0u);
        EXPECT_EQ(common->melodyGetVolume(), 30u);
        EXPECT_EQ(adpcm->melodySetAdpcmVolume(40), 0u);
        EXPECT_EQ(adpcm->melodyGetAdpcmVolume(), 40u);
        EXPECT_FALSE(player->stop(1));
        EXPECT_FALSE(player->isPlaying(1));
        EXPECT_EQ(midi->melodyStopMidi(), 1u);
        EXPECT_EQ(logged(c.warning), 1u); // once per run
    }
}

TEST_F(MelodyPlayerTest, UserInputStopsOnlyAnInterruptibleSong) {
    build();
    // The last argument is 0, which makes the song deaf to user input and also keeps another song
    // from replacing it.
    EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 0, 0), 0u);
    outputs.pumpOnce();
    KeyDownEvent().dispatch();
    ThumbwheelRolledEvent().dispatch();
    EXPECT_TRUE(player->isPlaying(1));
    EXPECT_TRUE(posted().empty());
    // A second song is refused while this one is loaded.
    EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 1, 1), 1u);
    EXPECT_TRUE(player->isPlaying(1));
    EXPECT_EQ(midi->melodyStopMidi(), 0u);
    EXPECT_TRUE(player->isInterruptible(1));

    // Once it has ended by itself, the channel is interruptible again.
    EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 1, 0), 0u);
    EXPECT_FALSE(player->isInterruptible(1));
    // The total is two: the earlier stop by the application and this natural end.
    playToTheEnd(2);
    EXPECT_EQ(posted().back(), kMidiEnded);
    EXPECT_TRUE(player->isInterruptible(1));

    EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 0, 1), 0u);
    outputs.pumpOnce();
    ThumbwheelDownEvent().dispatch();
    EXPECT_FALSE(player->isPlaying(1));
    EXPECT_EQ(posted().back(), kMidiByUser);
    EXPECT_EQ(posted().size(), 3u);
    KeyDownEvent().dispatch();
    // The song has already been stopped, so further input must not post a second message.
    EXPECT_EQ(posted().size(), 3u);
}

TEST_F(MelodyPlayerTest, HolsterStopsTheSongOnlyWhenTheDeviceComesOut) {
    build();
    EXPECT_EQ(adpcm->melodyPlayAdpcm(nullptr, 0, 0, 1), 0u);
    outputs.pumpOnce();
    // True stands for going into the holster, which leaves the song alone although it is
    // interruptible; false, coming out, counts as user input.
    HolsterEvent(true).dispatch();
    EXPECT_TRUE(player->isPlaying(0));
    EXPECT_TRUE(posted().empty());
    HolsterEvent(false).dispatch();
    EXPECT_FALSE(player->isPlaying(0));
    EXPECT_EQ(posted(), std::vector<Posted>{kWaveByUser});
}

TEST_F(MelodyPlayerTest, NewSongReplacesThePlayingOneSilently) {
    build();
    EXPECT_EQ(adpcm->melodyPlayAdpcm(nullptr, 0, 0, 1), 0u);
    outputs.pumpOnce();
    EXPECT_TRUE(player->isPlaying(0));
    // Only one song plays at a time across both channels, so starting MIDI stops the wave output.
    // The replaced song posts no end, as the empty queue shows further down.
    EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 0, 1), 0u);
    EXPECT_FALSE(player->isPlaying(0));
    EXPECT_FALSE(outputs.running(kWaveOutput));
    EXPECT_TRUE(player->isPlaying(1));
    EXPECT_EQ(player->lastChannel(), 1u);
    outputs.pumpOnce();
    // Replacing a song on its own channel is just as silent.
    EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 2, 1), 0u);
    EXPECT_TRUE(player->isPlaying(1));
    EXPECT_TRUE(posted().empty());
    // The wave song was already stopped by the first MIDI song, so there is nothing to stop and
    // nothing to post.
    EXPECT_EQ(adpcm->melodyStopAdpcm(), 1u);
    EXPECT_TRUE(posted().empty());
}

TEST_F(MelodyPlayerTest, AdpcmPlaysTheBuiltInSoundWhateverItIsGiven) {
    build();
    const auto sound = platform::findBuiltinResource("WAVE", "ADPCM");
    ASSERT_TRUE(sound);
    std::uint8_t unrelated[3] = {1, 2, 3};
    EXPECT_EQ(adpcm->melodyPlayAdpcm(unrelated, 3, 1, 1), 0u);
    EXPECT_EQ(player->lastChannel(), 0u);
    playToTheEnd(1);
    EXPECT_EQ(posted(), std::vector<Posted>{kWaveEnded});
    const auto& played = outputs.played(kWaveOutput);
    // One play of the built-in sound is 20191 frames, rounded up to whole buffers. Three bytes of
    // the given data could not produce that.
    EXPECT_GE(played.size(), 20191u);
    EXPECT_LT(played.size(), 20191u + platform::kMelodyBufferFrames);
    EXPECT_GT(melody_test::rms(played), 0.01);
    // The log must show the address and size of the built-in sound, not those of the data passed
    // in.
    EXPECT_EQ(logged("Playing a song at address 0x" + hexAddress(sound->data()) + " of size 80856 repeating 0 times "), 1u);

    // A null pointer is accepted here, unlike for MIDI, because the data is not used.
    EXPECT_EQ(adpcm->melodyPlayAdpcm(nullptr, 0, 0, 1), 0u);
    outputs.pumpOnce();
    EXPECT_EQ(adpcm->melodyStopAdpcm(), 0u);
    EXPECT_EQ(posted().back(), kWaveByApplication);
}

TEST_F(MelodyPlayerTest, WithoutTheBuiltInSoundAdpcmRefuses) {
    const auto sound = platform::findBuiltinResource("WAVE", "ADPCM");
    ASSERT_TRUE(sound);
    // The sound is taken away before the modules are built and put back right after, so other
    // tests find it again. The call below is still refused, which shows that the sound is looked
    // up during construction and not at each play.
    platform::removeBuiltinResource("WAVE", "ADPCM");
    build();
    platform::registerBuiltinResource("WAVE", "ADPCM", *sound);
    EXPECT_EQ(adpcm->melodyPlayAdpcm(song(), songSize(), 1, 1), 1u);
    EXPECT_FALSE(player->isPlaying(0));
    EXPECT_TRUE(posted().empty());
}

TEST_F(MelodyPlayerTest, VolumesAreCheckedStoredAndApplied) {
    build();
    EXPECT_EQ(common->melodyGetVolume(), 60u);
    EXPECT_EQ(adpcm->melodyGetAdpcmVolume(), 100u);
    // The valid range is 1 to 100, so the values tried lie just outside it and at the top of the
    // type. A refusal leaves the stored volume as it was.
    for (std::uint8_t bad : {0, 101, 255}) {
        EXPECT_EQ(common->melodySetVolume(bad), 1u);
        EXPECT_EQ(adpcm->melodySetAdpcmVolume(bad), 1u);
    }
    EXPECT_EQ(common->melodyGetVolume(), 60u);
    EXPECT_EQ(adpcm->melodyGetAdpcmVolume(), 100u);
    EXPECT_EQ(adpcm->melodySetAdpcmVolume(50), 0u);
    EXPECT_EQ(adpcm->melodyGetAdpcmVolume(), 50u);

    // The rendered level follows 10^(v/2000).
    auto level = [&](std::uint8_t melody) {
        // The volume is set before the song starts, so the whole play is rendered at it. The end
        // message is not waited for: the song is interruptible, so the next call can replace it
        // even if its end has not been handled yet.
        EXPECT_EQ(common->melodySetVolume(melody), 0u);
        outputs.clearPlayed(kMidiOutput);
        EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 1, 1), 0u);
        outputs.pumpUntilIdle(100000);
        return melody_test::rms(outputs.played(kMidiOutput));
    };
    const double full = level(100);
    for (std::uint8_t melody : {60, 10, 1}) {
        const double gain = platform::melodyGain(DefaultMelodyPlayer::midiMasterVolume(melody));
        // Dividing by the level at 100 leaves the gain alone. The tolerance is one percent of the
        // gain, because at volume 1 it is only about 0.000045 and a fixed tolerance would accept
        // silence.
        EXPECT_NEAR(level(melody) / full, gain, 0.01 * gain) << int(melody);
    }
    // At 100 the song plays at the synthesizer's own level.
    std::shared_ptr<const platform::MelodySegment> segment;
    ASSERT_EQ(platform::MelodySegment::load(platform::SegmentKind::Midi, kSong, segment), platform::MelodyError::None);
    platform::SegmentPlayback direct(segment, 1);
    std::vector<float> reference;
    float buffer[platform::kMelodyBufferFrames];
    // The buffer that reports the end is still appended, and in full, as the output plays it;
    // otherwise the two averages would cover different lengths.
    for (bool last = false; !last;) {
        last = direct.fill(buffer);
        reference.insert(reference.end(), buffer, buffer + platform::kMelodyBufferFrames);
    }
    EXPECT_NEAR(full, melody_test::rms(reference), 1e-6);
}

TEST_F(MelodyPlayerTest, AmplifierAndSynchronisationChangeNothing) {
    build();
    EXPECT_EQ(midi->melodyPlayMidi(song(), songSize(), 0, 1), 0u);
    // Both calls only log, so the song goes on and the volume stays the same.
    common->melodyForceAmpOn(1);
    common->melodyForceAmpOn(0);
    EXPECT_EQ(logged("Forcing AMP to speaker on "), 1u);
    EXPECT_EQ(logged("Forcing AMP to speaker off "), 1u);
    EXPECT_EQ(common->melodyPwmSync(12345), 1u);
    EXPECT_TRUE(player->isPlaying(1));
    EXPECT_EQ(common->melodyGetVolume(), 60u);
    EXPECT_TRUE(posted().empty());
}

} // namespace
} // namespace tarnel
