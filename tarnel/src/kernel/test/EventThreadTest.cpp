#include "KernelTestSupport.h"

#include "kernel/EventThread.h"
#include "kernel/ProcessorLock.h"

#include "util/FunctionWithResult.h"
#include "util/SystemThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Records the scheduling-lock calls of the passes and plays one kernel
// thread: the host thread registered as running.
class FakeScheduler : public InterruptScheduler {
public:
    void passSchedulingLock(bool take) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(take ? '+' : '-');
        level += take ? 1 : -1;
        heldProcessor = heldProcessor && ProcessorLock::instance().isHeldByCurrentThread();
    }
    bool isRunningKernelThread() override { return std::this_thread::get_id() == kernelThread; }

    std::string history() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::string calls;
    int level = 0;
    bool heldProcessor = true;
    std::thread::id kernelThread;
};

class FakeWatchdog : public InterruptWatchdog {
public:
    void setEnabled(bool enabled) override { history += enabled ? 'E' : 'D'; }
    std::string history;
};

// Keeps the event thread inside a pass until release().
class BusyPass {
public:
    BusyPass() : running_(std::make_shared<std::latch>(1)), release_(std::make_shared<std::latch>(1)) {
        postToEventThread([running = running_, release = release_] {
            running->count_down();
            release->wait();
        });
        running_->wait();
    }
    ~BusyPass() { release(); }
    void release() {
        if (!released_) {
            released_ = true;
            release_->count_down();
        }
    }

private:
    std::shared_ptr<std::latch> running_;
    std::shared_ptr<std::latch> release_;
    bool released_ = false;
};

// A thread that disables interrupts (takes the interrupt mutex) and enables
// them again. While the mutex is held elsewhere it waits; it is joined
// before the probe goes, so that it never outlives the test's locals.
class MutexProbe {
public:
    MutexProbe()
        : thread_([this] {
              setInterruptsEnabled(false);
              setInterruptsEnabled(true);
              done_.release();
          }) {}
    ~MutexProbe() { thread_.join(); }

    // Held elsewhere: not finished within a short patience. Free: finished
    // within a generous one.
    bool finishedWithin(std::chrono::milliseconds patience) {
        if (!finished_) {
            finished_ = done_.try_acquire_for(patience);
        }
        return finished_;
    }

private:
    std::binary_semaphore done_{0};
    bool finished_ = false;
    std::thread thread_;
};

class EventThreadFixture : public ::testing::Test {
protected:
    void TearDown() override {
        setInterruptScheduler(nullptr);
        setInterruptWatchdog(nullptr);
        redirectEventsToUiThread();
    }

    // Whether another thread manages to disable interrupts (take the
    // interrupt mutex) and enable them again within a minute. It also
    // waits for the end of a pass in progress: a pass holds the mutex
    // throughout, its scheduling-lock calls included.
    static bool interruptMutexFree() { return MutexProbe().finishedWithin(60s); }

    test::KernelServices kernel;
};

TEST_F(EventThreadFixture, BeforeTheEventThreadFunctionsGoToTheUiThread) {
    bool ran = false;
    postToEventThread([&ran] { ran = true; });
    EXPECT_TRUE(ran);  // called on the UI thread: at once

    std::atomic<bool> later{false};
    std::thread([&later] { postToEventThread([&later] { later = true; }); }).join();
    EXPECT_FALSE(later);
    EXPECT_TRUE(kernel.shell.pumpUntil([&] { return later.load(); }));

    std::atomic<bool> syncDone{false};
    std::thread::id ranOn;
    std::thread caller([&] {
        callOnEventThreadSync([&ranOn] { ranOn = std::this_thread::get_id(); });
        syncDone = true;
    });
    EXPECT_TRUE(kernel.shell.pumpUntil([&] { return syncDone.load(); }));
    caller.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(isEventThread());  // the UI thread delivers events now
}

// Shutdown redirects events and then destroys what a pass uses: the
// redirection waits for the pass under way.
TEST_F(EventThreadFixture, RedirectingFromAnotherThreadReturnsAfterThePassUnderWay) {
    startEventThread();
    BusyPass pass;
    std::atomic<bool> released{false};
    std::atomic<bool> returnedAfterTheRelease{false};
    std::thread redirecting([&] {
        redirectEventsToUiThread();
        returnedAfterTheRelease = released.load();
    });
    // Gives a redirection that does not wait the time to return early.
    std::this_thread::sleep_for(50ms);
    released = true;
    pass.release();
    redirecting.join();
    EXPECT_TRUE(returnedAfterTheRelease);
    EXPECT_FALSE(eventsDirectedToEventThread());
}

