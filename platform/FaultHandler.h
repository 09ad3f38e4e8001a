// FaultHandler: what happens when a thread of ours takes a processor fault.
//
// Once installed, the process catches SIGSEGV, SIGBUS, SIGFPE and SIGILL on
// an alternate signal stack. A fault on a thread that enabled the handling
// for itself (enableOnThisThread) is handed, as a FaultInfo, to the reporter
// given at installation; the reporter runs inside the signal handler and
// must be async-signal-safe. The process then ends with the exit code that
// the reporter returns: nothing continues after a processor fault. A fault
// on any other thread takes the host's default action (the signal is
// re-raised with its default disposition). SIGTRAP is never caught, so
// breakpoints reach a debugger.
#pragma once

#include <cstdint>

namespace tarnel::platform {

struct FaultInfo {
    int signal = 0;             // SIGSEGV, SIGBUS, SIGFPE or SIGILL
    int code = 0;               // the signal's si_code (FPE_INTDIV, ...)
    bool write = false;         // SIGSEGV: the access was a write
    bool stackOverflow = false; // SIGSEGV: the address lies in the thread's stack guard
    std::uintptr_t address = 0; // the faulting address (si_addr)
};

// Async-signal-safe; returns the process's exit code.
using FaultReporter = int (*)(const FaultInfo& fault) noexcept;

class FaultHandler {
public:
    // Installs the process-wide handlers (once; a later call only replaces
    // the reporter). Throws PlatformError when sigaction fails.
    static void install(FaultReporter reporter);

    // Gives the calling thread its alternate signal stack and marks it so
    // that its faults are reported. Idempotent. Throws PlatformError when
    // the stack cannot be set.
    static void enableOnThisThread();

    static bool enabledOnThisThread();
};

} // namespace tarnel::platform
