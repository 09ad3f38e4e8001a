// TimerExpiredEvent: a timer has expired. Its source id is the id of the
// TimerHandle whose timer expired; handlers connect for that id.
//
// The event keeps the handle weakly: delivered after the handle has been
// deleted, it reaches no handler.
#pragma once

#include "TimerHandle.h"

#include "kernel/Event.h"

#include <memory>

namespace tarnel {

class TimerExpiredEvent : public EventTemplate<TimerExpiredEvent, Event> {
public:
    explicit TimerExpiredEvent(const TimerHandle& handle);
    // For a handle that may be deleted meanwhile: nothing is read from it.
    TimerExpiredEvent(const TimerHandle* handle, std::uint32_t handleId, std::weak_ptr<const void> lifetime);

    // The handle, or null once it has been deleted.
    const TimerHandle* handle() const { return lifetime_.expired() ? nullptr : handle_; }

    bool dispatch() override;

    // TimerExpiredEvent::connect(id, function, priority) connects a function
    // for the expiries of the handle with that id.

private:
    const TimerHandle* handle_;
    std::weak_ptr<const void> lifetime_;
};

} // namespace tarnel
