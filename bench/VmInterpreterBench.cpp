// Interpreter speed on small assembled programs (loops, calls, array work,
// type tests, floating point), reported as bytecodes per second. Each
// program's instruction count per iteration is known from its code, so the
// interpreter itself counts nothing. Every case runs twice, side by side:
// with the profiler off (profiler:0) and on with the time-stamp clock
// (profiler:1).
#include "bench/InterpreterPrograms.h"
#include "jvm/core/Profiler.h"
#include "jvm/core/test/VmProgram.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using tarnel::jvm::VmStatus;
using namespace tarnel::jvm::bench;
using tarnel::jvm::test::FakeHostConfig;
using tarnel::jvm::test::VmProgram;

namespace {

void runProgram(benchmark::State& state, const char* method, std::uint64_t perIteration, Arg arguments) {
    VmProgram program(FakeHostConfig{8u << 20, 4096, 1000});
    program.load(kInterpreterPrograms);
    const Objects objects = makeObjects(program.vm);
    if (state.range(1) != 0) tarnel::jvm::vmSetProfiling(program.vm, true, 0);
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint32_t> args = argumentsOf(arguments, n, objects);
    std::uint64_t result = 0;
    for (auto _ : state) {
        const VmStatus s = program.call(method, args, &result);
        if (s != tarnel::jvm::status::kThreadFinished) state.SkipWithError("program failed");
        benchmark::DoNotOptimize(result);
    }
    state.counters["bytecodes/s"] = benchmark::Counter(static_cast<double>(perIteration * n * state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

// Bytecodes per iteration, the counted branch included.
void BM_CountedLoop(benchmark::State& state) { runProgram(state, "V.loop", 7, Arg::kNone); }
void BM_StaticCalls(benchmark::State& state) { runProgram(state, "V.calls", 11, Arg::kNone); }
void BM_ArrayWork(benchmark::State& state) { runProgram(state, "V.arrays", 15, Arg::kInts); }
void BM_TypeTests(benchmark::State& state) { runProgram(state, "V.typeTests", 6, Arg::kLeaf); }
void BM_DoubleArithmetic(benchmark::State& state) { runProgram(state, "V.doubles", 9, Arg::kNone); }

} // namespace

BENCHMARK(BM_CountedLoop)->ArgNames({"n", "profiler"})->Args({100000, 0})->Args({100000, 1});
BENCHMARK(BM_StaticCalls)->ArgNames({"n", "profiler"})->Args({100000, 0})->Args({100000, 1});
BENCHMARK(BM_ArrayWork)->ArgNames({"n", "profiler"})->Args({100000, 0})->Args({100000, 1});
BENCHMARK(BM_TypeTests)->ArgNames({"n", "profiler"})->Args({100000, 0})->Args({100000, 1});
BENCHMARK(BM_DoubleArithmetic)->ArgNames({"n", "profiler"})->Args({100000, 0})->Args({100000, 1});
