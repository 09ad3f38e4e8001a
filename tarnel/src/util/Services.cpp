/*
 * Gives the process one replaceable set of services: failure reporting, interrupt control, an
 * event queue and a shell. Each getter loads an atomic pointer and falls back to a default, built
 * on first use, while that pointer is null. The default reporter and shell work without a user
 * interface: they write to standard error, run UI functions on the calling thread and leave
 * through endProcess. Posted events wait in PendingEventQueue until some thread calls drain.
 */
#include "Services.h"

#include "Exception.h"
#include "FailureCodes.h"
#include "FunctionWithResult.h"
#include "LogPrint.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>

namespace tarnel {

namespace {

const char* const kSource = "src/util/Services";

// Writes a fatal report to the log and standard error and ends the process
// with the failure's exit code. A report that arrives while another is
// being written is ignored, which ends recursion through the log.
void reportAndEnd(int code, const std::string& title, const std::string& text) {
    // The flag is never reset. A second thread that reports meanwhile returns to its caller and
    // keeps running until the first one ends the process.
    static std::atomic<bool> inProgress{false};
    if (inProgress.exchange(true)) {
        return;
    }
    LogPrint(1, kSource, __LINE__, "%s: %s", title.c_str(), text.c_str());
    std::cerr << title << '\n' << text << std::endl;
    endProcess(failureCode(code).exitCode);
}

// Every report ends the process, ignorable or not: there is no one to ask.
class DefaultFailureReporter : public FailureReporter {
public:
    void catastrophicAssertionFailure(const std::string& file, int line, const std::string& text) override {
        std::string where = file + ":" + std::to_string(line);
        reportAndEnd(failure_code::kAssertionFailure, std::string(failureCode(failure_code::kAssertionFailure).title),
                     text.empty() ? "Assertion failure at\n" + where : text + "\n(" + where + ")");
    }
    void reportFailure(const std::string& text, int code, bool /*ignorable*/) override {
        reportAndEnd(code, failureCaption(code), text);
    }
    void reportFailureWithTitle(const std::string& text, const std::string& title, bool /*ignorable*/) override {
        reportAndEnd(failure_code::kGeneral, title, text);
    }
    void reportException(const std::exception& exception, const std::string& context, bool /*ignorable*/) override {
        // An Exception already marked as reported is not shown twice; in that case this call
        // returns and the process goes on.
        if (auto* own = dynamic_cast<const Exception*>(&exception); own != nullptr && own->isReported()) {
            return;
        }
        std::string text = "An exception occurred";
        if (!context.empty()) {
            text += " " + context;
        }
        reportAndEnd(failure_code::kGeneral, "Internal Error", text + ":\n" + exception.what());
    }
    void reportSystemException(const SystemException& exception) override {
        reportAndEnd(failure_code::kGeneral, "Internal Error", "An error occurred:\n" + exception.getMessage());
    }
};

// Interrupts disabled on any thread hold off every other thread that
// disables them; the state is kept per thread.
class DefaultInterruptControl : public InterruptControl {
public:
    // Returns the previous state so that calls can nest. The outer disable locks and returns true;
    // an inner one returns false and must not lock again, since std::mutex is not recursive.
    // Passing each result back unlocks only at the outermost level, on the thread that locked.
    bool setInterruptsEnabled(bool enable) override {
        bool wasEnabled = enabled;
        if (wasEnabled && !enable) {
            lock.lock();
        } else if (!wasEnabled && enable) {
            lock.unlock();
        }
        enabled = enable;
        return wasEnabled;
    }

private:
    // The flag is shared by all objects of the class but the mutex belongs to one, so the pairing
    // relies on the single instance that neverDestroyed makes.
    std::mutex lock;
    static thread_local bool enabled;
};
thread_local bool DefaultInterruptControl::enabled = true;

class DefaultShell : public Shell {
public:
    bool isInteractive() override { return true; }
    // On Linux the two ids are equal only on the process's main thread.
    bool isUiThread() override { return gettid() == getpid(); }
    Path startDirectory() override {
        // Read once, at the first call; a later change of the working directory does not alter the
        // result.
        static const std::string start = [] {
            char buffer[4096];
            return std::string(getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/") + "/";
        }();
        return Path(start);
    }
    Path userSettingsDirectory() override {
        const char* home = std::getenv("HOME");
        std::string folder;
        if (home != nullptr && *home != '\0') {
            folder = home;
        } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            folder = entry->pw_dir;
        } else {
            folder = "/tmp";
        }
        Path settings(folder + "/net/kov/tarnel/");
        // The result is not checked, so the returned path does not prove that the folder exists.
        Path::makeDirectories(settings);
        return settings;
    }
    void showError(const std::string& text, const std::string& caption, bool /*html*/, bool /*wait*/) override {
        std::cerr << caption << '\n' << text << std::endl;
    }
    void showFatalErrorFromAnyThread(const std::string& text, const std::string& caption, bool /*html*/,
                                     bool /*direct*/, bool continueByDefault) override {
        std::cerr << caption << '\n' << text << std::endl;
        if (!continueByDefault) {
            requestShutdown(1);
        }
    }
    // Takes ownership: the function has run and been deleted by the time this returns, and it is
    // deleted even if run throws.
    void callOnUiThreadAsync(FunctionWithResultBase* function) override {
        std::unique_ptr<FunctionWithResultBase> owned(function);
        owned->run();
    }
    void callOnUiThreadSync(FunctionWithResultBase& function) override { function.run(); }
    // Keeps the low eight bits, which is all a parent process sees of an exit status: -1 becomes
    // 255.
    void requestShutdown(int exitCode) override { endProcess(exitCode & 0xFF); }
};

// The defaults are never destroyed: a thread still running while the
// process exits (a parked kernel thread, a system thread just starting)
// may ask for them after static objects have gone.
template <typename T>
T& neverDestroyed() {
    // Only the pointer is static, so no destructor runs at exit. There is one instance for each
    // type T, and its creation is thread-safe.
    static T* instance = new T;
    return *instance;
}

// Null selects the default. The atomics guard the pointers, not the objects: whoever installs a
// service still owns it and must keep it alive while any thread may hold a reference from a
// getter.
std::atomic<FailureReporter*> currentFailures{nullptr};
std::atomic<InterruptControl*> currentInterrupts{nullptr};
std::atomic<EventQueue*> currentEvents{nullptr};
std::atomic<Shell*> currentShell{nullptr};

} // namespace

FailureReporter& Services::failures() const {
    // Loaded once into a local, so a setter storing null between the test and the use cannot cause
    // a null dereference. The other getters do the same.
    FailureReporter* reporter = currentFailures.load();
    return reporter != nullptr ? *reporter : neverDestroyed<DefaultFailureReporter>();
}

InterruptControl& Services::interrupts() const {
    InterruptControl* control = currentInterrupts.load();
    return control != nullptr ? *control : neverDestroyed<DefaultInterruptControl>();
}

EventQueue& Services::events() const {
    EventQueue* queue = currentEvents.load();
    // The same object that defaultEventQueue returns, so draining that one runs what was posted
    // through here.
    return queue != nullptr ? *queue : defaultEventQueue();
}

Shell& Services::shell() const {
    Shell* shell = currentShell.load();
    return shell != nullptr ? *shell : neverDestroyed<DefaultShell>();
}

void Services::setFailureReporter(FailureReporter* reporter) noexcept { currentFailures.store(reporter); }
void Services::setInterruptControl(InterruptControl* control) noexcept { currentInterrupts.store(control); }
void Services::setEventQueue(EventQueue* queue) noexcept { currentEvents.store(queue); }
void Services::setShell(Shell* shell) noexcept { currentShell.store(shell); }

Services& services() noexcept {
    static Services instance;
    return instance;
}

struct PendingEventQueue::State {
    mutable std::mutex mutex;
    std::deque<std::function<void()>> queue;
};

std::shared_ptr<PendingEventQueue::State> PendingEventQueue::makeState() {
    return std::make_shared<State>();
}

void PendingEventQueue::post(std::function<void()> dispatch) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(dispatch));
}

