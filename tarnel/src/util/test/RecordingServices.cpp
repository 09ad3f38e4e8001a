/*
 * Records log lines, failures, dialogues and shutdown requests in lists, so that a test can read
 * afterwards what the code under test reported. The lists are guarded by mutexes and handed out as
 * copies, which lets other threads go on reporting while a test looks. Work meant for the UI
 * thread runs at once on the calling thread, marked so that it believes it is on the UI thread.
 * The fixture puts these services in place for the life of a test.
 */
#include "RecordingServices.h"

#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/SystemThread.h"

#include <unistd.h>

namespace tarnel::testing {

void RecordingLog::print(int level, const std::string& file, int line, const std::string& format, va_list args) {
    // The arguments are formatted right away because a va_list is valid only while the caller is
    // still running.
    std::string text = formatMessage(format, args);
    std::lock_guard lock(mutex_);
    entries_.push_back({level, file, line, text});
}

void RecordingLog::showMemory(const char*, int, const char*, const void*, unsigned) {
    std::lock_guard lock(mutex_);
    ++shownMemory_;
}

std::vector<RecordingLog::Entry> RecordingLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// Counts entries whose whole text equals `text`; a partial match does not count.
std::size_t RecordingLog::count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Entry& entry : entries_) {
        n += entry.text == text ? 1 : 0;
    }
    return n;
}

std::size_t RecordingLog::shownMemory() const {
    std::lock_guard lock(mutex_);
    return shownMemory_;
}

void RecordingFailureReporter::add(Report report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
}

void RecordingFailureReporter::catastrophicAssertionFailure(const std::string& file, int line,
                                                            const std::string& text) {
    add({"assertion", text, "Assertion Failure", file, line, true, failure_code::kAssertionFailure});
}

void RecordingFailureReporter::reportFailure(const std::string& text, int code, bool ignorable) {
    add({"failure", text, failureCaption(code), "", 0, ignorable, code});
}

void RecordingFailureReporter::reportFailureWithTitle(const std::string& text, const std::string& title,
                                                      bool ignorable) {
    add({"failure", text, title, "", 0, ignorable});
}

void RecordingFailureReporter::reportException(const std::exception& exception, const std::string& context,
                                               bool ignorable) {
    // An exception already marked as reported is dropped, so one failure does not appear twice.
    if (auto* own = dynamic_cast<const Exception*>(&exception); own != nullptr && own->isReported()) {
        return;
    }
    // With the context "while saving", the text becomes "An exception occurred while saving:",
    // followed by a new line and the exception's own message.
    std::string text = "An exception occurred";
    if (!context.empty()) {
        text += " " + context;
    }
    add({"exception", text + ":\n" + exception.what(), "Internal Error", "", 0, ignorable});
}

void RecordingFailureReporter::reportSystemException(const SystemException& exception) {
    add({"system", "An error occurred:\n" + exception.getMessage(), "Internal Error", "", 0, false});
}

std::vector<RecordingFailureReporter::Report> RecordingFailureReporter::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

namespace {
// Set while a call handed to the UI thread runs on the thread that handed it
// over: the call sees itself on the UI thread, as it would in the program.
thread_local int runningAsUiThread = 0;

void runAsUiThread(FunctionWithResultBase& function) {
    // A counter instead of a flag, so that a nested call does not clear the mark of the outer one.
    // The destructor also lowers it when the function throws.
    struct Scope {
        Scope() { ++runningAsUiThread; }
        ~Scope() { --runningAsUiThread; }
    } scope;
    function.run();
}
} // namespace

bool RecordingShell::isUiThread() {
    // On Linux the main thread's id equals the process id.
    return gettid() == getpid() || runningAsUiThread > 0;
}

void RecordingShell::showError(const std::string& text, const std::string& caption, bool /*html*/,
                               bool /*wait*/) {
    std::lock_guard lock(mutex_);
    dialogues_.push_back({text, caption});
}

void RecordingShell::showFatalErrorFromAnyThread(const std::string& text, const std::string& caption,
                                                 bool /*html*/, bool /*direct*/, bool continueByDefault) {
    {
        // The inner block releases the mutex before requestShutdown, which locks the same one.
        std::lock_guard lock(mutex_);
        dialogues_.push_back({text, caption});
    }
    if (!continueByDefault) {
        requestShutdown(1);
    }
}

void RecordingShell::callOnUiThreadAsync(FunctionWithResultBase* function) {
    // Takes ownership, so the function object is freed even when running it throws. It has
    // finished by the time this returns.
    std::unique_ptr<FunctionWithResultBase> owned(function);
    runAsUiThread(*owned);
}

void RecordingShell::callOnUiThreadSync(FunctionWithResultBase& function) {
    runAsUiThread(function);
}

void RecordingShell::requestShutdown(int exitCode) {
    {
        std::lock_guard lock(mutex_);
        shutdownCodes_.push_back(exitCode);
    }
    // On a system thread the request does not return: the exception unwinds the thread. The code
    // is recorded beforehand, so the test still sees it.
    if (SystemThread::isSystemThread()) {
        throw KillCurrentThreadException();
    }
}

std::vector<RecordingShell::Dialogue> RecordingShell::dialogues() const {
    std::lock_guard lock(mutex_);
    return dialogues_;
}

std::vector<int> RecordingShell::shutdownCodes() const {
    std::lock_guard lock(mutex_);
    return shutdownCodes_;
}

// Holding the lock stands for disabled interrupts, so one thread at a time can have them off. The
// state is kept per thread and the lock is touched only on a change: a second disable neither
// locks again nor counts, and returns false. Callers can pass the returned state back to restore
// it.
bool RecordingInterruptControl::setInterruptsEnabled(bool enable) {
    static thread_local bool enabled = true;
    bool wasEnabled = enabled;
    if (wasEnabled && !enable) {
        lock_.lock();
        ++disables_;
    } else if (!wasEnabled && enable) {
        lock_.unlock();
    }
    enabled = enable;
    return wasEnabled;
}

RecordingServicesFixture::RecordingServicesFixture() : scope_(&failures, &interrupts, &events, &shell) {
    setLogBackend(&log);
}

RecordingServicesFixture::~RecordingServicesFixture() {
    // Runs before the members are destroyed, so the log backend is unset while `log` still exists.
    setLogBackend(nullptr);
}

} // namespace tarnel::testing
