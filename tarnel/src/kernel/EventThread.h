// The event thread: the interrupt context of the simulated device.
//
// Everything that plays the part of an interrupt (a fired event, a timer
// expiry, a scheduler operation) is queued as an interrupt function. The
// "Event Thread" runs the queue in service passes. For a pass it takes the
// processor lock P (ProcessorLock.h: the running kernel thread stops at its
// next safe point) and the interrupt mutex I, in that order; the scheduler,
// when one is installed, takes its scheduling lock at the start of the pass
// and releases it at the end, where it picks the kernel thread that runs
// next. During the pass the simulated interrupts count as disabled and the
// interrupt-context flag is set.
//
// Disabling interrupts takes I on every thread, so device code keeps the
// event thread out exactly as on the real processor; the event thread (and
// the running kernel thread) share the processor's interrupt state, every
// other host thread has its own. The UI thread waits at most 1500 ms for I,
// so a hung event thread cannot freeze the windows.
//
// Before startEventThread and again after redirectEventsToUiThread, events
// and interrupt functions go to the UI thread instead (through the shell's
// UI-thread calls), so start-up and shutdown can fire events without an
// event thread. An interrupt function that throws is reported as an
// ignorable failure and the pass goes on; the thread-kill exception ends the
// event thread, with every lock released and waiting callers let go.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnel {

class FunctionWithResultBase;

// What a service pass asks of the scheduler, which installs itself while
// it exists (setInterruptScheduler).
class InterruptScheduler {
public:
    virtual ~InterruptScheduler() = default;
    // Called by a service pass on the event thread, which holds the
    // processor: true takes the scheduling lock, false releases one level of
    // it, at once (also when events were redirected during the pass).
    virtual void passSchedulingLock(bool take) = 0;
    // True on the host thread of the running kernel thread.
    virtual bool isRunningKernelThread() = 0;
};

// The watchdog as the idle sleep sees it.
class InterruptWatchdog {
public:
    virtual ~InterruptWatchdog() = default;
    virtual void setEnabled(bool enabled) = 0;
};

// Installs (nullptr removes) the scheduler and the watchdog. A module calls
// them from its constructor and destructor, on the UI thread.
void setInterruptScheduler(InterruptScheduler* scheduler) noexcept;
void setInterruptWatchdog(InterruptWatchdog* watchdog) noexcept;

// What startEventThread runs on the UI thread to let the window library
// process its pending messages first; the shell sets it (none by default).
void setUiMessagePump(std::function<void()> pump);

// Called on the UI thread once the modules exist (start-up, device restart):
// directs events to the event thread, creating it the first time.
void startEventThread();
// From now on events and interrupt functions go to the UI thread. Called
// from another thread than the event thread, it returns once a service pass
// under way has ended (waiting at most 1500 ms), so that the caller may
// tear down what the pass uses.
void redirectEventsToUiThread();
bool eventsDirectedToEventThread() noexcept;

// True on the event thread while events are directed to it, otherwise on
// the UI thread: the thread that delivers events.
bool isEventThread();

// Runs `function` as an interrupt function without waiting; while events
// are not directed to the event thread it goes to the UI thread.
void postToEventThread(std::function<void()> function);

// Runs `function` as an interrupt function and waits until it has run (at
// once on the event thread).
void callOnEventThreadSync(FunctionWithResultBase& function);
// The same for a plain function; while events are not directed to the
// event thread it runs on the UI thread and the caller waits for that.
void callOnEventThreadSync(std::function<void()> function);

// Enables or disables simulated interrupts for the calling context and
// returns the previous state. After shutdown has begun it does nothing and
// returns true.
bool setInterruptsEnabled(bool enable);

// The idle thread's way to stop the simulated processor until the next
// interrupt.
void sleepUntilInterrupt();

// 0x11 inside an interrupt function, plus 0x40 while the processor's
// interrupts are disabled: 0x00, 0x40 or 0x51.
std::uint32_t simulatedCpsr() noexcept;

// The simulated processor's interrupt state (InterruptsEnabledFlag) and
// whether interrupt functions are running (InterruptContextFlag).
bool interruptsEnabledFlag() noexcept;
// The interrupt state that setInterruptsEnabled would change for the
// calling thread: the processor's on the event thread and the running
// kernel thread, the thread's own elsewhere.
bool callerInterruptsEnabled();
bool interruptContextFlag() noexcept;
// True on the event thread from the start to the end of a service pass,
// also when events were redirected during the pass.
bool isInServicePass() noexcept;

// The shell's shutting-down flag: set on the UI thread just before events
// are redirected at shutdown; read here and by the UI-thread calls.
bool isShuttingDown() noexcept;
void setShuttingDown(bool shuttingDown) noexcept;

} // namespace tarnel
