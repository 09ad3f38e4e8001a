// MessageApi and TaskApi: the handheld's task message queues and the
// identity of the calling task.
//
// Every task (a kernel thread, named by its ThreadId as an 8-bit task id)
// owns a first-in first-out queue of HandheldMessage records. Any thread
// posts; the task itself receives, blocking while its queue is empty. A
// priority post only counts the message (priorityCount); it does not jump
// the queue. scan walks a task's queue in place: cursor 0 starts at the
// head, each later call passes the value the previous call returned to the
// same caller, and the result is 0 at the end; `out` receives the device
// address of the queued message itself, which stays put while it is
// queued, so a caller may change it in place before it is received.
// updateOrPost is the one-step form of "change the waiting message, else
// post a new one": the queue stays locked between the search and the post
// or change, so the task never takes the message half way.
#pragma once

#include "HandheldMessage.h"

#include "module/Module.h"

#include <cstdint>
#include <functional>

namespace tarnel {

class MessageApi : public GlobalInterface<MessageApi> {
public:
    using GlobalInterface::GlobalInterface;

    virtual bool post(std::uint8_t task, const HandheldMessage* message) = 0;
    virtual bool postPriority(std::uint8_t task, const HandheldMessage* message) = 0;
    // Waits for the calling task's next message; returns its sender.
    virtual std::uint8_t receive(HandheldMessage* out) = 0;
    virtual bool peek() = 0;
    virtual std::int32_t priorityCount() = 0;
    virtual std::int32_t scan(std::uint8_t task, std::int32_t cursor, std::uint32_t* out) = 0;
    // Offers the messages queued for `task`, newest first, to `update` until
    // it returns true (it may change the message it is given); when it takes
    // none, posts `message` with normal priority. Returns true when it
    // posted. This body walks the queue with scan under disabled interrupts;
    // a queue of its own overrides it to hold its lock throughout.
    virtual bool updateOrPost(std::uint8_t task, const std::function<bool(HandheldMessage&)>& update,
                              const HandheldMessage& message);
};

class TaskApi : public GlobalInterface<TaskApi> {
public:
    using GlobalInterface::GlobalInterface;

    virtual std::uint8_t currentTaskId() = 0;
    // Kicks the watchdog; the caller keeps running.
    virtual void yield() = 0;
};

} // namespace tarnel
