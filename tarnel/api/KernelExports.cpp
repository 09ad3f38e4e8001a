// Exports with bodies of their own: the simulated interrupt switches, the
// processor status word and the watchdog kick. They open the processor
// scope but not the export guard.
#include "Exports.h"

#include "kernel/EventThread.h"
#include "kernel/ProcessorScope.h"
#include "kernel/Watchdog.h"

#include <atomic>

namespace {

// The state that the last DI found; one byte for all threads, no nesting.
std::atomic<bool> savedInterruptState{true};

} // namespace

TARNEL_EXPORT void DI() {
    tarnel::ProcessorScope processor;
    savedInterruptState = tarnel::setInterruptsEnabled(false);
}

TARNEL_EXPORT void EI() {
    tarnel::ProcessorScope processor;
    tarnel::setInterruptsEnabled(savedInterruptState.load());
}

TARNEL_EXPORT std::uint8_t IntDisable() {
    tarnel::ProcessorScope processor;
    return tarnel::setInterruptsEnabled(false) ? 0 : 1;
}

TARNEL_EXPORT void IntEnable(std::uint8_t code) {
    tarnel::ProcessorScope processor;
    if (code == 0) {
        tarnel::setInterruptsEnabled(true);
    }
}

TARNEL_EXPORT std::uint32_t GetCPSR() {
    tarnel::ProcessorScope processor;
    return tarnel::simulatedCpsr();
}

TARNEL_EXPORT std::uint32_t IsInInterrupt() {
    tarnel::ProcessorScope processor;
    return tarnel::interruptContextFlag() ? 1 : 0;
}

TARNEL_EXPORT void WdtHit() {
    tarnel::ProcessorScope processor;
    tarnel::kickWatchdog();
}
