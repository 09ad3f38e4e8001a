// DefaultMessageApi: the task message queues (MessageApi) and the task
// identity (TaskApi).
//
// A task's queue is made the first time any operation names the task, under
// a lock, and lives as long as the module. Queued messages live in slots of
// the device arena, so the address a scan hands out fits the 32-bit word of
// the exported scan call; a slot never moves while its message is queued.
// Items and counts change only with simulated interrupts disabled. Each
// queue's kernel semaphore (maximum 100, initial 0) counts its messages; a
// receive blocks the calling kernel thread on it.
//
// Scans keep one cursor per calling ThreadId; threads that share the pseudo
// id 0 get one cursor per host thread. A cursor remembers the sequence
// number of the message it returned last, so a receive of that message
// never leaves it pointing at a removed one. Scanning the queue of a task
// with a lower id than the caller's, outside interrupt context, reports
// failure_code::kHigherPriorityQueueScan and then goes on.
#pragma once

#include "MessageApi.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tarnel {

class DefaultMessageApi : public Implementation<DefaultMessageApi, MessageApi, TaskApi> {
public:
    explicit DefaultMessageApi(OptionSet& options);
    ~DefaultMessageApi() override;

    bool post(std::uint8_t task, const HandheldMessage* message) override;
    bool postPriority(std::uint8_t task, const HandheldMessage* message) override;
    std::uint8_t receive(HandheldMessage* out) override;
    bool peek() override;
    std::int32_t priorityCount() override;
    std::int32_t scan(std::uint8_t task, std::int32_t cursor, std::uint32_t* out) override;
    bool updateOrPost(std::uint8_t task, const std::function<bool(HandheldMessage&)>& update,
                      const HandheldMessage& message) override;

    std::uint8_t currentTaskId() override;
    void yield() override;

    class Queue;

private:
    struct Cursor {
        Queue* queue = nullptr;
        std::uint64_t lastSequence = 0;
        std::int32_t count = 0;
    };
    using CursorKey = std::pair<std::int32_t, long>;

    Queue& ensureQueue(std::uint8_t task);
    bool postTo(std::uint8_t task, const HandheldMessage* message, bool priority);

    std::mutex queuesMutex_;
    std::map<std::uint8_t, std::unique_ptr<Queue>> queues_;
    std::mutex cursorsMutex_;
    std::map<CursorKey, Cursor> cursors_;
};

} // namespace tarnel
