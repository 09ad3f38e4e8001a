#include "EventThread.h"

#include "ProcessorLock.h"
#include "ProcessorScope.h"

#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"
#include "util/SystemThread.h"

#include "platform/HostThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/EventThread";

// How long the UI thread waits for the interrupt mutex.
constexpr std::chrono::milliseconds kUiLockTimeout{1500};

using CallerWait = platform::HostThread::Waiter;

// An interrupt function and, for a synchronous call, its waiting caller.
// Without a caller the queue owns the function.
struct Entry {
    FunctionWithResultBase* function;
    CallerWait* caller;
};

struct State {
    std::recursive_timed_mutex interruptMutex;

    // The idle event thread waits here, holding neither P nor the interrupt
    // mutex, for wakeRequested. Posters set it after their entry is queued
    // and after they have given the interrupt mutex back, so the woken
    // thread never blocks at once on a mutex its waker still holds. The
    // flag needs no interrupt mutex, so also an entry appended by a UI
    // thread whose timed lock failed wakes the thread.
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool wakeRequested = false;

    // Guards the container itself: a UI thread whose timed lock failed
    // appends without the interrupt mutex.
    std::mutex queueMutex;
    std::deque<Entry> queue;

    std::atomic<bool> directed{false};
    std::atomic<bool> interruptsEnabled{true};
    std::atomic<bool> interruptContext{false};
    std::atomic<bool> sleepPending{false};
    std::atomic<bool> timedLockFailed{false};
    std::atomic<bool> shuttingDown{false};

    std::mutex threadMutex;
    SystemThread thread;
    bool threadAlive = false;

    std::atomic<InterruptScheduler*> scheduler{nullptr};
    std::atomic<InterruptWatchdog*> watchdog{nullptr};

    std::mutex pumpMutex;
    std::function<void()> pump;

    bool queueEmpty() {
        std::lock_guard<std::mutex> lock(queueMutex);
        return queue.empty();
    }

    void wake() {
        {
            std::lock_guard<std::mutex> lock(wakeMutex);
            wakeRequested = true;
        }
        wakeCondition.notify_one();
    }

    // Returns once events are directed here and the queue holds an entry.
    void waitForWork() {
        std::unique_lock<std::mutex> lock(wakeMutex);
        while (!directed || queueEmpty()) {
            wakeRequested = false;
            wakeCondition.wait(lock, [this] { return wakeRequested; });
        }
    }
};

// Appends an entry to the interrupt queue. Without a caller the queue owns
// `function` and deletes it after running it; with one, the caller owns both
// and is let go once the pass that ran the function has ended. With
// `releasedProcessor`, a caller that holds P gives it up there once the
// entry is queued, before it enables interrupts again and so wakes the
// event thread, which would otherwise wake only to wait for P.
void queueInterruptFunction(FunctionWithResultBase* function, CallerWait* caller,
                            std::optional<ProcessorLock::Released>* releasedProcessor = nullptr);

// Never destroyed: threads still waiting at process exit use it.
State& state() {
    static State* instance = new State;
    return *instance;
}

// The interrupt state of threads that do not share the processor's.
thread_local bool ownInterruptsEnabled = true;
// Levels of the interrupt mutex this thread took by disabling interrupts:
// in all, and those taken for its own interrupt state and for the
// processor's.
thread_local int interruptMutexHeld = 0;
thread_local int ownStateLevels = 0;
thread_local int processorStateLevels = 0;
thread_local bool onEventThread = false;
thread_local bool inInterruptContext = false;
// Set on the event thread from the start to the end of a service pass.
thread_local bool inServicePass = false;
// The callers of synchronous calls that the pass under way has served: let
// go once the pass has given P back, which they take next.
thread_local std::vector<CallerWait*> servedCallers;

bool isUi() {
    return services().shell().isUiThread();
}

void fatalAssertion(int line, const char* text) {
    LogPrint(2, kSource, line, "%s", text);
    services().failures().catastrophicAssertionFailure(kSource, line, text);
}

// True when the caller uses the processor's interrupt state.
bool usesProcessorState() {
    if (isEventThread()) {
        return true;
    }
    InterruptScheduler* scheduler = state().scheduler.load();
    return scheduler != nullptr && scheduler->isRunningKernelThread();
}

void runEntry(const Entry& entry) {
    std::unique_ptr<FunctionWithResultBase> owned(entry.caller == nullptr ? entry.function : nullptr);
    struct Release {
        CallerWait* caller;
        ~Release() {
            if (caller != nullptr) {
                servedCallers.push_back(caller);
            }
        }
    } release{entry.caller};
    try {
        entry.function->run();
    } catch (const KillCurrentThreadException&) {
        throw;
    } catch (const std::exception& exception) {
        LogPrint(1, kSource, __LINE__, "Unhandled exception in interrupt function");
        services().failures().reportException(exception, "in an interrupt function", true);
    } catch (...) {
        LogPrint(1, kSource, __LINE__, "Unhandled exception in interrupt function");
        services().failures().reportException(Exception("Unknown exception"), "in an interrupt function", true);
    }
}