TEST_F(EventThreadFixture, QueuedFunctionsRunInOrderAndNestedOnesInTheSamePass) {
    FakeScheduler scheduler;
    setInterruptScheduler(&scheduler);
    std::vector<std::string> order;
    std::mutex mutex;
    auto add = [&](const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(s);
    };
    std::atomic<bool> done{false};
    startEventThread();
    std::thread producer([&] {
        // Hold the event thread off so that all three are queued together.
        EXPECT_TRUE(setInterruptsEnabled(false));
        postToEventThread([&] {
            add("a");
            postToEventThread([&] { add("nested"); });
        });
        postToEventThread([&] { add("b"); });
        postToEventThread([&] {
            add("c");
            done = true;
        });
        setInterruptsEnabled(true);
    });
    producer.join();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    ASSERT_TRUE(waitUntil([&] { return order.size() == 4; }));
    ASSERT_TRUE(interruptMutexFree());  // the pass has ended
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "nested"}));
    // One pass: the scheduling lock taken at its start and released at its end.
    EXPECT_EQ(scheduler.history(), "+-");
    EXPECT_TRUE(scheduler.heldProcessor);
}

TEST_F(EventThreadFixture, NestedDisablingOnAKernelThreadTakesTheMutexOnce) {
    FakeScheduler scheduler;
    setInterruptScheduler(&scheduler);
    std::latch disabled{1};
    std::latch checked{1};
    std::vector<bool> results;
    std::thread kernelThread([&] {
        scheduler.kernelThread = std::this_thread::get_id();
        results.push_back(setInterruptsEnabled(false));
        results.push_back(setInterruptsEnabled(false));
        EXPECT_FALSE(interruptsEnabledFlag());  // the processor's state
        EXPECT_EQ(simulatedCpsr(), 0x40u);
        disabled.count_down();
        checked.wait();
        results.push_back(setInterruptsEnabled(true));
    });
    disabled.wait();
    MutexProbe other;
    EXPECT_FALSE(other.finishedWithin(200ms));  // the mutex is held
    checked.count_down();
    kernelThread.join();
    EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(other.finishedWithin(60s));  // and given back once
    EXPECT_EQ(simulatedCpsr(), 0x00u);
}

