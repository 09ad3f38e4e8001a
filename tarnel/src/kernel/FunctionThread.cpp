/*
 * Runs queued functions one after another on a kernel thread created at the start-up event. A
 * caller appends a record and then releases the counting semaphore; the thread acquires it, runs
 * the front record, and then lets the waiting caller go or deletes the function. The thread keeps
 * its own reference to the queue state, so a reset can swap in a fresh one meanwhile.
 */
#include "FunctionThread.h"

#include "EventThread.h"
#include "KernelFailure.h"
#include "Scheduler.h"
#include "Semaphore.h"

#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"
#include "util/SystemThread.h"

#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/FunctionThread";

// At most one semaphore is set, and it lives on the waiting caller's stack. With neither, the
// queue owns the function.
struct FunctionCall {
    FunctionWithResultBase* function;
    std::binary_semaphore* hostSemaphore;
    Semaphore* kernelSemaphore;
};

struct State {
    // Changed with simulated interrupts disabled; the host mutex also
    // covers a UI thread whose timed interrupt lock failed.
    std::mutex mutex;
    std::deque<FunctionCall> calls;
    Semaphore callsSemaphore{100, 0};

    ~State() {
        for (const FunctionCall& call : calls) {
            if (call.hostSemaphore == nullptr && call.kernelSemaphore == nullptr) {
                delete call.function;
            }
        }
    }
};

std::mutex stateMutex;
std::shared_ptr<State> currentState = std::make_shared<State>();

std::shared_ptr<State> state() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return currentState;
}

void append(State& s, const FunctionCall& call) {
    InterruptsDisabled disabled;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(call);
}

// Once a semaphore is released, its caller may return and destroy both it and the function, so
// neither may be touched afterwards.
void finish(const FunctionCall& call) {
    if (call.kernelSemaphore != nullptr) {
        call.kernelSemaphore->release();
    } else if (call.hostSemaphore != nullptr) {
        call.hostSemaphore->release();
    } else {
        delete call.function;
    }
}

void run(const std::shared_ptr<State>& s) {
    for (;;) {
        s->callsSemaphore.acquire();
        FunctionCall call;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->calls.empty()) {
                LogPrint(2, kSource, __LINE__, "Function queue empty after acquire");
                continue;
            }
            // The record stays at the front while it runs and new ones join behind it, so the
            // later pop removes this one: if A runs with B queued and adds C, popping A leaves B,
            // C.
            call = s->calls.front();
        }
        auto removeFront = [&s] {
            InterruptsDisabled disabled;
            std::lock_guard<std::mutex> lock(s->mutex);
            s->calls.pop_front();
        };
        try {
            call.function->run();
        } catch (const KillCurrentThreadException&) {
            // Lets the caller go before the exception leaves the loop; it would otherwise wait for
            // good.
            finish(call);
            removeFront();
            throw;
        } catch (const std::exception& exception) {
            services().failures().reportException(exception, "in a function run by the Function Thread", true);
        } catch (...) {
            services().failures().reportException(Exception("Unknown exception"),
                                                  "in a function run by the Function Thread", true);
        }
        finish(call);
        removeFront();
    }
}

} // namespace

void FunctionThread::start(const StartingUpEvent&) {
    std::shared_ptr<State> s = state();
    Scheduler::instance().createThread(thread_id::kFunction, [s] { run(s); }, "Function Thread", 10240);
}

bool FunctionThread::isFunctionThread() {
    return currentKernelThreadId() == thread_id::kFunction;
}

void FunctionThread::callAsync(FunctionWithResultBase* function) {
    std::shared_ptr<State> s = state();
    // Covers both the append and the release. The host mutex is given back in between, since the
    // woken thread takes it first.
    InterruptsDisabled disabled;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->calls.push_back(FunctionCall{function, nullptr, nullptr});
    }
    s->callsSemaphore.release();
}

void FunctionThread::callSync(FunctionWithResultBase* function) {
    if (services().shell().isUiThread()) {
        fatalAssertion(kSource, __LINE__, "Synchronous function call made from UI thread");
        return;
    }
    if (isEventThread()) {
        fatalAssertion(kSource, __LINE__, "Synchronous function call made from the Event thread");
        return;
    }
    std::shared_ptr<State> s = state();
    bool onKernelThread =
        Scheduler::isRequired() && Singleton<Scheduler>::hasInstance() && Scheduler::instance().isOnKernelThread();
    // A kernel thread waits on a kernel semaphore, so that the scheduler can run the Function
    // Thread meanwhile.
    if (onKernelThread) {
        Semaphore done(1, 0);
        append(*s, FunctionCall{function, nullptr, &done});
        s->callsSemaphore.release();
        done.acquire();
    } else {
        std::binary_semaphore done{0};
        append(*s, FunctionCall{function, &done, nullptr});
        s->callsSemaphore.release();
        done.acquire();
    }
}

// Later calls collect in the new queue until start creates a thread for it. The old state goes
// with its last holder, deleting asynchronous functions still queued.
void FunctionThread::reset() {
    std::lock_guard<std::mutex> lock(stateMutex);
    currentState = std::make_shared<State>();
}

} // namespace tarnel
