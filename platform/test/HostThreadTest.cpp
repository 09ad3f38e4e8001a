// Host threads: gates opened while their opener defers its wakes, and
// waits for another thread's release that also last while the waiting
// thread is suspended.
#include "platform/HostThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace tarnel::platform {
namespace {

// The count drops at the resume; the thread runs once the last holder of the
// deferred wakes has gone (nested holders included), whatever it missed.
TEST(HostThreadDeferredWakes, AThreadResumedMeanwhileRunsOnceTheLastHolderGoes) {
    std::atomic<bool> ran{false};
    HostThread thread = HostThread::create([&ran] { ran = true; });
    {
        HostThread::DeferredWakes outer;
        {
            HostThread::DeferredWakes inner;
            EXPECT_EQ(thread.resume(), 1u);
            EXPECT_EQ(thread.suspendCount(), 0u);
        }
    }
    thread.waitUntilFinished();
    EXPECT_TRUE(ran.load());
}

TEST(HostThreadDeferredWakes, WithoutAHolderAResumeWakesAtOnce) {
    std::atomic<bool> ran{false};
    HostThread thread = HostThread::create([&ran] { ran = true; });
    EXPECT_EQ(thread.resume(), 1u);
    thread.waitUntilFinished();
    EXPECT_TRUE(ran.load());
}

// A thread made by create() that waits for a release, with or without its
// gate: the test suspends it while it waits, releases it, and resumes it.
struct SuspendedWaiter {
    explicit SuspendedWaiter(bool untilResumed) {
        thread = HostThread::create([this, untilResumed] {
            HostThread::Waiter own(untilResumed);
            waiter = &own;
            made.count_down();
            own.wait();
            resumedBeforeReturn = resumed.load();
        });
        thread.resume();
        made.wait();
        thread.suspend();
        waiter.load()->release();
    }

    std::atomic<HostThread::Waiter*> waiter{nullptr};
    std::atomic<bool> resumed{false};
    std::atomic<bool> resumedBeforeReturn{false};
    std::latch made{1};
    HostThread thread;
};

// The release finds the waiting thread suspended and leaves it asleep; the
// resume lets it go on.
TEST(HostThreadWaiter, AReleaseWhileTheThreadIsSuspendedLetsItGoOnlyWithTheResume) {
    SuspendedWaiter waiting(true);
    waiting.resumed = true;
    EXPECT_EQ(waiting.thread.resume(), 1u);
    waiting.thread.waitUntilFinished();
    EXPECT_TRUE(waiting.resumedBeforeReturn.load());
}

// Without its gate the wait ends with the release, suspended or not.
TEST(HostThreadWaiter, AWaitWithoutTheGateEndsWithTheReleaseAlone) {
    SuspendedWaiter waiting(false);
    waiting.thread.waitUntilFinished();
    EXPECT_FALSE(waiting.resumedBeforeReturn.load());
    EXPECT_EQ(waiting.thread.suspendCount(), 1u);
}

// A thread that create() did not make has no gate: its wait ends with the
// release, also one that came before the wait.
TEST(HostThreadWaiter, OnAThreadWithoutAGateTheReleaseAloneEndsTheWait) {
    for (const bool releasedFirst : {false, true}) {
        std::atomic<HostThread::Waiter*> waiter{nullptr};
        std::latch made(1), released(1);
        std::thread plain([&] {
            HostThread::Waiter own(true);
            waiter = &own;
            made.count_down();
            if (releasedFirst) {
                released.wait();
            }
            own.wait();
        });
        made.wait();
        waiter.load()->release();
        released.count_down();
        plain.join();
    }
}

} // namespace
} // namespace tarnel::platform
