/*
 * Answers which kernel thread is calling without needing a scheduler to exist, and ties the
 * function thread's start and reset to the scheduler's life.
 */
#include "Scheduler.h"

#include "FunctionThread.h"
#include "StartingUpEvent.h"

#include <atomic>

TARNEL_REGISTER_INTERFACE(tarnel::Scheduler);

namespace tarnel {

namespace {

std::uint64_t nextSchedulerSerial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// The serial of the last scheduler found in use (0: none yet).
std::atomic<std::uint64_t> schedulerInUse{0};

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
    if (!Singleton<Scheduler>::hasInstance()) {
        return 0;
    }
    Scheduler& scheduler = Scheduler::instance();
    // Serials begin at 1, so the initial 0 matches no scheduler and the first call asks
    // isRequired. Only a positive answer is stored; after a negative one the next call asks again.
    if (schedulerInUse.load(std::memory_order_relaxed) != scheduler.serial()) {
        if (!Scheduler::isRequired()) {
            return 0;
        }
        schedulerInUse.store(scheduler.serial(), std::memory_order_relaxed);
    }
    return scheduler.currentThreadId();
}

} // namespace tarnel
