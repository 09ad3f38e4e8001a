// Fuzz target of the inflate engine. The first input byte picks the
// wrapper (raw, zlib, gzip) and seeds the sizes of the reads; the rest is
// the stream. The stream is inflated twice with different read sizes, and
// both runs must deliver the same bytes and end the same way.
#include "jvm/crypto/Inflate.h"

#include "jvm/crypto/test/MemoryStreams.h"

#include "FuzzMain.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarnel::jvm;

using Input = tarnel::jvm::test::MemorySource;

void* allocate(void*, std::size_t bytes) { return std::malloc(bytes); }
void release(void*, void* memory) { std::free(memory); }

// The output of one run, and whether it ended in an error.
std::pair<std::vector<std::uint8_t>, bool> inflateWith(const std::uint8_t* data, std::size_t size, std::int32_t mode,
                                                       std::uint32_t readSeed) {
    Input input(data, size);
    InflateStream* s = inflateOpen(&allocate, nullptr, &release, nullptr, &Input::read, &input, mode);
    if (!s) return {{}, true};
    std::mt19937 sizes(readSeed);
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[5000];
    bool failed = false;
    // Bounded: a stream can hold far more output than its input.
    while (out.size() < (1u << 22)) {
        const auto n = static_cast<std::int32_t>(1 + sizes() % (readSeed % 2 ? 7 : 5000));
        const std::int32_t got = inflateRead(s, buffer, n);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got > n) std::abort();
        out.insert(out.end(), buffer, buffer + got);
        if (got < n) break;
    }
    inflateClose(s);
    return {out, failed};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int32_t mode = data[0] % 3;
    const auto a = inflateWith(data + 1, size - 1, mode, data[0]);
    const auto b = inflateWith(data + 1, size - 1, mode, data[0] + 1u);
    const bool capped = a.first.size() >= (1u << 22) || b.first.size() >= (1u << 22);
    if (!capped && (a.second != b.second || (!a.second && a.first != b.first))) std::abort();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Seeds: streams that zlib writes in each wrapper, mutated.
int main(int argc, char** argv) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "lantern " + std::to_string(i * 7919 % 1000) + (i % 9 ? " " : "\n");
    std::vector<std::string> seeds;
    for (int mode = 0; mode < 3; ++mode) {
        for (int level : {0, 1, 9}) {
            const int bits = mode == 0 ? -15 : mode == 1 ? 15 : 31;
            z_stream z{};
            deflateInit2(&z, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
            std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
            z.next_in = reinterpret_cast<Bytef*>(text.data());
            z.avail_in = static_cast<uInt>(text.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            out.resize(z.total_out);
            deflateEnd(&z);
            seeds.push_back(std::string(1, static_cast<char>(mode + 3 * level)) + out);
        }
    }
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds);
}
#endif
