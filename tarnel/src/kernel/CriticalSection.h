// CriticalSection: while one is held the scheduler switches to no other
// kernel thread; interrupts are still serviced and the interrupted thread
// gets the processor back. The nesting count is global, not tied to the
// thread that entered. enter and leave (the bodies of the exported
// KovEnterCriticalSection and KovLeaveCriticalSection) refuse to run inside
// an interrupt function with a fatal assertion, then call doEnter/doLeave.
#pragma once

#include "module/Module.h"

namespace tarnel {

class CriticalSection : public GlobalInterface<CriticalSection> {
public:
    using GlobalInterface::GlobalInterface;

    virtual void doEnter() = 0;
    virtual void doLeave() = 0;
    virtual bool isInCriticalSection() = 0;

    void enter();
    void leave();
};

} // namespace tarnel
