/*
 * Switches simulated kernel threads one at a time by suspending and resuming their host threads,
 * and builds the blocking locks on that same switch. A change of a thread's state (start, stop,
 * block, wake) is followed by runNextReadyThread, which compares running_ with what should run
 * now. Lock queues and counts have no mutex of their own, because once built they are touched only
 * in calls sent to the event thread; threadsMutex_ guards the thread tables, which other threads
 * read too. Records stay in threads_ for the scheduler's life, so the queues and running_ can hold
 * raw pointers.
 */
#include "RealTimeScheduler.h"

#include "KernelFailure.h"
#include "ProcessorLock.h"
#include "ProcessorScope.h"

#include "module/OptionSet.h"
#include "module/Enumeration.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include "platform/HostThread.h"

#include <algorithm>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::RealTimeScheduler);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/RealTimeScheduler";

RealTimeScheduler::Thread* ownRecord();

} // namespace

// The state says what the thread could do, mayRun whether the step has chosen it. A running thread
// is still Ready, as there is no separate state for it.
class RealTimeScheduler::Thread : public KernelThreadGate {
public:
    Thread(RealTimeScheduler& owner, ThreadId id) : owner(owner), id(id) {}

    bool isOpen() const override { return mayRun.load(); }
    void park() override { SystemThread::parkIfSuspended(); }
    bool isFinished() const override { return exiting.load(); }

    bool isCurrent() const { return hostId == platform::HostThread::currentId(); }

    // The step's suspension: closes the gate; a thread that has ended is
    // left alone.
    void suspendHost() {
        // The flag falls before the host thread is suspended, so a safe point reached in between
        // already sees a closed gate. It falls for an ended thread too; only the suspension is
        // skipped, which would keep the host thread from finishing.
        mayRun = false;
        if (exiting) {
            return;
        }
        if (systemThread.suspend() != 0) {
            LogPrint(2, kSource, __LINE__, "System thread suspended more than once");
        }
    }

    void resumeHost() {
        mayRun = true;
        if (!exiting) {
            systemThread.resume();
        }
    }

    void start() {
        LogPrint(0, kSource, __LINE__, "Starting %(ThreadId)", id);
        if (state != Created) {
            LogPrint(2, kSource, __LINE__, "Starting thread that is already started");
        }
        state = Ready;
        owner.runNextReadyThread();
    }

    void stop() {
        LogPrint(0, kSource, __LINE__, "Stopping %(ThreadId)", id);
        state = Stopped;
        owner.runNextReadyThread();
    }

    // Blocking the caller's own thread closes its gate while it still waits in
    // callOnEventThreadSync; it gets no further than the gate until a wake makes it Ready and the
    // step chooses it.
    void setBlocked(bool blocked) {
        if (blocked && id <= 2) {
            fatalAssertion(kSource, __LINE__, "Attempt to block non-kernel thread");
        }
        state = blocked ? Blocked : Ready;
        owner.runNextReadyThread();
    }

    static void run(const std::shared_ptr<Thread>& self, const std::function<void()>& entry);

    RealTimeScheduler& owner;
    const ThreadId id;
    SystemThread systemThread;
    pid_t hostId = 0;
    std::atomic<int> state{Created};
    std::atomic<bool> mayRun{false};
    // Set when the thread has left its body for good.
    std::atomic<bool> exiting{false};
};

namespace {

// Set for the length of Thread::run, whether or not this thread is the scheduled one, which is
// what running_ tells. A thread that was switched away is recognised by it.
thread_local RealTimeScheduler::Thread* ownThread = nullptr;

RealTimeScheduler::Thread* ownRecord() {
    return ownThread;
}

// A thread leaving its body must not keep the interrupt lock: enables
// interrupts it disabled while it still counts as the running thread.
void enableInterruptsOnExit() {
    if (ProcessorLock::instance().isHeldByCurrentThread() && !interruptsEnabledFlag()) {
        setInterruptsEnabled(true);
    }
}

} // namespace

