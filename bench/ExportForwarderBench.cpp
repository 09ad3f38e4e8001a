// The cost of an export's guarded forwarder against a direct virtual call of
// the same operation on the same implementation ("ratio": forwarder time per
// direct call time, measured in the same run).
#include "api/DeviceInterfaces.h"
#include "api/Exports.h"

#include "module/ModuleInfo.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace tarnel;

// Only getBatteryLevel does any work: it bumps a counter, so each call changes memory and returns
// a new value, and the call measured is about as cheap as a call can be. The constructor ignores
// the option set it is given.
class CountingBattery : public Implementation<CountingBattery, BatteryApi> {
public:
    explicit CountingBattery(OptionSet&) {}
    std::uint32_t getBatteryLevel() override { return ++calls; }
    std::uint32_t getBatteryStatus() override { return 0; }
    std::uint32_t getBatteryTemperature() override { return 0; }
    std::uint32_t getBatteryVoltage() override { return 0; }
    std::uint32_t getBatteryId() override { return 0; }
    std::uint32_t getAvailableBatteryStats() override { return 0; }
    void getBatteryStats(std::uint32_t, void*) override {}
    std::uint8_t isCapable() override { return 0; }
    std::uint32_t calls = 0;
};

// The clock is read once before and once after the whole loop, so its own cost is spread over all
// the calls. The count must be above zero, since it is the divisor.
template <typename Call>
double nanosecondsPerCall(int count, Call call) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        benchmark::DoNotOptimize(call());
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / count;
}

void ForwarderAgainstDirectCall(benchmark::State& state) {
    findModuleInfo("BatteryApi").getRequiredOption().assign(true);
    CountingBattery battery(findModuleInfo("BatteryApi").getOptionSet());
    BatteryApi* api = &battery;
    // This makes the compiler treat the pointer's value as unknown. Without it, it could see that
    // api points to battery and replace the virtual call with an inlined increment, leaving
    // nothing to compare against.
    benchmark::DoNotOptimize(api);
    constexpr int kCalls = 100000;
    double forwarder = 0, direct = 0;
    for (auto _ : state) {
        // Both sides run within each iteration, so a slow spell of the machine tends to affect
        // both sums.
        forwarder += nanosecondsPerCall(kCalls, [] { return KovGetBatteryLevel(); });
        direct += nanosecondsPerCall(kCalls, [api] { return api->getBatteryLevel(); });
    }
    state.counters["forwarder_ns"] = forwarder / static_cast<double>(state.iterations());
    state.counters["direct_ns"] = direct / static_cast<double>(state.iterations());
    // Both sums cover the same number of calls, so the iteration count cancels out: sums of 300
    // and 100 over 10 iterations give 30 ns, 10 ns and a ratio of 3.
    state.counters["ratio"] = forwarder / direct;
}
BENCHMARK(ForwarderAgainstDirectCall)->Unit(benchmark::kMillisecond);

} // namespace
