// The audio path through its exports: DTMF tones rendered on the pump and
// measured, volumes, the audio on/off messages, the TTY and AVC answers, and
// the headset kept in step between remote control, the menu and the state.
#include "AudioTestSupport.h"

#include "audio/DefaultAudioApi.h"
#include "audio/HeadsetEvent.h"

#include "SignalMeasures.h"
#include "api/Exports.h"
#include "kernel/SerializableEvent.h"

#include <gtest/gtest.h>

namespace tarnel::audio_test {
namespace {

// The initializer runs before main, which registers the environment in time for the first test.
// GoogleTest owns the object, so nothing deletes it here; the pointer exists only to give the call
// a place to run.
const auto* const kApplication = ::testing::AddGlobalTestEnvironment(new MenuApplication);

// The first four are the low tones and the last four the high ones. Each row sounds one of each
// group, which leaves six that must stay quiet.
constexpr int kDtmfFrequencies[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};

class DefaultAudioApiTest : public AudioFixture {
protected:
    // A skip here also keeps the test body from running, so the tests may use audio without
    // checking it for null.
    void SetUp() override {
        if (!MenuApplication::ready) {
            GTEST_SKIP() << "needs a display for the menus";
        }
        // The option must have a value before the module is made, because its constructor throws
        // without one.
        setBool(ImplementationInfoTemplate<DefaultAudioApi>::instance().getOptionSet(), "builtin-headset", false);
        audio = &make<AudioApi, DefaultAudioApi>();
        // The menu item is looked up by name and does not belong to the fixture, so a test that
        // left it checked could otherwise affect the next one.
        MenuItem::find("headset-connected").setValue("false");
    }

    // Plays `buffers` buffers of the DTMF stream and returns them.
    std::vector<float> play(std::size_t buffers) {
        // Samples from earlier calls are dropped first, so a measurement never mixes the previous
        // tone with the present one.
        pump.clearPlayed(0);
        for (std::size_t i = 0; i < buffers; ++i) {
            pump.pumpOnce();
        }
        return pump.played(0);
    }

