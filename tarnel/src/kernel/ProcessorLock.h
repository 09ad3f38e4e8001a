// ProcessorLock: the lock "P" of the one simulated processor.
//
// Only one party executes simulator code of the simulated device at a time:
// the running kernel thread while it runs simulator code, or the event
// thread while it services interrupts. Both hold P for that time. Lock
// order is P first, then the event thread's interrupt mutex: the event
// thread drops the interrupt mutex, takes P for a pass and takes the mutex
// again. Threads that are not kernel threads (the UI thread, remote-control,
// serial, audio and USB threads) never take P.
//
// A pass that wants P goes before every kernel thread waiting for it, and
// the kernel thread that holds P gives it up at its next safe point
// (yieldToPass) once it sees passWaiting(). Every wait of a kernel thread
// drops P for the wait (Released) and enters again afterwards through the
// re-entry hook, which the scheduler sets so that the thread passes its
// gate first; without a hook the thread simply takes P again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnel {

class ProcessorLock {
public:
    static ProcessorLock& instance();

    // A kernel thread takes P; waits while it is held or a pass waits.
    void acquire();
    void release();
    bool tryAcquire();

    // The event thread takes P for a service pass, ahead of kernel threads.
    void acquireForPass();
    // The same, waiting at most `limit`; false (P not taken) when the
    // holder kept P for that long.
    bool acquireForPass(std::chrono::milliseconds limit);

    // True while the event thread waits for P.
    bool passWaiting() const;
    bool isHeldByCurrentThread() const;

    // At a safe point: when a pass waits and the caller holds P, gives P to
    // the pass and re-enters afterwards. Returns true when it yielded.
    bool yieldToPass();

    // How a thread that dropped P around a wait gets it back (the scheduler
    // passes its gate first). An empty hook restores plain acquire().
    void setReentry(std::function<void()> reentry);

    // Drops P for a scope when the calling thread holds it, and re-enters
    // at the end of the scope; does nothing on a thread without P.
    class Released {
    public:
        Released();
        ~Released();
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

    private:
        bool held_;
    };

private:
    ProcessorLock() = default;
    void reenter();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id owner_{};
    bool held_ = false;
    int passesWaiting_ = 0;
    std::function<void()> reentry_;
};

} // namespace tarnel
