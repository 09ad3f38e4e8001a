/*
 * Passes messages between tasks through one first-in first-out queue per receiving task. A post
 * copies the message into a pooled arena slot, appends it under the queue's lock and then releases
 * the queue's semaphore; receive acquires the semaphore, takes the front slot, copies the message
 * out and gives the slot back to the pool. Priority messages keep their place in arrival order and
 * are only counted. Scans walk a queue without removing anything, resuming from the sequence
 * number stored in the caller's cursor.
 */
#include "DefaultMessageApi.h"

#include "EventThread.h"
#include "KernelFailure.h"
#include "Scheduler.h"
#include "Semaphore.h"
#include "Watchdog.h"

#include "util/LogPrint.h"
#include "util/Services.h"

#include "platform/DeviceArena.h"
#include "platform/HostThread.h"

#include <deque>
#include <vector>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultMessageApi);
TARNEL_REGISTER_INTERFACE(tarnel::TaskApi);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/DefaultMessageApi";

// One queued item. The message comes first: its address is the slot's.
struct Slot {
    HandheldMessage message;
    std::uint8_t sender;
    bool priority;
    std::uint64_t sequence;
};

// Slots carved out of the device arena, reused for the life of the
// process (the arena never gives memory back).
class SlotPool {
public:
    // Never destroyed, so queues destroyed during process exit can still give their slots back.
    static SlotPool& instance() {
        static SlotPool* pool = new SlotPool;
        return *pool;
    }

    Slot* take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            auto* chunk = static_cast<Slot*>(
                platform::DeviceArena::global().allocate(sizeof(Slot) * kChunk, alignof(Slot) < 16 ? 16 : alignof(Slot)));
            // Pushed from last to first, so take, which pops the back, hands out chunk[0] first
            // and then rising addresses.
            for (std::size_t i = kChunk; i > 0; --i) {
                free_.push_back(&chunk[i - 1]);
            }
        }
        Slot* slot = free_.back();
        free_.pop_back();
        return slot;
    }

    void give(Slot* slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(slot);
    }

private:
    static constexpr std::size_t kChunk = 1024;
    std::mutex mutex_;
    std::vector<Slot*> free_;
};

} // namespace

class DefaultMessageApi::Queue {
public:
    explicit Queue(std::uint8_t task) : task(task) {}
    ~Queue() {
        for (Slot* slot : items) {
            SlotPool::instance().give(slot);
        }
    }

    const std::uint8_t task;
    // Guards the containers (the simulated interrupt lock alone does not
    // cover a UI thread whose timed lock failed).
    std::mutex mutex;
    // Kept in sequence order without gaps: enqueue numbers items consecutively at the back and
    // receive removes only from the front. The index arithmetic in after depends on this.
    std::deque<Slot*> items;
    std::uint64_t nextSequence = 1;
    std::int32_t priorityCount = 0;
    Semaphore semaphore{100, 0};

    // The first item after the one numbered `sequence`, or null.
    Slot* after(std::uint64_t sequence) {
        if (items.empty()) {
            return nullptr;
        }
        std::uint64_t first = items.front()->sequence;
        // With items 5, 6 and 7 queued, after(5) gives index 5 + 1 - 5 = 1, which is item 6, and
        // after(7) gives 3, past the end, so null. Once 5 and 6 have been received, after(5) takes
        // the first branch and gives index 0, item 7; without that branch the unsigned subtraction
        // would wrap.
        std::uint64_t index = sequence + 1 <= first ? 0 : sequence + 1 - first;
        return index < items.size() ? items[index] : nullptr;
    }
};

DefaultMessageApi::DefaultMessageApi(OptionSet&) {}

DefaultMessageApi::~DefaultMessageApi() = default;

// The reference stays valid after the lock is dropped: the map owns the queue by pointer and no
// entry is removed.
DefaultMessageApi::Queue& DefaultMessageApi::ensureQueue(std::uint8_t task) {
    std::lock_guard<std::mutex> lock(queuesMutex_);
    std::unique_ptr<Queue>& queue = queues_[task];
    if (!queue) {
        queue = std::make_unique<Queue>(task);
    }
    return *queue;
}

bool DefaultMessageApi::post(std::uint8_t task, const HandheldMessage* message) {
    return postTo(task, message, false);
}

bool DefaultMessageApi::postPriority(std::uint8_t task, const HandheldMessage* message) {
    return postTo(task, message, true);
}

// A message for task 19 is logged once, before it is queued.
static Slot* prepareSlot(std::uint8_t task, std::uint8_t sender, const HandheldMessage& message, bool priority) {
    if (task == thread_id::kApplication) {
        logPostedMessage(message);
    }
    Slot* slot = SlotPool::instance().take();
    slot->message = message;
    slot->sender = sender;
    slot->priority = priority;
    return slot;
}