void RealTimeScheduler::Thread::run(const std::shared_ptr<Thread>& self, const std::function<void()>& entry) {
    ownThread = self.get();
    enterKernelThreadBody(*self);
    try {
        entry();
    } catch (...) {
        // Ended by the thread-kill exception or by a failure: it never runs
        // again. SystemThread logs and reports what ended it.
        enableInterruptsOnExit();
        // Stopped and exiting are set before the step is posted, so it passes this thread over and
        // does not suspend a host thread that still has to unwind.
        self->state = Stopped;
        self->exiting = true;
        leaveKernelThreadBody();
        RealTimeScheduler* owner = &self->owner;
        postToEventThread([owner] { owner->runNextReadyThread(); });
        ownThread = nullptr;
        throw;
    }
    LogPrint(1, kSource, __LINE__, "%(ThreadId) entry function exited", self->id);
    enableInterruptsOnExit();
    // The thread does not come back through its gate: its host thread ends.
    self->exiting = true;
    Thread* record = self.get();
    // With exiting already set, the step closes the gate but skips the suspension, so this host
    // thread can go on to its end. Being Stopped also exempts it from the check for blocking with
    // interrupts disabled.
    callOnEventThreadSync([record] { record->stop(); });
    leaveKernelThreadBody();
    ownThread = nullptr;
}

// --- Locks ---

// The state of a lock, a condition and a semaphore lives apart from the
// object that the kernel code owns: a release is carried out later on the
// event thread, and the object may be destroyed before then, so the posted
// call keeps the state alive by itself.

class RealTimeScheduler::MutexImpl : public tarnel::MutexImpl {
public:
    struct State {
        Thread* owner = nullptr;
        std::deque<Thread*> waiters;
        int lockCount = 0;

        bool isOwnedBy(const Thread* thread) const { return owner != nullptr && owner->hostId == thread->hostId; }

        // Ownership is matched by host thread, so the owner may lock again: two locks give
        // lockCount 2 and need two unlocks.
        void lockOnEventThread(RealTimeScheduler& scheduler, Thread* thread) {
            if (scheduler.isInCriticalSection()) {
                fatalAssertion(kSource, __LINE__, "Mutex::lock called in a critical sections");
            }
            if (owner == nullptr) {
                owner = thread;
                ++lockCount;
            } else if (owner->hostId == thread->hostId) {
                ++lockCount;
            } else {
                waiters.push_back(thread);
                thread->setBlocked(true);
            }
        }

        void unlockOnEventThread(Thread* thread) {
            if (owner == nullptr || owner->hostId != thread->hostId) {
                fatalAssertion(kSource, __LINE__, "A thread not holding a mutex attempted to unlock it");
                return;
            }
            if (--lockCount > 0) {
                return;
            }
            if (waiters.empty()) {
                owner = nullptr;
                return;
            }
            // Ownership passes straight to the first waiter, so no later caller gets in ahead of
            // it. With lockCount 1 and B waiting, the count falls to 0, B becomes owner, the count
            // returns to 1 and B is made Ready, its lock call already satisfied.
            owner = waiters.front();
            ++lockCount;
            owner->setBlocked(false);
            waiters.pop_front();
        }
    };

    explicit MutexImpl(RealTimeScheduler& scheduler) : scheduler_(scheduler) {}

    void lock() override {
        Thread* thread = scheduler_.waitingThread();
        if (thread == nullptr) {
            fatalAssertion(kSource, __LINE__, "Mutex::lock called on a non-kernel thread");
            return;
        }
        callOnEventThreadSync([this, thread] { state_->lockOnEventThread(scheduler_, thread); });
    }

    void unlock() override {
        Thread* thread = scheduler_.runningThreadIfCurrent();
        if (thread == nullptr) {
            fatalAssertion(kSource, __LINE__, "Mutex::unlock called on a non-kernel thread");
            return;
        }
        // Posted, so unlock may return while the state still shows the caller as owner; a failed
        // ownership check shows up on the event thread, not in this call.
        postToEventThread([state = state_, thread] { state->unlockOnEventThread(thread); });
    }

