// The adapters of the system heap and the native timers on a running
// simulated device, reached through the exports as the virtual machine and
// the clocks reach them: the heap from kernel thread 19, and the minute
// timer, which runs on static timer 0 and wakes kernel thread 4 at each
// minute, with the host clock moved by hand.
#include "adapters/QuentaHeap.h"
#include "adapters/QuentaTimerApi.h"

#include "api/Exports.h"
#include "clock/ClockDeviceLink.h"
#include "clock/SystemRealTimeClock.h"
#include "clock/SystemTimeApi.h"
#include "clock/SystemTimers.h"
#include "clock/test/TimerTestSupport.h"
#include "drivers/NativeTimers.h"
#include "kernel/Semaphore.h"
#include "kernel/test/SchedulerFixture.h"

#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

namespace tarnel::test {
namespace {

class AdaptersTest : public SchedulerFixture {
protected:
    AdaptersTest() {
        build();
        for (const char* module : {"RealTimeClock", "TimerFactory", "TimeApi", "StaticTimerApi", "TimerApi",
                                   "SystemHeap"}) {
            require(module);
        }
        setIntOption("SystemRealTimeClock", "frequency", 32768);
        setIntOption("TimerFactory", "frequency", 32768);
        setIntOption("SystemHeap", "size", 4096);
        OptionSet& rtcOptions = ImplementationInfoTemplate<SystemRealTimeClock>::instance().getOptionSet();
        if (!rtcOptions.containsOption("backed-up", false)) {
            rtcOptions.addOption(std::make_shared<OptionType<bool>>("backed-up"));
        }
        optionCast<bool>(*rtcOptions.lookupOption("backed-up")).assign(false);
        rtc.emplace(rtcOptions);
        factory.emplace(ImplementationInfoTemplate<SystemTimers>::instance().getOptionSet());
        drivers::resetNativeTimers();
    }
    ~AdaptersTest() override {
        shutDown();
        time.reset();
        timers.reset();
    }

    // Runs `body` on kernel thread 19 and waits for it.
    void onApplicationThread(std::function<void()> body) {
        std::atomic<bool> done{false};
        scheduler().createThread(19, [&] {
            body();
            done = true;
            Semaphore(1, 0).acquire();
        }, "", 0);
        start();
        ASSERT_TRUE(eventually([&] { return done.load(); }));
    }

    // Moves the host clock on and wakes the due host timers.
    void advance(std::uint64_t ms) {
        clock.advance(ms);
        service.runDue();
    }

    std::vector<std::uint32_t> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    void noteReceived(std::uint32_t event) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(event);
    }

    testing::ScopedManualHostClock clock{1262304000000ULL + 30500};
    TimerService& service = testing::manualTimerService();
    std::optional<SystemRealTimeClock> rtc;
    std::optional<SystemTimers> factory;
    std::optional<QuentaTimerApi> timers;
    std::optional<SystemTimeApi> time;

private:
    std::mutex mutex_;
    std::vector<std::uint32_t> received_;
};

TEST_F(AdaptersTest, TheHeapServesTheExportsOfTheVirtualMachine) {
    QuentaHeap heap(ImplementationInfoTemplate<QuentaHeap>::instance().getOptionSet());
    std::uint32_t remaining = 0, largest = 0, afterFree = 0;
    void* block = nullptr;
    onApplicationThread([&] {
        BeginMultipleHeapOperations(0);
        block = SystemMalloc(0, 100);
        remaining = SystemMemoryRemaining(0);
        EndMultipleHeapOperations(0);
        SystemFree(0, block);
        afterFree = SystemMemoryRemaining(0);
        largest = SystemGetMaxAllocSize(0);
    });
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(platform::DeviceArena::global().contains(block, 100));
    EXPECT_EQ(remaining, 4096u - 112);
    EXPECT_EQ(afterFree, 4096u);
    EXPECT_EQ(largest, 4084u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(AdaptersTest, TheMinuteTimerWakesThreadFourAtEachMinuteThroughStaticTimerZero) {
    timers.emplace(ImplementationInfoTemplate<QuentaTimerApi>::instance().getOptionSet());
    time.emplace(ImplementationInfoTemplate<SystemTimeApi>::instance().getOptionSet());
    // Setting the time armed static timer 0 for the next minute.
    EXPECT_EQ(drivers::timerSlot(0).dest, 4);
    EXPECT_EQ(drivers::timerSlot(0).status & drivers::timer_status::kQueued, drivers::timer_status::kQueued);
    scheduler().createThread(19, [this] {
        for (;;) {
            HandheldMessage out{};
            KovGetMessage(&out);
            noteReceived(out.event);
        }
    }, "app", 0);
    start();
    ASSERT_TRUE(eventually([&] { return received().size() == 1; })) << "the time was set";
    // Just before each minute nothing comes, just after it the message
    // does. The first minute is the one-shot start of setting the time; then
    // thread 4 restarts static timer 0 as a window of 60 to 61 seconds,
    // which fires at its latest tick, and the timer task keeps that phase:
    // 60 seconds from one expiry to the next.
    const std::uint64_t before[] = {29000, 60500, 59000};
    for (std::size_t minute = 1; minute <= 3; ++minute) {
        ASSERT_TRUE(eventually([&] {
            const drivers::TimerSlot& slot = drivers::timerSlot(0);
            return (slot.status & drivers::timer_status::kQueued) != 0 &&
                   (slot.status & drivers::timer_status::kRestartPending) == 0;
        })) << minute;
        advance(before[minute - 1]);
        onEventThread([] {});
        EXPECT_EQ(received().size(), minute) << minute;
        advance(1000);
        ASSERT_TRUE(eventually([&] { return received().size() == minute + 1; })) << minute;
    }
    EXPECT_EQ(received(), (std::vector<std::uint32_t>{0x301, 0x301, 0x301, 0x301}));
    EXPECT_EQ(drivers::timerSlot(0).status & drivers::timer_status::kPeriodic, drivers::timer_status::kPeriodic);
}

} // namespace
} // namespace tarnel::test
