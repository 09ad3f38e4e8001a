// Services: what the foundation needs of the subsystems built on top of it.
//
// The failure reporter and the interrupt lock belong to the simulated
// kernel, the event queue to its event thread, and the shell's services
// (interactive or unattended run, UI thread, folders,
// dialogues, calls onto the UI thread, shutdown) to the application shell.
// Each is a small interface; services() hands out the ones in force. Until
// a subsystem installs its own, defaults stand in: a fatal report writes its
// title and text to the log and standard error and ends the process with
// the failure's exit code (FailureCodes.h); dialogues
// take their default answer; calls for the UI thread run at once on the
// calling thread; events wait in a queue until someone drains it. Tests
// install recording doubles with ScopedServices.
#pragma once

#include "Path.h"

#include <functional>
#include <memory>
#include <string>

namespace tarnel {

class SystemException;
class FunctionWithResultBase;

class FailureReporter {
public:
    virtual ~FailureReporter() = default;
    // The assertion failure (failure_code::kAssertionFailure) of `file` and
    // `line`, ignorable. May return.
    virtual void catastrophicAssertionFailure(const std::string& file, int line, const std::string& text) = 0;
    // A failure with its code (FailureCodes.h), which gives its title and
    // exit code. An ignorable failure lets the user go on past it. Returns
    // when the program goes on.
    virtual void reportFailure(const std::string& text, int code, bool ignorable) = 0;
    // The general code (failure_code::kGeneral) under a title of the
    // caller's. Returns when the program goes on.
    virtual void reportFailureWithTitle(const std::string& text, const std::string& title, bool ignorable) = 0;
    // An exception that ended a thread or an operation; skips an Exception
    // that is already reported.
    virtual void reportException(const std::exception& exception, const std::string& context, bool ignorable) = 0;
    // A processor fault turned into an exception.
    virtual void reportSystemException(const SystemException& exception) = 0;
};

class InterruptControl {
public:
    virtual ~InterruptControl() = default;
    // Enables or disables simulated interrupts for the calling context and
    // returns the previous state. Disabled sections of all threads exclude
    // one another.
    virtual bool setInterruptsEnabled(bool enable) = 0;
};

class EventQueue {
public:
    virtual ~EventQueue() = default;
    // Queues one dispatch for the event thread; returns at once.
    virtual void post(std::function<void()> dispatch) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;
    // False in unattended runs ("automate", "shutdown-after-startup").
    virtual bool isInteractive() = 0;
    virtual bool isUiThread() = 0;
    // The working directory at start-up, ending in a separator.
    virtual Path startDirectory() = 0;
    // $HOME/net/kov/tarnel/, created when missing.
    virtual Path userSettingsDirectory() = 0;
    virtual void showError(const std::string& text, const std::string& caption, bool html, bool wait) = 0;
    // "E&xit" ends the session with exit code 1; "&Continue" returns.
    virtual void showFatalErrorFromAnyThread(const std::string& text, const std::string& caption, bool html,
                                             bool direct, bool continueByDefault) = 0;
    // Takes ownership of `function` and deletes it after it has run.
    virtual void callOnUiThreadAsync(FunctionWithResultBase* function) = 0;
    virtual void callOnUiThreadSync(FunctionWithResultBase& function) = 0;
    virtual void requestShutdown(int exitCode) = 0;
};

// The services in force; never null.
class Services {
public:
    FailureReporter& failures() const;
    InterruptControl& interrupts() const;
    EventQueue& events() const;
    Shell& shell() const;

    // Installs a service (nullptr restores the default). The caller keeps
    // the object alive while it is installed.
    static void setFailureReporter(FailureReporter* reporter) noexcept;
    static void setInterruptControl(InterruptControl* control) noexcept;
    static void setEventQueue(EventQueue* queue) noexcept;
    static void setShell(Shell* shell) noexcept;
};

Services& services() noexcept;

// Disables simulated interrupts for a scope and enables them again at its
// end only when they were enabled at its start.
class InterruptsDisabled {
public:
    InterruptsDisabled() : wasEnabled_(services().interrupts().setInterruptsEnabled(false)) {}
    ~InterruptsDisabled() {
        if (wasEnabled_) {
            services().interrupts().setInterruptsEnabled(true);
        }
    }
    InterruptsDisabled(const InterruptsDisabled&) = delete;
    InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;

private:
    bool wasEnabled_;
};

// An event queue that keeps dispatches until drain() runs them, in order,
// on the draining thread. The default queue until the event thread exists.
class PendingEventQueue : public EventQueue {
public:
    void post(std::function<void()> dispatch) override;
    // Runs every queued dispatch, also those queued while draining. Returns
    // how many ran.
    std::size_t drain();
    std::size_t pending() const;

private:
    struct State;
    std::shared_ptr<State> state_ = makeState();
    static std::shared_ptr<State> makeState();
};

// The default event queue (drained by the tests of later subsystems until
// the event thread takes over).
PendingEventQueue& defaultEventQueue() noexcept;

// Ends the process at once with `exitCode` after flushing standard streams.
[[noreturn]] void endProcess(int exitCode) noexcept;

// Installs services for a scope and restores the defaults at its end.
class ScopedServices {
public:
    ScopedServices(FailureReporter* failures, InterruptControl* interrupts, EventQueue* events, Shell* shell);
    ~ScopedServices();
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;
};

} // namespace tarnel