// One service pass, with P and the interrupt mutex held.
void servicePass() {
    State& s = state();
    InterruptScheduler* scheduler = s.scheduler.load();

    // Leaves the processor in its normal state also when the thread-kill
    // exception ends the pass.
    struct Restore {
        State& s;
        InterruptScheduler* scheduler = nullptr;
        bool active = true;
        ~Restore() {
            if (!active) {
                return;
            }
            s.interruptContext = false;
            inInterruptContext = false;
            s.interruptsEnabled = true;
            if (scheduler != nullptr) {
                try {
                    scheduler->passSchedulingLock(false);
                } catch (...) {
                }
            }
        }
    } restore{s};

    if (scheduler != nullptr) {
        scheduler->passSchedulingLock(true);
        restore.scheduler = scheduler;
    }
    s.interruptsEnabled = false;
    if (s.sleepPending.exchange(false)) {
        if (scheduler != nullptr) {
            scheduler->passSchedulingLock(false);
        }
        if (InterruptWatchdog* watchdog = s.watchdog.load()) {
            watchdog->setEnabled(true);
        }
    }
    s.interruptContext = true;
    inInterruptContext = true;

    int entriesRun = 0;
    while (s.directed) {
        Entry entry;
        {
            std::lock_guard<std::mutex> lock(s.queueMutex);
            if (s.queue.empty()) {
                break;
            }
            entry = s.queue.front();
            s.queue.pop_front();
        }
        runEntry(entry);
        ++entriesRun;
    }
    // A sleep request that shares its pass with other interrupt functions
    // is not honoured: they may have readied a thread, which would
    // otherwise wait for the next interrupt. The idle thread asks again.
    if (entriesRun > 1 && s.sleepPending.exchange(false)) {
        if (scheduler != nullptr) {
            scheduler->passSchedulingLock(false);
        }
        if (InterruptWatchdog* watchdog = s.watchdog.load()) {
            watchdog->setEnabled(true);
        }
    }

    restore.active = false;
    s.interruptContext = false;
    inInterruptContext = false;
    s.interruptsEnabled = true;
    if (scheduler != nullptr) {
        scheduler->passSchedulingLock(false);
    }
}

void serviceLoop() {
    State& s = state();
    onEventThread = true;
    struct MarkEnded {
        State& s;
        ~MarkEnded() {
            std::lock_guard<std::mutex> lock(s.threadMutex);
            s.threadAlive = false;
        }
    } markEnded{s};

    for (;;) {
        s.waitForWork();
        // The threads the pass lets go (kernel threads it switches to, callers
        // of synchronous calls) are woken once the pass has given the
        // interrupt mutex and P back: woken earlier they would only block on
        // P at once and be woken a second time.
        platform::HostThread::DeferredWakes deferredWakes;
        struct ReleaseServedCallers {
            ~ReleaseServedCallers() {
                // A release adds nothing to the list; clearing it keeps its room.
                for (CallerWait* caller : servedCallers) {
                    caller->release();
                }
                servedCallers.clear();
            }
        } releaseServedCallers;
        // P comes before the interrupt mutex.
        ProcessorLock& processor = ProcessorLock::instance();
        processor.acquireForPass();
        struct ReleaseProcessor {
            ProcessorLock& processor;
            ~ReleaseProcessor() { processor.release(); }
        } releaseProcessor{processor};
        std::unique_lock<std::recursive_timed_mutex> interrupts(s.interruptMutex);
        // Events may have been redirected while this thread waited for P.
        if (!s.directed) {
            continue;
        }
        struct PassScope {
            PassScope() { inServicePass = true; }
            ~PassScope() { inServicePass = false; }
        } passScope;
        servicePass();
    }
}

class EventThreadInterrupts : public InterruptControl {
public:
    bool setInterruptsEnabled(bool enable) override { return tarnel::setInterruptsEnabled(enable); }
};

class EventThreadQueue : public EventQueue {
public:
    void post(std::function<void()> dispatch) override { postToEventThread(std::move(dispatch)); }
};

EventThreadInterrupts interruptControl;
EventThreadQueue eventQueue;

// The kernel's interrupt lock and event thread serve the whole program from
// its start.
struct InstallServices {
    InstallServices() {
        Services::setInterruptControl(&interruptControl);
        Services::setEventQueue(&eventQueue);
    }
} installServices;

} // namespace

