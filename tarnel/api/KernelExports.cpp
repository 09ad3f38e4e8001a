// Exports with bodies of their own: the simulated interrupt switches, the
// processor status word, the watchdog kick and the debug log. They open the
// processor scope but not the export guard.
#include "Exports.h"

#include "kernel/EventThread.h"
#include "kernel/ProcessorScope.h"
#include "kernel/Watchdog.h"
#include "util/LogPrint.h"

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

TARNEL_EXPORT void LogPrint(int level, const char* file, int line, const char* format, ...) {
    tarnel::ProcessorScope processor;
    va_list args;
    va_start(args, format);
    try {
        tarnel::logPrintList(level, file, line, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

TARNEL_EXPORT void ShowMemory(const char* file, int line, const char* text, const void* address, int length) {
    tarnel::ProcessorScope processor;
    tarnel::ShowMemory(file, line, text, address, length);
}
