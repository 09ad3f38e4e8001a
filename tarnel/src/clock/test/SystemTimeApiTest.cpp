// The UTC time, its range and the minute timer, against a hand-moved host
// clock and a recording device link.
#include "ClockTestSupport.h"

#include "clock/SystemRealTimeClock.h"
#include "clock/SystemTimeApi.h"

#include <optional>

namespace tarnel::testing {

namespace {
// Half a second past the half minute leaves 29.5 s to the next whole minute, which is where the
// 966657 ticks expected further down come from.
constexpr std::uint64_t kStart = 1262304000000ULL + 30500; // 2010-01-01 00:00:30.500
}

// The real-time clock is built with every test, at 32768 ticks per second and with the host clock
// already at kStart. The time API is left to build(), because it takes its first time from the
// host clock while it is constructed, and some tests must move that clock or look at the state
// before it.
class SystemTimeApiTest : public ClockFixture {
protected:
    SystemTimeApiTest() {
        clock.setWallMs(kStart);
        require<RealTimeClock>();
        require<TimeApi>();
        OptionSet& rtcOptions = ImplementationInfoTemplate<SystemRealTimeClock>::instance().getOptionSet();
        setOption<int>(rtcOptions, "frequency", 32768);
        setOption<bool>(rtcOptions, "backed-up", false);
        rtc.emplace(rtcOptions);
    }
    SystemTimeApi& build() {
        time.emplace(ImplementationInfoTemplate<SystemTimeApi>::instance().getOptionSet());
        return *time;
    }

    // Declared before time, so the API is destroyed first and the real-time clock outlives it.
    std::optional<SystemRealTimeClock> rtc;
    std::optional<SystemTimeApi> time;
};

// The cases fit 125 ms for each whole 4096 ticks plus 1 ms for each 32 ticks left over: 4095 gives
// 127 and 4096 gives 125. A plain uptime * 1000 / 32768 would give 124 for 4095 and 0 for 32.
TEST(SystemTimeApiFormulas, UptimeInMilliseconds) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0}, {31, 0}, {32, 1}, {4095, 127}, {4096, 125}, {32768, 1000}, {32768ULL * 86400, 86400000},
    };
    for (auto [uptime, ms] : cases) {
        EXPECT_EQ(SystemTimeApi::uptimeToMs(uptime), ms) << uptime;
    }
}

// The remaining milliseconds are turned into ticks, rounded down, and one tick is added: 29500 *
// 32768 / 1000 = 966656, so 966657. On an exact minute the answer is a full minute, not zero.
TEST(SystemTimeApiFormulas, TicksToTheNextWholeMinute) {
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {1009843230500ULL, 966657},  // 29.5 s to go
        {1009843200000ULL, 1966081}, // on a minute: a whole minute
        {1009843259999ULL, 33},      // 1 ms to go
        {1009843259000ULL, 32769},   // 1 s to go
    };
    for (auto [utcMs, ticks] : cases) {
        EXPECT_EQ(SystemTimeApi::ticksToNextMinute(utcMs), ticks) << utcMs;
    }
}

TEST_F(SystemTimeApiTest, TheRangeEndsAreAcceptedAndTheirNeighboursRefused) {
    struct Case {
        std::uint64_t utcMs;
        int result;
    };
    const Case cases[] = {
        {1009843200000ULL, 1}, {1893455999999ULL, 1}, {1009843199999ULL, 0}, {1893456000000ULL, 0},
        {0, 0},                {~0ULL, 0},
    };
    SystemTimeApi& api = build();
    for (const Case& c : cases) {
        // Going back to kStart before each case gives a refused value a known time to leave in
        // place.
        api.setUtcTime(kStart);
        EXPECT_EQ(api.setUtcTime(c.utcMs), c.result) << c.utcMs;
        EXPECT_EQ(api.getUtcTime(), c.result == 1 ? c.utcMs : kStart) << c.utcMs;
    }
    // Four of the six cases are refused, and each logs once; the resets to kStart log nothing.
    EXPECT_EQ(log.count("Invalid time passed to KovSetUTCTime!"), 4u);
}

TEST_F(SystemTimeApiTest, TheHostClockSetsTheTimeAtConstructionAndItRuns) {
    SystemTimeApi& api = build();
    EXPECT_EQ(api.getUtcTime(), kStart);
    clock.advance(1000);
    EXPECT_EQ(api.getUtcTime(), kStart + 1000);
    ASSERT_EQ(link.threads.size(), 1u);
    EXPECT_EQ(link.threads[0].id, 4);
    EXPECT_EQ(link.threads[0].name, "");
    EXPECT_EQ(link.threads[0].stackSize, 10240);
}

