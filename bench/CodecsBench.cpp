// The VM library's codecs against zlib on the same data, timed in
// alternating rounds (processor time, median): inflate as a ratio to zlib's
// inflate on real kinds of data (text: the project's own sources; a
// binary: this program; already-compressed data; random bytes, which
// deflate stores; long runs), zlib-wrapped and read 4 KiB and 64 KiB at a
// time; CRC-32 against zlib's crc32; and the block compressor's own MB/s
// both ways on the text.
#include "SecondsOf.h"
#include "jvm/crypto/BlockCompressor.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/crypto/Inflate.h"
#include "jvm/crypto/test/MemoryStreams.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace tarnel;

constexpr std::size_t kDataSize = 4 << 20;

// A file that cannot be opened yields an empty vector, since the stream iterator then starts at
// its end; filled() copes with that case.
Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Repeats `bytes` up to the data size (a short input still gives a full run).
Bytes filled(Bytes bytes) {
    // An empty input gets one zero byte, because the loop below would never end if each pass
    // appended nothing.
    if (bytes.empty()) bytes.push_back(0);
    Bytes out;
    while (out.size() < kDataSize) out.insert(out.end(), bytes.begin(), bytes.end());
    // The last copy usually overshoots: a 3 MiB input is appended twice to 6 MiB, then cut to 4
    // MiB. main relies on the exact length when it divides kDataSize by the times.
    out.resize(kDataSize);
    return out;
}

// The project's C++ sources and documents, in path order.
Bytes sourceText() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TARNEL_SOURCE_DIR)) {
        const auto& path = entry.path();
        const std::string extension = path.extension().string();
        if (entry.is_regular_file() && path.string().find("/build") == std::string::npos &&
            (extension == ".cpp" || extension == ".h" || extension == ".md"))
            files.push_back(path);
    }
    // Directory iteration has no specified order, so sorting is what makes the same source tree
    // give the same text on each run.
    std::sort(files.begin(), files.end());
    Bytes out;
    for (const auto& file : files) {
        const Bytes b = fileBytes(file);
        out.insert(out.end(), b.begin(), b.end());
        if (out.size() >= kDataSize) break;
    }
    return filled(std::move(out));
}

Bytes thisProgram() { return filled(fileBytes("/proc/self/exe")); }

// Declared ahead of its definition because alreadyCompressed() calls it; the default level belongs
// to this declaration only.
Bytes zlibCompress(const Bytes& data, int level = 6);

// Deflated pieces of the text: data that no longer compresses, yet is not
// stored the way random bytes are by every level.
Bytes alreadyCompressed(const Bytes& text) {
    Bytes out;
    // Takes 64 KiB pieces and wraps round at the end of the text. With 4 MiB of text, piece 64
    // starts at offset 0 again, so packed pieces repeat. Deflate looks back at most 32 KiB, so the
    // repeats stay out of its reach as long as one pass packs to more than that.
    for (std::size_t at = 0; out.size() < kDataSize; at = (at + 65536) % text.size()) {
        const Bytes piece(text.begin() + static_cast<std::ptrdiff_t>(at),
                          text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), at + 65536)));
        const Bytes packed = zlibCompress(piece, 9);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    out.resize(kDataSize);
    return out;
}

Bytes randomBytes(std::mt19937& random) {
    Bytes out(kDataSize);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// Runs of 500 to 5499 equal bytes, the last one cut at the data size.
Bytes longRuns(std::mt19937& random) {
    Bytes out;
    while (out.size() < kDataSize) out.insert(out.end(), 500 + random() % 5000, static_cast<std::uint8_t>(random()));
    out.resize(kDataSize);
    return out;
}

Bytes zlibCompress(const Bytes& data, int level) {
    // compressBound is the worst case for this length, so the output always has room. compress2
    // takes size as the capacity and leaves the real length in it, hence the second resize.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

using Memory = jvm::test::MemorySource;
using Sink = jvm::test::MemorySink;

void* allocate(void*, std::size_t bytes) { return std::malloc(bytes); }
void release(void*, void* memory) { std::free(memory); }

std::size_t oursInflate(const Bytes& stream, std::int32_t pieceSize) {
    Memory input(stream);
    jvm::InflateStream* s = jvm::inflateOpen(&allocate, nullptr, &release, nullptr, &Memory::read, &input, jvm::kInflateZlib);
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(pieceSize));
    std::size_t total = 0;
    // Each read overwrites the same piece, so only the count survives. Zero and negative results
    // both end the loop, and a failure shows up as a total that main finds wrong.
    for (std::int32_t got; (got = jvm::inflateRead(s, piece.data(), pieceSize)) > 0;) total += static_cast<std::size_t>(got);
    jvm::inflateClose(s);
    return total;
}

std::size_t zlibInflate(const Bytes& stream, std::int32_t pieceSize) {
    z_stream z{};
    // The zeroed z_stream leaves the allocator fields null, which makes zlib use its default
    // allocator.
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(pieceSize));
    int status = Z_OK;
    // The whole input is supplied up front and only the output window is renewed. Z_STREAM_END
    // ends the loop normally, and an error status ends it too, leaving a short total.
    while (status == Z_OK) {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(pieceSize);
        status = inflate(&z, Z_NO_FLUSH);
    }
    const std::size_t total = z.total_out;
    inflateEnd(&z);
    return total;
}

