// A stand-in kernel for the drivers' tests that need no kernel threads:
// the task id that the exports report is the test's to set, and the device
// OS's semaphores are host mutexes that count their locks. The recording
// services of the foundation are installed with it.
#pragma once

#include "kernel/MessageApi.h"
#include "kernel/Mutex.h"
#include "module/ModuleInfo.h"
#include "util/test/RecordingServices.h"

#include <atomic>
#include <mutex>

namespace tarnel::testing {

class FakeKernel : public Implementation<FakeKernel, MutexFactory, TaskApi> {
public:
    explicit FakeKernel(OptionSet&) {}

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

    std::atomic<std::uint8_t> task{19};
    std::atomic<int> locks{0};
};

class FakeKernelFixture : public RecordingServicesFixture {
protected:
    FakeKernelFixture() {
        MutexFactory::InterfaceInfoType::instance().setRequired(true);
        TaskApi::InterfaceInfoType::instance().setRequired(true);
    }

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