    const std::shared_ptr<State>& state() const { return state_; }

private:
    RealTimeScheduler& scheduler_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class RealTimeScheduler::ConditionImpl : public tarnel::ConditionImpl {
public:
    ConditionImpl(RealTimeScheduler& scheduler, MutexImpl& mutex) : scheduler_(scheduler), mutex_(mutex.state()) {}

    void wait() override {
        Thread* thread = scheduler_.waitingThread();
        if (thread == nullptr) {
            fatalAssertion(kSource, __LINE__, "Condition::wait called on a non-kernel thread");
            return;
        }
        callOnEventThreadSync([this, thread] { waitOnEventThread(thread); });
    }

    // A signal without a waiter is lost, and one signal moves one waiter, for which it also takes
    // the mutex, so wait does no second lock. If A waits while B holds the mutex, A is made Ready,
    // then queued for the mutex and blocked again until B's last unlock hands it over. If the
    // mutex is free, A owns it at once.
    void signal() override {
        postToEventThread([&scheduler = scheduler_, mutex = mutex_, waiters = waiters_] {
            if (waiters->empty()) {
                return;
            }
            Thread* thread = waiters->front();
            thread->setBlocked(false);
            mutex->lockOnEventThread(scheduler, thread);
            waiters->pop_front();
        });
    }

private:
    void waitOnEventThread(Thread* thread) {
        if (!mutex_->isOwnedBy(thread)) {
            fatalAssertion(kSource, __LINE__, "Thread must lock mutex before waiting");
        }
        if (scheduler_.isInCriticalSection()) {
            fatalAssertion(kSource, __LINE__, "No waiting in critical sections");
        }
        // The thread is queued and Blocked before the mutex is released, all in one event-thread
        // call, so no signal can fall between the release and the wait.
        waiters_->push_back(thread);
        thread->setBlocked(true);
        mutex_->unlockOnEventThread(thread);
    }

    RealTimeScheduler& scheduler_;
    std::shared_ptr<MutexImpl::State> mutex_;
    std::shared_ptr<std::deque<Thread*>> waiters_ = std::make_shared<std::deque<Thread*>>();
};

class RealTimeScheduler::SemaphoreImpl : public tarnel::SemaphoreImpl {
public:
    struct State {
        std::deque<Thread*> waiters;
        int count;

        // With count 0 and one waiter, count rises to 1, the waiter becomes Ready and count
        // returns to 0: the unit is taken in the waiter's name, so acquire does not decrement
        // after waking. If count is still not above 0 after the increment, the waiter is queued
        // again at the back and blocked.
        void releaseOnEventThread() {
            ++count;
            if (waiters.empty()) {
                return;
            }
            Thread* thread = waiters.front();
            thread->setBlocked(false);
            if (count <= 0) {
                waiters.push_back(thread);
                thread->setBlocked(true);
            } else {
                --count;
            }
            // Removes the old front entry in both branches; a thread that was queued again keeps
            // its new entry at the back.
            waiters.pop_front();
        }
    };

    SemaphoreImpl(RealTimeScheduler& scheduler, int maximum, int initial)
        : scheduler_(scheduler), state_(std::make_shared<State>()) {
        // An initial of -1 means starting full: maximum 3 with initial -1 gives count 3, while
        // initial 0 makes the first acquire wait for a release.
        state_->count = initial == -1 ? maximum : initial;
    }

    void acquire() override {
        Thread* thread = scheduler_.waitingThread();
        if (thread == nullptr) {
            fatalAssertion(kSource, __LINE__, "Semaphore::acquire called on a non-kernel thread");
            return;
        }
        callOnEventThreadSync([this, thread] {
            if (state_->count <= 0) {
                state_->waiters.push_back(thread);
                thread->setBlocked(true);
            } else {
                --state_->count;
            }
        });
    }

