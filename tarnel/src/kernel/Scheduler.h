// Scheduler: the simulated kernel's threads as the rest of the simulator
// sees them.
//
// A kernel thread is a host thread named by its ThreadId, which is also its
// priority: exactly one kernel thread runs at a time, the ready thread with
// the lowest id wins and nothing slices time. Ids 0, 1 and 2 are pseudo ids
// of host threads that are not kernel threads (any other thread, the UI
// thread, the event thread) and are never blocked. The scheduling lock is a
// counter: while it is above 0 no kernel thread runs (service passes, sleep,
// failure dialogues and shutdown take it).
//
// Constructing the Scheduler part of an implementation connects the
// function thread's creation to StartingUpEvent (group 50).
#pragma once

#include "module/Module.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace tarnel {

using ThreadId = std::int32_t;

namespace thread_id {
inline constexpr ThreadId kOther = 0;
inline constexpr ThreadId kUi = 1;
inline constexpr ThreadId kEvent = 2;
inline constexpr ThreadId kTimerTask = 3;
inline constexpr ThreadId kMinuteTimer = 4;
inline constexpr ThreadId kSerial1 = 5;
inline constexpr ThreadId kSerial2 = 6;
inline constexpr ThreadId kUsbMultiplexer = 7;
inline constexpr ThreadId kLcd = 8;
inline constexpr ThreadId kFunction = 13;
inline constexpr ThreadId kApplication = 19;
inline constexpr ThreadId kIdle = 20;
} // namespace thread_id

class Scheduler : public GlobalInterface<Scheduler> {
public:
    explicit Scheduler(OptionSet& options);
    // Drops the function thread's queue along with the scheduler.
    ~Scheduler() override;

    // Creates the kernel thread `id` running `entry`; the thread starts
    // when the scheduler first chooses it. `name` is for threadIdByName;
    // `stackSize` is not used (host stacks take the platform default).
    virtual void createThread(ThreadId id, std::function<void()> entry, const std::string& name,
                              int stackSize) = 0;
    // The calling thread's id: a kernel thread's own, 2 on the event
    // thread, 1 on the UI thread, 0 elsewhere.
    virtual ThreadId currentThreadId() = 0;
    virtual bool isOnKernelThread() = 0;
    // Stops a thread for good; an unknown id does nothing. A stopped thread
    // stays parked wherever it was, so the code it was running must stay
    // loaded unless hasThreadEnded says otherwise.
    virtual void stopThread(ThreadId id) = 0;
    // Whether thread `id` has left its entry function for good (or was
    // never created): only then may the code it ran be unloaded.
    virtual bool hasThreadEnded(ThreadId id) = 0;
    virtual ThreadId runningThreadId() = 0;
    // The id of the first registered name (in name order) that begins with
    // `name`; 0 when none does.
    virtual ThreadId threadIdByName(const std::string& name) = 0;
    virtual void schedulingLock(bool take) = 0;

    // Tells this scheduler from every other made in the process.
    std::uint64_t serial() const { return serial_; }

private:
    boost::signals2::scoped_connection functionThreadStart_;
    const std::uint64_t serial_;
};

// currentThreadId of the registered scheduler when the Scheduler interface
// is in use, else 0. That the interface is in use is found by a walk of
// the module graph; once it has been found for a scheduler, it holds for
// that scheduler's life, so exported calls, which all ask, do not walk
// again.
ThreadId currentKernelThreadId();

} // namespace tarnel
