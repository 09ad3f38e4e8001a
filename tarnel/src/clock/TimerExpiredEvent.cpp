/*
 * Carries an expiry under the handle's id, taken from a live handle or from copies made earlier,
 * and drops it at dispatch once the handle's lifetime has ended.
 */
#include "TimerExpiredEvent.h"

namespace tarnel {

TimerExpiredEvent::TimerExpiredEvent(const TimerHandle& handle) : handle_(&handle), lifetime_(handle.lifetime()) {
    sourceId = handle.getId();
}

TimerExpiredEvent::TimerExpiredEvent(const TimerHandle* handle, std::uint32_t handleId,
                                     std::weak_ptr<const void> lifetime)
    : handle_(handle), lifetime_(std::move(lifetime)) {
    sourceId = handleId;
}

bool TimerExpiredEvent::dispatch() {
    if (lifetime_.expired()) {
        return true;
    }
    return Event::dispatch();
}

} // namespace tarnel
