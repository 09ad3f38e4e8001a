// The cost of the VM's floating point per operation, as a ratio to the
// host's own arithmetic measured in the same run (inlined, as the VM's fast
// path is, and behind a call for reference): once as the VM runs it (the
// host's fast path where it gives the same bits, the software path
// elsewhere) and once on the software path alone.
//
//   bench_soft_float_cost [--ops N]
//
// Operands are finite doubles and floats of moderate range, so every result
// is finite (the case the fast path serves); each operation is timed over N
// operations (default 20 million), best of three.
#include "jvm/core/MathKernels.h"
#include "jvm/core/SoftFloat.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tarnel::jvm;

namespace {

constexpr std::size_t kPairs = 4096;

struct Operands {
    std::vector<double> da, db;
    std::vector<float> fa, fb;
};

Operands makeOperands() {
    Operands o;
    std::uint64_t state = 0x5EED;
    auto next = [&] {  // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    auto value = [&] {
        const double m = 1.0 + static_cast<double>(next() >> 11) / 9007199254740992.0;
        const int e = static_cast<int>(next() % 41) - 20;
        return std::ldexp((next() & 1) ? -m : m, e);
    };
    for (std::size_t i = 0; i < kPairs; ++i) {
        o.da.push_back(value());
        o.db.push_back(value());
        o.fa.push_back(static_cast<float>(value()));
        o.fb.push_back(static_cast<float>(value()));
    }
    return o;
}

template <class T> inline void keep(T v) { asm volatile("" : : "x"(v)); }
inline void keepBits(std::uint64_t v) { asm volatile("" : : "r"(v)); }

// Best of three: nanoseconds per operation of `body(i)` over `ops` operations.
template <class Body> double perOperation(std::uint64_t ops, Body body) {
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t k = 0; k < ops; ++k) body(k % kPairs);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ns / static_cast<double>(ops));
    }
    return best;
}

std::uint32_t lo(double d) { return vmDoubleLow(std::bit_cast<std::uint64_t>(d)); }
std::uint32_t hi(double d) { return vmDoubleHigh(std::bit_cast<std::uint64_t>(d)); }
std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

// The host's operation behind a call.
template <class Host> [[gnu::noinline]] auto hostCall(const Host& host, std::size_t i) { return host(i); }

// One line of the table: the host's operation inlined and behind a call, the
// VM's as it runs and on the software path alone.
template <class Host, class Vm> void report(const char* name, std::uint64_t ops, Host host, Vm vm) {
    const double h = perOperation(ops, [&](std::size_t i) { keep(host(i)); });
    const double c = perOperation(ops, [&](std::size_t i) { keep(hostCall(host, i)); });
    vmSetHostFastPath(true);
    const double v = perOperation(ops, [&](std::size_t i) { keepBits(vm(i)); });
    vmSetHostFastPath(false);
    const double s = perOperation(ops, [&](std::size_t i) { keepBits(vm(i)); });
    vmSetHostFastPath(true);
    std::printf("%-14s %8.2f %8.2f %8.2f %8.2f %8.1f %8.1f %8.1f\n", name, h, c, v, s, v / h, v / c, s / h);
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t ops = 20000000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--ops") ops = std::max<std::uint64_t>(kPairs, std::strtoull(argv[i + 1], nullptr, 0));
    const Operands o = makeOperands();
    const auto& da = o.da;
    const auto& db = o.db;
    const auto& fa = o.fa;
    const auto& fb = o.fb;
    std::printf("%-14s %8s %8s %8s %8s %8s %8s %8s\n", "", "host", "host", "VM", "software", "VM /", "VM /",
                "software");
    std::printf("%-14s %8s %8s %8s %8s %8s %8s %8s\n", "operation", "ns", "call ns", "ns", "ns", "host", "call",
                "/ host");
    report("double add", ops, [&](std::size_t i) { return da[i] + db[i]; },
           [&](std::size_t i) { return vmDoubleAdd(lo(da[i]), hi(da[i]), lo(db[i]), hi(db[i])); });
    report("double sub", ops, [&](std::size_t i) { return da[i] - db[i]; },
           [&](std::size_t i) { return vmDoubleSub(lo(da[i]), hi(da[i]), lo(db[i]), hi(db[i])); });
    report("double mul", ops, [&](std::size_t i) { return da[i] * db[i]; },
           [&](std::size_t i) { return vmDoubleMul(lo(da[i]), hi(da[i]), lo(db[i]), hi(db[i])); });
    report("double div", ops, [&](std::size_t i) { return da[i] / db[i]; },
           [&](std::size_t i) { return vmDoubleDiv(lo(da[i]), hi(da[i]), lo(db[i]), hi(db[i])); });
    report("double sqrt", ops, [&](std::size_t i) { return std::sqrt(std::fabs(da[i])); },
           [&](std::size_t i) {
               const double x = std::fabs(da[i]);
               return vmMathSqrt(lo(x), hi(x));
           });
    report("float add", ops, [&](std::size_t i) { return fa[i] + fb[i]; },
           [&](std::size_t i) { return std::uint64_t{vmFloatAdd(bitsOf(fa[i]), bitsOf(fb[i]))}; });
    report("float mul", ops, [&](std::size_t i) { return fa[i] * fb[i]; },
           [&](std::size_t i) { return std::uint64_t{vmFloatMul(bitsOf(fa[i]), bitsOf(fb[i]))}; });
    report("float div", ops, [&](std::size_t i) { return fa[i] / fb[i]; },
           [&](std::size_t i) { return std::uint64_t{vmFloatDiv(bitsOf(fa[i]), bitsOf(fb[i]))}; });
    report("double cmp", ops, [&](std::size_t i) { return da[i] < db[i] ? -1.0 : da[i] > db[i] ? 1.0 : 0.0; },
           [&](std::size_t i) {
               return static_cast<std::uint64_t>(vmDoubleCompare(lo(da[i]), hi(da[i]), lo(db[i]), hi(db[i]), -1));
           });
    report("double to int", ops, [&](std::size_t i) { return static_cast<double>(static_cast<std::int32_t>(da[i])); },
           [&](std::size_t i) { return static_cast<std::uint64_t>(vmDoubleToInt(lo(da[i]), hi(da[i]))); });
    return 0;
}
