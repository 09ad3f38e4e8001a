// Watchdog: catches a simulated device that has stopped making progress.
//
// Waiting for a message, yielding, the idle thread's loop and the exported
// watchdog call kick it; when a whole period passes after an expiry without
// a kick, the implementation reports the failure
// failure_code::kWatchdogTimeout. `expired` is set at an expiry and
// cleared by every kick. Without a watchdog module nothing kicks
// and nothing fires: kickWatchdog checks for the interface first. A kick is
// also a safe point of the processor lock (ProcessorScope.h).
#pragma once

#include "module/Module.h"

#include <atomic>

namespace tarnel {

class Watchdog : public GlobalInterface<Watchdog> {
public:
    using GlobalInterface::GlobalInterface;

    virtual void kick() = 0;
    bool isExpired() const { return expired.load(); }
    virtual void enable(bool on) = 0;

protected:
    std::atomic<bool> expired{false};
};

// Kicks the watchdog when the interface is in use; otherwise only the safe
// point.
void kickWatchdog();

} // namespace tarnel
