// The UTC alarm: accepted and refused times, replacing, clearing and going
// off with its messages.
#include "TimerTestSupport.h"

#include "clock/DefaultAlarmApi.h"
#include "clock/SystemTimeApi.h"

namespace tarnel::testing {

class DefaultAlarmApiTest : public TimerFixture {
protected:
    DefaultAlarmApiTest() {
        require<TimeApi>();
        require<AlarmApi>();
        time.emplace(ImplementationInfoTemplate<SystemTimeApi>::instance().getOptionSet());
        alarm.emplace(ImplementationInfoTemplate<DefaultAlarmApi>::instance().getOptionSet());
        link.takeCalls();
    }
    std::uint64_t now() { return time->getUtcTime(); }
    // The alarm messages to the virtual machine, leaving out the minute
    // messages.
    std::vector<std::string> alarmPosts() {
        std::vector<std::string> posts;
        for (const std::string& call : link.takeCalls()) {
            if (call == "post 19 3 768" || call == "post 19 3 771") {
                posts.push_back(call == "post 19 3 768" ? "went off" : "set");
            }
        }
        return posts;
    }

    std::optional<SystemTimeApi> time;
    std::optional<DefaultAlarmApi> alarm;
};

TEST_F(DefaultAlarmApiTest, AnAlarmIsSetAndGoesOff) {
    std::uint64_t due = now() + 1;
    EXPECT_EQ(alarm->setAlarm(due, 1), 1);
    EXPECT_EQ(alarm->getAlarm(), due);
    EXPECT_EQ(alarmPosts(), (std::vector<std::string>{"set"}));
    run(5);
    EXPECT_EQ(alarmPosts(), (std::vector<std::string>{"went off"}));
    EXPECT_EQ(alarm->getAlarm(), 0u);
    char text[64];
    std::snprintf(text, sizeof text, "UTC alarm for 0x%08x%08x expired", static_cast<unsigned>(due >> 32),
                  static_cast<unsigned>(due));
    EXPECT_EQ(log.count(text), 1u);
}

TEST_F(DefaultAlarmApiTest, TimesAreAcceptedAfterNowUntilTheEndOf2029) {
    struct Case {
        std::int64_t fromNow; // used when latest is 0
        std::uint64_t latest;
        int result;
    };
    const Case cases[] = {
        {1, 0, 1}, {0, 0, 0}, {-1000, 0, 0}, {0, 1893455999999ULL, 1}, {0, 1893456000000ULL, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t due = c.latest != 0 ? c.latest : now() + c.fromNow;
        EXPECT_EQ(alarm->setAlarm(due, 1), c.result) << due;
        EXPECT_EQ(alarm->getAlarm(), c.result == 1 ? due : 0u) << due;
    }
    EXPECT_EQ(log.count("Setting UTC alarm for 0x000001b8dac5b3ff"), 1u);
    EXPECT_EQ(log.count("Ignoring invalid UTC alarm for 0x000001b8dac5b400"), 1u);
}

TEST_F(DefaultAlarmApiTest, ARefusedAlarmClearsThePendingOne) {
    alarm->setAlarm(now() + 100, 1);
    EXPECT_EQ(alarm->setAlarm(now(), 1), 0);
    EXPECT_EQ(alarm->getAlarm(), 0u);
    run(500);
    EXPECT_EQ(alarmPosts(), (std::vector<std::string>{"set"}));
}

TEST_F(DefaultAlarmApiTest, ClearingPostsNothingAndStopsTheAlarm) {
    alarm->setAlarm(now() + 100, 1);
    EXPECT_EQ(alarm->setAlarm(12345, 0), 1);
    EXPECT_EQ(log.count("Clearing any existing UTC alarm"), 1u);
    EXPECT_EQ(alarm->getAlarm(), 0u);
    run(500);
    EXPECT_EQ(alarmPosts(), (std::vector<std::string>{"set"}));
}

TEST_F(DefaultAlarmApiTest, ANewAlarmReplacesThePendingOne) {
    std::uint64_t start = now();
    alarm->setAlarm(start + 1000, 1);
    alarm->setAlarm(start + 300, 1);
    run(2000);
    EXPECT_EQ(alarmPosts(), (std::vector<std::string>{"set", "set", "went off"}));
    EXPECT_EQ(log.count("UTC alarm for 0x" + [&] {
        char text[17];
        std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>((start + 300) >> 32),
                      static_cast<unsigned>(start + 300));
        return std::string(text);
    }() + " expired"),
              1u);
}

TEST_F(DefaultAlarmApiTest, EveryAlarmIsRefusedWhileTheTimeIsUnset) {
    clock.setWallMs(1893456000000ULL + 1000); // 2030: the time stays unset
    time.reset();
    time.emplace(ImplementationInfoTemplate<SystemTimeApi>::instance().getOptionSet());
    EXPECT_EQ(alarm->setAlarm(1500000000000ULL, 1), 0);
}

TEST_F(DefaultAlarmApiTest, AnAlarmDaysAheadGoesOffOnTimeNotEarly) {
    std::uint64_t start = now();
    const std::uint64_t threeDays = 3ULL * 24 * 3600 * 1000;
    ASSERT_EQ(alarm->setAlarm(start + threeDays, 1), 1);
    alarmPosts();
    // The longest timer start is about 36.4 hours: the timer wakes before
    // the alarm is due and is armed again for the rest. The clock moves in
    // ten-minute steps.
    std::uint64_t wentOff = 0;
    for (int step = 0; step < 3 * 24 * 6 + 6 && wentOff == 0; ++step) {
        jump(600000);
        // Reading the time keeps the uptime across the wrap of the clock's
        // low word, as the minute messages make the virtual machine do.
        now();
        if (!alarmPosts().empty()) {
            wentOff = now();
        }
    }
    EXPECT_GE(wentOff, start + threeDays);
    EXPECT_LE(wentOff, start + threeDays + 600000);
    EXPECT_EQ(alarm->getAlarm(), 0u);
}

} // namespace tarnel::testing