    void release() override {
        postToEventThread([state = state_] { state->releaseOnEventThread(); });
    }

private:
    RealTimeScheduler& scheduler_;
    std::shared_ptr<State> state_;
};

// --- The scheduler ---

RealTimeScheduler::RealTimeScheduler(OptionSet& options)
    : maxCriticalSectionNesting_(optionCast<int>(options.findOption("maximum-critical-section-nesting")).getValue()) {
    // schedulingLockCount_ starts at 1, so threads created before start-up become Ready but are
    // not resumed until that count is released.
    setInterruptScheduler(this);
    StartingUpEvent::Handler::connect(*this, 50);
    ShuttingDownEvent::Handler::connect(*this, 50);
}

RealTimeScheduler::~RealTimeScheduler() {
    setInterruptScheduler(nullptr);
    if (Thread* current = running_.load()) {
        current->suspendHost();
        running_ = nullptr;
    }
}

std::shared_ptr<RealTimeScheduler::Thread> RealTimeScheduler::findThread(ThreadId id) {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    for (const auto& thread : threads_) {
        if (thread->id == id) {
            return thread;
        }
    }
    return nullptr;
}

// A scheduling lock leaves next empty, so the current thread is suspended and nobody follows. A
// critical section keeps the current thread; otherwise the first Ready entry of threads_ wins. If
// 8 runs and 5 becomes Ready, 8 is suspended but stays Ready, and 5 is resumed.
void RealTimeScheduler::runNextReadyThread() {
    if (!isEventThread() && !isInServicePass()) {
        fatalAssertion(kSource, __LINE__, "runNextReadyThread not run on EventThread");
        return;
    }
    Thread* current = running_.load();
    std::shared_ptr<Thread> next;
    if (schedulingLockCount_ != 0) {
        // Nothing runs while the lock is held.
    } else if (criticalSectionCount_ != 0) {
        if (current != nullptr) {
            return;
        }
        // Reached once a scheduling lock has suspended the thread inside the section. That thread
        // must come back before any lower id, or the other would run in the middle of the section.
        next = criticalSectionThread_;
    } else {
        {
            std::lock_guard<std::mutex> lock(threadsMutex_);
            for (const auto& thread : threads_) {
                if (thread->state == Ready) {
                    next = thread;
                    break;
                }
            }
        }
        if (!next) {
            LogPrint(2, kSource, __LINE__, "All threads blocked");
        } else if (current != nullptr && next->hostId == current->hostId) {
            return;
        }
    }
    if (current != nullptr) {
        // Switching away with interrupts disabled is a failure, except in interrupt context, for a
        // thread that has stopped, or when the scheduling lock forces the switch.
        if (!interruptsEnabledFlag() && !interruptContextFlag() && current->state != Stopped &&
            schedulingLockCount_ == 0) {
            LogPrint(2, kSource, __LINE__, "%(ThreadId) blocked with interrupts disabled", current->id);
            reportGeneralFailure("Thread blocked with interrupts disabled");
        }
        current->suspendHost();
        if (criticalSectionCount_ != 0) {
            // A held critical section returns early above while a thread runs, so this happens
            // only under the scheduling lock. findThread takes threadsMutex_, which must not be
            // held here.
            criticalSectionThread_ = findThread(current->id);
        }
        running_ = nullptr;
    }
    if (next) {
        running_ = next.get();
        next->resumeHost();
    }
}

void RealTimeScheduler::createThread(ThreadId id, std::function<void()> entry, const std::string& name,
                                     int /*stackSize*/) {
    LogPrint(0, kSource, __LINE__, "Creating %(ThreadId)", id);
    bool exists;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        exists = threadsById_.count(id) != 0;
    }
    if (exists) {
        reportCatastrophicFailure("Thread already created", failure_code::kThreadAlreadyCreated);
    }
    // An id without a member name fails here, before any record exists.
    std::string hostName = Enumeration::getName("ThreadId", id);
    auto record = std::make_shared<Thread>(*this, id);
    record->systemThread =
        SystemThread(hostName, [record, entry = std::move(entry)] { Thread::run(record, entry); }, 0);
    // Set before the record enters threads_, because the step and the mutexes tell threads apart
    // by host id.
    record->hostId = record->systemThread.id();
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        // Keeps threads_ in ascending id order, on which the step's first-Ready search relies:
        // with 3, 8 and 13 present, 5 goes in before 8.
        auto position = std::find_if(threads_.begin(), threads_.end(),
                                     [id](const std::shared_ptr<Thread>& other) { return other->id > id; });
        threads_.insert(position, record);
        threadsById_[id] = record.get();
        threadIdsByName_[name] = id;
    }
    Thread* started = record.get();
    // Synchronous, so the step has considered the thread by the time createThread returns; it may
    // still be waiting behind a lower id.
    callOnEventThreadSync([started] { started->start(); });
}

