// The kernel's own threads and modules: the function thread, the idle
// thread, the watchdog and the device heap block.
#include "SchedulerFixture.h"

#include "kernel/FunctionThread.h"
#include "kernel/HeapApi.h"
#include "kernel/IdleThread.h"
#include "kernel/Semaphore.h"
#include "kernel/TimedWatchdog.h"

#include "module/ModuleInfo.h"
#include "util/FunctionWithResult.h"
#include "util/test/ManualHostClock.h"

#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::test {
namespace {

class KernelThreadsTest : public SchedulerFixture {
protected:
    KernelThreadsTest() { build(); }

    std::mutex mutex;
    std::vector<std::string> done;
    void note(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back(text);
    }
    std::vector<std::string> notes() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
};

// Counts its own deletion, as the function thread deletes what it owns.
class CountedFunction : public FunctionWithResult<void> {
public:
    CountedFunction(std::function<void()> f, std::atomic<int>& deleted)
        : FunctionWithResult<void>(std::move(f)), deleted_(deleted) {}
    ~CountedFunction() override { ++deleted_; }

private:
    std::atomic<int>& deleted_;
};

TEST_F(KernelThreadsTest, TheFunctionThreadRunsHandedOverFunctionsInOrderAndDeletesThem) {
    std::atomic<int> deleted{0};
    // Handed over before StartingUpEvent: they wait for the thread.
    for (int i = 1; i <= 3; ++i) {
        FunctionThread::callAsync(new CountedFunction(
            [this, i] { note(std::to_string(i) + (FunctionThread::isFunctionThread() ? " on 13" : " elsewhere")); },
            deleted));
    }
    EXPECT_FALSE(FunctionThread::isFunctionThread());
    start();
    ASSERT_TRUE(eventually([&] { return deleted.load() == 3; }));
    EXPECT_EQ(notes(), (std::vector<std::string>{"1 on 13", "2 on 13", "3 on 13"}));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(KernelThreadsTest, ASynchronousCallReturnsAfterTheFunctionRanFromKernelAndHostThreads) {
    std::atomic<bool> kernelDone{false};
    scheduler().createThread(19, [&] {
        FunctionWithResult<void> work([&] { note("work for 19"); });
        FunctionThread::callSync(&work);
        note("19 back");
        kernelDone = true;
        Semaphore(1, 0).acquire();
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return kernelDone.load(); }));
    std::thread([&] {
        FunctionWithResult<void> work([&] { note("work for a host thread"); });
        FunctionThread::callSync(&work);
        note("host back");
    }).join();
    EXPECT_EQ(notes(), (std::vector<std::string>{"work for 19", "19 back", "work for a host thread", "host back"}));
    FunctionWithResult<void> fromUi([] {});
    FunctionThread::callSync(&fromUi);
    ASSERT_FALSE(failures.reports().empty());
    EXPECT_EQ(failures.reports().back().text, "Synchronous function call made from UI thread");
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(KernelThreadsTest, AThrowingFunctionIsReportedItsCallerReleasedAndTheNextRuns) {
    start();
    std::thread([&] {
        FunctionWithResult<void> broken([] { throw std::runtime_error("function failed"); });
        FunctionThread::callSync(&broken);
        note("caller released");
        FunctionWithResult<void> next([&] { note("next ran"); });
        FunctionThread::callSync(&next);
    }).join();
    EXPECT_EQ(notes(), (std::vector<std::string>{"caller released", "next ran"}));
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_NE(failures.reports()[0].text.find("function failed"), std::string::npos);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(KernelThreadsTest, TheIdleThreadRunsOnlyWhenEveryOtherThreadIsBlocked) {
    IdleThread idle(findModuleInfo("IdleThread").getOptionSet());
    Semaphore wake(100, 0);
    std::atomic<int> wakes{0};
    scheduler().createThread(8, [&] {
        for (;;) {
            wake.acquire();
            ++wakes;
        }
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return scheduler().runningThreadId() == 0 && scheduler().schedulingLockCount() == 1; }))
        << "the idle thread sleeps with the scheduling lock held";
    for (int i = 1; i <= 3; ++i) {
        std::thread([&] { wake.release(); }).join();
        ASSERT_TRUE(eventually([&] { return wakes.load() == i; }));
    }
    EXPECT_EQ(log.count("All threads blocked"), 0u);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// The watchdog's option `period` in milliseconds, its interface required;
// its timer runs on a host clock that the test moves.
class WatchdogTest : public KernelThreadsTest {
protected:
    // Moves the clock and lets the watchdog's timer thread see the move:
    // two of its waits end after it, so it has been round its loop since.
    void advance(std::uint64_t ms) {
        clock.advance(ms);
        const std::uint64_t seen = clock.waits();
        ASSERT_TRUE(eventually([&] { return clock.waits() >= seen + 2; }));
    }

    std::unique_ptr<TimedWatchdog> watchdog(int period) {
        setIntOption("TimedWatchdog", "period", period);
        require("Watchdog");
        return std::make_unique<TimedWatchdog>(findModuleInfo("TimedWatchdog").getOptionSet());
    }
    std::size_t timeouts() {
        std::size_t count = 0;
        for (const auto& report : failures.reports()) {
            count += report.code == failure_code::kWatchdogTimeout ? 1 : 0;
        }
        return count;
    }

    testing::ScopedManualHostClock clock;
};

TEST_F(WatchdogTest, ADeviceThatStopsMakingProgressIsReportedOnce) {
    auto dog = watchdog(20);
    start();
    // The first expiry marks it expired; the second, a period later, reports.
    advance(20);
    EXPECT_EQ(timeouts(), 0u);
    ASSERT_TRUE(eventually([&] {
        clock.advance(20);
        return timeouts() == 1;
    }));
    advance(100);
    advance(100);
    EXPECT_EQ(timeouts(), 1u) << "the timer is not restarted after a timeout";
    EXPECT_EQ(failures.reports()[0].title, "Watchdog Timeout (DE421)");
    EXPECT_EQ(failures.reports()[0].text.rfind("A watchdog timeout has occurred.", 0), 0u);
    shutDown();
}

TEST_F(WatchdogTest, KicksKeepItQuietAndShutdownSwitchesItOff) {
    auto dog = watchdog(250);
    start();
    for (int i = 0; i < 8; ++i) {
        kickWatchdog();
        advance(200);
    }
    EXPECT_EQ(timeouts(), 0u);
    EXPECT_FALSE(dog->isExpired());
    shutDown();
    advance(600);
    advance(600);
    EXPECT_EQ(timeouts(), 0u);
    EXPECT_FALSE(dog->isExpired() && timeouts() != 0);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(WatchdogTest, APeriodOfZeroCannotStart) {
    auto dog = watchdog(0);
    start();
    ASSERT_TRUE(eventually([&] { return log.count("Could not start watchdog timer") == 1; }));
    shutDown();
}

TEST_F(KernelThreadsTest, TheHeapBlockIsMadeOnceInTheDeviceArena) {
    setIntOption("HeapApi", "size", 4096);
    require("HeapApi");
    DefaultHeapApi heap(findModuleInfo("DefaultHeapApi").getOptionSet());
    std::uint32_t first = 0, second = 0;
    EXPECT_EQ(heap.getFreeMemory(&first), 4096);
    EXPECT_EQ(heap.getFreeMemory(&second), 4096);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(platform::DeviceArena::global().containsDevice(first, 4096));
    auto* bytes = platform::DeviceArena::global().toPointerAs<unsigned char>(first);
    bytes[0] = 1;
    bytes[4095] = 2;
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(KernelThreadsTest, AnEmptyHeapBlockStillHasAnAddressAndANegativeSizeIsRefused) {
    setIntOption("HeapApi", "size", 0);
    DefaultHeapApi empty(findModuleInfo("DefaultHeapApi").getOptionSet());
    std::uint32_t address = 0;
    EXPECT_EQ(empty.getFreeMemory(&address), 0);
    EXPECT_NE(address, 0u);
    setIntOption("HeapApi", "size", -1);
    EXPECT_THROW(DefaultHeapApi(findModuleInfo("DefaultHeapApi").getOptionSet()), Exception);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

} // namespace
} // namespace tarnel::test
