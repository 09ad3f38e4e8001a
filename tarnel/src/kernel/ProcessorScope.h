// ProcessorScope: how a kernel thread enters and leaves simulator code.
//
// The processor lock P (ProcessorLock.h) is held by the running kernel
// thread while it runs simulator code. Each kernel thread has a gate, open
// only while the scheduler lets it run (KernelThreadGate). Every exported
// function opens a ProcessorScope, which keeps a per-thread depth: coming
// from the thread's own code (depth 0 to 1) a kernel thread waits at its
// gate, takes P and checks the gate again; going back (1 to 0) it drops P
// unless simulated interrupts are disabled, in which case it keeps P while
// it runs its own code until an export enables them again. Nested scopes,
// and threads that are not kernel threads, leave P alone.
//
// Scope entry and exit are safe points, as is processorSafePoint (the
// watchdog's hit): there the thread holding P gives it up when a service
// pass waits for it or its gate has closed, provided interrupts are enabled
// and it holds no host mutex (NoProcessorYield); it re-enters through its
// gate afterwards. Every wait of a kernel thread drops P and re-enters
// through the gate (ProcessorLock::Released, whose re-entry the scheduler
// routes here).
//
// Kernel threads whose body is simulator code run it inside
// enterKernelThreadBody/leaveKernelThreadBody (depth 1, P held); a call
// into code that is not the simulator's (the hosted application, extension
// libraries) is wrapped in a ForeignCallScope, which drops P for the call.
#pragma once

#include <chrono>

namespace tarnel {

// The scheduler's view of one kernel thread, installed on its host thread.
class KernelThreadGate {
public:
    virtual ~KernelThreadGate() = default;
    // True while the scheduler lets this thread run.
    virtual bool isOpen() const = 0;
    // Parks the calling thread while the gate is closed.
    virtual void park() = 0;
    // True once the thread has ended for good: it no longer takes P.
    virtual bool isFinished() const = 0;
};

class ProcessorScope {
public:
    ProcessorScope();
    ~ProcessorScope();
    ProcessorScope(const ProcessorScope&) = delete;
    ProcessorScope& operator=(const ProcessorScope&) = delete;
};

class ForeignCallScope {
public:
    ForeignCallScope();
    ~ForeignCallScope();
    ForeignCallScope(const ForeignCallScope&) = delete;
    ForeignCallScope& operator=(const ForeignCallScope&) = delete;

private:
    int savedDepth_;
};

// Marks a stretch in which the calling thread holds a host mutex: safe
// points do not yield inside it.
class NoProcessorYield {
public:
    NoProcessorYield();
    ~NoProcessorYield();
    NoProcessorYield(const NoProcessorYield&) = delete;
    NoProcessorYield& operator=(const NoProcessorYield&) = delete;
};

void processorSafePoint();

// The kernel thread body's frame: installs the gate, waits until it opens,
// takes P (depth 1). The leave drops P when held and removes the gate.
void enterKernelThreadBody(KernelThreadGate& gate);
void leaveKernelThreadBody();

// The gate of the calling thread, null on threads that are not kernel
// threads.
KernelThreadGate* currentKernelThreadGate();
int processorDepth();

// Waits at the calling kernel thread's gate and takes P (the re-entry
// after a wait). On other threads it takes P plainly.
void reenterProcessor();

// Returns once no kernel thread runs simulator code: the running one has
// reached a safe point or a wait (used before modules are destroyed, with
// the scheduling lock taken). Called on a thread that is not a kernel
// thread.
void waitUntilNoKernelThreadRunsSimulatorCode();
// The same, waiting at most `limit`: false when a kernel thread still runs
// simulator code after that time (it holds the processor with interrupts
// disabled, or has not reached a safe point).
bool waitUntilNoKernelThreadRunsSimulatorCode(std::chrono::milliseconds limit);

} // namespace tarnel
