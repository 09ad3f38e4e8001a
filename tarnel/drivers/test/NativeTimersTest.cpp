// The native timers on a clock moved by hand: the real-time clock and the
// system timers at 32,768 ticks per second, the host timer's expiries
// delivered when the test pumps, the timer task's messages handled by the
// test, and the task queues of the stand-in kernel.
#include "FakeKernel.h"

#include "drivers/NativeTimers.h"

#include "api/Exports.h"
#include "clock/test/TimerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::testing {
namespace {

using namespace tarnel::drivers;
using namespace tarnel::drivers::timer_status;

constexpr std::uint32_t kSecond = 32768;  // clock ticks
constexpr std::uint8_t kTask = 10;

class NativeTimersTest : public TimerFixture {
protected:
    NativeTimersTest() {
        resetNativeTimers();
        connectNativeTimers();
    }
    ~NativeTimersTest() override {
        resetNativeTimers();
        disconnectNativeTimers();
    }

    static std::uint32_t now() { return ReadRtcDword(); }

    // Handles the timer task's queued messages as thread 3 would.
    int runTimerTask() {
        // The handlers must see task 3 as the caller, and the test's own task id comes back
        // afterwards because later calls such as nStopTimer depend on it.
        std::uint8_t caller = kernel.task;
        kernel.task = 3;
        int handled = 0;
        // Takes one message at a time and not a snapshot, so a message that a handler posts to
        // task 3 is handled in the same run and counted.
        while (auto message = kernel.take(3)) {
            handleTimerTaskMessage(*message);
            ++handled;
        }
        kernel.task = caller;
        return handled;
    }
    // Moves the clock on in steps of `stepMs`, running the timer task after
    // each, until `ms` have passed.
    void advance(std::uint64_t ms, std::uint64_t stepMs = 1) {
        for (std::uint64_t done = 0; done < ms; done += stepMs) {
            // The last step is cut to what is left: advance(1001, 10) makes 100 jumps of 10 ms and
            // one of 1 ms. A step of 0 would never finish.
            jump(std::min(stepMs, ms - done));
            runTimerTask();
        }
    }
    // Reads a copy of the queue and removes nothing, so a second call sees the same messages
    // again. A withdrawn expiry would fail the device check, since its device becomes 0.
    std::vector<std::uint32_t> events(std::uint8_t task) {
        std::vector<std::uint32_t> result;
        for (const HandheldMessage& message : kernel.queue(task)) {
            EXPECT_EQ(message.device, 4u);
            result.push_back(message.event);
        }
        return result;
    }
    std::size_t logCount(const std::string& text) { return log.count(text); }
    int allocatedWithUserValue(std::uint32_t id) {
        int count = 0;
        for (int s = kFirstDynamicTimer; s < kTimerSlots; ++s) {
            // Both conditions count: the user value alone would also match a slot that is not
            // allocated.
            count += (timerSlot(s).status & kAllocated) != 0 && dynamicTimerUserValue(s) == id ? 1 : 0;
        }
        return count;
    }
    // Gives the lowest allocated slot holding the id, or -1. The tests need it because the caller
    // of kovSetNativeTimer chooses an id and not a slot.
    int findDynamic(std::uint32_t id) {
        for (int s = kFirstDynamicTimer; s < kTimerSlots; ++s) {
            if ((timerSlot(s).status & kAllocated) != 0 && dynamicTimerUserValue(s) == id) {
                return s;
            }
        }
        return -1;
    }