void setInterruptScheduler(InterruptScheduler* scheduler) noexcept {
    state().scheduler = scheduler;
}

void setInterruptWatchdog(InterruptWatchdog* watchdog) noexcept {
    state().watchdog = watchdog;
}

void setUiMessagePump(std::function<void()> pump) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.pumpMutex);
    s.pump = std::move(pump);
}

void startEventThread() {
    State& s = state();
    if (!s.directed) {
        LogPrint(0, kSource, __LINE__, "Directing events to the event thread");
    }
    if (isUi()) {
        std::function<void()> pump;
        {
            std::lock_guard<std::mutex> lock(s.pumpMutex);
            pump = s.pump;
        }
        if (pump) {
            pump();
        }
    }
    s.directed = true;
    {
        std::lock_guard<std::mutex> lock(s.threadMutex);
        if (!s.threadAlive) {
            LogPrint(0, kSource, __LINE__, "Creating event thread");
            s.thread = SystemThread("Event Thread", serviceLoop, 1);
            s.threadAlive = true;
            s.thread.resume();
        }
    }
    s.wake();
}

void redirectEventsToUiThread() {
    State& s = state();
    if (s.directed) {
        LogPrint(0, kSource, __LINE__, "Redirecting events to the UI thread");
        s.directed = false;
    }
    // A pass holds the interrupt mutex from start to end, and no new pass
    // starts once events are redirected. The event thread redirecting from
    // inside a pass cannot wait for its own pass.
    if (!onEventThread) {
        std::unique_lock<std::recursive_timed_mutex> pass(s.interruptMutex, std::defer_lock);
        if (!pass.try_lock_for(kUiLockTimeout)) {
            LogPrint(0, kSource, __LINE__, "Event thread still in a pass after redirecting events");
        }
    }
}

bool eventsDirectedToEventThread() noexcept {
    return state().directed;
}

bool isEventThread() {
    return state().directed ? onEventThread : isUi();
}

void postToEventThread(std::function<void()> function) {
    auto wrapped = std::make_unique<FunctionWithResult<void>>(std::move(function));
    if (state().directed) {
        queueInterruptFunction(wrapped.release(), nullptr);
    } else {
        services().shell().callOnUiThreadAsync(wrapped.release());
    }
}

namespace {

void queueInterruptFunction(FunctionWithResultBase* function, CallerWait* caller,
                            std::optional<ProcessorLock::Released>* releasedProcessor) {
    State& s = state();
    bool wasEnabled = true;
    {
        std::unique_ptr<FunctionWithResultBase> owned(caller == nullptr ? function : nullptr);
        wasEnabled = setInterruptsEnabled(false);
        struct Restore {
            bool wasEnabled;
            ~Restore() {
                if (wasEnabled) {
                    setInterruptsEnabled(true);
                }
            }
        } restore{wasEnabled};
        {
            std::lock_guard<std::mutex> lock(s.queueMutex);
            s.queue.push_back(Entry{function, caller});
        }
        owned.release();
        if (releasedProcessor != nullptr) {
            releasedProcessor->emplace();
        }
    }
    // Enabling interrupts again has woken the event thread, after giving the
    // interrupt mutex back, so it can start its pass at once; a second wake
    // would only meet it while it looks at its queue. A caller that keeps
    // interrupts disabled, and every caller once shutting down (when
    // interrupts are no longer switched), wakes it here.
    if (!wasEnabled || s.shuttingDown) {
        s.wake();
    }
}

} // namespace

void callOnEventThreadSync(FunctionWithResultBase& function) {
    if (isEventThread()) {
        function.run();
        return;
    }
    if (isUi()) {
        fatalAssertion(__LINE__, "Synchronous event thread call made from UI thread");
    }
    if (!callerInterruptsEnabled()) {
        fatalAssertion(__LINE__, "Synchronous event thread call made with interrupts disabled");
    }
    // A kernel thread that holds the processor goes back through its gate
    // once let go, and parks there when the pass has switched away from it:
    // its wait lasts until its gate opens too, so that it wakes once, when
    // it may run.
    CallerWait done(currentKernelThreadGate() != nullptr && ProcessorLock::instance().isHeldByCurrentThread());
    // A kernel thread gives up the processor while it waits, and takes it
    // again through its gate when this goes.
    std::optional<ProcessorLock::Released> released;
    queueInterruptFunction(&function, &done, &released);
    done.wait();
}

void callOnEventThreadSync(std::function<void()> function) {
    FunctionWithResult<void> wrapped(std::move(function));
    if (state().directed) {
        callOnEventThreadSync(static_cast<FunctionWithResultBase&>(wrapped));
    } else {
        services().shell().callOnUiThreadSync(wrapped);
    }
}

