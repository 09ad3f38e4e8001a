#include "UiTestSupport.h"

#include "simulator/UiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnel {
namespace {

// Counts the times posting enables interrupts again: each one follows a
// call added to the UI thread's queue.
class CountingInterrupts : public InterruptControl {
public:
    bool setInterruptsEnabled(bool enable) override {
        static thread_local bool enabled = true;
        bool previous = enabled;
        enabled = enable;
        if (enable && !previous) {
            ++posted;
        }
        return previous;
    }
    std::atomic<int> posted{0};
};

// Calls still queued when the application object goes are let go (and an
// asynchronous function is freed) rather than left waiting for ever.
TEST(UiThreadTeardownTest, QueuedCallsAreReleasedWhenTheApplicationEnds) {
    test::UiServices services;
    CountingInterrupts interrupts;
    Services::setInterruptControl(&interrupts);
    test::ConsoleApplication application;
    application.SetUp();
    startEventThread();  // every call from now on is queued

    std::atomic<bool> ran{false};
    callFunctionOnUiThreadAsync([&ran] { ran = true; });
    UiCallStatus status = UiCallStatus::Completed;
    std::thread caller([&] { status = callFunctionOnUiThreadSync([&ran] { ran = true; }); });
    while (interrupts.posted < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    redirectEventsToUiThread();
    application.TearDown();
    caller.join();
    EXPECT_EQ(status, UiCallStatus::Dropped);
    EXPECT_FALSE(ran);
    Services::setInterruptControl(nullptr);
}

} // namespace
} // namespace tarnel