// Decimal megabytes: 4194304 bytes in 0.01 s print as 419.4.
double megabytesPerSecond(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }


} // namespace

int main() {
    // The fixed seed repeats the same sequence on each run. randomBytes() and longRuns() draw from
    // this one generator in list order, so reordering the kinds changes their data.
    std::mt19937 random(2024);
    const Bytes text = sourceText();
    const struct {
        const char* name;
        Bytes data;
    } kinds[] = {{"text", text},
                 {"binary", thisProgram()},
                 {"compressed", alreadyCompressed(text)},
                 {"random", randomBytes(random)},
                 {"long runs", longRuns(random)}};

    for (const auto& kind : kinds) {
        const Bytes stream = zlibCompress(kind.data);
        for (const std::int32_t piece : {4096, 65536}) {
            // Both decoders must return the full length before anything is timed, so a decoder
            // that stops early cannot pass as a fast one.
            if (oursInflate(stream, piece) != kind.data.size() || zlibInflate(stream, piece) != kind.data.size()) {
                std::printf("inflate %s: wrong output size\n", kind.name);
                return 1;
            }
            const auto t = bench::alternatingSeconds([&] { oursInflate(stream, piece); },
                                                     [&] { zlibInflate(stream, piece); });
            // Rates count the inflated bytes, not the compressed ones. The time ratio is inverted,
            // so a value above 1 means our inflate is faster.
            std::printf("inflate %-10s %2d KiB reads %8.1f MB/s  zlib %8.1f MB/s  speed ours/zlib %.2f\n", kind.name,
                        piece / 1024, megabytesPerSecond(kDataSize, t.ours), megabytesPerSecond(kDataSize, t.reference),
                        1 / t.ratio());
        }
    }

    // Index 3 is the "random" entry and must follow any change to the order of kinds.
    const Bytes& noise = kinds[3].data;
    // Volatile, so the compiler has to store each checksum and cannot drop the work being timed.
    volatile std::uint32_t sink = 0;
    // Our update function leaves the starting value of all ones and the final inversion to its
    // caller, while zlib's crc32 does both itself and starts from 0.
    const auto crc = bench::alternatingSeconds(
        [&] { sink = ~jvm::crc32Update(0xFFFFFFFFu, noise.data(), static_cast<std::int32_t>(noise.size())); },
        [&] { sink = static_cast<std::uint32_t>(crc32(0, noise.data(), static_cast<uInt>(noise.size()))); });
    std::printf("crc32                          %8.1f MB/s  zlib %8.1f MB/s  speed ours/zlib %.2f\n",
                megabytesPerSecond(kDataSize, crc.ours), megabytesPerSecond(kDataSize, crc.reference), 1 / crc.ratio());

    const Bytes sample(text.begin(), text.begin() + (1 << 20));
    auto state = std::make_unique<jvm::CompressorState>();
    // Filled by the compression rounds and read by the decompression below, so compression must
    // run first.
    Bytes compressed;
    const double compressSeconds = bench::secondsOf([&] {
        Memory in(sample);
        Sink out;
        jvm::cryCompress(state.get(), &Memory::read, &in, &Sink::putByte, &out);
        compressed = std::move(out.bytes);
    }, 3);
    const double decompressSeconds = bench::secondsOf([&] {
        Memory in(compressed);
        Sink out;
        jvm::cryDecompress(state.get(), &Memory::readByte, &in, &Sink::putBytes, &out, false);
        // A mismatch only prints a line and the exit code stays 0, unlike a wrong inflate size,
        // which ends the run with 1.
        if (out.bytes != sample) std::printf("block compressor: round trip differs\n");
    }, 3);
    // Both speeds are measured on the uncompressed 1 MiB; 262144 compressed bytes would print as
    // 25.0%.
    std::printf("block compressor: compress %.1f MB/s, decompress %.1f MB/s, size %.1f%% of the text\n",
                megabytesPerSecond(sample.size(), compressSeconds), megabytesPerSecond(sample.size(), decompressSeconds),
                100.0 * static_cast<double>(compressed.size()) / static_cast<double>(sample.size()));
    (void)sink;
    return 0;
}
