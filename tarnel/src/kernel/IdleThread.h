// IdleThread: the module that owns kernel thread 20, the last to be chosen.
//
// It runs only when every other kernel thread is blocked or stopped; each
// round it kicks the watchdog (when one is in use) and puts the simulated
// processor to sleep until the next interrupt, so an idle simulator uses no
// host processor time and the watchdog expires only when the kernel
// threads stay busy without a pause. Destroying the module does not stop
// the thread (the scheduling lock is held for good by then).
#pragma once

#include "module/Module.h"

class IdleThread : public tarnel::GlobalModule<IdleThread> {
public:
    explicit IdleThread(tarnel::OptionSet& options);

    // The loop; never returns.
    void run();
};