    DefaultAudioApi* audio = nullptr;
};

// The tone is not switched off between rows, so each pass also replaces the row before it.
TEST_F(DefaultAudioApiTest, EveryDtmfRowSoundsItsTwoFrequencies) {
    struct Row {
        std::int32_t row;
        int low;
        int high;
    };
    // For rows 0 to 15 the low tone is entry row / 4 of the frequency list and the high tone is
    // entry 4 + row % 4: row 6 gives 770 and 1477. Row 16 sounds the same pair as row 12.
    const Row rows[] = {{0, 697, 1209},  {1, 697, 1336},  {2, 697, 1477},  {3, 697, 1633},  {4, 770, 1209},
                        {5, 770, 1336},  {6, 770, 1477},  {7, 770, 1633},  {8, 852, 1209},  {9, 852, 1336},
                        {10, 852, 1477}, {11, 852, 1633}, {12, 941, 1209}, {13, 941, 1336}, {14, 941, 1477},
                        {15, 941, 1633}, {16, 941, 1209}};
    for (const Row& r : rows) {
        SCOPED_TRACE("row " + std::to_string(r.row));
        ASSERT_EQ(KovAudioDtmfToneOn(static_cast<std::uint32_t>(r.row)), 1u);
        const auto samples = play(16);
        const double low = wave_test::toneLevelDb(samples, r.low);
        const double high = wave_test::toneLevelDb(samples, r.high);
        // Each tone has amplitude 0.5 at volume 100, so the default volume of 85 gives 0.85 * 0.5
        // = 0.425, and the two together stay below 1.
        EXPECT_NEAR(wave_test::toneAmplitude(samples, r.low), 0.425, 0.01);
        EXPECT_NEAR(wave_test::toneAmplitude(samples, r.high), 0.425, 0.01);
        for (int other : kDtmfFrequencies) {
            if (other != r.low && other != r.high) {
                // The weaker of the two wanted tones is compared, so both must stand 20 dB, ten
                // times in amplitude, above each unwanted one.
                EXPECT_GT(std::min(low, high), wave_test::toneLevelDb(samples, other) + 20) << other << " Hz";
            }
        }
    }
    KovAudioDtmfToneOff();
    // Silence means that the stream delivers no samples, not that it delivers zeros.
    EXPECT_EQ(play(4).size(), 0u) << "off is silence";
}

TEST_F(DefaultAudioApiTest, RowsOutsideTheTableAreRefusedAndTheToneGoesOn) {
    ASSERT_EQ(KovAudioDtmfToneOn(5), 1u);
    // The cast turns -1 into 0xFFFFFFFF, and 17 is the first number past the last row. A refusal
    // must leave row 5 sounding, so its two tones are measured again after each.
    for (std::int32_t row : {-1, 17}) {
        EXPECT_EQ(KovAudioDtmfToneOn(static_cast<std::uint32_t>(row)), 0u) << row;
        const auto samples = play(16);
        EXPECT_NEAR(wave_test::toneAmplitude(samples, 770), 0.425, 0.01) << row;
        EXPECT_NEAR(wave_test::toneAmplitude(samples, 1336), 0.425, 0.01) << row;
    }
}

// Rows 1 and 9 share the high tone 1336, so only the change from 697 to 852 shows that the first
// row has really gone.
TEST_F(DefaultAudioApiTest, ASecondRowReplacesTheFirstAtOnce) {
    ASSERT_EQ(KovAudioDtmfToneOn(1), 1u);
    play(4);
    ASSERT_EQ(KovAudioDtmfToneOn(9), 1u);
    const auto samples = play(16);
    EXPECT_NEAR(wave_test::toneAmplitude(samples, 852), 0.425, 0.01);
    EXPECT_NEAR(wave_test::toneAmplitude(samples, 1336), 0.425, 0.01);
    EXPECT_LT(wave_test::toneAmplitude(samples, 697), 0.01);
}

TEST_F(DefaultAudioApiTest, DtmfVolumeIsCappedAndHeardAtOnce) {
    EXPECT_EQ(KovAudioGetDtmfVolume(), 85);
    ASSERT_EQ(KovAudioDtmfToneOn(0), 1u);
    EXPECT_NEAR(wave_test::toneAmplitude(play(16), 697), 0.425, 0.01);
    // A value above the range is accepted with 1 and stored as 100, rather than refused.
    EXPECT_EQ(KovAudioSetDtmfVolume(150), 1u);
    EXPECT_EQ(KovAudioGetDtmfVolume(), 100);
    EXPECT_NEAR(wave_test::toneAmplitude(play(16), 697), 0.5, 0.01) << "the sounding tone grows";
}

// Starts are counted: only the first start and the stop that matches it post a message. Two starts
// therefore need two stops, and a stop with nothing started is ignored without pushing the count
// below zero, as the start after the extra stop shows by posting again.
TEST_F(DefaultAudioApiTest, AudioOnAndOffAlternate) {
    struct Step {
        const char* call;
        std::vector<std::vector<std::uint32_t>> posted;
    };
    const std::vector<std::uint32_t> on = {21, 0x1504, 0, 0, 0};
    const std::vector<std::uint32_t> off = {21, 0x1505, 0, 0, 0};
    const Step steps[] = {
        {"stop", {}}, {"start", {on}}, {"start", {}}, {"stop", {}}, {"stop", {off}},
        {"stop", {}}, {"start", {on}}, {"stop", {off}}, {"start", {on}},
    };
    for (const Step& step : steps) {
        std::string(step.call) == "start" ? KovAudioStart() : KovAudioStop();
        EXPECT_EQ(messages.take(19), step.posted) << step.call;
    }
}

TEST_F(DefaultAudioApiTest, SettingsThatAreKeptOrIgnored) {
    EXPECT_EQ(KovAudioGetSpeechVolume(), 85);
    EXPECT_EQ(KovAudioSetSpeechVolume(101), 1u);
    EXPECT_EQ(KovAudioGetSpeechVolume(), 100);
    EXPECT_EQ(KovAudioMute(1), 1u);
    EXPECT_EQ(KovAudioSetAVCMode(5), 0u);
    EXPECT_EQ(KovAudioGetAVCMode(), 0u);
    KovAudioCallProgressTone(1, 2);
    KovAudioSelectSet(4);
    EXPECT_EQ(KovAudioGetTTYOption(), 3u);
    struct Tty {
        std::uint32_t option;
        bool headset;
        std::uint32_t answer;
    };
    // The option is stored even when the answer is 0: option 1 without a headset is answered 0 and
    // still reads back as 1. Option 3 is answered 1 with or without a headset.
    for (const Tty& tty : {Tty{1, false, 0}, Tty{3, false, 1}, Tty{2, true, 1}, Tty{3, true, 1}}) {
        HeadsetEvent(tty.headset).fire();
        EXPECT_EQ(KovAudioSetTTYOption(tty.option), tty.answer) << tty.option << " " << tty.headset;
        EXPECT_EQ(KovAudioGetTTYOption(), tty.option);
    }
    EXPECT_FALSE(audio->hasBuiltinHeadset());
    EXPECT_TRUE(messages.take(19).empty());
}

TEST_F(DefaultAudioApiTest, RemoteHeadsetEventConnectsOnceAndChecksTheMenu) {
    // The second round finds the headset already connected, so it must not log the connection
    // again.
    for (int round = 0; round < 2; ++round) {
        SerializedForm form("HeadsetEvent(true)");
        createSerializedObject(form)->fire();
    }
    EXPECT_EQ(log.count("Headset connected"), 1u);
    EXPECT_EQ(KovAudioHeadsetConnected(), 1u);
    EXPECT_EQ(MenuItem::find("headset-connected").getValue(), "true");
}

TEST_F(DefaultAudioApiTest, ChoosingTheMenuItemTogglesTheHeadset) {
    MenuItem& item = MenuItem::find("headset-connected");
    EXPECT_EQ(item.getType(), MenuItem::BOOLEAN);
    EXPECT_TRUE(item.isShown());
    item.onCommand(item.getCommandId(), true);
    EXPECT_EQ(KovAudioHeadsetConnected(), 1u);
    item.onCommand(item.getCommandId(), false);
    EXPECT_EQ(KovAudioHeadsetConnected(), 0u);
    EXPECT_EQ(log.count("Headset connected"), 1u);
    EXPECT_EQ(log.count("Headset disconnected"), 1u);
    EXPECT_EQ(item.getValue(), "false");
}

TEST_F(DefaultAudioApiTest, MissingOptionFailsConstruction) {
    destroyLast();
    OptionSet& options = ImplementationInfoTemplate<DefaultAudioApi>::instance().getOptionSet();
    options.findOption("builtin-headset").clearValue();
    // The lambda hides the comma between the template arguments, which the preprocessor would take
    // as a separator between arguments of EXPECT_THROW.
    const auto makeAgain = [this] { make<AudioApi, DefaultAudioApi>(); };
    EXPECT_THROW(makeAgain(), Exception);
    setBool(options, "builtin-headset", true);
    DefaultAudioApi& builtIn = make<AudioApi, DefaultAudioApi>();
    EXPECT_TRUE(builtIn.hasBuiltinHeadset());
}

} // namespace
} // namespace tarnel::audio_test
