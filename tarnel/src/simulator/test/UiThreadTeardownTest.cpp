#include "UiTestSupport.h"

#include "simulator/UiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnel {
namespace {

// Calls still queued when the application object goes are let go (and an
// asynchronous function is freed) rather than left waiting for ever.
TEST(UiThreadTeardownTest, QueuedCallsAreReleasedWhenTheApplicationEnds) {
    test::UiServices services;
    test::ConsoleApplication application;
    application.SetUp();
    startEventThread();  // every call from now on is queued

    std::atomic<bool> ran{false};
    callFunctionOnUiThreadAsync([&ran] { ran = true; });
    UiCallStatus status = UiCallStatus::Completed;
    std::atomic<bool> posted{false};
    std::thread caller([&] {
        posted = true;
        status = callFunctionOnUiThreadSync([&ran] { ran = true; });
    });
    while (!posted) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    redirectEventsToUiThread();
    application.TearDown();
    caller.join();
    EXPECT_EQ(status, UiCallStatus::Dropped);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace tarnel
