// HostThread: the host thread behind every thread the simulator starts.
//
// A HostThread is created parked behind its gate: the new thread records its
// kernel thread id, then waits until its suspend count (1 at creation) drops
// to 0 through resume(). Only then does it run its body, once. Suspension is
// cooperative: suspend() raises the count and the thread parks the next time
// it passes parkIfSuspended() on itself; nothing ever stops a thread at an
// arbitrary point. Names go to the kernel with pthread_setname_np (cut to the
// kernel's 15 bytes); priorities are best effort through the thread's nice
// value. A HostThread is a shared handle: copies refer to the same thread,
// and the thread keeps its own reference until its body has returned.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tarnel::platform {

class HostThread {
public:
    using Body = std::function<void()>;
    struct Control;

    // Stands for no thread: id() is 0 and every operation refuses.
    HostThread() = default;

    // Starts a thread parked at its gate; `body` runs after the first
    // resume(). `stackSize` 0 takes the platform default. The body must not
    // let an exception escape. Throws PlatformError when the thread cannot
    // be created.
    static HostThread create(Body body, std::size_t stackSize = 0);

    // The calling thread: the thread's own handle when it was created by
    // create(), otherwise a handle that knows only the kernel thread id.
    static HostThread current();

    // The calling thread's kernel thread id.
    static pid_t currentId();

    // Parks the calling thread at its gate while its suspend count is above
    // 0. Does nothing on threads not made by create().
    static void parkIfSuspended();

    // Names the calling thread for debuggers and /proc (first 15 bytes).
    static void setCurrentName(const std::string& name);

    // The kernel thread id (0 for a handle that stands for no thread).
    pid_t id() const;

    // Lowers the suspend count by one (not below 0) and opens the gate when
    // it reaches 0. Returns the previous count. Throws PlatformError (EINVAL)
    // on a handle without a gate.
    unsigned resume();

    // While a thread holds this, the gates that its resume() calls open
    // wake their threads only when the last holder goes: a thread that
    // resumes others while it still holds what they need next (the
    // simulated processor) lets them wake once, when they can take it,
    // rather than wake, block on it and wake again. The count is lowered at
    // once; only the wake-up waits.
    class DeferredWakes {
    public:
        DeferredWakes();
        ~DeferredWakes();
        DeferredWakes(const DeferredWakes&) = delete;
        DeferredWakes& operator=(const DeferredWakes&) = delete;
    };

    // A wait of the thread that makes it for another thread's release(),
    // without spinning or yielding. Made with `untilResumed` on a thread made
    // by create(), the wait also lasts while that thread's suspend count is
    // above 0: a release that finds the thread suspended leaves it asleep,
    // and the resume() that lowers the count to 0 wakes it. A thread that
    // would go to its gate right after the wait (and park there when
    // suspended meanwhile) so wakes once instead of twice. Otherwise, and on
    // threads not made by create(), the wait lasts until release() alone.
    class Waiter {
    public:
        explicit Waiter(bool untilResumed);
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;

        // On the thread that made the waiter; returns at once after a release
        // when the wait does not also last while the thread is suspended.
        void wait();
        // On any thread, at most once. The waiter may be gone as soon as this
        // has set the release, so nothing of it is used afterwards. While the
        // releasing thread holds DeferredWakes, the wake-up waits like those
        // of its resume() calls.
        void release();

    private:
        std::shared_ptr<Control> control_;
        bool untilResumed_;
        bool released_ = false;
    };

    // Raises the suspend count by one; the thread parks at its next
    // parkIfSuspended(). Returns the previous count. Throws like resume().
    unsigned suspend();

    unsigned suspendCount() const;

    // Sets the thread's nice value: level 0 -> 0, 2 -> -10, any other -> -5.
    // Returns false when the host refuses (no privilege); nothing else
    // changes then.
    bool setPriority(int level);

    // Waits until the body has returned. Returns at once for handles that
    // stand for a thread not made by create().
    void waitUntilFinished() const;
    bool finished() const;

    bool operator==(const HostThread& other) const { return id() == other.id(); }

private:
    explicit HostThread(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    std::shared_ptr<Control> control_;
};

} // namespace tarnel::platform
