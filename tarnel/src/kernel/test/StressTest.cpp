// The one-processor rule under load: several kernel threads (the LCD-like
// thread 8, a serial-like thread 5, the function thread 13, the
// application thread 19 and the idle thread 20) post and receive messages,
// take mutexes, conditions, semaphores and critical sections and log,
// while a host thread keeps firing interrupts. At every moment at most one
// of them (or the event thread in a pass) executes simulator code, the
// lowest ready id is the one running, and no switch happens inside a
// critical section.
#include "SchedulerFixture.h"

#include "kernel/Condition.h"
#include "kernel/HandheldMessage.h"
#include "kernel/IdleThread.h"
#include "kernel/Mutex.h"
#include "kernel/ProcessorLock.h"
#include "kernel/ProcessorScope.h"
#include "kernel/Semaphore.h"

#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

namespace tarnel::test {
namespace {

#ifdef TARNEL_SANITIZE
constexpr int kPasses = 600;
#else
constexpr int kPasses = 3000;
#endif

class StressTest : public SchedulerFixture {
protected:
    StressTest() {
        build();
        idle_ = std::make_unique<IdleThread>(findModuleInfo("IdleThread").getOptionSet());
    }
    ~StressTest() override {
        stopInterrupts();
        shutDown();
    }

    // A stretch of simulator code that does not wait (or one interrupt
    // function): counts who is inside and checks the scheduler's rules.
    class Section {
    public:
        Section(StressTest& test, ThreadId me) : test_(test) {
            int now = ++test_.inside;
            int seen = test_.maxInside.load();
            while (now > seen && !test_.maxInside.compare_exchange_weak(seen, now)) {
            }
            if (me <= 2) {
                return;
            }
            RealTimeScheduler& s = test_.scheduler();
            if (s.runningThreadId() != me || !ProcessorLock::instance().isHeldByCurrentThread()) {
                ++test_.violations;
            }
            if (!s.isInCriticalSection() && !s.switchPending()) {
                ThreadId lowest = s.lowestReadyThreadId();
                if (lowest != 0 && lowest < me) {
                    ++test_.violations;
                }
            }
            ThreadId owner = test_.criticalOwner.load();
            if (owner != 0 && owner != me) {
                ++test_.violations;
            }
        }
        ~Section() { --test_.inside; }

    private:
        StressTest& test_;
    };

    void post(std::uint8_t task, std::uint32_t event) {
        HandheldMessage m{1, event, 0, 0, 0, 0, 0};
        messages().post(task, &m);
        ++posted;
    }