// A kernel thread gets its own id even while another one is scheduled, since its own record is
// asked before anything else.
ThreadId RealTimeScheduler::currentThreadId() {
    Thread* own = ownRecord();
    if (own != nullptr && &own->owner == this) {
        return own->id;
    }
    if (isEventThread()) {
        return thread_id::kEvent;
    }
    if (services().shell().isUiThread()) {
        return thread_id::kUi;
    }
    return thread_id::kOther;
}

bool RealTimeScheduler::isOnKernelThread() {
    return runningThreadIfCurrent() != nullptr;
}

RealTimeScheduler::Thread* RealTimeScheduler::runningThreadIfCurrent() {
    Thread* current = running_.load();
    return current != nullptr && current->isCurrent() ? current : nullptr;
}

RealTimeScheduler::Thread* RealTimeScheduler::waitingThread() {
    if (Thread* running = runningThreadIfCurrent()) {
        return running;
    }
    Thread* own = ownRecord();
    if (own == nullptr || &own->owner != this || own->exiting || currentKernelThreadGate() == nullptr) {
        return nullptr;
    }
    ProcessorLock& processor = ProcessorLock::instance();
    // The processor is given up before the wait at the gate; a thread parked with it would keep
    // the scheduled one out of simulator code.
    if (processor.isHeldByCurrentThread()) {
        processor.release();
    }
    reenterProcessor();
    return runningThreadIfCurrent();
}

// True for a kernel thread of this scheduler that has not ended, even if it is switched away at
// the moment.
bool RealTimeScheduler::isRunningKernelThread() {
    Thread* own = ownRecord();
    return own != nullptr && &own->owner == this && !own->exiting;
}

void RealTimeScheduler::stopThread(ThreadId id) {
    Thread* record = nullptr;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        auto found = threadsById_.find(id);
        if (found != threadsById_.end()) {
            record = found->second;
        }
    }
    // Called after threadsMutex_ is released: the step takes that mutex on the event thread, and
    // holding it during the synchronous call would deadlock.
    if (record != nullptr) {
        callOnEventThreadSync([record] { record->stop(); });
    }
}

// Looks at exiting, not at the state: a thread parked by stopThread is Stopped but has not left
// its entry function, so this stays false for it.
bool RealTimeScheduler::hasThreadEnded(ThreadId id) {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    auto found = threadsById_.find(id);
    return found == threadsById_.end() || found->second->exiting.load();
}

ThreadId RealTimeScheduler::runningThreadId() {
    Thread* current = running_.load();
    return current != nullptr ? current->id : 0;
}

ThreadId RealTimeScheduler::threadIdByName(const std::string& name) {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    for (const auto& [registered, id] : threadIdsByName_) {
        if (registered.compare(0, name.size(), name) == 0 && registered.size() >= name.size()) {
            return id;
        }
    }
    return 0;
}

// Off the event thread the change is only posted, so the count may not have moved when this
// returns.
void RealTimeScheduler::schedulingLock(bool take) {
    if (!isEventThread()) {
        postToEventThread([this, take] { schedulingLock(take); });
        return;
    }
    passSchedulingLock(take);
}

