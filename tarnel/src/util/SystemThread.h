// SystemThread: the one way the simulator starts a host thread.
//
// A SystemThread is created suspended with a name, a body and a priority
// level (0 for the simulated kernel threads, 1 for the UI, event,
// remote-control and serial threads, 2 highest); its owner resumes it and
// may suspend it again. Suspension is cooperative: the thread parks at its
// gate the next time it passes parkIfSuspended(). The thread's entry marks
// it as a system thread, names it, installs the processor-fault translator,
// runs the body and logs how it ended: peacefully, unwound by
// KillCurrentThreadException (whose afterUnwind then runs on the thread),
// or by an escaping exception, which goes to the failure reporter with the
// thread's name. A SystemThread object is a handle: copies refer to the same
// thread, and destroying one neither ends nor waits for the thread.
#pragma once

#include "platform/HostThread.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace tarnel {

// Unwinds a thread to end it early. Deliberately not an Exception: the
// handlers that catch the system's failures let it pass.
class KillCurrentThreadException {
public:
    KillCurrentThreadException() = default;
    explicit KillCurrentThreadException(std::function<void()> after) : afterUnwind(std::move(after)) {}

    // Run by the thread's outermost handler once the stack is unwound.
    std::function<void()> afterUnwind;
};

class SystemThread {
public:
    // Stands for no thread.
    SystemThread() = default;

    // Creates the thread suspended and sets its priority level. `stackSize`
    // 0 takes the platform default. When the host cannot create the thread,
    // the failure is logged and reported; should the report return, throws
    // Exception("Thread creation error").
    SystemThread(const std::string& name, std::function<void()> body, int level, unsigned stackSize = 0);

    // Returns the previous suspend count.
    unsigned resume();
    unsigned suspend();
    unsigned suspendCount() const { return thread_.suspendCount(); }

    void setPriority(int level);

    // The kernel thread id; 0 for no thread.
    pid_t id() const { return thread_.id(); }
    bool operator==(const SystemThread& other) const { return id() == other.id(); }

    // Waits until the body has ended (tests and shutdown).
    void join() const { thread_.waitUntilFinished(); }

    static SystemThread current();
    // True on threads started by this class.
    static bool isSystemThread();
    static void nameCurrentThread(const std::string& name);
    // Parks the calling system thread while it is suspended.
    static void parkIfSuspended();

private:
    explicit SystemThread(platform::HostThread thread) : thread_(std::move(thread)) {}
    platform::HostThread thread_;
};

} // namespace tarnel
