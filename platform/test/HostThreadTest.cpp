// Host threads: gates opened while their opener defers its wakes.
#include "platform/HostThread.h"

#include <gtest/gtest.h>

#include <atomic>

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

} // namespace
} // namespace tarnel::platform
