// The minute timer on a running simulated device: kernel thread 4 made by
// the scheduler, the DEVICE_TIMER expiry it waits for, and the minute
// messages that reach the virtual machine's task 19 through its queue.
#include "util/test/ManualHostClock.h"

#include "clock/SystemRealTimeClock.h"
#include "clock/SystemTimeApi.h"
#include "kernel/HandheldMessage.h"
#include "kernel/test/SchedulerFixture.h"

#include <mutex>
#include <optional>
#include <vector>

namespace tarnel::test {

// Builds the simulated device and its clock modules but does not start it, so a test can look at
// the queue before a task takes anything from it.
class MinuteThreadTest : public SchedulerFixture {
protected:
    MinuteThreadTest() {
        // The scheduler has to exist before the time module, whose construction makes thread 4 in
        // it.
        build();
        require("RealTimeClock");
        require("TimeApi");
        setIntOption("SystemRealTimeClock", "frequency", 32768);
        OptionSet& rtcOptions = ImplementationInfoTemplate<SystemRealTimeClock>::instance().getOptionSet();
        // The option set is shared by the whole process and may hold the option from an earlier
        // test, so it is added only when missing, while its value is assigned every time.
        if (!rtcOptions.containsOption("backed-up", false)) {
            rtcOptions.addOption(std::make_shared<OptionType<bool>>("backed-up"));
        }
        optionCast<bool>(*rtcOptions.lookupOption("backed-up")).assign(false);
        rtc.emplace(rtcOptions);
        time.emplace(ImplementationInfoTemplate<SystemTimeApi>::instance().getOptionSet());
    }

    // Counts the DEVICE_RTC events that task 19 receives.
    void startApplicationTask() {
        scheduler().createThread(
            19,
            [this] {
                for (;;) {
                    HandheldMessage out{};
                    messages().receive(&out);
                    // Locked only after the message has arrived: a task that held the mutex while
                    // waiting would block received() on the test's thread.
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.push_back(out.event);
                }
            },
            "app", 0);
    }
    std::vector<std::uint32_t> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::size_t queuedMinuteMessages() {
        std::size_t count = 0;
        std::uint32_t out = 0;
        // Each returned cursor is passed back in until 0 ends the walk. The messages stay queued,
        // and every one found for task 19 counts, whatever its event.
        for (std::int32_t cursor = messages().scan(19, 0, &out); cursor != 0; cursor = messages().scan(19, cursor, &out)) {
            ++count;
        }
        return count;
    }

    // 30.5 seconds into the first minute of 2010, UTC. Declared before the modules, so they are
    // built on the hand-moved clock and destroyed before it goes.
    testing::ScopedManualHostClock clock{1262304000000ULL + 30500};
    std::optional<SystemRealTimeClock> rtc;
    std::optional<SystemTimeApi> time;

private:
    std::mutex mutex_;
    std::vector<std::uint32_t> received_;
};

TEST_F(MinuteThreadTest, TheMinuteThreadTellsTheVirtualMachineAtEachExpiry) {
    EXPECT_EQ(scheduler().threadState(4), RealTimeScheduler::Ready) << "made by the time module";
    EXPECT_EQ(queuedMinuteMessages(), 1u) << "setting the time at construction told the virtual machine";
    // Sets the time while the message from construction is still queued; the single log line below
    // shows that no second post was tried.
    EXPECT_EQ(time->setUtcTime(1262304000000ULL + 45000), 1);
    EXPECT_EQ(queuedMinuteMessages(), 1u) << "one still waits: no second one";
    EXPECT_EQ(log.count("Posting DEVICE_RTC::769( 0, 0, 0 )"), 1u);

    startApplicationTask();
    start();
    // The message from construction must be taken first, since a minute message that is still
    // queued keeps the next one from being posted.
    ASSERT_TRUE(eventually([&] { return received().size() == 1; }));

    // The device OS's expiry of static timer 0 wakes thread 4.
    for (std::size_t expiry = 1; expiry <= 3; ++expiry) {
        HandheldMessage expired{4, 0, 0, 0, 0, 0, 0};
        messages().post(4, &expired);
        // Waiting for each message before the next expiry keeps two expiries from sharing one
        // message, which would leave the count short.
        ASSERT_TRUE(eventually([&] { return received().size() == expiry + 1; })) << expiry;
    }
    // 0x301 is the 769 of the log line: one message from construction and three from the expiries.
    EXPECT_EQ(received(), (std::vector<std::uint32_t>{0x301, 0x301, 0x301, 0x301}));
    // The application task writes to members of this fixture, so the device is shut down before
    // they are destroyed.
    shutDown();
}

} // namespace tarnel::test
