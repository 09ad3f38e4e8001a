// Start-up recovery of a full record file system (62 blocks of 64 KiB,
// thousands of records in databases and as orphans) against one plain pass
// over the region's bytes. Prints recovery's time as a ratio to the pass.
#include "SecondsOf.h"
#include "common/firmware/fs/test/FsRig.h"

#include "api/Exports.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace tarnel;

// The rig, filled: records of 100 to 900 bytes in 20 databases and as
// orphans, every fifth deleted again, until no room is left.
struct Device : tarnel::testing::FsRig {
    std::size_t records = 0;

    Device() : FsRig(tarnel::testing::sectors(65536, 62), 0x400000) {
        std::memset(scratch, 'r', 1024);
        std::uint16_t dbs[20];
        for (int i = 0; i < 20; ++i) {
            dbs[i] = DbGetHandle(const_cast<char*>(("database " + std::to_string(i)).c_str()));
        }
        for (std::uint32_t i = 0;; ++i) {
            std::uint16_t db = i % 7 == 0 ? 0xFFFF : dbs[i % 20];
            std::uint16_t h = DbAddRec(db, 100 + (i * 37) % 800, scratchAddress());
            if (h >= 0xFFD0) {
                break;
            }
            ++records;
            if (i % 5 == 0) {
                DbDeleteRec(db, h);
            }
        }
    }
};

Device& device() {
    static Device made;
    return made;
}

void recover() {
    DbRecover();
}

std::uint64_t plainPass() {
    const Device& d = device();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < d.size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, d.region + i, 8);
        sum += word;
    }
    return sum;
}

void BM_Recovery(benchmark::State& state) {
    device();
    for (auto _ : state) {
        recover();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(device().size));
}

void BM_PlainPass(benchmark::State& state) {
    device();
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainPass());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(device().size));
}

} // namespace

BENCHMARK(BM_Recovery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double recovery = tarnel::bench::secondsOf(recover);
    double pass = tarnel::bench::secondsOf([] { benchmark::DoNotOptimize(plainPass()); });
    std::printf("%zu records in %zu bytes; recovery / one plain pass over the region: %.1f\n", device().records,
                device().size, recovery / pass);
    return 0;
}