TEST_F(EventThreadFixture, InsideAPassInterruptsAreDisabledAndCannotBeEnabled) {
    startEventThread();
    std::atomic<bool> done{false};
    bool disableResult = true;
    std::uint32_t cpsr = 0;
    bool enableRefused = false;
    bool onEventThread = false;
    postToEventThread([&] {
        cpsr = simulatedCpsr();
        onEventThread = isEventThread();
        disableResult = setInterruptsEnabled(false);
        try {
            setInterruptsEnabled(true);
        } catch (const test::FatalAssertion&) {
            enableRefused = true;
        }
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(cpsr, 0x51u);
    EXPECT_TRUE(onEventThread);
    EXPECT_FALSE(disableResult);
    EXPECT_TRUE(enableRefused);
    EXPECT_FALSE(isEventThread());
}

TEST_F(EventThreadFixture, SynchronousCallsAreRefusedWhereTheyCouldNeverEnd) {
    startEventThread();
    EXPECT_THROW(callOnEventThreadSync([] {}), test::FatalAssertion);  // from the UI thread
    std::thread([] {
        setInterruptsEnabled(false);
        EXPECT_THROW(callOnEventThreadSync([] {}), test::FatalAssertion);
        setInterruptsEnabled(true);
    }).join();
    auto reports = kernel.failures.reports();
    EXPECT_EQ(reports.front(), "assert: Synchronous event thread call made from UI thread");
    EXPECT_EQ(reports.back(), "assert: Synchronous event thread call made with interrupts disabled");
}

TEST_F(EventThreadFixture, SynchronousCallFromAnyThreadWaitsForItsFunction) {
    startEventThread();
    std::vector<std::thread> callers;
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&ran] {
            for (int n = 0; n < 50; ++n) {
                int before = ran;
                callOnEventThreadSync([&ran] { ++ran; });
                EXPECT_GT(ran.load(), before);
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(ran, 400);
}

// The caller of a synchronous call is let go once the pass that ran its
// function has ended and given P back, not while the pass goes on with the
// functions queued after it: on its return P is free.
TEST_F(EventThreadFixture, ASynchronousCallerIsLetGoOnceThePassThatServedItHasEnded) {
    startEventThread();
    for (int round = 0; round < 5; ++round) {
        bool processorFree = false;
        std::thread caller([&processorFree] {
            callOnEventThreadSync([] {
                // A long tail of functions for the same pass.
                for (int i = 0; i < 2000; ++i) {
                    postToEventThread([] {});
                }
            });
            ProcessorLock& processor = ProcessorLock::instance();
            processorFree = processor.tryAcquire();
            if (processorFree) {
                processor.release();
            }
        });
        caller.join();
        EXPECT_TRUE(processorFree) << "round " << round;
    }
}

TEST_F(EventThreadFixture, ForeignThreadIsNotJudgedByTheProcessorsInterruptState) {
    // A remote-control thread may wait for the event thread while a pass
    // runs (the processor's interrupts count as disabled then).
    startEventThread();
    BusyPass busy;
    std::atomic<bool> done{false};
    std::latch looked{1};
    std::thread foreign([&] {
        EXPECT_FALSE(interruptsEnabledFlag());
        looked.count_down();
        callOnEventThreadSync([] {});
        done = true;
    });
    looked.wait();  // the pass runs until released
    std::this_thread::sleep_for(50ms);  // time to make the call meanwhile
    busy.release();
    foreign.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(kernel.failures.reports().empty());
}

TEST_F(EventThreadFixture, UiThreadWaitsAtMostItsTimeoutForABusyEventThread) {
    startEventThread();
    BusyPass busy;

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(setInterruptsEnabled(false));  // gives up after the timeout
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_FALSE(setInterruptsEnabled(true));
    EXPECT_TRUE(setInterruptsEnabled(false));  // only tries: the pass still runs
    EXPECT_FALSE(setInterruptsEnabled(true));
    // Queuing from the UI thread still works without the mutex.
    std::atomic<bool> queued{false};
    postToEventThread([&queued] { queued = true; });

    busy.release();
    ASSERT_TRUE(waitUntil([&] { return queued.load(); }));
    ASSERT_TRUE(interruptMutexFree());  // the pass has ended
    // Only trying still, the UI thread takes the mutex again once the event
    // thread is idle (an idle event thread holds no mutex; a try that meets
    // the end of a pass is tried again).
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
        EXPECT_TRUE(setInterruptsEnabled(false));
        MutexProbe other;
        held = !other.finishedWithin(200ms);
        EXPECT_FALSE(setInterruptsEnabled(true));
        EXPECT_TRUE(other.finishedWithin(60s));
    }
    EXPECT_TRUE(held);
    EXPECT_TRUE(kernel.failures.reports().empty());
}

TEST_F(EventThreadFixture, AnEntryTheUiThreadQueuesWithoutTheMutexWakesTheIdleEventThread) {
    // Another thread keeps interrupts disabled while the event thread idles,
    // so the UI thread's timed lock fails and it queues without the mutex.
    // The entry runs once that thread enables interrupts, never before.
    startEventThread();
    std::atomic<bool> started{false};
    postToEventThread([&started] { started = true; });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    ASSERT_TRUE(interruptMutexFree());  // that pass has ended: the thread idles
    std::latch disabled{1};
    std::binary_semaphore enable{0};
    std::atomic<bool> enabling{false};
    std::thread holder([&] {
        EXPECT_TRUE(setInterruptsEnabled(false));
        disabled.count_down();
        enable.acquire();
        enabling = true;
        setInterruptsEnabled(true);
    });
    disabled.wait();
    EXPECT_TRUE(setInterruptsEnabled(false));  // gives up after the timeout
    std::atomic<bool> ran{false};
    std::atomic<bool> ranAfterEnabling{false};
    postToEventThread([&] {
        ranAfterEnabling = enabling.load();
        ran = true;
    });
    EXPECT_FALSE(setInterruptsEnabled(true));
    EXPECT_FALSE(ran.load());  // a pass needs the mutex the holder keeps
    enable.release();
    holder.join();
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(ranAfterEnabling);
    EXPECT_TRUE(kernel.failures.reports().empty());
}

TEST_F(EventThreadFixture, AfterShutdownHasBegunInterruptsNeverBlock) {
    std::latch held{1};
    std::latch release{1};
    std::thread holder([&] {
        setInterruptsEnabled(false);
        held.count_down();
        release.wait();
        setInterruptsEnabled(true);
    });
    held.wait();
    setShuttingDown(true);
    std::thread([] {
        EXPECT_TRUE(setInterruptsEnabled(false));
        EXPECT_TRUE(setInterruptsEnabled(true));
    }).join();
    setShuttingDown(false);
    release.count_down();
    holder.join();
}

// A thread that disabled interrupts before the shutdown began (the poster
// of the shutdown itself) used to keep the interrupt mutex when it enabled
// them again, and the shutdown waited out the UI thread's time-out for it.
TEST_F(EventThreadFixture, EnablingAfterShutdownHasBegunGivesTheMutexBack) {
    std::thread holder([] {
        setInterruptsEnabled(false);
        setShuttingDown(true);
        setInterruptsEnabled(true);
    });
    holder.join();
    setShuttingDown(false);  // so that the probe really takes the mutex
    EXPECT_TRUE(interruptMutexFree());
}

// The UI thread uses its own interrupt state while events go to the event
// thread and the processor's while they go to the UI thread. Interrupts it
// disabled in one and enabled in the other (a failure report that ends an
// unattended run disables them and ends the session inside, redirecting
// events) used to be found enabled already: the UI thread kept the
// interrupt mutex for good, and the kernel thread that disabled them next
// held the processor until the shutdown gave up stopping the device.
TEST_F(EventThreadFixture, UiThreadThatChangesStatesWithInterruptsDisabledGivesTheMutexBackWhenItEnablesThem) {
    struct Change {
        const char* name;
        bool directedFirst;
        void (*change)();
    };
    const Change changes[] = {
        {"events redirected to the UI thread", true, [] { redirectEventsToUiThread(); }},
        {"events directed to the event thread again", false, [] { startEventThread(); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        if (c.directedFirst) {
            startEventThread();
        } else {
            redirectEventsToUiThread();
        }
        ASSERT_TRUE(setInterruptsEnabled(false));
        c.change();
        EXPECT_FALSE(setInterruptsEnabled(true));
        EXPECT_TRUE(interruptMutexFree());
        EXPECT_TRUE(interruptsEnabledFlag());
        EXPECT_TRUE(callerInterruptsEnabled());
    }
    EXPECT_TRUE(kernel.failures.reports().empty());
}

TEST_F(EventThreadFixture, ThrowingInterruptFunctionIsReportedAndThePassGoesOn) {
    startEventThread();
    std::atomic<bool> after{false};
    std::thread([&] {
        bool was = setInterruptsEnabled(false);
        postToEventThread([] { throw Exception("interrupt broke"); });
        postToEventThread([&after] { after = true; });
        if (was) {
            setInterruptsEnabled(true);
        }
        // A synchronous caller whose function throws is let go.
        EXPECT_NO_THROW(callOnEventThreadSync([] { throw Exception("sync broke"); }));
    }).join();
    EXPECT_TRUE(after);
    EXPECT_EQ(kernel.failures.reports(),
              (std::vector<std::string>{"ignorable in an interrupt function: interrupt broke",
                                        "ignorable in an interrupt function: sync broke"}));
    EXPECT_TRUE(interruptMutexFree());
}

TEST_F(EventThreadFixture, ThreadKillEndsTheEventThreadWithEverythingReleased) {
    FakeScheduler scheduler;
    setInterruptScheduler(&scheduler);
    startEventThread();
    std::atomic<bool> unwound{false};
    std::atomic<bool> callerReleased{false};
    std::thread caller([&] {
        callOnEventThreadSync([&unwound] { throw KillCurrentThreadException([&unwound] { unwound = true; }); });
        callerReleased = true;
    });
    caller.join();
    ASSERT_TRUE(waitUntil([&] { return unwound.load(); }));
    EXPECT_TRUE(callerReleased);
    EXPECT_EQ(scheduler.history(), "+-");
    EXPECT_TRUE(interruptsEnabledFlag());
    EXPECT_FALSE(interruptContextFlag());
    EXPECT_TRUE(interruptMutexFree());
    EXPECT_TRUE(ProcessorLock::instance().tryAcquire());
    ProcessorLock::instance().release();

    // Starting again makes a new event thread.
    std::atomic<bool> ran{false};
    startEventThread();
    postToEventThread([&ran] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(interruptMutexFree());  // its pass has ended: the scheduler is not used after the test
}

// A handler that ends the session (the menu's Exit) redirects events to the
// UI thread and unwinds the event thread from inside its pass. Until the
// pass has ended the thread is still an interrupt handler: code that
// disables interrupts for a scope on the way out (the log does) must find
// them disabled and leave them so, not try to enable them in the handler.
TEST_F(EventThreadFixture, ShutdownFromAnInterruptHandlerUnwindsWithoutEnablingInterrupts) {
    FakeScheduler scheduler;
    setInterruptScheduler(&scheduler);
    startEventThread();
    std::atomic<bool> unwound{false};
    std::atomic<bool> scopeLeft{false};
    postToEventThread([&] {
        redirectEventsToUiThread();
        struct OnTheWayOut {
            std::atomic<bool>& left;
            ~OnTheWayOut() {
                { InterruptsDisabled scope; }
                left = true;
            }
        } onTheWayOut{scopeLeft};
        throw KillCurrentThreadException([&unwound] { unwound = true; });
    });
    ASSERT_TRUE(waitUntil([&] { return unwound.load(); }));
    EXPECT_TRUE(scopeLeft);
    EXPECT_EQ(kernel.failures.reports(), std::vector<std::string>{});
    EXPECT_TRUE(interruptsEnabledFlag());
    EXPECT_FALSE(interruptContextFlag());
    EXPECT_TRUE(interruptMutexFree());
}

TEST_F(EventThreadFixture, SleepKeepsTheSchedulingLockUntilTheNextInterrupt) {
    FakeScheduler scheduler;
    FakeWatchdog watchdog;
    setInterruptScheduler(&scheduler);
    setInterruptWatchdog(&watchdog);
    startEventThread();
    std::thread([] { sleepUntilInterrupt(); }).join();
    ASSERT_TRUE(interruptMutexFree());  // the pass has ended
    // The sleep's pass ends with one level still taken.
    EXPECT_EQ(scheduler.history(), "++-");
    EXPECT_EQ(scheduler.level, 1);
    EXPECT_EQ(watchdog.history, "D");

    std::thread([] { callOnEventThreadSync([] {}); }).join();
    ASSERT_TRUE(interruptMutexFree());
    EXPECT_EQ(scheduler.history(), "++-+--");
    EXPECT_EQ(scheduler.level, 0);
    EXPECT_EQ(watchdog.history, "DE");
}

TEST_F(EventThreadFixture, KernelThreadGivesUpTheProcessorWhileItWaits) {
    startEventThread();
    std::thread kernelThread([] {
        ProcessorLock& processor = ProcessorLock::instance();
        processor.acquire();
        bool passHadProcessor = false;
        callOnEventThreadSync([&] { passHadProcessor = processor.isHeldByCurrentThread(); });
        EXPECT_TRUE(passHadProcessor);
        EXPECT_TRUE(processor.isHeldByCurrentThread());
        processor.release();
    });
    kernelThread.join();
}

TEST(ProcessorLockTest, APassGoesBeforeWaitingKernelThreadsAndTakesOverAtASafePoint) {
    ProcessorLock& processor = ProcessorLock::instance();
    processor.acquire();  // this thread plays the running kernel thread
    std::atomic<int> step{0};
    std::vector<std::string> order;
    std::mutex mutex;
    auto add = [&](const char* s) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(s);
    };
    std::thread other([&] {
        processor.acquire();
        add("kernel");
        processor.release();
    });
    std::this_thread::sleep_for(20ms);
    std::thread pass([&] {
        processor.acquireForPass();
        add("pass");
        processor.release();
    });
    ASSERT_TRUE(waitUntil([&] { return processor.passWaiting(); }));
    EXPECT_TRUE(processor.yieldToPass());  // safe point: the pass runs, then we re-enter
    add("resumed");
    processor.release();
    pass.join();
    other.join();
    EXPECT_EQ(order.front(), "pass");
    EXPECT_FALSE(processor.yieldToPass());  // nothing waits, nothing held
    (void)step;
}

} // namespace
} // namespace tarnel