    // As a member it is built before the constructor's body and destroyed after the destructor's,
    // so the timers are connected, reset and disconnected while the kernel is there.
    FakeKernel kernel{ImplementationInfoTemplate<FakeKernel>::instance().getOptionSet()};
};

TEST_F(NativeTimersTest, TimersWithTheSameEarliestTickExpireInTheOrderTheyWereStarted) {
    // Neither rising nor falling, so a queue that broke ties by timer number would fail. The clock
    // stands still between the starts, which makes the three ticks equal.
    for (int timer : {5, 3, 40}) {
        ASSERT_EQ(nStartTimerSpecific(kTask, timer, kSecond, 0), 1);
    }
    EXPECT_EQ(timerQueueHead(), 5);
    EXPECT_EQ(timersInQueue(), 3);
    advance(1001, 10);
    EXPECT_EQ(events(kTask), (std::vector<std::uint32_t>{5, 3, 40}));
    EXPECT_EQ(timersInQueue(), 0);
    // kTimerSlots, one past the last slot, marks the end of the list, and as the head it means an
    // empty queue.
    EXPECT_EQ(timerQueueHead(), kTimerSlots);
    EXPECT_EQ(timerSlot(3).status, 0);
}

TEST_F(NativeTimersTest, RefusedStartsChangeNothing) {
    struct Case {
        std::int32_t timer;
        std::uint32_t minimum;
        std::uint32_t maximum;
        std::string warning;
    };
    for (const Case& c : {Case{110, 5, 5, "Tried to set invalid timer 110"},
                          Case{-1, 5, 5, "Tried to set invalid timer -1"},
                          Case{4, 10, 9, "Tried to set timer 4 with minDuration > maxDuration... Na ga da!"},
                          Case{4, 0, 9, "Tried to set timer 4 with minDuration == 0!  Bad!"},
                          Case{4, 0, 0, "Tried to set timer 4 with minDuration == 0!  Bad!"}}) {
        SCOPED_TRACE(c.warning);
        // Two cases share the zero-minimum warning, so the count is compared with its value before
        // the call and not with 1.
        std::size_t before = logCount(c.warning);
        EXPECT_EQ(nStartCoarseTimerSpecific(kTask, c.timer, c.minimum, c.maximum, 0), 0);
        EXPECT_EQ(logCount(c.warning), before + 1);
        EXPECT_EQ(timersInQueue(), 0);
        EXPECT_EQ(timerSlot(4).status, 0);
    }
    EXPECT_EQ(nStopTimer(110), 0);
    // One line comes from the refused start in the first case and one from nStopTimer, which logs
    // the same words.
    EXPECT_EQ(logCount("Tried to set invalid timer 110"), 2u);
}

TEST_F(NativeTimersTest, SeventySecondsArmTheHostTimerTwiceAndExpireOnce) {
    ASSERT_EQ(nStartTimerSpecific(kTask, 1, 70 * kSecond, 0), 1);
    EXPECT_EQ(logCount("HwTimer duration trimmed to 61 seconds"), 1u);
    // 0x1E8000 is 61 * 32,768 ticks, the trimmed length. The first wake therefore comes 9 seconds
    // before the timer is due, and must only arm the host timer again.
    EXPECT_EQ(nextWakeIn(), static_cast<std::int64_t>(SystemTimers::hostInterval(0x1E8000, kSecond)));
    jump(static_cast<std::uint64_t>(nextWakeIn()));
    EXPECT_TRUE(events(kTask).empty());
    // The rest, less the margin, without another trim.
    EXPECT_GT(nextWakeIn(), 8900);
    EXPECT_LT(nextWakeIn(), 9100);
    EXPECT_EQ(logCount("HwTimer duration trimmed to 61 seconds"), 1u);
    advance(10000, 50);
    EXPECT_EQ(events(kTask), (std::vector<std::uint32_t>{1}));
}

TEST_F(NativeTimersTest, ALongTimerRunsASilentShortLegThenTheReportedQuantum) {
    std::uint32_t start = now();
    // One tick over the quantum gives a first leg of a single tick. That is about 0.03 ms, so a
    // jump of 1 ms passes it.
    ASSERT_EQ(nStartTimerSpecific(kTask, 2, kExtensionQuantum + 1, 0), 1);
    EXPECT_EQ(timerSlot(2).status, kQueued | kExtensionPending | kLongTimer);
    EXPECT_EQ(timerSlot(2).min - start, 1u);
    jump(1);
    EXPECT_TRUE(events(kTask).empty());
    EXPECT_EQ(timerSlot(2).status & kRestartPending, kRestartPending);
    EXPECT_EQ(runTimerTask(), 1);
    EXPECT_EQ(logCount("Doing time extension"), 1u);
    // The second leg counts from the end of the first and not from the moment the timer task ran,
    // so the late handling adds nothing to the total.
    EXPECT_EQ(timerSlot(2).min - start, kExtensionQuantum + 1);
    // 64,800 s less a little: still nothing; then the expiry.
    jump(64800000 - 100);
    runTimerTask();
    EXPECT_TRUE(events(kTask).empty());
    advance(200, 10);
    EXPECT_EQ(events(kTask), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(timerSlot(2).status, 0);
}

TEST_F(NativeTimersTest, ALateRestartSkipsTheMissedPeriodsAndKeepsItsPhase) {
    std::uint32_t start = now();
    ASSERT_EQ(nStartTimerSpecific(kTask, 4, kSecond, 1), 1);
    jump(1001);  // expires; the restart waits in the timer task's queue
    EXPECT_EQ(events(kTask), (std::vector<std::uint32_t>{4}));
    // The clock is now at 3,501 ms. The periods ending at 2 s and 3 s have passed, so the restart
    // is set from 3 s and falls due at 4 s, still on whole seconds from the start.
    jump(2500);
    runTimerTask();
    EXPECT_EQ(logCount("Dropping an integral number of periods"), 1u);
    EXPECT_EQ(timerSlot(4).set - start, 3 * kSecond);
    EXPECT_EQ(timerSlot(4).min - start, 4 * kSecond);
    EXPECT_EQ(timerSlot(4).status, kQueued | kPeriodic);
}

TEST_F(NativeTimersTest, ApplicationTimersGetAQuarterOfSlackAtMostTwoSeconds) {
    struct Case {
        std::uint32_t duration;  // native ticks, 128 per second
        std::uint32_t latest;
    };
    // A quarter of 128 is 32, giving 160, and a quarter of 4 is 1, giving 5. For 12,800 the
    // quarter would be 3,200, so the limit of 256 native ticks (two seconds) applies.
    for (Case c : {Case{128, 160}, Case{12800, 12800 + 256}, Case{4, 5}, Case{0xD2F000, 0xD2F000 + 256}}) {
        SCOPED_TRACE(c.duration);
        std::uint32_t start = now();
        ASSERT_EQ(kovSetNativeTimer(77, c.duration, 2), 1);
        int slot = findDynamic(77);
        ASSERT_GE(slot, kFirstDynamicTimer);
        const TimerSlot& s = timerSlot(slot);
        // 256 clock ticks make one native tick (32,768 / 128). The longest duration becomes
        // 3,539,992,576, which still fits in 32 bits but exceeds the quantum, so the slot first
        // holds only the remainder.
        std::uint32_t minimum = c.duration * 256, maximum = c.latest * 256;
        if (minimum > kExtensionQuantum) {
            minimum -= kExtensionQuantum;
            maximum -= kExtensionQuantum;
        }
        EXPECT_EQ(s.min - start, minimum);
        EXPECT_EQ(s.max - start, maximum);
        EXPECT_EQ(s.dest, 19);
    }
    // The four starts used one id, and each replaced the timer before it.
    EXPECT_EQ(allocatedWithUserValue(77), 1);
}

TEST_F(NativeTimersTest, ApplicationTimerRequestsOutsideTheLimitsAreRefused) {
    struct Case {
        std::uint32_t duration;
        std::uint32_t type;
        std::string warning;
    };
    // 0xD2F001 is one tick above the longest duration that the slack test has accepted.
    for (const Case& c : {Case{0xD2F001, 2, "KovSetNativeTimer time too long: ID 5 Duration 13824001"},
                          Case{0, 2, "KovSetNativeTimer time too short: ID 5 Duration 0"},
                          Case{10, 3, "App timer 5: invalid type 3.  Not started"},
                          Case{10, 0, "App timer 5: invalid type 0.  Not started"}}) {
        SCOPED_TRACE(c.warning);
        EXPECT_EQ(kovSetNativeTimer(5, c.duration, c.type), 0);
        EXPECT_EQ(logCount(c.warning), 1u);
    }
    EXPECT_EQ(timersInQueue(), 0);
    // A refused request is only logged; it does not become a failure report.
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(NativeTimersTest, TheFortyNinthDynamicTimerIsRefusedAndARepeatedIdReplacesItsTimer) {
    for (std::uint32_t id = 1; id <= 48; ++id) {
        ASSERT_EQ(kovSetNativeTimer(id, 128, 2), 1);
    }
    // With all 48 slots taken this still succeeds, so a repeated id must not need a free slot.
    EXPECT_EQ(kovSetNativeTimer(7, 256, 1), 1);  // replaces timer 7
    EXPECT_EQ(allocatedWithUserValue(7), 1);
    EXPECT_EQ(timersInQueue(), 48);
    EXPECT_EQ(kovSetNativeTimer(49, 128, 2), 0);
    EXPECT_EQ(logCount("Out of dynamic timers!"), 1u);
    EXPECT_EQ(timersInQueue(), 48);
}

TEST_F(NativeTimersTest, KillingAPeriodicApplicationTimerWaitingForItsRestartStopsIt) {
    ASSERT_EQ(kovSetNativeTimer(9, 128, 1), 1);
    int slot = findDynamic(9);
    // The timer may expire up to 1.25 s after its start, and 1,300 ms is past that. Using jump
    // without the timer task leaves the restart message queued, which is the state the kill has to
    // cope with.
    jump(1300);
    EXPECT_EQ(events(19), (std::vector<std::uint32_t>{9}));
    ASSERT_EQ(timerSlot(slot).status & kRestartPending, kRestartPending);
    kovKillTimer(9);
    EXPECT_EQ(timerSlot(slot).status, 0);
    EXPECT_EQ(logCount("KovKillTimer couldn't find timerID 0x9 !!!"), 0u);
    runTimerTask();  // the restart finds the slot free
    EXPECT_EQ(timersInQueue(), 0);
    ASSERT_EQ(kovSetNativeTimer(9, 128, 1), 1);
    EXPECT_EQ(allocatedWithUserValue(9), 1);
    EXPECT_EQ(timersInQueue(), 1);
}

TEST_F(NativeTimersTest, KillingAnUnknownApplicationTimerWarns) {
    kovKillTimer(0x33);
    EXPECT_EQ(logCount("KovKillTimer couldn't find timerID 0x33 !!!"), 1u);
}

TEST_F(NativeTimersTest, DynamicTimersOfAnotherTaskAreReportedAndThenCarriedOut) {
    kernel.task = kTask;
    // The call reports failure 302 because the caller is task 10, yet returns 1: the report does
    // not stop the work.
    EXPECT_EQ(kovSetNativeTimer(3, 128, 2), 1);
    kovKillTimer(3);
    std::vector<std::string> texts;
    for (const auto& report : failures.reports()) {
        texts.push_back(std::to_string(report.code) + " " + report.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"302 Dynamic timers (set): Not for you!",
                                               "302 Dynamic timers (kill): Not for you!"}));
    EXPECT_EQ(timersInQueue(), 0);
}

TEST_F(NativeTimersTest, RepeatedExpiriesOfAnUnreadMessageRaiseItsCount) {
    ASSERT_EQ(nStartTimerSpecific(kTask, 6, kSecond, 1), 1);
    advance(3100, 10);
    auto queued = kernel.queue(kTask);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].event, 6u);
    // The expiry at 1 s posts the message with count 0, and those at 2 s and 3 s raise it to 2 in
    // place. Once the message is taken, the expiry at 4 s posts a new one starting from 0.
    EXPECT_EQ(queued[0].subMessage, 2u);
    kernel.take(kTask);
    advance(1000, 10);
    queued = kernel.queue(kTask);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].subMessage, 0u);
}

