/*
 * Checks how functions are handed to the UI thread: which calls run at once, which are queued, in
 * what order they run and what their callers get back. The thread that runs the tests is itself
 * the UI thread, so a queued call runs only while a test pumps pending events. Worker threads that
 * wait in a synchronous call are therefore joined after pumping, since joining them first would
 * leave both sides waiting. Starting the event thread and beginning shutdown change state of the
 * whole process, which the fixture puts back after each test.
 */
#include "UiTestSupport.h"

#include "simulator/UiThread.h"

#include "kernel/Event.h"
#include "kernel/EventThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

using test::pumpUntil;

::testing::Environment* const application =
    ::testing::AddGlobalTestEnvironment(new test::ConsoleApplication);

// A function object that says when it is deleted.
class Tracked : public FunctionWithResultBase {
public:
    // The flag is shared because the test reads it after this object has been deleted.
    Tracked(std::function<void()> body, std::shared_ptr<std::atomic<bool>> deleted)
        : body_(std::move(body)), deleted_(std::move(deleted)) {}
    ~Tracked() override { *deleted_ = true; }
    void run() override { body_(); }

private:
    std::function<void()> body_;
    std::shared_ptr<std::atomic<bool>> deleted_;
};

class UiThreadFixture : public ::testing::Test {
protected:
    // Calls from the UI thread run at once again only when events are redirected to it, and calls
    // are accepted again only when the shutdown flag is cleared; the next test relies on both.
    void TearDown() override {
        redirectEventsToUiThread();
        setShuttingDown(false);
        pumpUntil([] { return true; });
        // Runs what is still queued while services_ exists, as members are destroyed after
        // TearDown.
        wxAppConsole::GetInstance()->ProcessPendingEvents();
    }
    test::UiServices services_;
};

TEST_F(UiThreadFixture, AsyncCallOnTheUiThreadRunsAtOnceOnlyBeforeTheEventThreadStarts) {
    ASSERT_TRUE(isUiThread());
    bool ran = false;
    callFunctionOnUiThreadAsync([&ran] { ran = true; });
    EXPECT_TRUE(ran);

    // From here on even a call made on the UI thread is queued, so `later` stays false until the
    // pump below.
    startEventThread();
    bool later = false;
    callFunctionOnUiThreadAsync([&later] { later = true; });
    EXPECT_FALSE(later);
    EXPECT_TRUE(pumpUntil([&] { return later; }));
}

TEST_F(UiThreadFixture, SyncCallOnTheUiThreadRunsAtOnceAtAnyTime) {
    startEventThread();
    FunctionWithResult<bool> call([] { return true; });
    // Nothing pumps here: queuing the call would make the thread wait for itself. The function
    // object can live on the stack because the call has finished on return.
    EXPECT_EQ(callOnUiThreadSync(call), UiCallStatus::Completed);
    EXPECT_TRUE(call.result);
}

TEST_F(UiThreadFixture, CallsFromSeveralThreadsRunOnTheUiThreadInPostingOrder) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    std::mutex mutex;
    // One list per calling thread: order is promised among the calls of one thread, while those of
    // different threads may mix.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> finished{0};
    std::atomic<bool> offUiThread{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kCalls; ++n) {
                // t and n are copied because an asynchronous call may run after the loop has moved
                // on to the next number.
                auto record = [&, t, n] {
                    offUiThread = offUiThread || !isUiThread();
                    std::lock_guard<std::mutex> lock(mutex);
                    seen[t].push_back(n);
                };
                // Every tenth call is synchronous, at n = 9, 19 and so on up to 49. After the one
                // at n = 9 the list must hold 10 entries, the nine asynchronous calls before it
                // included.
                if (n % 10 == 9) {
                    // Everything posted before it has run when it returns.
                    EXPECT_EQ(callFunctionOnUiThreadSync(record), UiCallStatus::Completed);
                    std::lock_guard<std::mutex> lock(mutex);
                    EXPECT_EQ(seen[t].size(), static_cast<std::size_t>(n + 1));
                } else {
                    callFunctionOnUiThreadAsync(record);
                }
            }
            ++finished;
        });
    }
    // The lock is released when the condition returns. Held any longer, it would block the
    // recording functions, which take the same mutex on this thread.
    EXPECT_TRUE(pumpUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& calls : seen) {
            if (calls.size() != kCalls) {
                return false;
            }
        }
        return finished == kThreads;
    }));
    for (auto& thread : threads) {
        thread.join();
    }
    for (auto& calls : seen) {
        for (int n = 0; n < kCalls; ++n) {
            EXPECT_EQ(calls[n], n);
        }
    }
    EXPECT_FALSE(offUiThread);
}