    // Fires an interrupt (a message to thread 8) every 200 us, as long as
    // fewer than `budget()` have been fired. Thread 8 is the highest
    // kernel thread: while interrupts come faster than it handles them it
    // is always ready, and the scheduler rightly lets it starve every
    // lower thread. A slow run (sanitizers, a loaded host) does that, so a
    // test whose lower thread must move on pays the interrupts out in
    // step with that thread's progress.
    void startInterrupts(std::function<long()> budget = [] { return std::numeric_limits<long>::max(); }) {
        interrupts_ = std::thread([this, budget = std::move(budget)] {
            long fired = 0;
            while (!stopInterrupts_) {
                if (fired < budget()) {
                    ++fired;
                    postToEventThread([this] {
                        Section section(*this, 2);
                        ++interruptsRun;
                        post(8, 7);
                    });
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }

    void stopInterrupts() {
        stopInterrupts_ = true;
        if (interrupts_.joinable()) {
            interrupts_.join();
        }
    }

    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> violations{0};
    std::atomic<ThreadId> criticalOwner{0};
    std::atomic<int> posted{0};
    std::atomic<int> receivedBy8{0};
    std::atomic<int> interruptsRun{0};
    std::atomic<long> appSteps{0};

private:
    std::unique_ptr<IdleThread> idle_;
    std::thread interrupts_;
    std::atomic<bool> stopInterrupts_{false};
};

TEST_F(StressTest, OneExecutorAtATimeAndTheLowestReadyIdRuns) {
    Mutex shared;
    Mutex flagMutex;
    Condition flagSet(flagMutex);
    bool flag = false;
    Semaphore acknowledged(100, 0);
    long sharedCount = 0;
    std::atomic<bool> appDone{false};

    scheduler().createThread(8, [&] {
        for (;;) {
            HandheldMessage out{};
            messages().receive(&out);
            {
                Section section(*this, 8);
                LogPrint(0, "test/Stress", __LINE__, "LCD got %d", static_cast<int>(out.event));
                ++receivedBy8;
            }
            shared.lock();
            {
                Section section(*this, 8);
                ++sharedCount;
            }
            shared.unlock();
        }
    }, "LCD Thread", 0);

    scheduler().createThread(5, [&] {
        for (;;) {
            flagMutex.lock();
            while (!flag) {
                flagSet.wait();
            }
            flag = false;
            flagMutex.unlock();
            {
                Section section(*this, 5);
            }
            acknowledged.release();
        }
    }, "Serial", 0);

    scheduler().createThread(19, [&] {
        for (int i = 0; i < kPasses; ++i) {
            {
                ProcessorScope exported;
                Section section(*this, 19);
                post(8, static_cast<std::uint32_t>(i));
            }
            if (i % 3 == 0) {
                shared.lock();
                {
                    Section section(*this, 19);
                    ++sharedCount;
                }
                shared.unlock();
            }
            if (i % 5 == 0) {
                CriticalSection::instance().enter();
                criticalOwner = 19;
                {
                    Section section(*this, 19);
                }
                { ProcessorScope exported; }
                callOnEventThreadSync([] {});
                {
                    Section section(*this, 19);
                }
                criticalOwner = 0;
                CriticalSection::instance().leave();
            }
            if (i % 7 == 0) {
                flagMutex.lock();
                flag = true;
                flagSet.signal();
                flagMutex.unlock();
                acknowledged.acquire();
            }
            if (i % 11 == 0) {
                FunctionWithResult<void> work([&] {
                    Section section(*this, 13);
                    post(8, 13);
                });
                FunctionThread::callSync(&work);
            }
            ++appSteps;
        }
        appDone = true;
        Semaphore(1, 0).acquire();
    }, "", 0);

    start();
    // A quick run sees about one to six interrupts a step.
    startInterrupts([&] { return 8 * (appSteps.load() + 1); });
    ASSERT_TRUE(eventually([&] { return appDone.load(); })) << "deadlock";
    stopInterrupts();
    ASSERT_TRUE(eventually([&] { return receivedBy8.load() == posted.load(); }));
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_GT(interruptsRun.load(), 0);
    EXPECT_TRUE(failures.reports().empty());
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(StressTest, AHostedThreadSpinningInItsOwnCodeHoldsNothingUp) {
    std::atomic<bool> release{false};
    std::atomic<long> spins{0};
    std::atomic<bool> appBack{false};
    scheduler().createThread(8, [&] {
        for (;;) {
            HandheldMessage out{};
            messages().receive(&out);
            Section section(*this, 8);
            ++receivedBy8;
        }
    }, "", 0);
    scheduler().createThread(19, [&] {
        {
            ForeignCallScope hosted;
            while (!release) {
                ++spins;
            }
        }
        appBack = true;
        Semaphore(1, 0).acquire();
    }, "", 0);
    start();
    // Thread 19 is in its own code before the interrupts keep thread 8 busy.
    ASSERT_TRUE(eventually([&] { return spins.load() > 0; }));
    startInterrupts();
    ASSERT_TRUE(eventually([&] { return receivedBy8.load() >= 200; }));
    // Posts from a host thread that is not a kernel thread also get through.
    for (int i = 0; i < 50; ++i) {
        post(8, 1);
    }
    ASSERT_TRUE(eventually([&] { return receivedBy8.load() >= 250; }));
    EXPECT_FALSE(appBack.load());
    // Back in simulator code it is a low thread again, which a thread 8 that
    // interrupts keep busy would starve.
    stopInterrupts();
    release = true;
    ASSERT_TRUE(eventually([&] { return appBack.load(); }));
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_EQ(violations.load(), 0);
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

TEST_F(StressTest, InterruptsDisabledFromOwnCodeHoldPassesOffAndNestedExportsKeepTheProcessor) {
    std::atomic<bool> disabled{false};
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> ranWhileDisabled{false};
    std::atomic<bool> nestedKept{false};
    scheduler().createThread(8, [&] {
        {
            ProcessorScope outer;
            { ProcessorScope inner; }
            nestedKept = ProcessorLock::instance().isHeldByCurrentThread();
        }
        ForeignCallScope hosted;
        {
            ProcessorScope exported;  // DI
            setInterruptsEnabled(false);
        }
        disabled = true;
        while (!posted) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ranWhileDisabled = ran.load();
        {
            ProcessorScope exported;  // EI
            setInterruptsEnabled(true);
        }
        while (!ran) {
        }
    }, "", 0);
    start();
    ASSERT_TRUE(eventually([&] { return disabled.load(); }));
    // Queuing the interrupt itself waits for the interrupt lock.
    std::thread([&] {
        posted = true;
        postToEventThread([&] { ran = true; });
    }).join();
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_FALSE(ranWhileDisabled.load());
    EXPECT_TRUE(nestedKept.load());
    // Kernel threads use the test's locals until they are stopped.
    shutDown();
}

} // namespace
} // namespace tarnel::test
