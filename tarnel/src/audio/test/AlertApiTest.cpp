// The alert tunes through their exports: what plays, what listeners hear and
// what the virtual machine's queue receives, for tunes that end, are stopped
// or are cut short by keys.
#include "AudioTestSupport.h"

#include "audio/AlertApi.h"

#include "SignalMeasures.h"
#include "api/Exports.h"
#include "input/ThumbwheelEvent.h"
#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

namespace tarnel::audio_test {
namespace {

using Messages = std::vector<std::vector<std::uint32_t>>;
using Notices = std::vector<std::string>;

// The pump's outputs by number: the audio tune's, then the buzzer's.
constexpr std::size_t kAudio = 0;
constexpr std::size_t kBuzzer = 1;

// Drives the alert exports against the recorded services. The base fixture has made the message
// queue, the listeners and the tone streams before this constructor makes AlertApi on top of them.
class AlertApiTest : public AudioFixture {
protected:
    AlertApiTest() { alerts = &make<AudioAlertApi, AlertApi>(); require<BuzzerAlertApi>(); }

    // The tune in device memory, as the virtual machine hands it over.
    ToneDescriptor* inDeviceMemory(const std::vector<ToneDescriptor>& tune) {
        // Room for at least one record is requested, so an empty tune still asks for a real block.
        auto* records = static_cast<ToneDescriptor*>(
            platform::DeviceArena::global().allocate(std::max<std::size_t>(tune.size(), 1) * sizeof(ToneDescriptor)));
        std::copy(tune.begin(), tune.end(), records);
        return records;
    }

    // Passes a tune to one of the exports and then overwrites the caller's records, so every test
    // that uses it also fails if the module goes on reading them.
    void start(void (*call)(void*, std::uint32_t), const std::vector<ToneDescriptor>& tune) {
        ToneDescriptor* records = inDeviceMemory(tune);
        call(records, static_cast<std::uint32_t>(tune.size()));
        // The tune was copied: the caller's records may change at once.
        std::fill(records, records + tune.size(), ToneDescriptor{1, 1});
    }

    AlertApi* alerts = nullptr;
    // 2000 ms is 44100 frames, so the tune is still sounding when a test pumps one buffer and then
    // acts.
    const std::vector<ToneDescriptor> longTune = {{440, 2000}};
};

TEST_F(AlertApiTest, TunePlaysToneRestToneThenReportsItsEnd) {
    start(KovStartAudioTune, {{440, 200}, {0, 100}, {880, 200}});
    EXPECT_EQ(listeners.take(), Notices{"Audio: alert started"});
    pump.pumpUntilIdle(1000);
    const auto& played = pump.played(kAudio);
    const auto runs = wave_test::soundRuns(played);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR(static_cast<double>(runs[0].start), 0, 2);
    EXPECT_NEAR(static_cast<double>(runs[0].length), 4410, 5);
    // 200 ms is 4410 frames and the 100 ms rest 2205, so the second tone begins near frame 6615. A
    // few frames of tolerance are needed because a tone can start on a zero sample and fades to
    // almost nothing.
    EXPECT_NEAR(static_cast<double>(runs[1].start), 4410 + 2205, 3);
    EXPECT_NEAR(static_cast<double>(runs[1].length), 4410, 5);
    const std::span<const float> samples(played);
    // 3000 frames stay clear of the fade, which takes up the last 1102 of the tone's 4410.
    EXPECT_NEAR(wave_test::zeroCrossingFrequency(samples.subspan(runs[0].start, 3000)), 440, 2);
    EXPECT_NEAR(wave_test::zeroCrossingFrequency(samples.subspan(runs[1].start, 3000)), 880, 2);
    // The end of a sequence is announced by an event, so the notice and the message are there only
    // once the events have been handled.
    events.drain();
    EXPECT_EQ(listeners.take(), Notices{"Audio: alert stopped"});
    // The third word is the reason: 1 for a key, 2 for the tune's own end, 3 for a stop by a call
    // or a new tune.
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA12, 2, 0, 0}}));
    EXPECT_FALSE(pump.isRunning(kAudio));
}

TEST_F(AlertApiTest, ANewTuneStopsTheSoundingOneFirst) {
    start(KovStartAudioTune, longTune);
    pump.pumpOnce();
    start(KovStartAudioTune, {{880, 100}});
    EXPECT_EQ(listeners.take(), (Notices{"Audio: alert started", "Audio: alert stopped", "Audio: alert started"}));
    // No drain is needed here: the second start itself stops the first tune and posts its message.
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA12, 3, 0, 0}}));
    // Drops the buffer of the 440 Hz tune, which would spoil the measurement of the new one.
    pump.clearPlayed(kAudio);
    pump.pumpUntilIdle(1000);
    // The 100 ms tone has 2205 frames, so the first 1500 reach into its fade; that lowers the
    // level but leaves the zero crossings where they are.
    EXPECT_NEAR(wave_test::zeroCrossingFrequency(std::span<const float>(pump.played(kAudio)).first(1500)), 880, 2);
}

TEST_F(AlertApiTest, KeysStopTheAudioTuneAndStillReachTheKeypad) {
    int keysSeen = 0;
    // A second handler for the same event shows that the module stops its tune without swallowing
    // the key.
    auto later = KeyDownEvent::connect([&](const KeyDownEvent&) { ++keysSeen; }, 60);
    start(KovStartAudioTune, longTune);
    listeners.take();
    KeyDownEvent().fire();
    EXPECT_EQ(listeners.take(), Notices{"Audio: alert stopped"});
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA12, 1, 0, 0}}));
    EXPECT_EQ(keysSeen, 1);
    KeyDownEvent().fire();
    EXPECT_TRUE(messages.take(19).empty()) << "a key with nothing sounding posts nothing";
    later.disconnect();
}

