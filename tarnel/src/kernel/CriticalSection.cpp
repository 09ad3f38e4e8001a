/*
 * Checks every entry to and exit from a critical section for interrupt context before it reaches
 * the implementation's doEnter or doLeave.
 */
#include "CriticalSection.h"

#include "EventThread.h"
#include "KernelFailure.h"

TARNEL_REGISTER_INTERFACE(tarnel::CriticalSection);

namespace tarnel {

namespace {

const char* const kSource = "src/kernel/CriticalSection";

// Both must hold: another thread that runs while the flag is set still passes.
bool inInterruptFunction() {
    return interruptContextFlag() && isEventThread();
}

} // namespace

void CriticalSection::enter() {
    if (inInterruptFunction()) {
        fatalAssertion(kSource, __LINE__, "Attempt to enter critical section while in interrupt handler");
    }
    doEnter();
}

void CriticalSection::leave() {
    if (inInterruptFunction()) {
        fatalAssertion(kSource, __LINE__, "Attempt to leave critical section while in interrupt handler");
    }
    doLeave();
}

} // namespace tarnel
