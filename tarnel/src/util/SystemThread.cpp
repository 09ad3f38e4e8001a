/*
 * Starts named host threads and carries each body's outcome to the log or the failure reporter.
 * The constructor stores name and body in a lambda for platform::HostThread; once resumed, that
 * lambda runs threadEntry, which marks and names the thread before it calls the body. Platform
 * errors from creating, resuming and suspending are logged with their number and turned into
 * Exception, while a failed priority change is only logged. The owner must call resume() after
 * construction to let the body run.
 */
#include "SystemThread.h"

#include "Exception.h"
#include "LogPrint.h"
#include "Services.h"
#include "platform/PlatformError.h"

#include <cxxabi.h>

namespace tarnel {

namespace {

const char* const kSource = "src/util/SystemThread";

// Each thread has its own copy, false until threadEntry sets it, so reading it needs no lock.
thread_local bool isSystemThreadFlag = false;

void threadEntry(const std::string& name, std::function<void()>& body) {
    isSystemThreadFlag = true;
    LogPrint(0, kSource, __LINE__, "Starting system thread: %s", name.c_str());
    SystemThread::nameCurrentThread(name);
    try {
        installStructuredExceptionTranslator();
        body();
        // body refers to the copy held by the thread's lambda; clearing it destroys the captured
        // objects on this thread, before the thread is logged as ended.
        body = nullptr;
        LogPrint(0, kSource, __LINE__, "%s exited peacefully", name.c_str());
    } catch (KillCurrentThreadException& kill) {
        // The body's captures are released before afterUnwind runs, so that callback must not rely
        // on anything only they kept alive.
        body = nullptr;
        LogPrint(0, kSource, __LINE__, "%s stack unwound", name.c_str());
        if (kill.afterUnwind) {
            kill.afterUnwind();
        }
    } catch (const abi::__forced_unwind&) {
        // glibc unwinds a cancelled or exiting thread with this exception and aborts the process
        // if a handler swallows it, so this handler must stay ahead of catch (...).
        throw;
    } catch (const std::exception& exception) {
        body = nullptr;
        LogPrint(1, kSource, __LINE__, "%s exited due to undhandled exception", name.c_str());
        services().failures().reportException(exception, "on the thread named " + name, false);
    } catch (...) {
        // Not one of ours, but it must not end the process unreported.
        body = nullptr;
        LogPrint(1, kSource, __LINE__, "%s exited due to undhandled exception", name.c_str());
        std::runtime_error unknown("unknown exception");
        services().failures().reportException(unknown, "on the thread named " + name, false);
    }
}

} // namespace

SystemThread::SystemThread(const std::string& name, std::function<void()> body, int level, unsigned stackSize) {
    try {
        thread_ = platform::HostThread::create(
            [name, body = std::move(body)]() mutable {
                try {
                    threadEntry(name, body);
                } catch (const abi::__forced_unwind&) {
                    // The forced unwind has to get past this outer catch (...) as well.
                    throw;
                } catch (...) {
                    // Whatever the reporter itself throws ends here: the
                    // thread is over either way.
                }
            },
            stackSize);
    } catch (const platform::PlatformError& error) {
        LogPrint(1, kSource, __LINE__, "Thread creation error (%d)", error.errnoValue());
        LogPrint(1, kSource, __LINE__, "Error creating thread: %s", name.c_str());
        LogPrint(2, kSource, __LINE__, "Thread creation error");
        services().failures().catastrophicAssertionFailure(kSource, __LINE__, "Thread creation error");
        // Going on with a thread that does not exist helps nobody.
        throw Exception("Thread creation error");
    }
    // The thread is still suspended here, so its level is set before the body starts.
    setPriority(level);
}

unsigned SystemThread::resume() {
    try {
        return thread_.resume();
    } catch (const platform::PlatformError& error) {
        LogPrint(2, kSource, __LINE__, "Thread resumption error (%d)", error.errnoValue());
        // The exception carries no error number; that is in the log line only.
        throw Exception("Error resuming thread");
    }
}

unsigned SystemThread::suspend() {
    try {
        return thread_.suspend();
    } catch (const platform::PlatformError& error) {
        LogPrint(2, kSource, __LINE__, "Thread suspension error (%d)", error.errnoValue());
        throw Exception("Error suspending thread");
    }
}

void SystemThread::setPriority(int level) {
    if (!thread_.setPriority(level)) {
        LogPrint(1, kSource, __LINE__, "Failed to set thread priority.");
    }
}

SystemThread SystemThread::current() {
    return SystemThread(platform::HostThread::current());
}

bool SystemThread::isSystemThread() {
    return isSystemThreadFlag;
}

void SystemThread::nameCurrentThread(const std::string& name) {
    platform::HostThread::setCurrentName(name);
    setFaultThreadName(name);
}

void SystemThread::parkIfSuspended() {
    platform::HostThread::parkIfSuspended();
}

} // namespace tarnel
