// System timers and timer handles: unit conversions, one-shot and periodic
// expiries, restarts, stops, early wakes, shutdown and deleted handles.
#include "TimerTestSupport.h"

#include "kernel/EventThread.h"
#include "kernel/ShuttingDownEvent.h"
#include "module/OptionTypes.h"

namespace tarnel::testing {

class TimerTest : public TimerFixture {};

// Options and handles draw from one id counter, so the option created in between takes the id
// between the two handles.
TEST_F(TimerTest, HandlesTakeConsecutiveIdsSharedWithOptions) {
    TimerHandle first;
    OptionType<int> option("between");
    TimerHandle second;
    EXPECT_EQ(option.getId(), first.getId() + 1);
    EXPECT_EQ(second.getId(), first.getId() + 2);
}

// Ticks are count * 32768 / unitsPerSecond, rounded down: 1 at 60 per second gives 546. A unit of
// 0 means the count is in ticks already. The last case comes to 131072000000, of which the low 32
// bits, 2222981120, are kept.
TEST_F(TimerTest, CountsBecomeTicksInTheHandlesUnit) {
    struct Case {
        std::uint32_t unitsPerSecond;
        std::uint32_t count;
        std::uint32_t ticks;
    };
    const Case cases[] = {
        {1000, 250, 8192}, {1000, 1, 32}, {1, 3, 98304}, {0, 77, 77}, {60, 1, 546},
        // The 64-bit product keeps its high bits until the division.
        {1000, 4000000000u, static_cast<std::uint32_t>(4000000000ULL * 32768 / 1000)},
    };
    for (const Case& c : cases) {
        TimerHandle handle(c.unitsPerSecond);
        EXPECT_EQ(handle.countToTicks(c.count), c.ticks) << c.unitsPerSecond << " " << c.count;
    }
    EXPECT_EQ(TimerHandle(0).unitsPerSecond(), 32768u);
    EXPECT_EQ(TimerHandle(1000).unitsPerSecond(), 1000u);
}

TEST_F(TimerTest, MillisecondsToRealTimeClockTicks) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {1, 32}, {1000, 32768}, {0xFFFFFFFFu, 0xFFFFFFFFu} /* cut to the longest start */};
    for (auto [ms, ticks] : cases) {
        EXPECT_EQ(millisecondsToTicks(ms), ticks) << ms;
    }
}

// The interval is ticks * 1000 / frequency, rounded down, plus 1 ms, so that the wake does not
// come before the ticks have passed: 327 ticks are 9.98 ms and give 10.
TEST_F(TimerTest, HostIntervalOfTicks) {
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 1}, {1, 1}, {327, 10}, {32768, 1001}, {65536, 2001}};
    for (auto [ticks, ms] : cases) {
        EXPECT_EQ(SystemTimers::hostInterval(ticks, 32768), ms) << ticks;
    }
}

TEST_F(TimerTest, AOneShotTimerInTicksExpiresOnceWhenItsTicksHavePassed) {
    TimerHandle handle;
    ExpiryLog expiries(handle.getId(), clock);
    std::uint64_t start = clock.wallClockMs();
    handle.startOnce(327);
    EXPECT_EQ(log.count("Setting timer for 327 ticks (10 ms) from now"), 1u);
    EXPECT_EQ(nextWakeIn(), 10);
    run(9);
    EXPECT_TRUE(expiries.times.empty());
    run(100);
    ASSERT_EQ(expiries.times, (std::vector<std::uint64_t>{start + 10}));
    EXPECT_EQ(expiries.handles[0], &handle);
    EXPECT_EQ(log.count("Timer event"), 1u);
    // An expired one-shot timer leaves no wake behind.
    EXPECT_EQ(nextWakeIn(), -1);
}

TEST_F(TimerTest, AOneShotTimerInSeconds) {
    TimerHandle handle(1);
    ExpiryLog expiries(handle.getId(), clock);
    std::uint64_t start = clock.wallClockMs();
    handle.startOnce(2);
    EXPECT_EQ(log.count("Setting timer for 65536 ticks (2001 ms) from now"), 1u);
    run(5000);
    EXPECT_EQ(expiries.times, (std::vector<std::uint64_t>{start + 2001}));
}

// Zero ticks still get the extra millisecond of the host interval, so the expiry comes from a
// later wake and not from inside startOnce.
TEST_F(TimerTest, ZeroTicksExpireAtTheFirstWake) {
    TimerHandle handle;
    ExpiryLog expiries(handle.getId(), clock);
    handle.startOnce(0);
    EXPECT_EQ(nextWakeIn(), 1);
    run(1);
    EXPECT_EQ(expiries.times.size(), 1u);
}

// Due times are counted from the start and not from the previous wake: the expiries come at 1001,
// 2001, 3001 ms and so on, where adding up host intervals would give 1001, 2002, 3003.
TEST_F(TimerTest, APeriodicTimerKeepsItsPeriodWithoutDrift) {
    TimerHandle handle(1000);
    ExpiryLog expiries(handle.getId(), clock);
    std::uint64_t start = clock.wallClockMs();
    handle.startPeriodic(1000);
    run(10500);
    ASSERT_EQ(expiries.times.size(), 10u);
    for (std::size_t i = 0; i < expiries.times.size(); ++i) {
        // Each expiry comes at most 1 ms after its due time: the +1 ms of
        // the host interval does not add up.
        EXPECT_EQ(expiries.times[i], start + 1000 * (i + 1) + 1) << i;
    }
    EXPECT_EQ(log.count("Setting timer for 32768 ticks (1001 ms) from now"), 0u) << "periodic starts are not logged";
    EXPECT_EQ(log.count("Timer event"), 0u) << "periodic expiries are not logged";
}

