// The VM library's codecs against zlib, measured in the same run: inflate
// speed in MB/s of output and as a ratio to zlib's inflate (text-like,
// incompressible and long-run data, zlib-wrapped, read 4096 bytes at a
// time), CRC-32 against zlib's crc32, and the block compressor's own MB/s
// both ways on text-like data.
#include "SecondsOf.h"
#include "jvm/crypto/BlockCompressor.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/crypto/Inflate.h"
#include "jvm/crypto/test/MemoryStreams.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace tarnel;

constexpr std::size_t kDataSize = 4 << 20;
constexpr std::int32_t kPiece = 4096;

Bytes textLike(std::mt19937& random) {
    static const char* const words[] = {"the ", "harbour ", "lantern, ", "of ", "copper ", "meadow. ", "\n", "and ", "river "};
    Bytes out;
    while (out.size() < kDataSize)
        for (const char* w = words[random() % std::size(words)]; *w; ++w) out.push_back(static_cast<std::uint8_t>(*w));
    out.resize(kDataSize);
    return out;
}

Bytes incompressible(std::mt19937& random) {
    Bytes out(kDataSize);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

Bytes longRuns(std::mt19937& random) {
    Bytes out;
    while (out.size() < kDataSize) out.insert(out.end(), 500 + random() % 5000, static_cast<std::uint8_t>(random()));
    out.resize(kDataSize);
    return out;
}

Bytes zlibCompress(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

using Memory = jvm::test::MemorySource;
using Sink = jvm::test::MemorySink;

void* allocate(void*, std::size_t bytes) { return std::malloc(bytes); }
void release(void*, void* memory) { std::free(memory); }

std::size_t oursInflate(const Bytes& stream) {
    Memory input(stream);
    jvm::InflateStream* s = jvm::inflateOpen(&allocate, nullptr, &release, nullptr, &Memory::read, &input, jvm::kInflateZlib);
    std::uint8_t piece[kPiece];
    std::size_t total = 0;
    for (std::int32_t got; (got = jvm::inflateRead(s, piece, kPiece)) > 0;) total += static_cast<std::size_t>(got);
    jvm::inflateClose(s);
    return total;
}

std::size_t zlibInflate(const Bytes& stream) {
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t piece[kPiece];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = piece;
        z.avail_out = kPiece;
        status = inflate(&z, Z_NO_FLUSH);
    }
    const std::size_t total = z.total_out;
    inflateEnd(&z);
    return total;
}

double megabytesPerSecond(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }


} // namespace

int main() {
    std::mt19937 random(2024);
    const struct {
        const char* name;
        Bytes data;
    } kinds[] = {{"text-like", textLike(random)}, {"incompressible", incompressible(random)}, {"long runs", longRuns(random)}};

    for (const auto& kind : kinds) {
        const Bytes stream = zlibCompress(kind.data);
        if (oursInflate(stream) != kind.data.size() || zlibInflate(stream) != kind.data.size()) {
            std::printf("inflate %s: wrong output size\n", kind.name);
            return 1;
        }
        const double ours = bench::secondsOf([&] { oursInflate(stream); });
        const double zlib = bench::secondsOf([&] { zlibInflate(stream); });
        std::printf("inflate %-15s %8.1f MB/s  zlib %8.1f MB/s  time ours/zlib %.2f\n", kind.name,
                    megabytesPerSecond(kDataSize, ours), megabytesPerSecond(kDataSize, zlib), ours / zlib);
    }

    const Bytes& noise = kinds[1].data;
    volatile std::uint32_t sink = 0;
    const double ourCrc = bench::secondsOf([&] { sink = ~jvm::crc32Update(0xFFFFFFFFu, noise.data(), static_cast<std::int32_t>(noise.size())); });
    const double zlibCrc = bench::secondsOf([&] { sink = static_cast<std::uint32_t>(crc32(0, noise.data(), static_cast<uInt>(noise.size()))); });
    std::printf("crc32                   %8.1f MB/s  zlib %8.1f MB/s  time ours/zlib %.2f\n",
                megabytesPerSecond(kDataSize, ourCrc), megabytesPerSecond(kDataSize, zlibCrc), ourCrc / zlibCrc);

    const Bytes text(kinds[0].data.begin(), kinds[0].data.begin() + (1 << 20));
    auto state = std::make_unique<jvm::CompressorState>();
    Bytes compressed;
    const double compressSeconds = bench::secondsOf([&] {
        Memory in(text);
        Sink out;
        jvm::cryCompress(state.get(), &Memory::read, &in, &Sink::putByte, &out);
        compressed = std::move(out.bytes);
    }, 3);
    const double decompressSeconds = bench::secondsOf([&] {
        Memory in(compressed);
        Sink out;
        jvm::cryDecompress(state.get(), &Memory::readByte, &in, &Sink::putBytes, &out, false);
        if (out.bytes != text) std::printf("block compressor: round trip differs\n");
    }, 3);
    std::printf("block compressor: compress %.1f MB/s, decompress %.1f MB/s, size %.1f%% of the text\n",
                megabytesPerSecond(text.size(), compressSeconds), megabytesPerSecond(text.size(), decompressSeconds),
                100.0 * static_cast<double>(compressed.size()) / static_cast<double>(text.size()));
    (void)sink;
    return 0;
}
