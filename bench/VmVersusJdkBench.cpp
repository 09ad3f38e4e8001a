// The VM's interpreter against the JDK's (`java -Xint`) on the same programs:
// each program is written once in the module assembler (InterpreterPrograms.h)
// and once in InterpreterPrograms.java with the same instruction shape. Both sides make
// their arrays and objects once and time the best of several runs; the table
// gives, per program, the time of one run on each and the ratio VM / JDK.
//
//   bench_vm_versus_jdk [--runs N] [--scale F] [--only NAME]
//
// --scale multiplies every program's iteration count (default 1); the run
// takes as long as it is given and reuses its memory throughout. --only runs
// the one program of that name (for a profile of it).
#include "bench/InterpreterPrograms.h"
#include "jvm/core/test/VmProgram.h"
#include "platform/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarnel::jvm;
using namespace tarnel::jvm::bench;
using tarnel::jvm::test::FakeHostConfig;
using tarnel::jvm::test::VmProgram;

namespace {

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

struct Timing {
    double nanoseconds = 0;
    long long result = 0;
    bool ok = false;
};

Timing runVm(VmProgram& vm, const Program& p, std::uint32_t n, const Objects& o, int runs) {
    Timing t;
    t.nanoseconds = 1e300;
    const std::vector<std::uint32_t> args = argumentsOf(p.arguments, n, o);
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
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--scale")
            scale = std::max(0.001, std::atof(argv[i + 1]));
        else if (option == "--only")
            only = argv[i + 1];
    }
    VmProgram vm(FakeHostConfig{16u << 20, 4096, 1000});
    vm.load(kInterpreterPrograms);
    const Objects objects = makeObjects(vm.vm);

    std::printf("%-10s %10s %12s %12s %10s %14s\n", "program", "n", "VM ms", "JDK -Xint ms", "VM / JDK", "VM ns/bytecode");
    for (const Program& p : kTable) {
        if (!only.empty() && only != p.name) continue;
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
