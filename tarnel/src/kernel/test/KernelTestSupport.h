// Test doubles for the services the kernel uses: a failure reporter that
// records reports (a fatal assertion throws FatalAssertion so the caller
// unwinds), and a shell whose UI thread is the test's main thread, with a
// queue of UI calls that the test pumps.
#pragma once

#include "kernel/EventThread.h"

#include "util/FunctionWithResult.h"
#include "util/Services.h"
#include "util/test/RecordingFailureLines.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::test {

using testing::FatalAssertion;

// A fatal assertion throws FatalAssertion, so the asserting code unwinds.
class RecordingFailures : public testing::RecordingFailureLines {
public:
    RecordingFailures() : RecordingFailureLines(true) {}
};

// Waits until `condition` holds, running `step` (when given) between looks.
// The limit is generous, so that a slow run is not failed by it.
inline bool waitUntil(const std::function<bool()>& condition, const std::function<void()>& step = {}) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        if (step) {
            step();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class TestShell : public Shell {
public:
    TestShell() : uiThread_(std::this_thread::get_id()) {}

    bool isInteractive() override { return false; }
    bool isUiThread() override { return std::this_thread::get_id() == uiThread_; }
    Path startDirectory() override { return Path("/tmp/"); }
    Path userSettingsDirectory() override { return Path("/tmp/"); }
    void showError(const std::string&, const std::string&, bool, bool) override {}
    void showFatalErrorFromAnyThread(const std::string&, const std::string&, bool, bool, bool) override {}
    void requestShutdown(int) override {}

    void callOnUiThreadAsync(FunctionWithResultBase* function) override {
        if (isUiThread() && !eventsDirectedToEventThread()) {
            std::unique_ptr<FunctionWithResultBase> owned(function);
            owned->run();
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(Call{function, nullptr});
    }
    void callOnUiThreadSync(FunctionWithResultBase& function) override {
        if (isUiThread()) {
            function.run();
            return;
        }
        std::binary_semaphore done{0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(Call{&function, &done});
        }
        done.acquire();
    }

    // Runs the queued UI calls on the calling (UI) thread; returns how many.
    int pump() {
        int count = 0;
        for (;;) {
            Call call;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (calls_.empty()) {
                    return count;
                }
                call = calls_.front();
                calls_.pop_front();
            }
            call.function->run();
            if (call.done != nullptr) {
                call.done->release();
            } else {
                delete call.function;
            }
            ++count;
        }
    }

    // Pumps until `condition` holds (or a generous limit passes).
    bool pumpUntil(const std::function<bool()>& condition) {
        return waitUntil(condition, [this] { pump(); });
    }

private:
    struct Call {
        FunctionWithResultBase* function;
        std::binary_semaphore* done;
    };
    std::thread::id uiThread_;
    std::mutex mutex_;
    std::deque<Call> calls_;
};

// Lines noted by any thread, in the order they were noted.
class Journal {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installs both doubles for a test (the kernel's own interrupt control and
// event queue stay in force).
class KernelServices {
public:
    KernelServices() {
        Services::setFailureReporter(&failures);
        Services::setShell(&shell);
    }
    ~KernelServices() {
        Services::setFailureReporter(nullptr);
        Services::setShell(nullptr);
    }
    RecordingFailures failures;
    TestShell shell;
};

} // namespace tarnel::test
