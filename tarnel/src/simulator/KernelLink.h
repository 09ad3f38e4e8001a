// KernelLink: what the application shell asks of the simulated kernel's
// scheduler and session events, in one place.
//
// With a Scheduler module in use, application and extension threads are
// its kernel threads, the device is stopped through its scheduling lock
// (or, on a kernel thread, its critical section), and StartingUpEvent and
// ShuttingDownEvent frame the session. Without one, an application thread
// is a plain system thread and the rest does nothing; a library whose
// thread may still run is then never unloaded.
#pragma once

#include <functional>
#include <string>

namespace tarnel::kernel_link {

bool schedulerInUse();
// Stops every kernel thread for good from the calling thread on
// (RequestShutdown): the critical section on a kernel thread, otherwise
// the scheduling lock.
void stopDevice();
void schedulingLock(bool take);
// On the UI thread once events are directed to it, at the session's end:
// takes the scheduling lock, so that no kernel thread is scheduled again,
// and waits (at most a bounded time) until the running one has left
// simulator code at a safe point or a wait. False, and logged, when a
// kernel thread still runs simulator code: what it uses must then stay;
// `stillRunning` is then the id of the thread that ran when the lock was
// taken (0 when none did).
bool parkKernelThreads(int& stillRunning);

// Creates the thread `id` running `body`.
void createThread(int id, std::function<void()> body, const std::string& name, int stackSize);
// Stops thread `id`; true when it can no longer run library code.
bool stopThread(int id);
int currentThreadId();
int runningThreadId();

void fireStartingUp();
void dispatchShuttingDown();

} // namespace tarnel::kernel_link
