// TimerImpl: a host-backed timer counted in timer ticks, as the timer
// factory makes it for a TimerHandle, which owns it.
#pragma once

#include <cstdint>

namespace tarnel {

class TimerImpl {
public:
    virtual ~TimerImpl() = default;
    // Expires once, `ticks` from now.
    virtual void startOnce(std::uint32_t ticks) = 0;
    // Expires every `ticks`, the first time `ticks` from now.
    virtual void startPeriodic(std::uint32_t ticks) = 0;
    // Disarms the timer; an expiry not yet announced is not announced.
    virtual void stop() = 0;
};

} // namespace tarnel
