#include "KernelLink.h"

#include "kernel/CriticalSection.h"
#include "kernel/ProcessorScope.h"
#include "kernel/Scheduler.h"
#include "kernel/ShuttingDownEvent.h"
#include "kernel/StartingUpEvent.h"
#include "util/LogPrint.h"
#include "util/SystemThread.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace tarnel::kernel_link {

namespace {

const char* const kSource = "src/simulator/KernelLink";

// How long the session's end waits for the running kernel thread to leave
// simulator code: far more than a safe point takes to come on a loaded
// machine, and bounded so that a thread that keeps the processor (its
// interrupts disabled in its own code) cannot hold the exit up.
constexpr std::chrono::seconds kParkLimit{10};

// Threads started without a scheduler, by id; whether each has ended.
struct PlainThreads {
    std::mutex lock;
    std::map<int, std::shared_ptr<std::atomic<bool>>> finished;
};

PlainThreads& plainThreads() {
    static PlainThreads threads;
    return threads;
}

} // namespace

bool schedulerInUse() {
    try {
        return Scheduler::isRequired() && Singleton<Scheduler>::hasInstance();
    } catch (const std::exception&) {
        return false;
    }
}

void stopDevice() {
    if (!schedulerInUse()) {
        return;
    }
    if (Scheduler::instance().isOnKernelThread()) {
        if (CriticalSection::isRequired() && Singleton<CriticalSection>::hasInstance()) {
            CriticalSection::instance().doEnter();
        }
    } else {
        Scheduler::instance().schedulingLock(true);
    }
}

bool parkKernelThreads(int& stillRunning) {
    stillRunning = 0;
    if (!schedulerInUse()) {
        return true;
    }
    Scheduler& scheduler = Scheduler::instance();
    // Taking the lock switches the running thread away: it is the one that
    // must leave simulator code.
    const int running = static_cast<int>(scheduler.runningThreadId());
    scheduler.schedulingLock(true);
    if (waitUntilNoKernelThreadRunsSimulatorCode(kParkLimit)) {
        return true;
    }
    LogPrint(1, kSource, __LINE__, "Kernel thread %d still runs simulator code; the modules are kept", running);
    stillRunning = running;
    return false;
}

void schedulingLock(bool take) {
    if (schedulerInUse()) {
        Scheduler::instance().schedulingLock(take);
    }
}

void createThread(int id, std::function<void()> body, const std::string& name, int stackSize) {
    if (schedulerInUse()) {
        Scheduler::instance().createThread(id, std::move(body), name, stackSize);
        return;
    }
    // Host stacks take the platform's default size: the device's sizes are
    // far below what a host thread needs.
    (void)stackSize;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard guard(plainThreads().lock);
        plainThreads().finished[id] = finished;
    }
    SystemThread thread(name.empty() ? "Thread " + std::to_string(id) : name,
                        [body = std::move(body), finished] {
                            struct MarkFinished {
                                std::atomic<bool>& flag;
                                ~MarkFinished() { flag.store(true); }
                            } mark{*finished};
                            body();
                        },
                        0);
    thread.resume();
}

bool stopThread(int id) {
    if (schedulerInUse()) {
        Scheduler& scheduler = Scheduler::instance();
        scheduler.stopThread(id);
        if (scheduler.hasThreadEnded(id)) {
            return true;
        }
        LogPrint(1, kSource, __LINE__, "Thread %d is still running", id);
        return false;
    }
    std::lock_guard guard(plainThreads().lock);
    auto found = plainThreads().finished.find(id);
    if (found == plainThreads().finished.end() || found->second->load()) {
        return true;
    }
    LogPrint(1, kSource, __LINE__, "Thread %d is still running", id);
    return false;
}

int currentThreadId() {
    if (schedulerInUse()) {
        return Scheduler::instance().currentThreadId();
    }
    return 0;
}

int runningThreadId() {
    if (schedulerInUse()) {
        return Scheduler::instance().runningThreadId();
    }
    return 0;
}

void fireStartingUp() {
    StartingUpEvent().fire();
}

void dispatchShuttingDown() {
    ShuttingDownEvent().dispatch();
}

} // namespace tarnel::kernel_link