TEST_F(NativeTimersTest, StoppingATimerWhoseExpiryIsUnreadWithdrawsTheMessage) {
    ASSERT_EQ(nStartTimerSpecific(kTask, 7, kSecond, 0), 1);
    advance(1010, 10);
    // The withdrawal looks in the calling task's queue, so the caller must be the task that the
    // expiry went to.
    kernel.task = kTask;
    EXPECT_EQ(nStopTimer(7), 1);
    auto queued = kernel.queue(kTask);
    // The message is blanked where it lies and not removed, so the queue keeps its length and the
    // reader meets an entry with device 0.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].device, 0u);
    EXPECT_EQ(queued[0].event, 0xFFFFFFFFu);
    EXPECT_EQ(logCount("*************** Timer 7 yoinked from queue! *****************"), 1u);
    // Nothing left to withdraw; another task's timer is not withdrawn.
    EXPECT_EQ(nStopTimer(7), 0);
    EXPECT_EQ(logCount("Couldn't find timer 7 in message queue of task 10"), 1u);
    kernel.task = 11;
    EXPECT_EQ(nStopTimer(7), 0);
    EXPECT_EQ(logCount("Can't stop timer 7: already expired for another task!"), 1u);
}

TEST_F(NativeTimersTest, StoppingAQueuedTimerUnlinksIt) {
    for (int timer : {1, 2, 3}) {
        ASSERT_EQ(nStartTimerSpecific(kTask, timer, kSecond * static_cast<std::uint32_t>(timer), 0), 1);
    }
    // Takes out the head and then the tail, so both the head index and the last link of the
    // remaining timer must be mended.
    EXPECT_EQ(nStopTimer(1), 1);
    EXPECT_EQ(timerQueueHead(), 2);
    EXPECT_EQ(nStopTimer(3), 1);
    EXPECT_EQ(timersInQueue(), 1);
    EXPECT_EQ(timerSlot(2).next, kTimerSlots);
    advance(3100, 50);
    EXPECT_EQ(events(kTask), (std::vector<std::uint32_t>{2}));
}

