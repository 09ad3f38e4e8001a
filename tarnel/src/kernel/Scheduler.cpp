#include "Scheduler.h"

#include "FunctionThread.h"
#include "StartingUpEvent.h"

TARNEL_REGISTER_INTERFACE(tarnel::Scheduler);

#include <atomic>

namespace tarnel {

namespace {

std::uint64_t nextSchedulerSerial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// The kernel thread the calling host thread runs, and the serial of the
// scheduler that said so (0: nothing kept).
thread_local std::uint64_t keptSchedulerSerial = 0;
thread_local ThreadId keptKernelThreadId = 0;

} // namespace

Scheduler::Scheduler(OptionSet& options)
    : GlobalInterface(options),
      functionThreadStart_(StartingUpEvent::connect([](const StartingUpEvent& event) { FunctionThread::start(event); },
                                                    50)),
      serial_(nextSchedulerSerial()) {}

Scheduler::~Scheduler() {
    FunctionThread::reset();
}

ThreadId currentKernelThreadId() {
    if (keptSchedulerSerial != 0 && Singleton<Scheduler>::hasInstance() &&
        Scheduler::instance().serial() == keptSchedulerSerial) {
        return keptKernelThreadId;
    }
    if (Scheduler::isRequired() && Singleton<Scheduler>::hasInstance()) {
        Scheduler& scheduler = Scheduler::instance();
        const ThreadId id = scheduler.currentThreadId();
        // The event, UI and other threads are not kept: only kernel
        // threads are tied to their host thread.
        if (id > thread_id::kEvent) {
            keptSchedulerSerial = scheduler.serial();
            keptKernelThreadId = id;
        }
        return id;
    }
    return 0;
}

void forgetCurrentKernelThreadId() {
    keptSchedulerSerial = 0;
    keptKernelThreadId = 0;
}

} // namespace tarnel
