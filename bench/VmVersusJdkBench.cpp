// The VM's interpreter against the JDK's (`java -Xint`) on the same programs:
// each program is written once below in the module assembler and once in
// InterpreterPrograms.java with the same instruction shape. Both sides make
// their arrays and objects once and time the best of several runs; the table
// gives, per program, the time of one run on each and the ratio VM / JDK.
//
//   bench_vm_versus_jdk [--runs N] [--scale F]
//
// --scale multiplies every program's iteration count (default 1); the run
// takes as long as it is given and reuses its memory throughout.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/test/VmProgram.h"
#include "platform/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarnel::jvm;
using tarnel::jvm::test::FakeHostConfig;
using tarnel::jvm::test::VmProgram;

namespace {

const char* kPrograms = R"(
module programs
class Base
end
class Leaf extends Base
end
class V
  method loop static sig int locals 2 stack 3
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
  method leaf static sig int stack 3
    load_word_0
    push_one
    int_add
    return_word
  end
  method calls static sig int locals 2 stack 3
    push_zero
    store_word_1
  again:
    load_word_1
    invoke_static 0 @V.leaf
    store_word_1
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_1
    return_word
  end
  method fib static sig int stack 4
    load_word_0
    push_byte 2
    if_int_lt small
    load_word_0
    push_one
    int_sub
    invoke_static 0 @V.fib
    load_word_0
    push_byte 2
    int_sub
    invoke_static 0 @V.fib
    int_add
    return_word
  small:
    load_word_0
    return_word
  end
  method arrays static sig int ref locals 3 stack 5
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
  method typeTests static sig int ref locals 3 stack 3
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
  method doubles static sig int locals 3 stack 6
    push_long 0
    store_long 1
  again:
    load_long 1
    push_long 4607182418800017409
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
  method sieve static sig int ref locals 5 stack 4
    push_zero
    store_word_2
  again:
    push_zero
    store_word_2
    push_zero
    store_word_3
  fill:
    load_word_3
    load_ref_1
    array_length
    if_int_ge filled
    load_ref_1
    load_word_3
    push_one
    store_byte_elem
    int_inc 3 1
    goto fill
  filled:
    push_byte 2
    store_word_3
  outer:
    load_word_3
    load_ref_1
    array_length
    if_int_ge done
    load_ref_1
    load_word_3
    load_byte_elem
    if_zero next
    int_inc 2 1
    load_word_3
    load_word_3
    int_add
    store_word_4
  inner:
    load_word_4
    load_ref_1
    array_length
    if_int_ge next
    load_ref_1
    load_word_4
    push_zero
    store_byte_elem
    load_word_4
    load_word_3
    int_add
    store_word_4
    goto inner
  next:
    int_inc 3 1
    goto outer
  done:
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_2
    return_word
  end
  method matmul static sig int ref ref ref locals 8 stack 6
  again:
    push_zero
    store_word_4
  rows:
    load_word_4
    push_byte 16
    if_int_ge rowsDone
    push_zero
    store_word_5
  cols:
    load_word_5
    push_byte 16
    if_int_ge colsDone
    push_zero
    store_word_6
    push_zero
    store_word_7
  dot:
    load_word_7
    push_byte 16
    if_int_ge dotDone
    load_word_6
    load_ref_1
    load_word_4
    push_byte 16
    int_mul
    load_word_7
    int_add
    load_int_elem
    load_ref_2
    load_word_7
    push_byte 16
    int_mul
    load_word_5
    int_add
    load_int_elem
    int_mul
    int_add
    store_word_6
    int_inc 7 1
    goto dot
  dotDone:
    load_ref_3
    load_word_4
    push_byte 16
    int_mul
    load_word_5
    int_add
    load_word_6
    store_int_elem
    int_inc 5 1
    goto cols
  colsDone:
    int_inc 4 1
    goto rows
  rowsDone:
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_ref_3
    push_byte 17
    load_int_elem
    return_word
  end
  method charHash static sig int ref locals 4 stack 4
    push_zero
    store_word_2
  again:
    push_zero
    store_word_2
    push_zero
    store_word_3
  next:
    load_word_3
    load_ref_1
    array_length
    if_int_ge done
    push_byte 31
    load_word_2
    int_mul
    load_ref_1
    load_word_3
    load_char_elem
    int_add
    store_word_2
    int_inc 3 1
    goto next
  done:
    int_inc 0 -1
    load_word_0
    if_gt_zero again
    load_word_2
    return_word
  end
end
)";

enum class Arg { kNone, kInts, kFlags, kMatrices, kText, kLeaf };

struct Program {
    const char* name;      // the Java method's name too
    std::uint32_t n;       // iterations (or passes) of one run; fib: the argument
    Arg arguments;
    double bytecodesPerN;  // 0: not counted
    bool scaled;           // n follows --scale
};

const Program kTable[] = {
    {"loop", 3000000, Arg::kNone, 7, true},      {"calls", 1000000, Arg::kNone, 11, true},
    {"fib", 24, Arg::kNone, 0, false},           {"arrays", 1000000, Arg::kInts, 15, true},
    {"typeTests", 2000000, Arg::kLeaf, 6, true}, {"doubles", 1000000, Arg::kNone, 9, true},
    {"sieve", 40, Arg::kFlags, 0, true},         {"matmul", 60, Arg::kMatrices, 0, true},
    {"charHash", 2000, Arg::kText, 0, true},
};

