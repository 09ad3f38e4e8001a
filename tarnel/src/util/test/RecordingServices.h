// Recording doubles of the services the foundation uses, for tests.
//
// Each double keeps what it was asked to do so that a test can check it;
// none shows anything or ends the process. RecordingServicesFixture
// installs all of them, and a RecordingLog as the log backend, for the
// length of one test.
#pragma once

#include "util/FailureCodes.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnel::testing {

class RecordingLog : public LogBackend {
public:
    struct Entry {
        int level;
        std::string file;
        int line;
        std::string text; // formatted
    };

    void print(int level, const std::string& file, int line, const std::string& format, va_list args) override;
    void showMemory(const char* file, int line, const char* text, const void* address, unsigned length) override;
    bool failOnAssert() const override { return failOnAssertValue; }

    std::vector<Entry> entries() const;
    // How many entries have exactly this text.
    std::size_t count(const std::string& text) const;
    std::size_t shownMemory() const;

    bool failOnAssertValue = false;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t shownMemory_ = 0;
};

class RecordingFailureReporter : public FailureReporter {
public:
    struct Report {
        std::string kind; // "assertion", "failure", "exception", "system"
        std::string text;
        std::string title;
        std::string file;
        int line = 0;
        bool ignorable = false;
        int code = failure_code::kGeneral;
    };

    void catastrophicAssertionFailure(const std::string& file, int line, const std::string& text) override;
    // A failure's title is its caption (FailureCodes.h).
    void reportFailure(const std::string& text, int code, bool ignorable) override;
    void reportFailureWithTitle(const std::string& text, const std::string& title, bool ignorable) override;
    void reportException(const std::exception& exception, const std::string& context, bool ignorable) override;
    void reportSystemException(const SystemException& exception) override;

    std::vector<Report> reports() const;

private:
    void add(Report report);
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

class RecordingShell : public Shell {
public:
    struct Dialogue {
        std::string text;
        std::string caption;
    };

    bool isInteractive() override { return interactive; }
    // The process's main thread, and any thread while it runs a call handed
    // to the UI thread (such calls run at once, on the calling thread).
    bool isUiThread() override;
    Path startDirectory() override { return Path(startFolder); }
    Path userSettingsDirectory() override { return Path(settingsFolder); }
    void showError(const std::string& text, const std::string& caption, bool html, bool wait) override;
    void showFatalErrorFromAnyThread(const std::string& text, const std::string& caption, bool html, bool direct,
                                     bool continueByDefault) override;
    void callOnUiThreadAsync(FunctionWithResultBase* function) override;
    void callOnUiThreadSync(FunctionWithResultBase& function) override;
    // Records the code; on a system thread unwinds it as the shell does.
    void requestShutdown(int exitCode) override;

    std::vector<Dialogue> dialogues() const;
    std::vector<int> shutdownCodes() const;

    bool interactive = true;
    std::string startFolder = "/";
    std::string settingsFolder = "/";

private:
    mutable std::mutex mutex_;
    std::vector<Dialogue> dialogues_;
    std::vector<int> shutdownCodes_;
};

// A shell whose asynchronous calls to the UI thread wait until the test
// runs them (runUiCalls), as a busy UI thread keeps them.
class QueuingShell : public RecordingShell {
public:
    void callOnUiThreadAsync(FunctionWithResultBase* function) override {
        std::lock_guard<std::mutex> lock(mutex);
        pending.emplace_back(function);
    }

    // Runs the calls queued so far; returns how many ran.
    std::size_t runUiCalls() {
        std::vector<std::unique_ptr<FunctionWithResultBase>> calls;
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.swap(pending);
        }
        for (auto& call : calls)
            call->run();
        return calls.size();
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<FunctionWithResultBase>> pending;
};

// Interrupt control that counts and serialises like the default one.
class RecordingInterruptControl : public InterruptControl {
public:
    bool setInterruptsEnabled(bool enable) override;
    int disableCount() const { return disables_; }

private:
    std::recursive_mutex lock_;
    int disables_ = 0;
};

class RecordingServicesFixture : public ::testing::Test {
protected:
    RecordingServicesFixture();
    ~RecordingServicesFixture() override;

    RecordingLog log;
    RecordingFailureReporter failures;
    RecordingInterruptControl interrupts;
    PendingEventQueue events;
    RecordingShell shell;

private:
    ScopedServices scope_;
};

} // namespace tarnel::testing