// 2030-01-01 is the first millisecond past the range. The unset time reads as all ones, and no
// timer is started or message posted until a valid time is set.
TEST_F(SystemTimeApiTest, AHostClockOutsideTheRangeLeavesTheTimeUnsetUntilTheHandheldSetsIt) {
    clock.setWallMs(1893456000000ULL); // 2030
    SystemTimeApi& api = build();
    EXPECT_EQ(api.getUtcTime(), ~std::uint64_t{0});
    EXPECT_TRUE(link.takeCalls().empty());
    EXPECT_EQ(api.setUtcTime(1500000000000ULL), 1);
    EXPECT_EQ(api.getUtcTime(), 1500000000000ULL);
}

TEST_F(SystemTimeApiTest, SettingTheTimeAlignsTheMinuteTimerAndTellsTheVirtualMachine) {
    SystemTimeApi& api = build();
    // Construction from a valid host time goes through the same steps as setting it: stop the
    // timer, post the message, start a one-shot timer for the 29.5 s left.
    EXPECT_EQ(link.takeCalls(), (std::vector<std::string>{"stop 0", "post 19 3 769", "start 4 0 966657 966657 once"}));
    EXPECT_EQ(log.count("Starting timer for 966657"), 1u);

    // The alignment expiry replaces the one-shot timer by the minute window.
    link.receiveOne();
    api.minuteTimerExpired();
    // The window runs from 60 s (60 * 32768 = 1966080) to 61 s (61 * 32768 = 1998848).
    EXPECT_EQ(link.takeCalls(),
              (std::vector<std::string>{"stop 0", "start 4 0 1966080 1998848 periodic", "post 19 3 769"}));

    // Later expiries only tell the virtual machine.
    link.receiveOne();
    api.minuteTimerExpired();
    EXPECT_EQ(link.takeCalls(), (std::vector<std::string>{"post 19 3 769"}));
}

// Construction has already queued one message, so neither the new time nor the two expiries add
// another. Once it is received, the next expiry may post again.
TEST_F(SystemTimeApiTest, AtMostOneMinuteMessageWaitsForTheVirtualMachine) {
    SystemTimeApi& api = build();
    EXPECT_EQ(api.setUtcTime(kStart + 5000), 1);
    api.minuteTimerExpired();
    api.minuteTimerExpired();
    EXPECT_EQ(link.queue.size(), 1u);
    link.receiveOne();
    api.minuteTimerExpired();
    EXPECT_EQ(link.queue.size(), 1u);
}

TEST_F(SystemTimeApiTest, ARefusedTimeChangesNothing) {
    SystemTimeApi& api = build();
    // Discards the calls made during construction, so that the check below sees only what the
    // refused time causes.
    link.takeCalls();
    clock.advance(250);
    EXPECT_EQ(api.setUtcTime(1), 0);
    EXPECT_TRUE(link.takeCalls().empty());
    EXPECT_EQ(api.getUtcTime(), kStart + 250);
}

TEST_F(SystemTimeApiTest, NetworkTimeIsTheHostClockBesideTheDeviceTime) {
    SystemTimeApi& api = build();
    api.setUtcTime(1500000000000ULL);
    clock.advance(10);
    std::uint64_t network = 0;
    std::uint64_t device = 0;
    api.getNetworkTime(&network, &device);
    EXPECT_EQ(network, kStart + 10);
    EXPECT_EQ(device, 1500000000010ULL);
    // Either output pointer may be null; these calls pass simply by returning.
    api.getNetworkTime(nullptr, &device);
    api.getNetworkTime(&network, nullptr);
    api.getNetworkTime(nullptr, nullptr);
}

TEST_F(SystemTimeApiTest, TheCurrentTimeAsTheExportsAnswerIt) {
    EXPECT_EQ(currentUtcTime(), 0u) << "no TimeApi built";
    build();
    EXPECT_EQ(currentUtcTime(), kStart);
    clock.advance(2000);
    // Uptime counts ticks, not milliseconds: 2000 ms at 32768 ticks per second is 65536.
    EXPECT_EQ(currentUptime(), 65536u);
}

} // namespace tarnel::testing