struct Objects {
    ObjectRef ints = 0, flags = 0, a = 0, b = 0, c = 0, text = 0, leaf = 0;
};

ObjectRef makeArray(VmInstance* vm, std::uint32_t type, std::int32_t length) {
    ObjectRef array = 0;
    if (vmAllocArray(nullptr, vm, type, &array, length, 0) != status::kOk) throw std::runtime_error("no array");
    return array;
}

void setElement(VmInstance* vm, ObjectRef array, std::uint32_t byteOffset, std::uint32_t value, std::uint32_t bytes) {
    std::uint8_t* e = vmArrayWritableElement(vm, array, byteOffset);
    if (bytes == 2)
        wrU16(e, static_cast<std::uint16_t>(value));
    else
        wrU32(e, value);
}

// The same data as the Java side makes.
Objects makeObjects(VmInstance* vm) {
    Objects o;
    o.ints = makeArray(vm, jtype::kInt, 1000);
    o.flags = makeArray(vm, jtype::kByte, 4096);
    o.a = makeArray(vm, jtype::kInt, 256);
    o.b = makeArray(vm, jtype::kInt, 256);
    o.c = makeArray(vm, jtype::kInt, 256);
    for (std::uint32_t i = 0; i < 256; ++i) {
        setElement(vm, o.a, 4 * i, i, 4);
        setElement(vm, o.b, 4 * i, 256 - i, 4);
    }
    o.text = makeArray(vm, jtype::kChar, 1000);
    for (std::uint32_t i = 0; i < 1000; ++i) setElement(vm, o.text, 2 * i, 'a' + i % 26, 2);
    o.leaf = vmAllocObject(nullptr, vm, vmMakeClassRef(1, 1), false);
    return o;
}

std::vector<std::uint32_t> argumentsOf(const Program& p, std::uint32_t n, const Objects& o) {
    switch (p.arguments) {
    case Arg::kInts: return {n, o.ints};
    case Arg::kFlags: return {n, o.flags};
    case Arg::kMatrices: return {n, o.a, o.b, o.c};
    case Arg::kText: return {n, o.text};
    case Arg::kLeaf: return {n, o.leaf};
    case Arg::kNone: break;
    }
    return {n};
}

struct Timing {
    double nanoseconds = 0;
    long long result = 0;
    bool ok = false;
};

Timing runVm(VmProgram& vm, const Program& p, std::uint32_t n, const Objects& o, int runs) {
    Timing t;
    t.nanoseconds = 1e300;
    const std::vector<std::uint32_t> args = argumentsOf(p, n, o);
    for (int r = 0; r <= runs; ++r) {  // run 0 warms the caches
        std::uint64_t result = 0;
        const auto start = std::chrono::steady_clock::now();
        const VmStatus s = vm.call(std::string("V.") + p.name, args, &result);
        const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (s != status::kThreadFinished) return t;
        t.result = static_cast<std::int32_t>(result);
        if (r > 0) t.nanoseconds = std::min(t.nanoseconds, ns);
    }
    t.ok = true;
    return t;
}

Timing runJdk(const Program& p, std::uint32_t n, int runs) {
    Timing t;
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("tarnel-jdk-bench-" + std::to_string(::getpid()) + ".txt");
    try {
        auto child = tarnel::platform::ChildProcess::start({TARNEL_BENCH_JAVA, "-Xint", "-cp", TARNEL_BENCH_JAVA_CLASSES,
                                                            "InterpreterPrograms", p.name, std::to_string(n),
                                                            std::to_string(runs), out.string()});
        if (child.wait() != 0) return t;
    } catch (const std::exception&) {
        return t;
    }
    std::ifstream in(out);
    in >> t.nanoseconds >> t.result;
    t.ok = static_cast<bool>(in);
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    return t;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double scale = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--scale")
            scale = std::max(0.001, std::atof(argv[i + 1]));
    }
    VmProgram vm(FakeHostConfig{16u << 20, 4096, 1000});
    vm.load(kPrograms);
    const Objects objects = makeObjects(vm.vm);

    std::printf("%-10s %10s %12s %12s %10s %14s\n", "program", "n", "VM ms", "JDK -Xint ms", "VM / JDK", "VM ns/bytecode");
    for (const Program& p : kTable) {
        const auto n = p.scaled ? static_cast<std::uint32_t>(std::max(1.0, p.n * scale)) : p.n;
        const Timing v = runVm(vm, p, n, objects, runs);
        const Timing j = runJdk(p, n, runs);
        char ratio[32] = "-", perBytecode[32] = "-", jdkMs[32] = "(no java)";
        if (j.ok) std::snprintf(jdkMs, sizeof jdkMs, "%.2f", j.nanoseconds / 1e6);
        if (v.ok && j.ok) std::snprintf(ratio, sizeof ratio, "%.2f", v.nanoseconds / j.nanoseconds);
        if (v.ok && p.bytecodesPerN > 0) std::snprintf(perBytecode, sizeof perBytecode, "%.2f", v.nanoseconds / (p.bytecodesPerN * n));
        if (!v.ok) {
            std::printf("%-10s %10u %12s\n", p.name, n, "failed");
            continue;
        }
        std::printf("%-10s %10u %12.2f %12s %10s %14s%s\n", p.name, n, v.nanoseconds / 1e6, jdkMs, ratio, perBytecode,
                    j.ok && j.result != v.result ? "  (results differ)" : "");
    }
    return 0;
}