// Five periods pass in one jump, yet only one expiry is delivered. The missed ones are skipped,
// and the next period is counted from the late wake.
TEST_F(TimerTest, APeriodicTimerThatFellBehindFiresOncePerWakeNotABurst) {
    TimerHandle handle(1000);
    ExpiryLog expiries(handle.getId(), clock);
    handle.startPeriodic(1000);
    jump(5500);
    EXPECT_EQ(expiries.times.size(), 1u);
    EXPECT_EQ(nextWakeIn(), 1001) << "one period later, not at once";
    run(1001);
    EXPECT_EQ(expiries.times.size(), 2u);
}

// The second start comes at 500 ms and waits its own 1001 ms, hence 1501. A single entry in the
// log shows that the first start, due at 1001 ms, was cancelled.
TEST_F(TimerTest, StartingAgainReplacesTheEarlierStart) {
    TimerHandle handle(1000);
    ExpiryLog expiries(handle.getId(), clock);
    std::uint64_t start = clock.wallClockMs();
    handle.startOnce(1000);
    run(500);
    handle.startOnce(1000);
    run(3000);
    EXPECT_EQ(expiries.times, (std::vector<std::uint64_t>{start + 1501}));
}

TEST_F(TimerTest, AStoppedTimerFiresNothing) {
    TimerHandle once(1000);
    TimerHandle periodic(1000);
    ExpiryLog onceExpiries(once.getId(), clock);
    ExpiryLog periodicExpiries(periodic.getId(), clock);
    once.startOnce(100);
    periodic.startPeriodic(100);
    run(250);
    // The one-shot timer has already expired by now, so this also covers stopping a handle that
    // has nothing armed.
    once.stop();
    periodic.stop();
    run(1000);
    EXPECT_EQ(onceExpiries.times.size(), 1u);
    EXPECT_EQ(periodicExpiries.times.size(), 2u);
    EXPECT_EQ(nextWakeIn(), -1);
}

// The service waits on the monotonic clock, while the timer checks the device ticks. A wake that
// finds too few ticks must wait for the rest without reporting an expiry, and must not turn the
// periodic timer into a one-shot one.
TEST_F(TimerTest, AWakeBeforeTheDueTicksIsRescheduledAndKeepsThePeriod) {
    TimerHandle handle(1000);
    ExpiryLog expiries(handle.getId(), clock);
    handle.startPeriodic(1000);
    run(1000);
    // The host's wall clock is stepped back: the device ticks lag behind
    // the monotonic clock the wake waits on.
    clock.setWallMs(clock.wallClockMs() - 300);
    run(1);
    EXPECT_EQ(log.count("Timer expired too early, rescheduling"), 1u);
    EXPECT_TRUE(expiries.times.empty());
    // The 300 ms taken from the wall clock have to pass again before the ticks reach the due
    // count.
    run(300);
    EXPECT_EQ(expiries.times.size(), 1u);
    run(1000);
    EXPECT_EQ(expiries.times.size(), 2u) << "still periodic";
}

TEST_F(TimerTest, AnExpiryDeliveredAfterItsHandleWasDeletedIsDropped) {
    auto handle = std::make_unique<TimerHandle>();
    ExpiryLog expiries(handle->getId(), clock);
    handle->startOnce(0);
    // The steps of run() are taken apart here: runDue() queues the event, the handle is deleted,
    // and only then does pump() deliver it. With run() the event would arrive while the handle
    // still exists.
    clock.advance(1);
    ASSERT_EQ(service.runDue(), 1u);
    handle.reset();
    shell.pump();
    EXPECT_TRUE(expiries.times.empty());
}

TEST_F(TimerTest, ShutdownStopsTimersAndLaterStartsArmNothing) {
    TimerHandle handle(1000);
    ExpiryLog expiries(handle.getId(), clock);
    handle.startPeriodic(100);
    // The event cancels what is already armed; the flag set further down is what makes new starts
    // have no effect, on a used handle and on a fresh one alike.
    ShuttingDownEvent shuttingDown;
    shuttingDown.dispatch();
    EXPECT_EQ(nextWakeIn(), -1);
    setShuttingDown(true);
    handle.startOnce(100);
    TimerHandle fresh(1000);
    fresh.startOnce(100);
    // Lowered before the clock runs on, so the silence that follows shows that the starts were
    // dropped and not merely held back.
    setShuttingDown(false);
    EXPECT_EQ(nextWakeIn(), -1);
    run(500);
    EXPECT_TRUE(expiries.times.empty());
}

// Starting needs a timer factory and throws without one, while stopping a handle that never
// started must go through without an exception.
TEST_F(TimerTest, AStartWithoutATimerFactoryFails) {
    timers.reset();
    TimerHandle handle;
    EXPECT_THROW(handle.startOnce(10), NoInstanceSetException);
    handle.stop();
}

// The second start arms nothing, and the wake armed by the first is gone as well. Unlike a missing
// factory, a missing clock raises no exception.
TEST_F(TimerTest, AStartWithoutARealTimeClockIsDropped) {
    TimerHandle handle;
    handle.startOnce(10);
    rtc.reset();
    handle.startOnce(10);
    EXPECT_EQ(nextWakeIn(), -1);
}

} // namespace tarnel::testing
