// The scheduler and its locks on a running simulated device: which kernel
// thread runs, when a switch happens, and how lock waiters are served.
#include "SchedulerFixture.h"

#include "kernel/Condition.h"
#include "kernel/EventThread.h"
#include "kernel/Mutex.h"
#include "kernel/ProcessorLock.h"
#include "kernel/ProcessorScope.h"
#include "kernel/Semaphore.h"
#include "kernel/ShuttingDownEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

// What the kernel threads of a test did, in order.
class Trace {
public:
    void add(const std::string& step) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(step);
    }
    std::vector<std::string> steps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }
    bool has(const std::string& step) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(steps_.begin(), steps_.end(), step) != steps_.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> steps_;
};

using Steps = std::vector<std::string>;

class SchedulerTest : public SchedulerFixture {
protected:
    SchedulerTest() { build(3); }

    bool blocked(ThreadId id) {
        return eventually([&] { return scheduler().threadState(id) == RealTimeScheduler::Blocked; });
    }

    // Thread 8 notes it ran and returns from its entry; thread 19 notes it
    // ran and waits for good. Starts the device and waits for 19 to block.
    void eightReturnsAndNineteenWaits(Semaphore& never) {
        scheduler().createThread(8, [this] { trace.add("8"); }, "", 0);
        scheduler().createThread(19, [this, &never] {
            trace.add("19");
            never.acquire();
        }, "", 0);
        start();
        ASSERT_TRUE(blocked(19));
    }

    // Thread 8 waits for `wake`, notes it, and waits for good.
    void lcdWaitsFor(Semaphore& wake, Semaphore& never) {
        scheduler().createThread(8, [this, &wake, &never] {
            wake.acquire();
            trace.add("8 woke");
            never.acquire();
        }, "", 0);
    }

    // A safe point as an export makes it.
    static void exportCall() { ProcessorScope scope; }
    // A safe point reached once a service pass waits for the processor.
    static void exportCallOncePassWaits() {
        while (!ProcessorLock::instance().passWaiting()) {
        }
        exportCall();
    }

    Trace trace;
};

