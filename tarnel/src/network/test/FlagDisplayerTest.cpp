// The radio activity icons: what reaches the LCD, the automatic switch-off
// on a timer the test expires, and the icons of the voice channel.
#include "VoiceTestSupport.h"

#include "network/FlagDisplayer.h"

#include "api/test/RecordingImplementations.h"
#include "clock/TimerExpiredEvent.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tarnel::radio_test {
namespace {

using test::CallRecorder;

// Timers the test expires: each one-shot start is remembered until then.
class ManualTimers : public Implementation<ManualTimers, TimerFactory> {
public:
    explicit ManualTimers(OptionSet&) {}
    // Keeps the address of its handle and no delay, so no time passes here until expireTimers is
    // called.
    class Timer : public TimerImpl {
    public:
        explicit Timer(TimerHandle& handle) : handle_(handle) {}
        // The handles form a set, so starting a timer that is already pending leaves one entry and
        // gives one expiry.
        void startOnce(std::uint32_t) override { started().insert(&handle_); }
        void startPeriodic(std::uint32_t) override {}
        void stop() override { started().erase(&handle_); }

    private:
        TimerHandle& handle_;
    };
    std::unique_ptr<TimerImpl> createTimer(TimerHandle& handle) override { return std::make_unique<Timer>(handle); }

    // Shared by all timers and alive for the whole process, which is why the fixture's destructor
    // has to empty it: a handle left by one test would point to a dead timer in the next.
    static std::set<TimerHandle*>& started() {
        static std::set<TimerHandle*> handles;
        return handles;
    }
};

TARNEL_REGISTER_IMPLEMENTATION(ManualTimers);

class FlagDisplayerTest : public VoiceTest {
protected:
    FlagDisplayerTest() { CallRecorder::instance().reset(); }
    ~FlagDisplayerTest() override { ManualTimers::started().clear(); }

    void buildScreen() {
        setOption<int>(TimerFactory::InterfaceInfoType::instance().getOptionSet(), "frequency", 32768);
        make<TimerFactory, ManualTimers>();
        make<LcdApi, test::RecordingLcdApi>();
    }

    // Expires every started one-shot timer.
    void expireTimers() {
        // The set is copied and emptied before anything fires, so a timer restarted during the
        // expiry waits for the next call instead of changing the set under the loop.
        const auto due = ManualTimers::started();
        ManualTimers::started().clear();
        for (TimerHandle* handle : due) {
            TimerExpiredEvent(*handle).fire();
        }
        drain();
    }

    // The icon calls that reached the LCD, as "set <flag> <on>" and "paste".
    static std::vector<std::string> screen() {
        // Reading also empties the recorder, so each result holds only what was drawn since the
        // previous look. Calls to other interfaces are dropped with it.
        std::vector<std::string> seen;
        for (const auto& call : CallRecorder::instance().calls) {
            if (call.interface != std::string("LcdApi")) {
                continue;
            }
            if (call.entry == 18) {
                seen.push_back("set " + std::to_string(call.arguments[0]) + " " + std::to_string(call.arguments[1]));
            } else if (call.entry == 20) {
                seen.push_back("paste");
            }
        }
        CallRecorder::instance().calls.clear();
        return seen;
    }
};

// One setFlag call with its three arguments, the drawing expected at once and the drawing expected
// after the timers expire.
struct FlagCase {
    const char* name;
    std::uint8_t flag;
    bool on;
    bool autoOff;
    std::vector<std::string> shown;
    std::vector<std::string> afterTimers;
};

class FlagCaseTest : public FlagDisplayerTest, public ::testing::WithParamInterface<FlagCase> {};

// In the second row the icon is drawn on at once ("set 2 1") and the expiry draws it off ("set 2
// 0"). In the third row the icon is already going off, so the expiry must draw nothing more.
const FlagCase kFlagCases[] = {
    {"OnStays", FlagDisplayer::kReceive, true, false, {"set 0 1", "paste"}, {}},
    {"OnWithAutoOffGoesOff", FlagDisplayer::kTransmit, true, true, {"set 2 1", "paste"}, {"set 2 0", "paste"}},
    {"OffIgnoresAutoOff", FlagDisplayer::kTransmit, false, true, {"set 2 0", "paste"}, {}},
};

TEST_P(FlagCaseTest, IconAndItsSwitchOff) {
    const FlagCase& flagCase = GetParam();
    buildScreen();
    FlagDisplayer icons(0);
    icons.setFlag(flagCase.flag, flagCase.on, flagCase.autoOff);
    EXPECT_EQ(screen(), flagCase.shown);
    expireTimers();
    EXPECT_EQ(screen(), flagCase.afterTimers);
}

INSTANTIATE_TEST_SUITE_P(Icons, FlagCaseTest, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlagDisplayerTest, SettingTheIconAgainCancelsAPendingSwitchOff) {
    buildScreen();
    FlagDisplayer icons(0);
    icons.setFlag(FlagDisplayer::kReceive, true, true);
    // Without the automatic switch-off this second call has to drop the timer started by the
    // first; a timer still pending would draw "set 0 0" below.
    icons.setFlag(FlagDisplayer::kReceive, true, false);
    screen();
    expireTimers();
    EXPECT_EQ(screen(), std::vector<std::string>{});
}

// The timers exist and only the LCD is absent, so both the drawing and the later switch-off run
// without a screen.
TEST_F(FlagDisplayerTest, WithoutAnLcdNothingIsDrawn) {
    setOption<int>(TimerFactory::InterfaceInfoType::instance().getOptionSet(), "frequency", 32768);
    make<TimerFactory, ManualTimers>();
    FlagDisplayer icons(0);
    icons.setFlag(FlagDisplayer::kReceive, true, true);
    expireTimers();
    EXPECT_EQ(screen(), std::vector<std::string>{});
}

TEST_F(FlagDisplayerTest, VoiceChannelLightsBothIconsWhileACallExists) {
    make<LcdApi, test::RecordingLcdApi>();
    build();
    // Throws away whatever building the modules drew.
    screen();
    dial("100");
    EXPECT_EQ(screen(), (std::vector<std::string>{"set 0 1", "paste", "set 2 1", "paste"}));
    // The channel opened with the first call, so answering that call changes no icon; only the end
    // of the last call does.
    farAnswers("100");
    EXPECT_EQ(screen(), std::vector<std::string>{});
    farHangsUp("100");
    EXPECT_EQ(screen(), (std::vector<std::string>{"set 0 0", "paste", "set 2 0", "paste"}));
}

} // namespace
} // namespace tarnel::radio_test