TEST_F(UiThreadFixture, SyncResultIsTheFunctionsTextOrEmpty) {
    std::string value;
    // Starts non-empty, so that an empty result can be told from a call that has not returned.
    std::string empty = "x";
    std::thread caller([&] {
        value = callFunctionOnUiThreadSyncForResult([] { return std::string("&Yes"); });
        empty = callFunctionOnUiThreadSyncForResult([] { return std::string(); });
    });
    EXPECT_TRUE(pumpUntil([&] { return empty.empty(); }));
    caller.join();
    EXPECT_EQ(value, "&Yes");
}

TEST_F(UiThreadFixture, SyncCallFromTheEventThreadIsFatalAndWaitsWhenIgnored) {
    startEventThread();
    std::atomic<bool> done{false};
    UiCallStatus status = UiCallStatus::Dropped;
    bool ranOnUi = false;
    // The body runs on the event thread and waits there while this thread pumps, which is what
    // lets the forbidden call finish.
    postToEventThread([&] {
        status = callFunctionOnUiThreadSync([&ranOnUi] { ranOnUi = isUiThread(); });
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_EQ(status, UiCallStatus::Completed);
    EXPECT_TRUE(ranOnUi);
    auto reports = services_.failures.reports();
    ASSERT_FALSE(reports.empty());
    // The recording reporter returns from the assertion, so the call carries on after the report
    // and still completes.
    EXPECT_EQ(reports.back(), "assert: Synchronous UI thread call made from event thread");
}

TEST_F(UiThreadFixture, AfterShutdownHasBegunCallsAreDroppedAndTheirCallersLetGo) {
    startEventThread();
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> ran{false};
    std::atomic<int> waiting{0};
    UiCallStatus queuedStatus = UiCallStatus::Completed;
    std::latch queued{1};
    // One synchronous call is queued before shutdown begins, another call
    // of each kind arrives after.
    std::thread early([&] {
        ++waiting;
        // The latch opens just before the call is made, not once it is queued; the short sleep
        // after the wait gives the call time to enter the queue.
        queued.count_down();
        queuedStatus = callFunctionOnUiThreadSync([&ran] { ran = true; });
    });
    queued.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // No events are processed between queuing the early call and this line, so that call is still
    // waiting when shutdown begins.
    setShuttingDown(true);
    redirectEventsToUiThread();
    UiCallStatus lateStatus = UiCallStatus::Completed;
    std::thread late([&] {
        // The asynchronous call takes ownership of the object and has to delete it even though it
        // never runs.
        callOnUiThreadAsync(new Tracked([&ran] { ran = true; }, deleted));
        lateStatus = callFunctionOnUiThreadSync([&ran] { ran = true; });
    });
    // Joined without pumping: calls made after shutdown has begun must return without the UI
    // thread's help.
    late.join();
    EXPECT_EQ(lateStatus, UiCallStatus::Dropped);
    EXPECT_TRUE(*deleted);
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    early.join();
    EXPECT_EQ(queuedStatus, UiCallStatus::Dropped);
    EXPECT_FALSE(ran);
}

TEST_F(UiThreadFixture, AFunctionThatThrowsLetsItsCallerGoAndReachesTheLoop) {
    std::atomic<bool> returned{false};
    UiCallStatus status = UiCallStatus::Completed;
    std::thread caller([&] {
        // The exception is not passed to the waiting thread, which only gets Failed. It comes out
        // of ProcessPendingEvents on the UI thread instead.
        status = callFunctionOnUiThreadSync([] { throw Exception("window broke"); });
        returned = true;
    });
    bool caught = false;
    EXPECT_TRUE(pumpUntil([&] {
        try {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
        } catch (const Exception& exception) {
            caught = std::string(exception.what()) == "window broke";
        }
        return returned.load();
    }));
    caller.join();
    EXPECT_EQ(status, UiCallStatus::Failed);
    EXPECT_TRUE(caught);
}

TEST_F(UiThreadFixture, EventsFiredBeforeTheEventThreadReachHandlersOnTheUiThread) {
    std::atomic<bool> delivered{false};
    bool onUi = false;
    // The scoped connection ends with the test, so no later event reaches a handler that refers to
    // these local variables.
    boost::signals2::scoped_connection connection =
        Event::connect([&](const Event&) {
            onUi = isUiThread();
            delivered = true;
        }, 50);
    // The thread is joined before anything is pumped, so fire must return without waiting for the
    // handlers.
    std::thread([] { Event().fire(); }).join();
    EXPECT_TRUE(pumpUntil([&] { return delivered.load(); }));
    EXPECT_TRUE(onUi);
}

} // namespace
} // namespace tarnel
