/*
 * Starts a kernel thread from the module's constructor that kicks the watchdog before each sleep
 * until the next interrupt.
 */
#include "IdleThread.h"

#include "EventThread.h"
#include "Scheduler.h"
#include "Watchdog.h"

TARNEL_REGISTER_GLOBAL_MODULE(IdleThread);

IdleThread::IdleThread(tarnel::OptionSet&) {
    tarnel::Scheduler::instance().createThread(tarnel::thread_id::kIdle, [this] { run(); }, "", 10240);
}

void IdleThread::run() {
    for (;;) {
        tarnel::kickWatchdog();
        tarnel::sleepUntilInterrupt();
    }
}