// The caller holds the queue's lock with interrupts disabled.
static void enqueue(DefaultMessageApi::Queue& queue, Slot* slot) {
    slot->sequence = queue.nextSequence++;
    queue.items.push_back(slot);
    if (slot->priority) {
        ++queue.priorityCount;
    }
}

bool DefaultMessageApi::postTo(std::uint8_t task, const HandheldMessage* message, bool priority) {
    Queue& queue = ensureQueue(task);
    Slot* slot = prepareSlot(queue.task, currentTaskId(), *message, priority);
    {
        InterruptsDisabled disabled;
        std::lock_guard<std::mutex> lock(queue.mutex);
        enqueue(queue, slot);
    }
    // Released after the item is in place, so a receiver woken by it finds a message.
    queue.semaphore.release();
    return true;
}

bool DefaultMessageApi::updateOrPost(std::uint8_t task, const std::function<bool(HandheldMessage&)>& update,
                                     const HandheldMessage& message) {
    Queue& queue = ensureQueue(task);
    const std::uint8_t sender = currentTaskId();
    {
        InterruptsDisabled disabled;
        std::lock_guard<std::mutex> lock(queue.mutex);
        // Newest first; the first message that update accepts ends the search. update runs with
        // the queue's lock held, so it must not call back into an operation on this queue. An
        // absorbed message adds no item, so the semaphore is left alone.
        for (auto it = queue.items.rbegin(); it != queue.items.rend(); ++it) {
            if (update((*it)->message)) {
                return false;
            }
        }
        enqueue(queue, prepareSlot(queue.task, sender, message, false));
    }
    queue.semaphore.release();
    return true;
}

std::uint8_t DefaultMessageApi::receive(HandheldMessage* out) {
    Queue& queue = ensureQueue(currentTaskId());
    kickWatchdog();
    queue.semaphore.acquire();
    kickWatchdog();
    Slot* slot = nullptr;
    {
        InterruptsDisabled disabled;
        std::lock_guard<std::mutex> lock(queue.mutex);
        // On this path *out is left untouched and 0 is returned in place of a sender.
        if (queue.items.empty()) {
            LogPrint(2, kSource, __LINE__, "Queue empty after lock");
            return 0;
        }
        slot = queue.items.front();
        queue.items.pop_front();
        if (slot->priority) {
            --queue.priorityCount;
        }
    }
    *out = slot->message;
    // Read before the slot goes back, since another post may then take and overwrite it at once.
    std::uint8_t sender = slot->sender;
    SlotPool::instance().give(slot);
    return sender;
}

bool DefaultMessageApi::peek() {
    Queue& queue = ensureQueue(currentTaskId());
    std::lock_guard<std::mutex> lock(queue.mutex);
    return !queue.items.empty();
}

std::int32_t DefaultMessageApi::priorityCount() {
    Queue& queue = ensureQueue(currentTaskId());
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.priorityCount;
}

std::int32_t DefaultMessageApi::scan(std::uint8_t task, std::int32_t cursor, std::uint32_t* out) {
    ThreadId caller = currentKernelThreadId();
    if (task < caller && !interruptContextFlag()) {
        reportCatastrophicFailure("Can't Scan Higher Priority Queue!", failure_code::kHigherPriorityQueueScan);
    }
    Queue& queue = ensureQueue(task);
    InterruptsDisabled disabled;
    std::lock_guard<std::mutex> cursorsLock(cursorsMutex_);
    CursorKey key{caller, caller == 0 ? static_cast<long>(platform::HostThread::currentId()) : 0};
    Cursor& position = cursors_[key];
    Slot* slot = nullptr;
    if (cursor == 0) {
        position.queue = &queue;
        std::lock_guard<std::mutex> lock(queue.mutex);
        slot = queue.items.empty() ? nullptr : queue.items.front();
    } else if (cursor != position.count || position.queue == nullptr) {
        // Only the value returned by the caller's last scan can resume it: after a return of 2, a
        // cursor of 1 ends here, as does any nonzero cursor once the scan has run off the end.
        fatalAssertion(kSource, __LINE__, "Stored message queue pointers not supported");
        return 0;
    } else {
        std::lock_guard<std::mutex> lock(position.queue->mutex);
        slot = position.queue->after(position.lastSequence);
    }
    if (slot == nullptr) {
        position.count = 0;
        return 0;
    }
    position.lastSequence = slot->sequence;
    ++position.count;
    // A restart drops the old count: after a return of 2, cursor 0 would otherwise give 3.
    if (cursor == 0) {
        position.count = 1;
    }
    *out = platform::DeviceArena::global().toDevice(&slot->message);
    return position.count;
}

// Posts store this id as the sender; receive, peek and priorityCount use it to choose the queue,
// so they act only on the caller's own.
std::uint8_t DefaultMessageApi::currentTaskId() {
    return static_cast<std::uint8_t>(Scheduler::instance().currentThreadId());
}

void DefaultMessageApi::yield() {
    kickWatchdog();
}

} // namespace tarnel