TEST_F(NativeTimersTest, RestartingAQueuedTimerMovesIt) {
    ASSERT_EQ(nStartTimerSpecific(kTask, 8, kSecond, 0), 1);
    ASSERT_EQ(nStartTimerSpecific(kTask, 9, 2 * kSecond, 0), 1);
    // Timer 8 was due first, at 1 s; now it is due at 3 s, behind timer 9. The count of 2 shows
    // that its old place was given up.
    ASSERT_EQ(nStartTimerSpecific(kTask, 8, 3 * kSecond, 0), 1);
    EXPECT_EQ(timersInQueue(), 2);
    EXPECT_EQ(timerQueueHead(), 9);
    advance(3100, 50);
    EXPECT_EQ(events(kTask), (std::vector<std::uint32_t>{9, 8}));
}

TEST_F(NativeTimersTest, ExpireTimersAsksTheTimerTaskOnlyWhenSomethingIsDue) {
    expireTimers();
    EXPECT_TRUE(kernel.queue(3).empty());
    ASSERT_EQ(nStartTimerSpecific(kTask, 12, kSecond, 0), 1);
    expireTimers();
    EXPECT_TRUE(kernel.queue(3).empty());
    clock.advance(1100);  // the host timer is not woken
    expireTimers();
    // expireTimers only posts a request; the expiry itself is delivered when the timer task
    // handles it, inside one critical section.
    ASSERT_EQ(kernel.queue(3).size(), 1u);
    EXPECT_EQ(kernel.queue(3)[0].device, kExpireRequest);
    int sections = kernel.criticalSections;
    runTimerTask();
    EXPECT_EQ(kernel.criticalSections, sections + 1);
    EXPECT_EQ(events(kTask), (std::vector<std::uint32_t>{12}));
}

