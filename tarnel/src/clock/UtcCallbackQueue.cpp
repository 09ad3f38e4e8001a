#include "UtcCallbackQueue.h"

#include "TimeApi.h"
#include "TimerExpiredEvent.h"
#include "TimerHandle.h"

#include "util/LogPrint.h"
#include "util/Services.h"

#include <mutex>
#include <queue>
#include <vector>

namespace tarnel {

namespace {

const char* const kSource = "src/clock/UtcCallbackQueue";

struct Entry {
    std::uint64_t dueUtcMs;
    // Order of adding, so that entries due at the same time run in the
    // order they were added.
    std::uint64_t sequence;
    std::function<void()> function;
};

struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
        return a.dueUtcMs != b.dueUtcMs ? a.dueUtcMs > b.dueUtcMs : a.sequence > b.sequence;
    }
};

struct Queue {
    TimerHandle timer{1000};
    std::mutex mutex;
    std::priority_queue<Entry, std::vector<Entry>, Later> entries;
    std::uint64_t nextSequence = 0;
    bool connected = false;
};

// Built at static initialisation, so the timer draws its id then, as the
// program's other handles built then do.
Queue& queue() {
    static Queue* instance = new Queue;
    return *instance;
}
[[maybe_unused]] const bool builtAtStart = (queue(), true);

// Arms the queue timer for the earliest entry. The timer is started
// outside the queue's lock: a start reads the real-time clock, which takes
// the interrupt lock, and the event thread holds that lock while it runs
// the queue. So after each start the earliest entry is checked again, and
// the timer re-armed when another thread changed it meanwhile; the last
// start is always followed by such a check.
void armForEarliest(Queue& q) {
    std::unique_lock<std::mutex> lock(q.mutex);
    while (!q.entries.empty()) {
        std::uint64_t due = q.entries.top().dueUtcMs;
        lock.unlock();
        q.timer.startAtUtc(due);
        lock.lock();
        if (q.entries.empty() || q.entries.top().dueUtcMs == due) {
            return;
        }
    }
}

} // namespace

void UtcCallbackQueue::callAfter(std::uint32_t delayMs, std::function<void()> function) {
    Queue& q = queue();
    std::uint64_t due = currentUtcTime() + delayMs;
    bool arm = false;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.connected) {
            q.connected = true;
            // Lasts for the life of the process.
            TimerExpiredEvent::connect(q.timer.getId(), &UtcCallbackQueue::runDue, 50);
        }
        std::uint64_t previousTop = q.entries.empty() ? 0 : q.entries.top().dueUtcMs;
        q.entries.push(Entry{due, q.nextSequence++, std::move(function)});
        // Otherwise the timer stays armed for the earlier entry.
        arm = previousTop == 0 || due < previousTop;
    }
    if (arm) {
        armForEarliest(q);
    }
}

void UtcCallbackQueue::runDue(const TimerExpiredEvent&) {
    Queue& q = queue();
    std::uint64_t now = currentUtcTime();
    for (;;) {
        std::function<void()> function;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            if (q.entries.empty() || q.entries.top().dueUtcMs > now) {
                break;
            }
            // Off the queue before it runs.
            function = std::move(const_cast<Entry&>(q.entries.top()).function);
            q.entries.pop();
        }
        try {
            function();
        } catch (const std::exception& exception) {
            LogPrint(1, kSource, __LINE__, "Exception in a UTC callback");
            services().failures().reportException(exception, "in a UTC callback", true);
        }
    }
    armForEarliest(q);
}

std::uint32_t UtcCallbackQueue::timerId() {
    return queue().timer.getId();
}

std::size_t UtcCallbackQueue::pending() {
    Queue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.entries.size();
}

} // namespace tarnel
