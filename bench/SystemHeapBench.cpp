// The system heap against glibc's malloc on one allocation pattern: a
// seeded mix of small and medium requests, freed in a scattered order so
// that the free lists and the merging both work. The heap runs held by one
// task (as a burst of device OS work would), with a stand-in kernel for its
// semaphore. Prints the heap's time per operation as a ratio to malloc's.
#include "SecondsOf.h"
#include "drivers/SystemHeapDriver.h"
#include "drivers/test/FakeKernel.h"

#include "platform/DeviceArena.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace tarnel;

constexpr std::uint32_t kHeapBytes = 8u << 20;
constexpr int kLive = 2000;

// The pattern: (request size, index of the live slot it replaces).
const std::vector<std::pair<std::uint32_t, int>>& pattern() {
    static const auto made = [] {
        std::vector<std::pair<std::uint32_t, int>> steps;
        std::mt19937 random(104);
        for (int i = 0; i < 100000; ++i) {
            std::uint32_t size = random() % 8 == 0 ? 256 + random() % 3000 : 8 + random() % 120;
            steps.emplace_back(size, static_cast<int>(random() % kLive));
        }
        return steps;
    }();
    return made;
}

template <typename Allocate, typename Release>
void runPattern(Allocate allocate, Release release) {
    std::vector<void*> live(kLive, nullptr);
    for (const auto& [size, slot] : pattern()) {
        release(live[slot]);
        live[slot] = allocate(size);
    }
    for (void* pointer : live) {
        release(pointer);
    }
}

struct Device {
    Device() : scope(&failures, &interrupts, &events, &shell) {
        setLogBackend(&log);
        MutexFactory::InterfaceInfoType::instance().setRequired(true);
        TaskApi::InterfaceInfoType::instance().setRequired(true);
        drivers::heapInitialise(0, platform::DeviceArena::global().allocate(kHeapBytes), kHeapBytes);
        drivers::heapBegin(0);
    }
    tarnel::testing::RecordingLog log;
    tarnel::testing::RecordingFailureReporter failures;
    tarnel::testing::RecordingInterruptControl interrupts;
    PendingEventQueue events;
    tarnel::testing::RecordingShell shell;
    ScopedServices scope;
    tarnel::testing::FakeKernel kernel{ImplementationInfoTemplate<tarnel::testing::FakeKernel>::instance().getOptionSet()};
};

Device& device() {
    static Device made;
    return made;
}

void runHeap() {
    device();
    runPattern([](std::uint32_t size) { return drivers::heapAllocate(0, size); },
               [](void* pointer) {
                   if (pointer != nullptr) {
                       drivers::heapFree(0, pointer);
                   }
               });
}

void runMalloc() {
    runPattern([](std::uint32_t size) { return std::malloc(size); }, [](void* pointer) { std::free(pointer); });
}

void BM_SystemHeap(benchmark::State& state) {
    for (auto _ : state) {
        runHeap();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pattern().size()));
}

void BM_GlibcMalloc(benchmark::State& state) {
    for (auto _ : state) {
        runMalloc();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pattern().size()));
}

} // namespace

BENCHMARK(BM_SystemHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcMalloc)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double heapSeconds = tarnel::bench::secondsOf(runHeap);
    double mallocSeconds = tarnel::bench::secondsOf(runMalloc);
    std::printf("system heap / glibc malloc: %.2f\n", heapSeconds / mallocSeconds);
    return 0;
}
