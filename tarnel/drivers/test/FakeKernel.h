// A stand-in kernel for the drivers' tests that need no kernel threads:
// the task id that the exports report is the test's to set, the device OS's
// semaphores are host mutexes that count their locks, the task queues are
// plain lists of messages kept in the device arena (so that a scan hands
// out device addresses, as the kernel's does), the critical section only
// counts, and the native tick rate is the test's to set.
#pragma once

#include "clock/RealTimeClockApi.h"
#include "kernel/CriticalSection.h"
#include "kernel/MessageApi.h"
#include "kernel/Mutex.h"
#include "module/ModuleInfo.h"
#include "util/test/RecordingServices.h"

#include "platform/DeviceArena.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnel::testing {

class FakeKernel
    : public Implementation<FakeKernel, MutexFactory, TaskApi, MessageApi, CriticalSection, RealTimeClockApi> {
public:
    explicit FakeKernel(OptionSet&) {
        MutexFactory::InterfaceInfoType::instance().setRequired(true);
        TaskApi::InterfaceInfoType::instance().setRequired(true);
        MessageApi::InterfaceInfoType::instance().setRequired(true);
        CriticalSection::InterfaceInfoType::instance().setRequired(true);
        RealTimeClockApi::InterfaceInfoType::instance().setRequired(true);
    }

    class CountingMutex : public MutexImpl {
    public:
        explicit CountingMutex(std::atomic<int>& locks) : locks_(locks) {}
        void lock() override {
            mutex_.lock();
            ++locks_;
        }
        void unlock() override { mutex_.unlock(); }

    private:
        std::recursive_mutex mutex_;
        std::atomic<int>& locks_;
    };

    MutexImpl* createMutex() override { return new CountingMutex(locks); }

    std::uint8_t currentTaskId() override { return task; }
    void yield() override {}

    bool post(std::uint8_t to, const HandheldMessage* message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        HandheldMessage* slot = freeSlot();
        *slot = *message;
        queues_[to].push_back(slot);
        return true;
    }
    bool postPriority(std::uint8_t to, const HandheldMessage* message) override { return post(to, message); }
    std::uint8_t receive(HandheldMessage* out) override {
        *out = take(task).value_or(HandheldMessage{});
        return 0;
    }
    bool peek() override { return !queue(task).empty(); }
    std::int32_t priorityCount() override { return 0; }
    std::int32_t scan(std::uint8_t of, std::int32_t cursor, std::uint32_t* out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& items = queues_[of];
        if (cursor < 0 || static_cast<std::size_t>(cursor) >= items.size()) {
            return 0;
        }
        *out = platform::DeviceArena::global().toDevice(items[static_cast<std::size_t>(cursor)]);
        return cursor + 1;
    }

    void doEnter() override { ++criticalSections; }
    void doLeave() override {}
    bool isInCriticalSection() override { return false; }

    std::uint64_t getNativeTicks() override { return nativeTicks; }
    std::uint32_t getNativeTicksPerSecond() override { return nativeTicksPerSecond; }

    // The messages queued for `of`, oldest first.
    std::vector<HandheldMessage> queue(std::uint8_t of) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<HandheldMessage> copies;
        for (HandheldMessage* message : queues_[of]) {
            copies.push_back(*message);
        }
        return copies;
    }
    // Removes and returns the oldest message of `of`.
    std::optional<HandheldMessage> take(std::uint8_t of) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& items = queues_[of];
        if (items.empty()) {
            return std::nullopt;
        }
        HandheldMessage* slot = items.front();
        items.pop_front();
        free_.push_back(slot);
        return *slot;
    }

    std::atomic<std::uint8_t> task{19};
    std::atomic<int> locks{0};
    std::atomic<int> criticalSections{0};
    std::atomic<std::uint64_t> nativeTicks{0};
    std::atomic<std::uint32_t> nativeTicksPerSecond{128};

private:
    HandheldMessage* freeSlot() {
        if (free_.empty()) {
            auto* block = static_cast<HandheldMessage*>(
                platform::DeviceArena::global().allocate(64 * sizeof(HandheldMessage), alignof(HandheldMessage)));
            for (int i = 0; i < 64; ++i) {
                free_.push_back(block + i);
            }
        }
        HandheldMessage* slot = free_.back();
        free_.pop_back();
        return slot;
    }

    std::mutex mutex_;
    std::map<std::uint8_t, std::deque<HandheldMessage*>> queues_;
    std::vector<HandheldMessage*> free_;
};

class FakeKernelFixture : public RecordingServicesFixture {
protected:
    // The failure reports as "code text".
    std::vector<std::string> reportTexts() const {
        std::vector<std::string> texts;
        for (const auto& report : failures.reports()) {
            texts.push_back(std::to_string(report.code) + " " + report.text);
        }
        return texts;
    }

    FakeKernel kernel{ImplementationInfoTemplate<FakeKernel>::instance().getOptionSet()};
};

} // namespace tarnel::testing