TEST_F(SchedulerTest, TheLowestReadyIdRunsFirstWhateverTheCreationOrder) {
    Semaphore never(100, 0);
    for (ThreadId id : {19, 8, 5}) {
        scheduler().createThread(id, [this, id, &never] {
            trace.add(std::to_string(id));
            never.acquire();
        }, "", 0);
    }
    EXPECT_TRUE(trace.steps().empty()) << "nothing runs before StartingUpEvent";
    start();
    ASSERT_TRUE(blocked(19));
    EXPECT_EQ(trace.steps(), (Steps{"5", "8", "19"}));
    EXPECT_EQ(log.count("Starting kernel threads"), 1u);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, AThreadReadiedByAnInterruptTakesOverAtTheNextSafePoint) {
    Semaphore wake(100, 0);
    Semaphore never(100, 0);
    lcdWaitsFor(wake, never);
    scheduler().createThread(19, [&] {
        trace.add("19 releases");
        wake.release();
        trace.add("19 still runs");
        // The takeover happens at the first safe point once the pass waits.
        exportCallOncePassWaits();
        trace.add("19 after safe point");
        never.acquire();
    }, "", 0);
    start();
    ASSERT_TRUE(blocked(19));
    EXPECT_EQ(trace.steps(), (Steps{"19 releases", "19 still runs", "8 woke", "19 after safe point"}));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, InsideACriticalSectionTheSwitchWaitsForTheOutermostLeave) {
    Semaphore wake(100, 0);
    Semaphore never(100, 0);
    lcdWaitsFor(wake, never);
    scheduler().createThread(19, [&] {
        CriticalSection::instance().enter();
        CriticalSection::instance().enter();
        wake.release();
        exportCall();
        // Wait through a pass: the critical section still keeps 19.
        callOnEventThreadSync([] {});
        exportCall();
        CriticalSection::instance().leave();
        exportCall();
        trace.add("19 in critical section");
        CriticalSection::instance().leave();
        exportCallOncePassWaits();
        trace.add("19 after leave");
        never.acquire();
    }, "", 0);
    start();
    ASSERT_TRUE(blocked(19));
    EXPECT_EQ(trace.steps(), (Steps{"19 in critical section", "8 woke", "19 after leave"}));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, AnEntryThatReturnsStopsItsThreadForGood) {
    Semaphore never(100, 0);
    ASSERT_NO_FATAL_FAILURE(eightReturnsAndNineteenWaits(never));
    EXPECT_EQ(scheduler().threadState(8), RealTimeScheduler::Stopped);
    EXPECT_EQ(trace.steps(), (Steps{"8", "19"}));
    EXPECT_EQ(log.count("8 entry function exited"), 1u);
    EXPECT_EQ(log.count("Stopping 8"), 1u);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, AnEntryThatThrowsIsStoppedReportedAndNeverRunsAgain) {
    Semaphore never(100, 0);
    scheduler().createThread(8, [&] {
        trace.add("8");
        throw std::runtime_error("broken entry");
    }, "", 0);
    scheduler().createThread(19, [&] {
        trace.add("19");
        never.acquire();
    }, "", 0);
    start();
    ASSERT_TRUE(blocked(19));
    EXPECT_EQ(scheduler().threadState(8), RealTimeScheduler::Stopped);
    EXPECT_EQ(trace.steps(), (Steps{"8", "19"}));
    ASSERT_TRUE(eventually([&] { return !failures.reports().empty(); }));
    EXPECT_NE(failures.reports().front().text.find("broken entry"), std::string::npos);
    // Stopping it again changes nothing.
    std::thread([&] { scheduler().stopThread(8); }).join();
    EXPECT_EQ(scheduler().threadState(8), RealTimeScheduler::Stopped);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// Code a stopped thread was running may be unloaded only when the thread
// has left its entry: a thread stopped while blocked stays parked inside it.
TEST_F(SchedulerTest, OnlyAThreadThatLeftItsEntryHasEnded) {
    Semaphore never(100, 0);
    ASSERT_NO_FATAL_FAILURE(eightReturnsAndNineteenWaits(never));
    EXPECT_TRUE(scheduler().hasThreadEnded(8)) << "returned from its entry";
    std::thread([&] { scheduler().stopThread(19); }).join();
    EXPECT_EQ(scheduler().threadState(19), RealTimeScheduler::Stopped);
    EXPECT_FALSE(scheduler().hasThreadEnded(19)) << "stopped inside its entry";
    EXPECT_TRUE(scheduler().hasThreadEnded(11)) << "never created";
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// The session's end redirects events from inside an interrupt function:
// the pass still gives back the scheduling lock it took, on the event
// thread, instead of handing the release to the UI thread.
TEST_F(SchedulerTest, APassThatRedirectsEventsReleasesItsSchedulingLockItself) {
    Semaphore never(100, 0);
    scheduler().createThread(19, [&] { never.acquire(); }, "", 0);
    start();
    ASSERT_TRUE(blocked(19));
    onEventThread([] { redirectEventsToUiThread(); });
    EXPECT_FALSE(eventsDirectedToEventThread());
    // Once the pass has ended, no pass holds the lock: the running device's level.
    EXPECT_TRUE(eventually([&] { return scheduler().schedulingLockCount() == 0; }));
    for (const auto& report : failures.reports()) {
        ADD_FAILURE() << report.kind << ": " << report.title << ": " << report.text;
    }
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, ASecondThreadWithTheSameIdIsFailure339) {
    Semaphore never(100, 0);
    scheduler().createThread(19, [&] { never.acquire(); }, "", 0);
    scheduler().createThread(19, [&] { never.acquire(); }, "", 0);
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].title, "Device Error (DE339)");
    EXPECT_EQ(failures.reports()[0].text, "Thread already created");
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, ThreadIdsAreFoundByNamePrefix) {
    start();
    ASSERT_TRUE(eventually([&] { return scheduler().threadState(13) == RealTimeScheduler::Blocked; }));
    EXPECT_EQ(scheduler().threadIdByName("Function Thread"), 13);
    EXPECT_EQ(scheduler().threadIdByName("Function"), 13);
    EXPECT_EQ(scheduler().threadIdByName("Nothing"), 0);
    EXPECT_EQ(scheduler().threadIdByName("Function Thread and more"), 0);
    std::thread([&] { scheduler().stopThread(11); }).join();  // unknown: nothing happens
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, CurrentThreadIdOfTheHostThreads) {
    EXPECT_EQ(scheduler().currentThreadId(), 2) << "the UI thread stands in for the event thread";
    start();
    EXPECT_EQ(scheduler().currentThreadId(), 1);
    ThreadId onEvent = -1;
    onEventThread([&] { onEvent = scheduler().currentThreadId(); });
    EXPECT_EQ(onEvent, 2);
    ThreadId other = -1;
    std::thread([&] { other = scheduler().currentThreadId(); }).join();
    EXPECT_EQ(other, 0);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, EveryCallOnAKernelThreadAnswersItsIdAndOtherThreadsTheirOwn) {
    std::atomic<ThreadId> first{-1}, second{-1};
    scheduler().createThread(9, [&] {
        first = currentKernelThreadId();
        second = currentKernelThreadId();
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return second.load() != -1; }));
    EXPECT_EQ(first.load(), 9);
    EXPECT_EQ(second.load(), 9);
    EXPECT_EQ(currentKernelThreadId(), 1);
    ThreadId onEvent = -1;
    onEventThread([&] { onEvent = currentKernelThreadId(); });
    EXPECT_EQ(onEvent, 2);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, AfterShuttingDownNoKernelThreadRunsAgain) {
    Semaphore wake(100, 0);
    scheduler().createThread(8, [&] {
        wake.acquire();
        trace.add("8 woke");
    }, "", 0);
    start();
    ASSERT_TRUE(blocked(8));
    onEventThread([] { ShuttingDownEvent().dispatch(); });
    EXPECT_EQ(log.count("Stopping kernel threads"), 1u);
    std::thread([&] { wake.release(); }).join();
    onEventThread([] {});
    EXPECT_EQ(scheduler().threadState(8), RealTimeScheduler::Ready);
    EXPECT_FALSE(trace.has("8 woke"));
    EXPECT_EQ(scheduler().runningThreadId(), 0);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// The program's shutdown stops the kernel threads from the UI thread, while
// the running one may be in its own code: its next wait parks it at its
// gate instead of failing as a wait off a kernel thread.
TEST_F(SchedulerTest, AThreadStoppedWhileInItsOwnCodeParksAtItsNextWait) {
    std::atomic<bool> stopped{false};
    Semaphore never(1, 0);
    scheduler().createThread(8, [&] {
        trace.add("8 runs");
        while (!stopped) {
        }
        never.acquire();
        trace.add("8 passed its wait");
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return trace.has("8 runs"); }));
    redirectEventsToUiThread();
    ShuttingDownEvent().dispatch();
    EXPECT_EQ(scheduler().runningThreadId(), 0);
    stopped = true;
    waitUntilNoKernelThreadRunsSimulatorCode();
    EXPECT_TRUE(failures.reports().empty());
    EXPECT_FALSE(trace.has("8 passed its wait"));
    startEventThread();
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// --- Locks ---

TEST_F(SchedulerTest, ARecursiveMutexPassesOnOnlyAfterTheLastUnlock) {
    Mutex mutex;
    Semaphore step(100, 0);
    scheduler().createThread(8, [&] {
        mutex.lock();
        mutex.lock();
        mutex.lock();
        mutex.unlock();
        mutex.unlock();
        trace.add("8 unlocked twice");
        step.acquire();
        mutex.unlock();
        trace.add("8 unlocked three times");
        step.acquire();
    }, "", 0);
    scheduler().createThread(19, [&] {
        mutex.lock();
        trace.add("19 has the mutex");
    }, "", 0);
    start();
    ASSERT_TRUE(blocked(8));
    ASSERT_TRUE(blocked(19));
    EXPECT_FALSE(trace.has("19 has the mutex"));
    std::thread([&] { step.release(); }).join();
    ASSERT_TRUE(eventually([&] { return trace.has("19 has the mutex"); }));
    EXPECT_EQ(trace.steps(), (Steps{"8 unlocked twice", "8 unlocked three times", "19 has the mutex"}));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

// A release is carried out later on the event thread: the lock or
// semaphore may be gone by then (the sanitizer build sees any use of it).
TEST_F(SchedulerTest, ALockOrSemaphoreDestroyedRightAfterItsReleaseIsNotUsedAgain) {
    scheduler().createThread(8, [&] {
        for (int i = 0; i < 20; ++i) {
            auto mutex = std::make_unique<Mutex>();
            mutex->lock();
            mutex->unlock();
            mutex.reset();
            auto semaphore = std::make_unique<Semaphore>(1, 0);
            semaphore->release();
            semaphore.reset();
        }
        trace.add("8 done");
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return trace.has("8 done"); }));
    shutDown();
}

TEST_F(SchedulerTest, MutexWaitersAreServedFirstComeNotByPriority) {
    Mutex mutex;
    Semaphore hold(100, 0);
    Semaphore late(100, 0);
    scheduler().createThread(5, [&] {
        mutex.lock();
        hold.acquire();
        mutex.unlock();
        hold.acquire();
    }, "", 0);
    scheduler().createThread(8, [&] {
        late.acquire();
        mutex.lock();
        trace.add("8");
        mutex.unlock();
    }, "", 0);
    scheduler().createThread(19, [&] {
        mutex.lock();
        trace.add("19");
        mutex.unlock();
    }, "", 0);
    start();
    ASSERT_TRUE(blocked(19));
    std::thread([&] { late.release(); }).join();
    ASSERT_TRUE(eventually([&] { return scheduler().threadState(8) == RealTimeScheduler::Blocked; }));
    std::thread([&] { hold.release(); }).join();
    ASSERT_TRUE(eventually([&] { return trace.steps().size() == 2; }));
    EXPECT_EQ(trace.steps(), (Steps{"19", "8"}));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, ASignalWithoutWaiterIsLostAndASignalledWaiterQueuesForTheMutex) {
    Mutex mutex;
    Condition condition(mutex);
    Semaphore step(100, 0);
    scheduler().createThread(8, [&] {
        mutex.lock();
        condition.signal();  // nobody waits: lost
        condition.wait();
        trace.add("8 woke with the mutex");
        mutex.unlock();
    }, "", 0);
    scheduler().createThread(19, [&] {
        mutex.lock();
        condition.signal();
        exportCall();
        trace.add("19 signalled");
        step.acquire();
        mutex.unlock();
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return trace.has("19 signalled"); }));
    ASSERT_TRUE(blocked(19));
    EXPECT_EQ(scheduler().threadState(8), RealTimeScheduler::Blocked) << "waits for the mutex 19 holds";
    std::thread([&] { step.release(); }).join();
    ASSERT_TRUE(eventually([&] { return trace.has("8 woke with the mutex"); }));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, SemaphoreCountsAndWakeUps) {
    Semaphore full(3, -1);
    Semaphore empty(100, 0);
    scheduler().createThread(8, [&] {
        full.acquire();
        full.acquire();
        full.acquire();
        trace.add("three units");
        full.acquire();
        trace.add("fourth unit");
        empty.acquire();
        trace.add("woken by an interrupt");
        empty.acquire();
        trace.add("never");
    }, "", 0);
    start();
    ASSERT_TRUE(blocked(8));
    EXPECT_EQ(trace.steps(), (Steps{"three units"}));
    std::thread([&] { full.release(); }).join();
    ASSERT_TRUE(eventually([&] { return trace.has("fourth unit"); }));
    ASSERT_TRUE(blocked(8));
    onEventThread([&] { empty.release(); });
    ASSERT_TRUE(eventually([&] { return trace.has("woken by an interrupt"); }));
    ASSERT_TRUE(blocked(8));
    EXPECT_FALSE(trace.has("never"));
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, CriticalSectionNestingIsBounded) {
    start();
    CriticalSection& section = CriticalSection::instance();
    section.enter();
    section.enter();
    section.enter();
    EXPECT_TRUE(failures.reports().empty());
    section.enter();
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].text, "Exceeded maximum critical section nesting level");
    for (int i = 0; i < 4; ++i) {
        section.leave();
    }
    EXPECT_FALSE(section.isInCriticalSection());
    section.leave();
    ASSERT_EQ(failures.reports().size(), 2u);
    EXPECT_EQ(failures.reports()[1].text, "Critical section counter < 0");
    EXPECT_FALSE(section.isInCriticalSection());
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, CriticalSectionsInsideInterruptFunctions) {
    start();
    bool held = true;
    onEventThread([&] {
        scheduler().doEnter();
        held = scheduler().isInCriticalSection();
        scheduler().doLeave();
        CriticalSection::instance().enter();
    });
    EXPECT_FALSE(held);
    ASSERT_EQ(failures.reports().size(), 1u);
    EXPECT_EQ(failures.reports()[0].text, "Attempt to enter critical section while in interrupt handler");
    EXPECT_EQ(failures.reports()[0].file, "src/kernel/CriticalSection");
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, DeviceSemaphoresAreNumberedHandles) {
    std::uint32_t never = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t locked = 9;
    scheduler().createThread(8, [&] {
        MutexFactory& factory = MutexFactory::instance();
        factory.initSemaphore(&first);
        factory.initSemaphore(&second);
        locked = factory.lockSemaphore(&first);
        locked += factory.lockSemaphore(&first);
        factory.unlockSemaphore(&first);
        factory.unlockSemaphore(&first);
        locked += factory.lockSemaphore(&never) * 10;
        factory.unlockSemaphore(&never);
        trace.add("done");
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return trace.has("done"); }));
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(locked, 2u);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(SchedulerTest, LockingOffAKernelThreadIsAFatalAssertion) {
    start();
    Mutex mutex;
    Semaphore semaphore(1, 0);
    mutex.lock();
    semaphore.acquire();
    ASSERT_EQ(failures.reports().size(), 2u);
    EXPECT_EQ(failures.reports()[0].text, "Mutex::lock called on a non-kernel thread");
    EXPECT_EQ(failures.reports()[1].text, "Semaphore::acquire called on a non-kernel thread");
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

} // namespace
} // namespace tarnel::test

namespace tarnel {
namespace {

// The session's end waits for the processor only so long: a kernel thread
// that keeps it (interrupts disabled in its own code) makes the bounded
// wait fail instead of hanging the exit, and kernel threads held back
// while it waited take the processor afterwards; once the holder lets go,
// the wait succeeds.
TEST(BoundedProcessorWait, AHolderThatKeepsTheProcessorEndsTheWaitAtItsBoundAndHoldsNoKernelThreadBack) {
    ProcessorLock& p = ProcessorLock::instance();
    std::binary_semaphore held{0}, letGo{0};
    std::thread holder([&] {
        p.acquire();
        held.release();
        letGo.acquire();
        p.release();
    });
    held.acquire();
    EXPECT_FALSE(waitUntilNoKernelThreadRunsSimulatorCode(std::chrono::milliseconds(20)));
    EXPECT_FALSE(p.passWaiting());
    letGo.release();
    holder.join();
    std::thread next([&] {
        p.acquire();
        p.release();
    });
    next.join();
    EXPECT_TRUE(waitUntilNoKernelThreadRunsSimulatorCode(std::chrono::seconds(60)));
    EXPECT_FALSE(p.isHeldByCurrentThread());
}

} // namespace
} // namespace tarnel