// Takes one function at a time and runs it with the mutex released, so it may itself post. If A
// and B are queued and A posts C, all three run and the result is 3. A function that throws is
// already off the queue; the later ones stay for the next drain.
std::size_t PendingEventQueue::drain() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) {
                return ran;
            }
            next = std::move(state_->queue.front());
            state_->queue.pop_front();
        }
        next();
        ++ran;
    }
}

std::size_t PendingEventQueue::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

PendingEventQueue& defaultEventQueue() noexcept {
    return neverDestroyed<PendingEventQueue>();
}

// _exit skips static destructors, exit handlers and stream flushing, hence the explicit flushes
// first. An open std::ofstream is not covered and loses whatever it still buffers.
void endProcess(int exitCode) noexcept {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(exitCode);
}

// A null argument selects the default for that service. The objects passed in must outlive this
// scope.
ScopedServices::ScopedServices(FailureReporter* failures, InterruptControl* interrupts, EventQueue* events,
                               Shell* shell) {
    Services::setFailureReporter(failures);
    Services::setInterruptControl(interrupts);
    Services::setEventQueue(events);
    Services::setShell(shell);
}

ScopedServices::~ScopedServices() {
    // Goes back to the defaults, not to whatever was installed before the scope began.
    Services::setFailureReporter(nullptr);
    Services::setInterruptControl(nullptr);
    Services::setEventQueue(nullptr);
    Services::setShell(nullptr);
}

} // namespace tarnel

namespace tarnel {

// The shell takes over the new object. With the default shell the function has already run, on the
// calling thread, when this returns.
void callFunctionOnUiThreadAsync(std::function<void()> function) {
    services().shell().callOnUiThreadAsync(new FunctionWithResult<void>(std::move(function)));
}

} // namespace tarnel
