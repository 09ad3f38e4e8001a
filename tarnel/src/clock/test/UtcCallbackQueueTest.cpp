// The UTC callback queue: due order, equal due times, re-arming, entries
// added by a running entry, failing entries.
#include "TimerTestSupport.h"

#include "clock/SystemTimeApi.h"
#include "clock/UtcCallbackQueue.h"

#include <string>

namespace tarnel::testing {

// Adds the device's UTC time to the timer fixture, since entries are due at UTC times while the
// wakes come from the system timers. Tests add entries and move the clock with run(), which also
// delivers the expiries that make the queue run them.
class UtcCallbackQueueTest : public TimerFixture {
protected:
    UtcCallbackQueueTest() {
        require<TimeApi>();
        time.emplace(ImplementationInfoTemplate<SystemTimeApi>::instance().getOptionSet());
    }
    // The remaining entries run in the destructor's body, while ran and time, which the recorded
    // callbacks use, still exist.
    ~UtcCallbackQueueTest() override {
        // The queue is the process's: leave it empty for the next test.
        run(100000);
        EXPECT_EQ(UtcCallbackQueue::pending(), 0u);
    }
    // Records the entry's run and checks that the device's UTC time had
    // reached its due time.
    std::function<void()> record(const std::string& name, std::uint64_t delayMs = 0) {
        // The due time is fixed when record() is called, so delayMs must equal the delay given to
        // callAfter for the early check to mean anything.
        std::uint64_t due = time->getUtcTime() + delayMs;
        return [this, name, due] {
            ran.push_back(name);
            EXPECT_GE(time->getUtcTime(), due) << name << " ran early";
        };
    }

    std::optional<SystemTimeApi> time;
    std::vector<std::string> ran;
};

TEST_F(UtcCallbackQueueTest, EntriesRunInDueOrderWhenTheirTimeHasCome) {
    UtcCallbackQueue::callAfter(300, record("c", 300));
    UtcCallbackQueue::callAfter(100, record("a", 100));
    UtcCallbackQueue::callAfter(200, record("b", 200));
    run(99);
    EXPECT_TRUE(ran.empty());
    run(1000);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(UtcCallbackQueueTest, EntriesDueTogetherRunInOnePass) {
    UtcCallbackQueue::callAfter(50, record("first", 50));
    UtcCallbackQueue::callAfter(50, record("second", 50));
    // Stops at the first millisecond in which something ran. Finding both names then shows that
    // the second entry did not need a wake of its own.
    while (ran.empty()) {
        run(1);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST_F(UtcCallbackQueueTest, OnlyAnEarlierEntryReArmsTheTimer) {
    UtcCallbackQueue::callAfter(500, record("late", 500));
    // 500 ms are 16384 ticks, for which the host interval is 500 + 1 ms.
    EXPECT_EQ(nextWakeIn(), 501);
    run(100);
    UtcCallbackQueue::callAfter(1000, record("later", 1000));
    EXPECT_EQ(nextWakeIn(), 401) << "the timer stays armed for the earlier entry";
    UtcCallbackQueue::callAfter(10, record("soon", 10));
    // 10 ms become 327 ticks, rounded down, and 327 ticks give a host interval of 10 ms.
    EXPECT_EQ(nextWakeIn(), 10);
    run(2000);
    EXPECT_EQ(ran, (std::vector<std::string>{"soon", "late", "later"}));
}

TEST_F(UtcCallbackQueueTest, ZeroDelayRunsAtTheFirstExpiry) {
    UtcCallbackQueue::callAfter(0, record("now", 0));
    EXPECT_EQ(nextWakeIn(), 1) << "one tick";
    run(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
}

TEST_F(UtcCallbackQueueTest, AnEntryAddedByARunningEntryIsNeitherLostNorRunTwice) {
    UtcCallbackQueue::callAfter(20, [this] {
        // Called on the spot to note that the outer entry ran; the two entries after it are queued
        // while the pass is still under way.
        record("outer")();
        UtcCallbackQueue::callAfter(0, record("inner-now", 0));
        UtcCallbackQueue::callAfter(30, record("inner-later", 30));
    });
    UtcCallbackQueue::callAfter(20, record("sibling", 20));
    run(200);
    // The pass reads the time once: the entry added with delay 0 is due by
    // then and runs in the same pass, after the sibling added before it.
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "sibling", "inner-now", "inner-later"}));
}

// An exception ends only the entry that threw it: the one due at the same time still runs, and the
// timer is armed again for the one at 100 ms.
TEST_F(UtcCallbackQueueTest, AFailingEntryIsReportedAndTheQueueGoesOn) {
    UtcCallbackQueue::callAfter(10, [] { throw std::runtime_error("callback failed"); });
    UtcCallbackQueue::callAfter(10, record("same-pass", 10));
    UtcCallbackQueue::callAfter(100, record("next", 100));
    run(200);
    EXPECT_EQ(ran, (std::vector<std::string>{"same-pass", "next"}));
    auto reports = failures.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "exception");
    EXPECT_TRUE(reports[0].ignorable);
}

// The expiry is made by hand with the queue's own timer id and no handle. With nothing queued it
// must not arm a timer either.
TEST_F(UtcCallbackQueueTest, AnExpiryWithAnEmptyQueueDoesNothing) {
    TimerExpiredEvent event(nullptr, UtcCallbackQueue::timerId(), {});
    UtcCallbackQueue::runDue(event);
    EXPECT_EQ(nextWakeIn(), -1);
}

TEST_F(UtcCallbackQueueTest, CallsFromManyThreadsAllRun) {
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&count, t] {
            for (int i = 0; i < 50; ++i) {
                // Delays spread over 0 to 36 ms, so threads keep adding entries both earlier and
                // later than those already queued.
                UtcCallbackQueue::callAfter(static_cast<std::uint32_t>((t * 50 + i) % 37), [&count] { ++count; });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The clock moves only after all threads have joined. 100 ms covers the longest delay, so no
    // callback is left holding a reference to count when the test returns.
    run(100);
    EXPECT_EQ(count.load(), 200);
}

} // namespace tarnel::testing
