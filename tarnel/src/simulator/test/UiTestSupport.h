// A wxWidgets console application as the UI thread of the tests (no
// display needed), or a window application on the display for the window
// tests, a shell whose UI-thread calls are the real ones, and a failure
// reporter that records reports and returns (the user ignored them).
#pragma once

#include "simulator/UiThread.h"

#include "kernel/EventThread.h"
#include "util/Services.h"
#include "util/test/RecordingFailureLines.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::test {

class ConsoleApplication : public ::testing::Environment {
public:
    void SetUp() override {
        wxAppConsole::SetInstance(new wxAppConsole);
        static char name[] = "simulator_test";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        ASSERT_TRUE(wxEntryStart(argc, argv));
        ASSERT_TRUE(wxAppConsole::GetInstance()->CallOnInit());
    }
    void TearDown() override { wxEntryCleanup(); }
};

// The window library on the display (Xvfb in the tests). Without a display
// `ready` stays false and the window tests skip. The library is left
// initialised: its clean-up waits on the display connection under Xvfb, and
// the process ends there anyway.
class WindowApplication : public ::testing::Environment {
public:
    explicit WindowApplication(std::string name) : name_(std::move(name)) {}
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        wxApp::SetInstance(new wxApp);
        argv_[0] = name_.data();
        int argc = 1;
        ready = wxEntryStart(argc, argv_) && wxTheApp->CallOnInit();
    }
    static inline bool ready = false;

private:
    std::string name_;
    char* argv_[2] = {nullptr, nullptr};
};

// Assertions return to their caller, as when the user ignores them.
using RecordingFailures = testing::RecordingFailureLines;

class UiShell : public Shell {
public:
    bool isInteractive() override { return false; }
    bool isUiThread() override { return tarnel::isUiThread(); }
    Path startDirectory() override { return Path("/tmp/"); }
    Path userSettingsDirectory() override { return Path("/tmp/"); }
    void showError(const std::string&, const std::string&, bool, bool) override {}
    void showFatalErrorFromAnyThread(const std::string&, const std::string&, bool, bool, bool) override {}
    void callOnUiThreadAsync(FunctionWithResultBase* function) override { tarnel::callOnUiThreadAsync(function); }
    void callOnUiThreadSync(FunctionWithResultBase& function) override { tarnel::callOnUiThreadSync(function); }
    void requestShutdown(int) override {}
};

class UiServices {
public:
    UiServices() {
        Services::setFailureReporter(&failures);
        Services::setShell(&shell);
    }
    ~UiServices() {
        Services::setFailureReporter(nullptr);
        Services::setShell(nullptr);
    }
    RecordingFailures failures;
    UiShell shell;
};

// Runs the UI thread's queued calls until `condition` holds.
inline bool pumpUntil(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tarnel::test
