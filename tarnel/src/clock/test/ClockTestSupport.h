// Test support of the clocks: a recording device link with a model of the
// virtual machine's queue, a shell that keeps the calls handed to the UI
// thread until the test pumps them (fired events go there while the event
// thread is not running), and a fixture that installs the recording log,
// failure reporter and shell, a hand-moved host clock and the link, and
// gives modules the options they read. The kernel's own interrupt control
// stays in force; the fixture counts the disabling calls.
#pragma once

#include "util/test/ManualHostClock.h"

#include "clock/ClockDeviceLink.h"
#include "module/Module.h"
#include "module/OptionSet.h"
#include "util/FunctionWithResult.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnel::testing {

class RecordingDeviceLink : public ClockDeviceLink {
public:
    struct Message {
        std::uint8_t task;
        std::uint32_t device;
        std::uint32_t event;
        bool operator==(const Message&) const = default;
    };
    struct Thread {
        std::int32_t id;
        std::function<void()> body;
        std::string name;
        int stackSize;
    };

    void createThread(std::int32_t id, std::function<void()> body, const std::string& name,
                      int stackSize) override {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.push_back(Thread{id, std::move(body), name, stackSize});
    }
    void receiveMessage() override {}
    bool isMessageQueued(std::uint8_t task, std::uint32_t device, std::uint32_t event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(queue.begin(), queue.end(), Message{task, device, event}) != queue.end();
    }
    void postMessage(std::uint8_t task, std::uint32_t device, std::uint32_t event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue.push_back(Message{task, device, event});
        calls.push_back("post " + std::to_string(task) + " " + std::to_string(device) + " " + std::to_string(event));
    }
    void stopStaticTimer(std::uint32_t timer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back("stop " + std::to_string(timer));
    }
    void startStaticTimer(std::uint8_t task, std::uint32_t timer, std::uint32_t shortest, std::uint32_t longest,
                          bool periodic) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back("start " + std::to_string(task) + " " + std::to_string(timer) + " " +
                        std::to_string(shortest) + " " + std::to_string(longest) + (periodic ? " periodic" : " once"));
    }

    // The virtual machine takes its oldest message.
    void receiveOne() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue.empty()) {
            queue.erase(queue.begin());
        }
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    std::mutex mutex_;
    std::vector<Thread> threads;
    std::vector<Message> queue;
    std::vector<std::string> calls;
};

class PumpedShell : public RecordingShell {
public:
    PumpedShell() : uiThread_(std::this_thread::get_id()) {}
    bool isUiThread() override { return std::this_thread::get_id() == uiThread_; }
    void callOnUiThreadAsync(FunctionWithResultBase* function) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(function);
    }
    // Runs the queued calls, also those queued meanwhile; returns how many.
    int pump() {
        int count = 0;
        for (;;) {
            std::unique_ptr<FunctionWithResultBase> call;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (calls_.empty()) {
                    return count;
                }
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call->run();
            ++count;
        }
    }

private:
    std::thread::id uiThread_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<FunctionWithResultBase>> calls_;
};

// Counts the disabling of interrupts and passes every call on.
class CountingInterrupts : public InterruptControl {
public:
    explicit CountingInterrupts(InterruptControl& next) : next_(next) {}
    bool setInterruptsEnabled(bool enable) override {
        if (!enable) {
            ++disables_;
        }
        return next_.setInterruptsEnabled(enable);
    }
    int disableCount() const { return disables_.load(); }

private:
    InterruptControl& next_;
    std::atomic<int> disables_{0};
};

class ClockFixture : public ::testing::Test {
protected:
    ClockFixture() : previousInterrupts_(services().interrupts()), interrupts(previousInterrupts_) {
        setLogBackend(&log);
        Services::setFailureReporter(&failures);
        Services::setShell(&shell);
        Services::setInterruptControl(&interrupts);
        setClockDeviceLink(&link);
    }
    ~ClockFixture() override {
        shell.pump();
        setClockDeviceLink(nullptr);
        Services::setInterruptControl(&previousInterrupts_);
        Services::setShell(nullptr);
        Services::setFailureReporter(nullptr);
        setLogBackend(nullptr);
        for (ModuleInfo* info : required_) {
            info->getRequiredOption().clearValue();
        }
        for (auto& [set, option] : added_) {
            option->clearValue();
        }
    }

    template <typename M>
    void require() {
        ModuleInfo& info = M::InterfaceInfoType::instance();
        info.setRequired(true);
        required_.push_back(&info);
    }

    // Gives the option `name` of `set` a value, adding the option when the
    // set does not hold it; the value is cleared again after the test.
    template <typename T>
    void setOption(OptionSet& set, const std::string& name, T value) {
        std::shared_ptr<Option> option;
        for (auto& [key, held] : set.getOptions()) {
            if (key == name) {
                option = held;
            }
        }
        if (!option) {
            option = std::make_shared<OptionType<T>>(name);
            set.addOption(option);
        }
        optionCast<T>(*option).assign(value);
        added_.emplace_back(&set, option);
    }

private:
    InterruptControl& previousInterrupts_;

protected:
    RecordingLog log;
    RecordingFailureReporter failures;
    PumpedShell shell;
    CountingInterrupts interrupts;
    ScopedManualHostClock clock;
    RecordingDeviceLink link;

private:
    std::vector<ModuleInfo*> required_;
    std::vector<std::pair<OptionSet*, std::shared_ptr<Option>>> added_;
};

} // namespace tarnel::testing
