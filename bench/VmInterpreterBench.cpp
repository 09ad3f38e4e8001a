// Interpreter speed on small assembled programs (loops, calls, array work),
// reported as bytecodes per second. Each program's instruction count per run
// is known from its code, so the interpreter itself counts nothing.
#include "jvm/core/Interpreter.h"
#include "jvm/core/test/VmProgram.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using tarnel::jvm::VmStatus;
using tarnel::jvm::test::FakeHostConfig;
using tarnel::jvm::test::VmProgram;

namespace {

const char* kPrograms = R"(
module bench
class B
  method loop static sig int locals 2 stack 3       ; 7 bytecodes per iteration
    push_zero
    store_word_1
  again:
    load_word_1
    load_word_0
    int_add
    store_word_1
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_1
    return_word
  end
  method leaf static sig int stack 3                ; 5 bytecodes with the entry
    load_word_0
    push_one
    int_add
    return_word
  end
  method calls static sig int locals 2 stack 3      ; 6 + 5 bytecodes per iteration (call and callee)
    push_zero
    store_word_1
  again:
    load_word_1
    invoke_static 0 @B.leaf
    store_word_1
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_1
    return_word
  end
  method arrays static sig int locals 3 stack 5     ; 15 bytecodes per iteration
    push_short 1000
    new_array 5
    store_ref_1
    push_zero
    store_word_2
  again:
    load_ref_1
    load_word_0
    push_short 1000
    int_rem
    load_word_0
    store_int_elem
    load_ref_1
    load_word_0
    push_short 1000
    int_rem
    load_int_elem
    store_word_2
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_2
    return_word
  end
end
class Base
end
class Leaf extends Base
end
class F
  method typeTests static sig int locals 3 stack 3  ; 6 bytecodes per iteration (cached assignability)
    new_object %Leaf
    store_ref_1
    push_zero
    store_word_2
  again:
    load_ref_1
    instance_of %Base
    store_word_2
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_2
    return_word
  end
  method doubles static sig int locals 3 stack 6    ; 9 bytecodes per iteration (software floating point)
    push_long 0
    store_long 1
  again:
    load_long 1
    push_long 4607182418800017410
    double_mul
    push_long 4607182418800017408
    double_add
    store_long 1
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_long 1
    double_to_int
    return_word
  end
end
)";

void runProgram(benchmark::State& state, const char* method, std::uint64_t perIteration) {
    VmProgram program(FakeHostConfig{8u << 20, 4096, 1000});
    program.load(kPrograms);
    const auto n = static_cast<std::uint32_t>(state.range(0));
    std::uint64_t result = 0;
    for (auto _ : state) {
        const VmStatus s = program.call(method, {n}, &result);
        if (s != tarnel::jvm::status::kThreadFinished) state.SkipWithError("program failed");
        benchmark::DoNotOptimize(result);
    }
    state.counters["bytecodes/s"] = benchmark::Counter(static_cast<double>(perIteration * n * state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_CountedLoop(benchmark::State& state) { runProgram(state, "B.loop", 7); }
void BM_StaticCalls(benchmark::State& state) { runProgram(state, "B.calls", 11); }
void BM_ArrayWork(benchmark::State& state) { runProgram(state, "B.arrays", 15); }
void BM_TypeTests(benchmark::State& state) { runProgram(state, "F.typeTests", 6); }
void BM_DoubleArithmetic(benchmark::State& state) { runProgram(state, "F.doubles", 9); }

} // namespace

BENCHMARK(BM_CountedLoop)->Arg(100000);
BENCHMARK(BM_StaticCalls)->Arg(100000);
BENCHMARK(BM_ArrayWork)->Arg(100000);
BENCHMARK(BM_TypeTests)->Arg(100000);
BENCHMARK(BM_DoubleArithmetic)->Arg(100000);
