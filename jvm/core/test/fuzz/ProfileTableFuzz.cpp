// Fuzz target of the profiler's preloaded position tables: the input is the
// keyed blocks an earlier run (or a damaged coverage file) left for one
// module; the table is set up over them and every code offset is counted
// and timed. Built with -fsanitize=fuzzer it is a libFuzzer target; built
// plainly, a driver over files or `--random N` generated block sets.
//
// Input: u16 code size (1-4096 after reduction), the 8-byte counter block,
// the page bytes and the slot bytes (code size each), then page contents
// (4096 bytes each, as far as the input goes).
#include "jvm/core/Profiler.h"
#include "jvm/core/test/FakeHost.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tarnel::jvm;
using tarnel::jvm::test::FakeHost;

namespace {

constexpr std::uint32_t kModuleIndex = 3;

VmInstance& fuzzVm() {
    // Only the host table is read by the table operations.
    static VmInstance* vm = [] {
        auto* v = new VmInstance();
        v->host = FakeHost::instance().table();
        return v;
    }();
    return *vm;
}

std::vector<std::uint8_t> take(const std::uint8_t*& data, std::size_t& size, std::size_t n) {
    std::vector<std::uint8_t> out(n, 0);
    const std::size_t k = std::min(n, size);
    if (k) std::memcpy(out.data(), data, k);
    data += k;
    size -= k;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t codeSize = 1 + (static_cast<std::uint32_t>(data[0] | (data[1] << 8)) % 4096);
    data += 2;
    size -= 2;
    FakeHost& host = FakeHost::instance();
    const std::uint32_t base = kModuleIndex << 16;
    host.keyedPreloads.clear();
    host.keyedPreloads[base + kProfileCounterKey] = take(data, size, 8);
    host.keyedPreloads[base + kProfilePageBytesKey] = take(data, size, codeSize);
    host.keyedPreloads[base + kProfileSlotBytesKey] = take(data, size, codeSize);
    for (std::uint32_t page = 0; size > 0 && page < kProfilePageSlots; ++page)
        host.keyedPreloads[base + page] = take(data, size, kProfilePageBytes);

    ProfileTable table;
    if (vmProfileTableInit(&table, &fuzzVm(), codeSize, kModuleIndex) == status::kOk) {
        for (std::uint32_t off = 0; off < codeSize; ++off) {
            const bool had = vmProfileHasEntry(&table, off);
            ProfileEntry* e = vmProfileEntry(&table, off);
            if (had && !e) std::abort();  // an entry that was there must be reachable
            if (e) {
                e->count += 1;
                e->ticks += off;
                if (vmProfileCallList(&table, off) != &e->calls) std::abort();
            }
        }
        vmProfileTableClear(&table);
    }
    for (const auto& [key, block] : host.keyedBlocks) std::free(block.first);
    host.keyedBlocks.clear();
    host.keyedSizes.clear();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
namespace {

// Mostly plausible tables (a counter block that fits the code, page numbers
// up to one past the count), with wild values mixed in.
std::string generate(std::mt19937& random) {
    const std::uint32_t codeSize = 1 + random() % 1500;
    const std::uint32_t pages = random() % 8 == 0 ? random() : random() % (2 + codeSize / 256);
    const std::uint32_t next = random() % 8 == 0 ? random() : (pages ? random() % 256 : 0);
    std::string s;
    s.push_back(static_cast<char>(codeSize - 1));
    s.push_back(static_cast<char>((codeSize - 1) >> 8));
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(next >> (8 * i)));
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(pages >> (8 * i)));
    const std::uint32_t count = pages & 0xFF;
    for (std::uint32_t i = 0; i < codeSize; ++i) {
        const std::uint32_t page = random() % 3 ? 0 : random() % 500 == 0 ? count + 1 : random() % (count + 1);
        s.push_back(static_cast<char>(page));
    }
    for (std::uint32_t i = 0; i < codeSize; ++i) s.push_back(static_cast<char>(random()));
    const std::uint32_t pageBytes = (random() % 3) * kProfilePageBytes + random() % 64;
    for (std::uint32_t i = 0; i < pageBytes; ++i) s.push_back(static_cast<char>(random()));
    return s;
}

} // namespace

int main(int argc, char** argv) {
    auto exercise = [](const std::string& s) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 20261218, generate, exercise);
}
#endif