TEST_F(NativeTimersTest, TheTimerTaskRejectsMessagesItDoesNotKnow) {
    // Device 4 is the one that expiry messages carry, so this one is logged as spurious without a
    // failure report. The second message has an unknown device and accounts for the single report.
    HandheldMessage spuriousMessage{4, 5, 0, 0, 0, 0, 0};
    kernel.post(3, &spuriousMessage);
    HandheldMessage unknown{77, 77, 0, 0, 0, 0, 0};
    kernel.post(3, &unknown);
    runTimerTask();
    auto entries = log.entries();
    bool spurious = false;
    for (const auto& entry : entries) {
        spurious |= entry.level == 2 && entry.text == "Timer task got spurious message, Event=0x5" &&
                    entry.file == "drivers/ntimers";
    }
    EXPECT_TRUE(spurious);
    EXPECT_EQ(logCount("Got invalid message 77"), 1u);
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].code, 0);
    EXPECT_EQ(failures.reports()[0].text, "Invalid message in Timer task");
}

TEST_F(NativeTimersTest, PowerUpHasNothingHeldBack) {
    expireTimersOnPowerUp();
    EXPECT_EQ(logCount("Handling expired dynamic timers on power up"), 1u);
    // With no timers held back, the call logs its line but sends the timer task no request.
    EXPECT_TRUE(kernel.queue(3).empty());
}

} // namespace
} // namespace tarnel::testing
