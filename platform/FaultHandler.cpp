/*
 * Catches the fault signals for the whole process but reports only those of threads that opted in.
 * install sets the handlers; enableOnThisThread makes sure the calling thread has a separate stack
 * for the handler and notes where its own stack ends. A fault on such a thread goes to
 * handleFault, which fills a FaultInfo, hands it to the reporter and ends the process with the
 * code the reporter returns.
 */
#include "platform/FaultHandler.h"

#include "platform/PlatformError.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tarnel::platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kAlternateStackSize = 64 * 1024;
constexpr std::size_t kMinimumExistingStack = 16 * 1024;
// Faults this far below the lowest usable stack byte count as overflows.
constexpr std::uintptr_t kGuardSlack = 64 * 1024;

std::atomic<FaultReporter> reporter{nullptr};
std::once_flag installOnce;

// Read inside the signal handler: initial-exec keeps the access free of
// any allocation.
__attribute__((tls_model("initial-exec"))) thread_local bool threadEnabled = false;
__attribute__((tls_model("initial-exec"))) thread_local std::uintptr_t stackLow = 0;

// One alternate stack per enabled thread, freed when the thread ends.
struct AlternateStack {
    void* memory = nullptr;
    ~AlternateStack() {
        if (memory != nullptr) {
            // Disabled before unmapping, so that no later signal on this thread is delivered on
            // memory that is gone.
            stack_t none{};
            none.ss_flags = SS_DISABLE;
            sigaltstack(&none, nullptr);
            munmap(memory, kAlternateStackSize);
        }
    }
};
thread_local AlternateStack alternateStack;

void installAlternateStack();
void recordStackBounds();

void handleFault(int signal, siginfo_t* info, void* context) {
    if (!threadEnabled) {
        // Not one of ours: default action once the handler returns and the
        // instruction faults again.
        struct sigaction defaults{};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        sigaction(signal, &defaults, nullptr);
        return;
    }
    FaultInfo fault;
    fault.signal = signal;
    fault.code = info->si_code;
    fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (signal == SIGSEGV) {
#if defined(__x86_64__)
        auto* uc = static_cast<ucontext_t*>(context);
        // Bit 1 of the x86 page-fault error code marks a write: 6 (user write) gives true, 4 (user
        // read) gives false.
        fault.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
        (void)context;
#endif
        // An unknown bound (0) never counts as an overflow. With stackLow 0x100000, addresses from
        // 0xF0000 through 0x100FFF do: 64 KiB below the bound and the first 4096 bytes above it.
        fault.stackOverflow = stackLow != 0 && fault.address < stackLow + 4096 &&
                              fault.address + kGuardSlack >= stackLow;
    }
    int exitCode = 1;
    if (FaultReporter report = reporter.load()) {
        exitCode = report(fault);
    }
    _exit(exitCode);
}

} // namespace

void FaultHandler::install(FaultReporter newReporter) {
    // Stored before the handlers go in, so the first fault already finds it. Once the handlers are
    // in, a later install only swaps the reporter; if a sigaction failure throws, the once flag
    // stays unset and the next install tries again.
    reporter.store(newReporter);
    std::call_once(installOnce, [] {
        struct sigaction action{};
        action.sa_sigaction = handleFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signal : kFaultSignals) {
            if (sigaction(signal, &action, nullptr) != 0) {
                throwLastError("sigaction");
            }
        }
    });
}

void FaultHandler::enableOnThisThread() {
    if (threadEnabled) {
        return;
    }
    // A thread that already has an alternate stack (a sanitizer runtime
    // gives every thread one) keeps it: the report needs little room.
    stack_t existing{};
    bool haveStack = sigaltstack(nullptr, &existing) == 0 && (existing.ss_flags & SS_DISABLE) == 0 &&
                     existing.ss_size >= kMinimumExistingStack;
    if (!haveStack) {
        installAlternateStack();
    }
    recordStackBounds();
    // Set last: if the stack setup throws, the thread stays disabled and its faults take the
    // default action.
    threadEnabled = true;
}

namespace {

void installAlternateStack() {
    void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throwLastError("mmap alternate signal stack");
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        // Saved because munmap may change errno.
        int error = errno;
        munmap(memory, kAlternateStackSize);
        throw PlatformError("sigaltstack", error);
    }
    // Recorded only after sigaltstack succeeded, so the destructor never disables a stack that was
    // not installed here.
    alternateStack.memory = memory;
}

void recordStackBounds() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* base = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &base, &size) == 0) {
            // The lowest address of the stack, which grows down towards it; if either query fails,
            // stackLow stays 0.
            stackLow = reinterpret_cast<std::uintptr_t>(base);
        }
        pthread_attr_destroy(&attributes);
    }
}

} // namespace

bool FaultHandler::enabledOnThisThread() {
    return threadEnabled;
}

} // namespace tarnel::platform
