// Java programs translated for the VM (javatrans) and run by javarun, against
// the same class files on the JDK's interpreter (java -Xint) and on its JIT.
//
//   bench_java_versus_jdk [--tiny]
//
// Each program takes its size as its one argument. The size is doubled until
// the JDK's interpreted run takes at least about a second of processor time
// (--tiny: the small fixed size of the smoke run, one round). Then the runs
// alternate VM, interpreter, JIT over five rounds (the VM first in even rounds and
// last in odd ones); each side keeps its shortest run. Times are
// processor times, which the load of a shared machine leaves alone: the JDK's
// process with all its threads, and on the VM the load and link of the
// module apart from the run (javarun --times); on each side the time of the
// empty program is subtracted. All sides must print the
// same output. The table gives per program the VM's link time, the run
// times and the ratios VM / interpreter and VM / JIT, then the geometric means
// of the ratios.
//
// The programs whose time lies in their own code (loops, calls, recursion,
// arrays, type tests, doubles and floats, chars, a hash table and an
// interpreter of their own, object churn) compare the two machines; the
// VM's string, Hashtable and Vector classes are those of its own small
// library, so BenchStrings and BenchCollections compare libraries as well.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = 0;      // the whole process's processor time, all threads
    double link = 0, vm = 0; // javarun's own times
    std::string output;
    bool ok = false;
};

// Runs argv with its standard output and error in files of our own; no shell.
Run runProgram(const std::vector<std::string>& argv) {
    Run r;
    const auto base = std::filesystem::temp_directory_path() / ("tarnel-java-bench-" + std::to_string(::getpid()));
    const std::string out = base.string() + ".out", err = base.string() + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    rusage usage{};
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
    r.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream o(out), e(err);
    r.output.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
    const std::string errors((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    if (const auto at = errors.rfind("link "); at != std::string::npos) {
        std::istringstream times(errors.substr(at));
        std::string word;
        times >> word >> r.link >> word >> r.vm;
    }
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), errors.c_str());
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    std::filesystem::remove(err, ignored);
    return r;
}

Run onVm(const std::string& program, long size) {
    return runProgram({TARNEL_BENCH_JAVARUN, "--times", std::string(TARNEL_BENCH_JAVA_MODULES) + "/" + program + ".cod",
                       std::to_string(size)});
}
Run onJdk(const std::string& program, long size) {
    return runProgram({TARNEL_BENCH_JAVA, "-Xint", "-cp", TARNEL_BENCH_JAVA_CLASSES, program, std::to_string(size)});
}
Run onJit(const std::string& program, long size) {
    return runProgram({TARNEL_BENCH_JAVA, "-cp", TARNEL_BENCH_JAVA_CLASSES, program, std::to_string(size)});
}

struct Best {
    double vm = 1e300, link = 1e300, jdk = 1e300, jit = 1e300;
    bool ok = true;
};

// Alternating runs, the VM first in even rounds and last in odd ones, so
// neither machine always runs at the same point of a round; the shortest of
// each side.
Best alternate(const std::string& program, long size, int rounds) {
    Best b;
    for (int i = 0; i < rounds; ++i) {
        Run v, j, t;
        if (i % 2 == 0) {
            v = onVm(program, size);
            j = onJdk(program, size);
            t = onJit(program, size);
        } else {
            j = onJdk(program, size);
            t = onJit(program, size);
            v = onVm(program, size);
        }
        if (!v.ok || !j.ok || !t.ok || v.output != j.output || t.output != j.output) {
            std::fprintf(stderr, "%s: the VM and the JDK differ (VM \"%s\", JDK \"%s\", JIT \"%s\")\n",
                         program.c_str(), v.output.c_str(), j.output.c_str(), t.output.c_str());
            b.ok = false;
            return b;
        }
        b.vm = std::min(b.vm, v.vm);
        b.link = std::min(b.link, v.link);
        b.jdk = std::min(b.jdk, j.seconds);
        b.jit = std::min(b.jit, t.seconds);
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    const bool tiny = argc > 1 && std::string(argv[1]) == "--tiny";
    // Five rounds: on a machine shared with other work, the shortest of five
    // runs of each side lands in a quiet moment far more often than the
    // shortest of two.
    const int rounds = tiny ? 1 : 5;
    const Best empty = alternate("BenchEmpty", 0, rounds);
    if (!empty.ok) return 1;
    struct Program {
        const char* name;
        long start;
    } programs[] = {{"BenchLoop", 1000},     {"BenchCalls", 100000},     {"BenchFib", 100},
                    {"BenchSieve", 50},      {"BenchMatmul", 100},       {"BenchTypeTests", 200000},
                    {"BenchDoubles", 200000}, {"BenchChars", 50},        {"BenchWordTable", 200},
                    {"BenchTrees", 200},     {"BenchInterpreter", 1000}, {"BenchInts", 20000},
                    {"BenchObjects", 20000}, {"BenchStrings", 2000},     {"BenchCollections", 20}};
    std::printf("%-18s %10s %10s %10s %10s %10s %8s %8s\n", "program", "size", "VM link s", "VM run s", "-Xint s",
                "JIT s", "VM/Xint", "VM/JIT");
    double logSum = 0, logJit = 0;
    int counted = 0, jitCounted = 0;
    for (const Program& p : programs) {
        long size = tiny ? 10 : p.start;
        if (!tiny)
            while (size < (1L << 30) && onJdk(p.name, size).seconds - empty.jdk < 1.0) size *= 2;
        const Best b = alternate(p.name, size, rounds);
        if (!b.ok) return 1;
        const double vm = std::max(b.vm - empty.vm, 1e-6), jdk = std::max(b.jdk - empty.jdk, 1e-6),
                     jit = b.jit - empty.jit;
        std::printf("%-18s %10ld %10.4f %10.4f %10.4f %10.4f %8.2f", p.name, size, b.link, vm, jdk, std::max(jit, 0.0),
                    vm / jdk);
        logSum += std::log(vm / jdk);
        ++counted;
        // A JIT run within 10 ms of the empty program's is start-up noise.
        if (jit >= 0.01) {
            std::printf(" %8.2f\n", vm / jit);
            logJit += std::log(vm / jit);
            ++jitCounted;
        } else {
            std::printf(" %8s\n", "-");
        }
    }
    std::printf("geometric mean of VM/Xint: %.2f (%d programs); of VM/JIT: %.2f (%d programs)\n",
                std::exp(logSum / counted), counted, jitCounted ? std::exp(logJit / jitCounted) : 0.0, jitCounted);
    return 0;
}
