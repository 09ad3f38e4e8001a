// A simulated device for the scheduler's tests: recording services, the
// ThreadId names, the kernel modules built the way the start-up builds
// them (before the event thread runs), then the event thread and
// StartingUpEvent; at the end ShuttingDownEvent, a wait until no kernel
// thread runs simulator code, an empty interrupt queue, and the modules
// destroyed. Kernel threads of a test stay parked for the rest of the
// process, as they do in the program.
#pragma once

#include "kernel/DefaultMessageApi.h"
#include "kernel/EventThread.h"
#include "kernel/FunctionThread.h"
#include "kernel/RealTimeScheduler.h"

#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tarnel::test {

// Sets an option of a module's own set, adding it when missing.
void setIntOption(const std::string& module, const std::string& option, int value);
// Marks an interface (or module) required.
void require(const std::string& module);

// Waits (bounded generously, never a timing assertion) until `condition`.
bool eventually(const std::function<bool()>& condition);

// Runs `function` on the event thread and waits, from a helper thread (the
// test's main thread is the UI thread, which may not wait for it).
void onEventThread(std::function<void()> function);

class SchedulerFixture : public ::testing::Test {
protected:
    SchedulerFixture();
    ~SchedulerFixture() override;

    // Builds the scheduler and the message queues (call before creating
    // threads); start() then runs the device.
    void build(int maxNesting = 16);
    void start();
    void shutDown();

    RealTimeScheduler& scheduler() { return *scheduler_; }
    DefaultMessageApi& messages() { return *messages_; }

    testing::RecordingLog log;
    testing::RecordingFailureReporter failures;
    testing::RecordingShell shell;

    std::unique_ptr<RealTimeScheduler> scheduler_;
    std::unique_ptr<DefaultMessageApi> messages_;

private:
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace tarnel::test
