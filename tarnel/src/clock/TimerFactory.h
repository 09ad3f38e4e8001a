// TimerFactory: makes the host-backed timers of TimerHandles.
//
// The rate of the timer ticks is the integer option "frequency" of the
// TimerFactory interface's own option set, read when the interface is
// built, so every implementation sees the same value. The ticks are the
// real-time clock's: a start adds a tick count to its reading and an
// expiry compares the two.
#pragma once

#include "TimerImpl.h"

#include "module/Module.h"

#include <cstdint>
#include <memory>

namespace tarnel {

class TimerHandle;

class TimerFactory : public GlobalInterface<TimerFactory> {
public:
    explicit TimerFactory(OptionSet& options);

    // A new, not armed timer that announces its expiries for `handle`.
    virtual std::unique_ptr<TimerImpl> createTimer(TimerHandle& handle) = 0;

    // Timer ticks per second.
    const std::uint32_t frequency;
};

} // namespace tarnel