bool setInterruptsEnabled(bool enable) {
    State& s = state();
    if (s.shuttingDown) {
        // Interrupts are no longer switched once shutting down, but a thread
        // that disabled them before still holds the interrupt mutex: it gives
        // the mutex back when it enables them, so the shutdown never waits
        // for it.
        if (enable && interruptMutexHeld > 0) {
            --interruptMutexHeld;
            --(ownStateLevels > 0 ? ownStateLevels : processorStateLevels);
            s.interruptMutex.unlock();
        }
        return true;
    }
    // Only the thread running interrupt functions is in interrupt context;
    // the flag is global, so other threads must not be judged by it. In a
    // handler interrupts are disabled, also once events have been redirected
    // to the UI thread while the pass is still unwinding (a handler that
    // ends the session): disabling changes nothing and reports them
    // disabled, so a scope that disables them never enables them again.
    if (s.interruptContext && inInterruptContext) {
        if (enable) {
            fatalAssertion(__LINE__, "Cannot enable interrupts in an interrupt handler");
        }
        return false;
    }
    // Enabling undoes what this thread disabled, in the state it disabled.
    // The UI thread changes states with its interrupts disabled when events
    // are redirected to it (a failure report that ends the session does so
    // inside its disabled stretch) or directed to the event thread again;
    // judged by the state it uses now, it would find interrupts enabled and
    // keep the interrupt mutex for good, and the running kernel thread,
    // disabling them in turn, would never leave simulator code. Judged by
    // what it disabled, it also need not ask the scheduler: a kernel thread
    // that has given the processor up before enabling them again (a
    // synchronous call) touches nothing that the shutdown may have taken
    // down meanwhile.
    bool shared;
    if (enable && !ownInterruptsEnabled) {
        shared = false;
    } else if (enable && processorStateLevels > 0) {
        shared = true;
    } else {
        shared = usesProcessorState();
    }
    int& levels = shared ? processorStateLevels : ownStateLevels;
    bool current = shared ? s.interruptsEnabled.load() : ownInterruptsEnabled;
    if (current == enable && !(enable && levels > 0)) {
        return enable;
    }
    if (enable) {
        if (shared) {
            s.interruptsEnabled = true;
        } else {
            ownInterruptsEnabled = true;
        }
        if (levels > 0) {
            --levels;
            --interruptMutexHeld;
            s.interruptMutex.unlock();
        }
        // Entries queued while interrupts were disabled run now.
        if (!s.queueEmpty()) {
            s.wake();
        }
        return current;
    }
    if (isUi()) {
        if (s.timedLockFailed) {
            if (s.interruptMutex.try_lock()) {
                s.timedLockFailed = false;
                ++levels;
                ++interruptMutexHeld;
            }
        } else if (s.interruptMutex.try_lock_for(kUiLockTimeout)) {
            ++levels;
            ++interruptMutexHeld;
        } else {
            s.timedLockFailed = true;
        }
    } else {
        s.interruptMutex.lock();
        ++levels;
        ++interruptMutexHeld;
    }
    if (shared) {
        s.interruptsEnabled = false;
    } else {
        ownInterruptsEnabled = false;
    }
    return true;
}

void sleepUntilInterrupt() {
    State& s = state();
    if (s.interruptContext) {
        LogPrint(2, kSource, __LINE__, "Request to sleep from interrupt handler");
    }
    if (!s.interruptsEnabled) {
        LogPrint(2, kSource, __LINE__, "Request to sleep with interrupts disabled");
    }
    callOnEventThreadSync([] {
        State& st = state();
        st.sleepPending = true;
        if (InterruptWatchdog* watchdog = st.watchdog.load()) {
            watchdog->setEnabled(false);
        }
        if (InterruptScheduler* scheduler = st.scheduler.load()) {
            scheduler->passSchedulingLock(true);
        }
    });
}

std::uint32_t simulatedCpsr() noexcept {
    State& s = state();
    return (s.interruptContext ? 0x11u : 0u) + (s.interruptsEnabled ? 0u : 0x40u);
}

bool interruptsEnabledFlag() noexcept {
    return state().interruptsEnabled;
}

bool callerInterruptsEnabled() {
    return usesProcessorState() ? state().interruptsEnabled.load() : ownInterruptsEnabled;
}

bool interruptContextFlag() noexcept {
    return state().interruptContext;
}

bool isInServicePass() noexcept {
    return inServicePass;
}

bool isShuttingDown() noexcept {
    return state().shuttingDown;
}

void setShuttingDown(bool shuttingDown) noexcept {
    state().shuttingDown = shuttingDown;
}

} // namespace tarnel
