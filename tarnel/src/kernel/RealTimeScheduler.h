// RealTimeScheduler: the simulated kernel's one scheduler, with its
// critical section, mutexes, conditions and semaphores.
//
// Every kernel thread is a SystemThread that waits at its gate (the
// thread's suspend count, with `mayRun` as the level it is checked
// against) unless it is the running thread. All scheduling decisions are
// made by the scheduling step on the event thread (on the UI thread while
// events are not directed to the event thread): the step suspends the
// running thread and resumes the ready thread with the lowest ThreadId,
// or, while a critical section is held, the thread that was inside it.
// Each service pass takes the scheduling lock at its start and releases it
// at its end, so switches happen only between passes' batches of interrupt
// functions; the switched-away thread leaves simulator code at its next
// safe point (ProcessorScope.h).
//
// A kernel thread waits by running the waiting half of a lock operation
// synchronously on the event thread, which marks it Blocked; a wake-up is
// posted to the event thread and makes it Ready. Waiters of mutexes,
// conditions and semaphores are served first come, first served.
//
// A thread whose entry returns is Stopped and its host thread ends; one
// whose entry throws is Stopped as well, reported, and never scheduled
// again. Stopping or suspending a thread that has ended does nothing.
#pragma once

#include "Condition.h"
#include "CriticalSection.h"
#include "EventThread.h"
#include "Mutex.h"
#include "Scheduler.h"
#include "Semaphore.h"
#include "ShuttingDownEvent.h"
#include "StartingUpEvent.h"

#include "util/SystemThread.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnel {

class RealTimeScheduler : public Implementation<RealTimeScheduler, Scheduler, CriticalSection, MutexFactory,
                                                ConditionFactory, SemaphoreFactory>,
                          public StartingUpEvent::Handler,
                          public ShuttingDownEvent::Handler,
                          public InterruptScheduler {
public:
    enum State { Created = 0, Ready = 1, Blocked = 2, Stopped = 3 };

    class Thread;
    class MutexImpl;
    class ConditionImpl;
    class SemaphoreImpl;

    explicit RealTimeScheduler(OptionSet& options);
    ~RealTimeScheduler() override;

    // Scheduler
    void createThread(ThreadId id, std::function<void()> entry, const std::string& name, int stackSize) override;
    ThreadId currentThreadId() override;
    bool isOnKernelThread() override;
    void stopThread(ThreadId id) override;
    bool hasThreadEnded(ThreadId id) override;
    ThreadId runningThreadId() override;
    ThreadId threadIdByName(const std::string& name) override;
    void schedulingLock(bool take) override;

    // CriticalSection
    void doEnter() override;
    void doLeave() override;
    bool isInCriticalSection() override;

    // Factories
    tarnel::MutexImpl* createMutex() override;
    tarnel::ConditionImpl* createCondition(tarnel::MutexImpl& mutex) override;
    tarnel::SemaphoreImpl* createSemaphore(int maximum, int initial) override;

    // InterruptScheduler
    void passSchedulingLock(bool take) override;
    bool isRunningKernelThread() override;

    // Events
    void handle(const StartingUpEvent& event) override;
    void handle(const ShuttingDownEvent& event) override;

    // For tests and diagnostics: the state of a thread (-1 when unknown),
    // the lowest ready id (0 when none), and whether a switch requested by
    // leaving a critical section is still to be made.
    int threadState(ThreadId id);
    ThreadId lowestReadyThreadId();
    bool switchPending() const { return switchPending_.load(); }
    int schedulingLockCount() const { return schedulingLockCount_.load(); }

    // Waits until the host threads of threads that have left their body
    // have ended (their last log lines written).
    void joinEndedThreads();

    // The record of the running thread when it is the caller's, else null.
    Thread* runningThreadIfCurrent();
    // The caller's record for a wait. A kernel thread that was switched
    // away while it ran its own code (the shutdown stops the kernel threads
    // from the UI thread, which does not take the processor) first waits at
    // its gate, as at a safe point. Null on threads that are not kernel
    // threads.
    Thread* waitingThread();

private:
    friend class Thread;
    void runNextReadyThread();
    std::shared_ptr<Thread> findThread(ThreadId id);

    std::mutex threadsMutex_;
    std::vector<std::shared_ptr<Thread>> threads_;
    std::map<ThreadId, Thread*> threadsById_;
    std::map<std::string, ThreadId> threadIdsByName_;
    std::atomic<int> criticalSectionCount_{0};
    int maxCriticalSectionNesting_;
    std::atomic<int> schedulingLockCount_{1};
    std::atomic<Thread*> running_{nullptr};
    std::shared_ptr<Thread> criticalSectionThread_;
    std::atomic<bool> switchPending_{false};
};

} // namespace tarnel
