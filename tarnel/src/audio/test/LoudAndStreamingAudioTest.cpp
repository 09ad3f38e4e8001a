// The loud-speaker setting and the null streaming audio through their
// exports.
#include "AudioTestSupport.h"

#include "audio/DefaultAudioApi.h"
#include "audio/DefaultLoudAudioApi.h"
#include "audio/HeadsetEvent.h"
#include "audio/NullStreamingAudioApi.h"

#include "api/Exports.h"
#include "api/RadioInterfaces.h"

#include <gtest/gtest.h>

namespace tarnel::audio_test {
namespace {

const auto* const kLoudApplication = ::testing::AddGlobalTestEnvironment(new MenuApplication);

// Direct connect, present or not; none of its operations is called.
class TestDirectConnect : public Implementation<TestDirectConnect, DirectConnectApi> {
public:
    explicit TestDirectConnect(OptionSet&) {}
    std::uint32_t radioPttOnOff(std::uint32_t) override { return fail(); }
    std::uint32_t radioDcStartCall(void*) override { return fail(); }
    std::uint32_t radioDcStopCall(std::uint32_t, std::uint32_t) override { return fail(); }
    std::uint32_t radioDcGetCallDetails(std::uint32_t, std::uint32_t, void*) override { return fail(); }
    std::uint32_t radioDcStartUfmiCall(void*) override { return fail(); }
    std::uint32_t radioDcTalkgroup(std::uint32_t, std::uint8_t) override { return fail(); }
    std::uint32_t radioDcClearCall(std::uint32_t) override { return fail(); }
    std::uint32_t radioDcGetCallState() override { return fail(); }
    std::uint32_t radioServiceRequest(std::uint32_t, std::uint32_t) override { return fail(); }
    std::uint32_t radioGetUfmiNumber(void*) override { return fail(); }
    std::uint32_t radioDcProfileUpdate(void*) override { return fail(); }

private:
    // ADD_FAILURE does not end the test, so the remaining cases still run. The 0 only satisfies
    // the return type.
    static std::uint32_t fail() {
        ADD_FAILURE() << "the loud-audio module calls no direct-connect operation";
        return 0;
    }
};

class LoudAudioTest : public AudioFixture {
protected:
    void SetUp() override {
        if (!MenuApplication::ready) {
            GTEST_SKIP() << "needs a display for the headset's menu item";
        }
        setBool(ImplementationInfoTemplate<DefaultAudioApi>::instance().getOptionSet(), "builtin-headset", false);
        // The audio module holds the headset state that the cases change by firing HeadsetEvent,
        // so it is made first, with its required option already set.
        make<AudioApi, DefaultAudioApi>();
        make<LoudAudioApi, DefaultLoudAudioApi>();
    }
};

// For a write, the answer is 1 when the request is taken and 0 when it is refused; for a read it
// is the mode itself.
struct LoudCall {
    std::int32_t kind;
    std::int32_t mode;  // -1: a read of the kind
    std::uint32_t answer;
};

struct LoudCase {
    const char* name;
    bool directConnect;
    bool headset;
    std::vector<LoudCall> calls;
};

TEST_F(LoudAudioTest, RequestsAreCheckedKeptAndAlwaysReported) {
    // Both kinds share one stored mode: after kind 1 takes 7, kind 0 reads 7 as well. Kind 1 needs
    // direct connect and no headset to be set, and without direct connect it reads as 3 whatever
    // is stored. Kind 0 takes 0 but refuses 2.
    const LoudCase cases[] = {
        {"the first read", false, false, {{0, -1, 1}}},
        {"kind 0 refuses mode 2", false, false, {{0, 2, 0}, {0, -1, 1}}},
        {"kind 0 takes mode 0", true, false, {{0, 0, 1}, {0, -1, 0}, {1, -1, 0}}},
        {"kind 1 without direct connect", false, false, {{1, 0, 0}, {1, -1, 3}, {0, -1, 1}}},
        {"kind 1 with a headset", true, true, {{1, 1, 0}}},
        {"kind 1 takes any mode", true, false, {{1, 1, 1}, {1, 7, 1}, {1, -1, 7}, {0, -1, 7}}},
        {"other kinds", true, false, {{2, 1, 0}, {-1, 0, 0}}},
    };
    for (const LoudCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.directConnect) {
            make<DirectConnectApi, TestDirectConnect>();
        }
        HeadsetEvent(c.headset).fire();
        // Follows the mode the module should be holding, starting from what it reports, because
        // the message after a refused request carries the old mode.
        std::int32_t mode = static_cast<std::int32_t>(KovLoudAudioGet(0));
        for (const LoudCall& call : c.calls) {
            if (call.mode < 0) {
                EXPECT_EQ(KovLoudAudioGet(static_cast<std::uint32_t>(call.kind)), call.answer) << call.kind;
                continue;
            }
            const std::uint32_t answer =
                KovLoudAudioSet(static_cast<std::uint32_t>(call.kind), static_cast<std::uint32_t>(call.mode));
            EXPECT_EQ(answer, call.answer) << call.kind << ", " << call.mode;
            // A refusal is reported too: kind 0 with mode 2 is answered 0, and its message carries
            // kind 0 and the kept mode 1. An accepted mode 7 for kind 1 is reported as 7.
            if (answer == 1) {
                mode = call.mode;
            }
            const std::vector<std::vector<std::uint32_t>> posted = {
                {21, 0x1503, 1, static_cast<std::uint32_t>(call.kind), static_cast<std::uint32_t>(mode)}};
            EXPECT_EQ(messages.take(19), posted) << call.kind << ", " << call.mode;
        }
        if (c.directConnect) {
            destroyLast();
        }
        // Back to the first mode for the next case.
        KovLoudAudioSet(0, 1);
        // The request that restores the mode posts a message of its own, which would otherwise
        // show up in the first comparison of the next case.
        messages.take(19);
    }
}

class StreamingAudioTest : public AudioFixture {
protected:
    StreamingAudioTest() { make<StreamingAudioApi, NullStreamingAudioApi>(); }
};

TEST_F(StreamingAudioTest, EveryCallAnswersItsFixedResult) {
    // The arguments cover zero, one and all bits set; the 16-bit parameters get the low half, so
    // the last becomes 0xFFFF. The answers must not depend on them.
    for (std::uint32_t argument : {0u, 1u, 0xFFFFFFFFu}) {
        const auto small = static_cast<std::uint16_t>(argument);
        EXPECT_EQ(KovStreamingIsSupported(small), 0);
        EXPECT_EQ(KovStreamingGetAvailableCodecs(small, argument, argument, argument), 0xFFFFFFFFu);
        EXPECT_EQ(KovStreamingStartSession(argument), 0xFFFF);
        // No session was ever opened, and ending one must still pass without a message or a
        // failure report.
        KovStreamingEndSession(small);
        EXPECT_EQ(KovStreamingRender(small, argument), static_cast<std::uint32_t>(-4));
        EXPECT_EQ(KovStreamingFetch(small, argument), static_cast<std::uint32_t>(-4));
        EXPECT_EQ(KovStreamingGetProperties(small, argument), static_cast<std::uint32_t>(-4));
    }
    EXPECT_TRUE(messages.take(19).empty());
    EXPECT_TRUE(failures.reports().empty());
}

} // namespace
} // namespace tarnel::audio_test