// Only the outermost take and the last release run the step: 0 to 1 suspends the running thread, 1
// to 2 and back changes nothing, and 1 to 0 picks a thread again. A release at 0 is ignored.
void RealTimeScheduler::passSchedulingLock(bool take) {
    if (take) {
        if (schedulingLockCount_.fetch_add(1) + 1 == 1) {
            runNextReadyThread();
        }
    } else if (schedulingLockCount_ > 0) {
        if (schedulingLockCount_.fetch_sub(1) - 1 == 0) {
            runNextReadyThread();
        }
    }
}

// --- Critical section ---

namespace {

// Inside an interrupt function: on the event thread during a pass.
bool inInterruptFunction() {
    return interruptContextFlag() && isEventThread();
}

} // namespace

void RealTimeScheduler::doEnter() {
    if (inInterruptFunction()) {
        return;
    }
    // With a maximum of 3, entries at counts 0, 1 and 2 pass and a fourth nested one fails.
    if (criticalSectionCount_ >= maxCriticalSectionNesting_) {
        fatalAssertion(kSource, __LINE__, "Exceeded maximum critical section nesting level");
    }
    ++criticalSectionCount_;
}

void RealTimeScheduler::doLeave() {
    if (inInterruptFunction()) {
        return;
    }
    if (criticalSectionCount_ < 1) {
        // Going below 0 would stop every later switch.
        fatalAssertion(kSource, __LINE__, "Critical section counter < 0");
        return;
    }
    // Only the outermost leave asks for a step, which makes up for switches held back during the
    // section. It is posted because the step belongs on the event thread; switchPending_ stays
    // true until it begins.
    if (--criticalSectionCount_ == 0) {
        switchPending_ = true;
        postToEventThread([this] {
            switchPending_ = false;
            runNextReadyThread();
        });
    }
}

bool RealTimeScheduler::isInCriticalSection() {
    return criticalSectionCount_ != 0;
}

// --- Factories ---

tarnel::MutexImpl* RealTimeScheduler::createMutex() {
    return new MutexImpl(*this);
}

tarnel::ConditionImpl* RealTimeScheduler::createCondition(tarnel::MutexImpl& mutex) {
    // A mutex made by another implementation makes the cast throw std::bad_cast.
    return new ConditionImpl(*this, dynamic_cast<MutexImpl&>(mutex));
}

tarnel::SemaphoreImpl* RealTimeScheduler::createSemaphore(int maximum, int initial) {
    return new SemaphoreImpl(*this, maximum, initial);
}

// --- Events ---

void RealTimeScheduler::handle(const StartingUpEvent&) {
    LogPrint(0, kSource, __LINE__, "Starting kernel threads");
    // Gives back the count that the scheduler was constructed with, which lets the first thread
    // run if nobody else holds the lock.
    schedulingLock(false);
}

void RealTimeScheduler::handle(const ShuttingDownEvent&) {
    LogPrint(0, kSource, __LINE__, "Stopping kernel threads");
    schedulingLock(true);
}

// --- Diagnostics ---

int RealTimeScheduler::threadState(ThreadId id) {
    std::shared_ptr<Thread> thread = findThread(id);
    return thread ? thread->state.load() : -1;
}

void RealTimeScheduler::joinEndedThreads() {
    std::vector<std::shared_ptr<Thread>> ended;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        for (const auto& thread : threads_) {
            if (thread->exiting) {
                ended.push_back(thread);
            }
        }
    }
    // Joined outside threadsMutex_: a thread sets exiting before its final stop, whose step still
    // needs that mutex. For the same reason this must not run on the event thread, which has to
    // carry out that stop.
    for (const auto& thread : ended) {
        thread->systemThread.join();
    }
}

// Can name the running thread, which is Ready as well.
ThreadId RealTimeScheduler::lowestReadyThreadId() {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    for (const auto& thread : threads_) {
        if (thread->state == Ready) {
            return thread->id;
        }
    }
    return 0;
}

} // namespace tarnel
