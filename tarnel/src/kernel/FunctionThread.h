// FunctionThread: kernel thread 13, "Function Thread", which runs functions
// handed to it from any thread, one at a time, in the order handed over.
//
// Work that must run as a kernel thread (so that it may block on the
// kernel's locks) but is started elsewhere goes here: callers do the work
// directly when isFunctionThread() is true, and otherwise hand a new
// FunctionWithResult<void> to callAsync, which owns and deletes it after
// it has run. callSync waits until the function has run: a kernel thread
// blocks on a kernel semaphore, any other thread on a host semaphore; the
// UI thread and the event thread may not wait (fatal assertion). The
// thread is created at StartingUpEvent; calls handed over before that wait.
// A function that throws is reported, its waiting caller is released, and
// the next function runs.
#pragma once

namespace tarnel {

class FunctionWithResultBase;
class StartingUpEvent;

class FunctionThread {
public:
    // Creates kernel thread 13 through the registered Scheduler.
    static void start(const StartingUpEvent& event);
    static bool isFunctionThread();
    static void callAsync(FunctionWithResultBase* function);
    static void callSync(FunctionWithResultBase* function);
    // Forgets the queue of a scheduler that is gone (functions not yet run
    // are dropped, asynchronous ones deleted).
    static void reset();
};

} // namespace tarnel
