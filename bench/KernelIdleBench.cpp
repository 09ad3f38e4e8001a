// An idle simulated device uses almost no processor time: every kernel
// thread is blocked (a task waits for a message, the function thread for
// work) and the idle thread sleeps until the next interrupt. The benchmark
// runs such a device for a few seconds of wall time and reports the
// process's processor time per second of wall time ("cpu_per_wall", 0 is
// ideal), after a burst of messages shows the device is alive.
#include "kernel/DefaultMessageApi.h"
#include "kernel/EventThread.h"
#include "kernel/IdleThread.h"
#include "kernel/RealTimeScheduler.h"
#include "kernel/StartingUpEvent.h"

#include "module/ModuleInfo.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "module/Enumeration.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

namespace {

using namespace tarnel;

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct IdleDevice {
    IdleDevice() {
        for (const auto& [name, value] : {std::pair{"THREAD_LCD", 8}, std::pair{"THREAD_FUNCTION", 13},
                                          std::pair{"THREAD_IDLE", 20}}) {
            Enumeration::defineMember("ThreadId", name, value);
        }
        for (const char* module : {"Scheduler", "CriticalSection", "MutexFactory", "ConditionFactory",
                                   "SemaphoreFactory", "MessageApi", "TaskApi"}) {
            findModuleInfo(module).getRequiredOption().assign(true);
        }
        OptionSet& options = findModuleInfo("RealTimeScheduler").getOptionSet();
        if (!options.containsOption("maximum-critical-section-nesting", false)) {
            options.addOption(std::make_shared<OptionType<int>>("maximum-critical-section-nesting"));
        }
        optionCast<int>(*options.lookupOption("maximum-critical-section-nesting")).assign(16);
        scheduler = std::make_unique<RealTimeScheduler>(options);
        messages = std::make_unique<DefaultMessageApi>(findModuleInfo("DefaultMessageApi").getOptionSet());
        idle = std::make_unique<IdleThread>(findModuleInfo("IdleThread").getOptionSet());
        scheduler->createThread(8, [this] {
            for (;;) {
                HandheldMessage message{};
                messages->receive(&message);
                ++received;
            }
        }, "LCD", 0);
        startEventThread();
        StartingUpEvent().fire();
    }

    std::unique_ptr<RealTimeScheduler> scheduler;
    std::unique_ptr<DefaultMessageApi> messages;
    std::unique_ptr<IdleThread> idle;
    std::atomic<int> received{0};
};

void BM_IdleDeviceProcessorTime(benchmark::State& state) {
    // The device lives for the whole process: its threads stay parked.
    static IdleDevice* device = new IdleDevice;
    for (auto _ : state) {
        int before = device->received.load();
        HandheldMessage message{1, 1, 0, 0, 0, 0, 0};
        for (int i = 0; i < 100; ++i) {
            device->messages->post(8, &message);
        }
        while (device->received.load() < before + 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double cpuStart = processSeconds();
        auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.counters["cpu_per_wall"] = (processSeconds() - cpuStart) / wall;
    }
}
BENCHMARK(BM_IdleDeviceProcessorTime)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
