// UtcCallbackQueue: runs functions once, on the event thread, a number of
// milliseconds of UTC time from now.
//
// One process-wide queue, ordered by due UTC time, sits on one timer handle
// (in milliseconds) whose expiry runs every entry that is due by then and
// re-arms the timer for the earliest one left. Any thread may add entries:
// the queue is locked. An entry is taken off the queue before it runs, so
// an entry that its function adds is neither lost nor run twice (it runs in
// the same pass when it is due by the pass's time, otherwise later). A
// function that throws is reported as an ignorable failure and the pass
// goes on, and the timer is always re-armed while entries are left.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnel {

class TimerExpiredEvent;

class UtcCallbackQueue {
public:
    // Runs `function` once, on the event thread, when the UTC time has
    // advanced by `delayMs`.
    static void callAfter(std::uint32_t delayMs, std::function<void()> function);
    // The queue timer's expiry handler.
    static void runDue(const TimerExpiredEvent& event);

    // The id of the queue's timer handle, and the number of waiting entries.
    static std::uint32_t timerId();
    static std::size_t pending();
};

} // namespace tarnel