TEST_F(AlertApiTest, WithBothSourcesSoundingAKeyStopsAudioThenBuzzer) {
    start(KovStartAudioTune, longTune);
    start(KovStartBuzzerTune, longTune);
    listeners.take();
    ThumbwheelRolledEvent(1).fire();
    EXPECT_EQ(listeners.take(), (Notices{"Audio: alert stopped", "Buzzer: alert stopped"}));
    // Both messages go to the queue of task 19, so comparing the whole list checks their order
    // too.
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA12, 1, 0, 0}, {10, 0xA11, 1, 0, 0}}));
}

// A tune begun with KovPlayBuzzerTune, unlike one from KovStartBuzzerTune, ignores key and
// trackwheel events; here the stop call ends it, with reason 3.
TEST_F(AlertApiTest, APlayedBuzzerTuneSurvivesKeys) {
    start(KovPlayBuzzerTune, longTune);
    KeyDownEvent().fire();
    ThumbwheelDownEvent().fire();
    ThumbwheelRolledEvent(-1).fire();
    EXPECT_EQ(listeners.take(), Notices{"Buzzer: alert started"});
    EXPECT_TRUE(messages.take(19).empty());
    EXPECT_TRUE(pump.isRunning(kBuzzer));
    KovStopBuzzerTune();
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA11, 3, 0, 0}}));
}

TEST_F(AlertApiTest, StopsAndStartsWithoutATune) {
    struct Case {
        const char* name;
        std::function<void()> act;
        Notices notices;
        Messages posted;
    };
    // The cases share one fixture and run in order, so each has to leave nothing sounding for the
    // next. The empty tune passes a valid record with a count of 0: it starts, completes in its
    // first buffer and reports reason 2.
    const Case cases[] = {
        {"stopping silence", [] { KovStopAudioTune(); }, {}, {}},
        {"a null buzzer tune while one sounds",
         [this] {
             start(KovStartBuzzerTune, longTune);
             KovStartBuzzerTune(nullptr, 3);
         },
         {"Buzzer: alert started", "Buzzer: alert stopped"},
         {{10, 0xA11, 3, 0, 0}}},
        {"an empty audio tune ends at once",
         [this] {
             KovStartAudioTune(inDeviceMemory({{440, 100}}), 0);
             pump.pumpUntilIdle(10);
         },
         {"Audio: alert started", "Audio: alert stopped"},
         {{10, 0xA12, 2, 0, 0}}},
    };
    for (const Case& c : cases) {
        c.act();
        events.drain();
        EXPECT_EQ(listeners.take(), c.notices) << c.name;
        EXPECT_EQ(messages.take(19), c.posted) << c.name;
        EXPECT_FALSE(pump.isRunning(kBuzzer)) << c.name;
    }
}

TEST_F(AlertApiTest, ATuneWhoseRecordsLieOutsideTheCallersMemoryStopsTheSoundingOneAndPlaysNothing) {
    // Records that start in device memory and run past it, or a count whose
    // size wraps, are never read.
    ToneDescriptor* inside = inDeviceMemory({{440, 100}});
    // As many records as fill the whole arena, so a tune that begins anywhere after its first byte
    // runs past the end.
    const auto pastTheArena =
        static_cast<std::uint32_t>(platform::DeviceArena::global().reserved() / sizeof(ToneDescriptor));
    struct Case {
        const char* name;
        void (*call)(void*, std::uint32_t);
        void* tune;
        std::uint32_t count;
        Notices notices;
        Messages posted;
    };
    // 0x40000001 records of 4 bytes make 0x100000004 bytes, which in 32 bits wraps to 4, the size
    // of a single record; a check on the wrapped size would let it through.
    const Case cases[] = {
        {"past the device memory", KovStartAudioTune, inside, pastTheArena, {"Audio: alert stopped"},
         {{10, 0xA12, 3, 0, 0}}},
        {"a count that wraps", KovStartBuzzerTune, inside, 0x40000001, {"Buzzer: alert stopped"},
         {{10, 0xA11, 3, 0, 0}}},
        {"a played buzzer tune", KovPlayBuzzerTune, inside, pastTheArena, {"Buzzer: alert stopped"},
         {{10, 0xA11, 3, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first sounds a proper tune on the same source, so that the refused call has
        // something to stop. The played buzzer case starts it with KovStartBuzzerTune, since both
        // exports use the buzzer.
        start(c.call == KovStartAudioTune ? KovStartAudioTune : KovStartBuzzerTune, longTune);
        listeners.take();
        c.call(c.tune, c.count);
        events.drain();
        EXPECT_EQ(listeners.take(), c.notices);
        EXPECT_EQ(messages.take(19), c.posted);
        EXPECT_FALSE(pump.isRunning(kAudio));
        EXPECT_FALSE(pump.isRunning(kBuzzer));
    }
    // The same records in device memory play.
    KovStartAudioTune(inside, 1);
    EXPECT_EQ(listeners.take(), Notices{"Audio: alert started"});
}

TEST_F(AlertApiTest, VolumesStartAt80AndAreCappedAt100) {
    EXPECT_EQ(KovGetAudioVolume(), 80);
    EXPECT_EQ(KovGetBuzzerVolume(), 80);
    KovSetBuzzerVolume(200);
    EXPECT_EQ(KovGetBuzzerVolume(), 100);
    KovSetAudioVolume(40);
    EXPECT_EQ(KovGetAudioVolume(), 40);
    start(KovStartAudioTune, longTune);
    pump.pumpOnce();
    // A volume of 40 gives a peak of 40 / 200 = 0.2.
    EXPECT_NEAR(wave_test::peakLevel(pump.played(kAudio)), 0.2, 0.002);
}

} // namespace
} // namespace tarnel::audio_test
