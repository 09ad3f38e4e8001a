#include "Scheduler.h"

#include "FunctionThread.h"
#include "StartingUpEvent.h"

TARNEL_REGISTER_INTERFACE(tarnel::Scheduler);

namespace tarnel {

Scheduler::Scheduler(OptionSet& options)
    : GlobalInterface(options),
      functionThreadStart_(StartingUpEvent::connect([](const StartingUpEvent& event) { FunctionThread::start(event); },
                                                    50)) {}

Scheduler::~Scheduler() {
    FunctionThread::reset();
}

ThreadId currentKernelThreadId() {
    if (Scheduler::isRequired() && Singleton<Scheduler>::hasInstance()) {
        return Scheduler::instance().currentThreadId();
    }
    return 0;
}

} // namespace tarnel
