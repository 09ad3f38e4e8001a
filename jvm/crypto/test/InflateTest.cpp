// The inflate engine against zlib as the reference: streams that zlib and
// Debian's gzip write, read in pieces of several sizes, and hand-made
// streams that show each rejected header and each kind of bad data.
#include "jvm/crypto/Inflate.h"

#include "jvm/crypto/test/DeflateWriter.h"
#include "jvm/crypto/test/MemoryStreams.h"
#include "jvm/crypto/test/ZlibReference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::zlibDeflate;

using test::MemorySource;

// malloc and free that count blocks and can refuse from the n-th request on.
struct CountingHeap {
    // Counts only the requests that were granted, so that it can be compared with releases after a
    // close.
    int allocations = 0;
    int releases = 0;
    // The number of requests to grant before refusing: 0 refuses the first, 2 grants two, and a
    // negative value never refuses.
    int refuseFrom = -1;
    std::vector<std::size_t> sizes;

    static void* allocate(void* context, std::size_t bytes) {
        auto* self = static_cast<CountingHeap*>(context);
        // A refusal does not raise the count, so once the limit is reached every later request is
        // refused as well.
        if (self->refuseFrom >= 0 && self->allocations >= self->refuseFrom) return nullptr;
        ++self->allocations;
        self->sizes.push_back(bytes);
        return std::malloc(bytes);
    }
    static void release(void* context, void* memory) {
        ++static_cast<CountingHeap*>(context)->releases;
        std::free(memory);
    }
};

// The heap serves as context for both allocate and release. Later reads and the close pass no
// context of their own, so heap and source must outlive the stream.
InflateStream* open(CountingHeap& heap, MemorySource& source, std::int32_t mode) {
    return inflateOpen(&CountingHeap::allocate, &heap, &CountingHeap::release, &heap, &MemorySource::read, &source,
                       mode);
}

// Tells apart where a stream is refused: at the open, where the header is read, or at a later
// read, where the data and the trailer are.
enum class Outcome { OpenFails, ReadFails, Decodes };

// After a failed read, output keeps what the earlier reads delivered.
struct Result {
    Outcome outcome;
    Bytes output;
};

// The whole stream read `pieceSize` bytes at a time.
Result inflateAll(const Bytes& stream, std::int32_t mode, std::int32_t pieceSize = 256) {
    CountingHeap heap;
    MemorySource source(stream);
    InflateStream* s = open(heap, source, mode);
    if (!s) return {Outcome::OpenFails, {}};
    Result result{Outcome::Decodes, {}};
    Bytes piece(static_cast<std::size_t>(pieceSize));
    for (;;) {
        // A negative count is a failure and a count below pieceSize is the end. Output of exactly
        // 512 bytes in pieces of 256 takes three reads: 256, 256 and 0.
        const std::int32_t got = inflateRead(s, piece.data(), pieceSize);
        if (got < 0) {
            result.outcome = Outcome::ReadFails;
            break;
        }
        result.output.insert(result.output.end(), piece.begin(), piece.begin() + got);
        if (got < pieceSize) break;
    }
    // Both endings must last: a further read gives 0 again after a complete stream and -1 again
    // after a failure.
    EXPECT_EQ(inflateRead(s, piece.data(), pieceSize), result.outcome == Outcome::Decodes ? 0 : -1);
    inflateClose(s);
    // Checked on failing streams too, so a read error must not lose a block.
    EXPECT_EQ(heap.allocations, heap.releases);
    return result;
}

// zlib's inflate of a gzip stream: the reference output of a gzip file.
Bytes zlibGunzip(const Bytes& stream) {
    z_stream z{};
    // 31 is the largest window, 15 bits, plus 16, with which zlib accepts the gzip wrapper only.
    EXPECT_EQ(inflateInit2(&z, 31), Z_OK);
    // One MiB must hold the whole output, as inflate is called just once; a larger fixture would
    // not reach Z_STREAM_END.
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Text-like lines, incompressible bytes and long runs, so that every block
// kind, long distances and window wrapping all occur.
Bytes mixedData(std::size_t size, std::uint32_t seed) {
    // The same seed gives the same data, so a failure can be repeated.
    std::mt19937 random(seed);
    static const char* const words[] = {"pebble ", "lantern ", "quiet ", "harbour ", "copper ", "meadow\n", "0x1F, "};
    Bytes out;
    while (out.size() < size) {
        switch (random() % 3) {
        case 0:
            for (int i = 0; i < 40; ++i)
                for (const char* w = words[random() % std::size(words)]; *w; ++w) out.push_back(static_cast<std::uint8_t>(*w));
            break;
        case 1:
            for (int i = 0; i < 300; ++i) out.push_back(static_cast<std::uint8_t>(random()));
            break;
        default:
            out.insert(out.end(), 200 + random() % 400, static_cast<std::uint8_t>(random()));
            break;
        }
    }
    // The last chunk usually runs past the wanted size, so the surplus is cut off.
    out.resize(size);
    return out;
}

// Takes ints so that a list can mix characters and numbers above 127 without a narrowing error.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The first argument is taken by value: it is extended and returned, and the caller's vector stays
// as it is.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The zlib trailer stores its Adler-32 highest byte first, while the two gzip trailer fields are
// stored lowest byte first, hence the pair of helpers.
Bytes bigEndian32(std::uint32_t v) { return bytesOf({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}); }
Bytes littleEndian32(std::uint32_t v) { return bytesOf({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }

// A zlib header with CMF and the flags, its check bits made valid.
Bytes zlibHeader(int cmf, int flags) {
    // Keeps the level and dictionary bits and clears the five check bits, which are computed next.
    flags &= 0xE0;
    // The header read as a 16-bit number must be a multiple of 31. For 0x78 and 0 that is 30720,
    // with remainder 30, so 1 is added and the header is 78 01. The outer remainder turns 31 into
    // 0 when the number is a multiple already, as 0x7820 is.
    flags |= (31 - (cmf * 256 + flags) % 31) % 31;
    return bytesOf({cmf, flags});
}

// The checksum covers the plain bytes, not the compressed ones, so a caller with a hand-made
// stream must supply its exact output.
Bytes zlibWrap(const Bytes& header, const Bytes& raw, const Bytes& plain) {
    return cat(cat(header, raw), bigEndian32(static_cast<std::uint32_t>(adler32(1, plain.data(), static_cast<uInt>(plain.size())))));
}

// The trailer is the CRC-32 of the plain bytes and then their count, in that order.
Bytes gzipWrap(const Bytes& header, const Bytes& raw, const Bytes& plain) {
    const auto crc = static_cast<std::uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
    return cat(cat(cat(header, raw), littleEndian32(crc)), littleEndian32(static_cast<std::uint32_t>(plain.size())));
}

TEST(Inflate, OutputMatchesZlibForEveryWrapperWindowLevelAndPieceSize) {
    const Bytes data = mixedData(20000, 3);
    for (int wrapper = 0; wrapper < 3; ++wrapper) {
        for (int windowBits = 9; windowBits <= 15; ++windowBits) {
            for (int level = 0; level <= 9; ++level) {
                // The loop counter doubles as the mode for inflateAll. zlib selects the wrapper
                // through the window bits instead: negative for raw, 16 added for gzip, so 15
                // becomes -15, 31 or 15.
                const int zlibBits = wrapper == kInflateRaw ? -windowBits : wrapper == kInflateGzip ? windowBits + 16 : windowBits;
                const Bytes stream = zlibDeflate(data, level, zlibBits);
                // Single bytes stop the decoder at every possible output position, 7 never lines
                // up with a power of two, and 4096 asks for more than one 2048-byte window page at
                // once.
                for (std::int32_t piece : {1, 7, 256, 4096}) {
                    const Result r = inflateAll(stream, wrapper, piece);
                    ASSERT_EQ(r.outcome, Outcome::Decodes) << wrapper << " " << windowBits << " " << level << " " << piece;
                    ASSERT_EQ(r.output, data) << wrapper << " " << windowBits << " " << level << " " << piece;
                }
            }
        }
    }
}

Bytes readFixture(const char* name) {
    // A file that cannot be opened gives an empty vector and no error, so the caller checks for
    // that before using it.
    std::ifstream in(std::string(TARNEL_CRYPTO_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(Inflate, FilesOfDebiansGzipDecode) {
    // One written with -9 keeping the file name, one with -1 and no name.
    for (const char* name : {"orchard.txt.gz", "orchard-fast.gz"}) {
        const Bytes file = readFixture(name);
        ASSERT_FALSE(file.empty()) << name;
        // zlib decodes the file itself, so no plain copy of the fixture is needed.
        const Bytes expected = zlibGunzip(file);
        for (std::int32_t piece : {1, 7, 256, 4096}) {
            const Result r = inflateAll(file, kInflateGzip, piece);
            EXPECT_EQ(r.outcome, Outcome::Decodes) << name << " " << piece;
            EXPECT_EQ(r.output, expected) << name << " " << piece;
        }
    }
}

// 257 literals, then a copy that reaches back `distance` bytes.
Bytes farCopy(std::uint32_t distance, Bytes& plain) {
    test::DeflateWriter w;
    w.fixedBlock(true);
    plain.clear();
    // One literal more than a 256-byte window holds. A copy from 257 back is therefore still
    // within the output, and only the window size can make it invalid.
    for (int i = 0; i < 257; ++i) {
        // Neighbouring bytes differ, so a copy from the wrong place shows: distance 256 repeats 7,
        // 14, 21 and distance 257 repeats 0, 7, 14.
        plain.push_back(static_cast<std::uint8_t>(i * 7));
        w.literal(plain.back());
    }
    w.match(3, distance);
    // The size grows with each push, so the source index moves along with it, as in a real copy.
    for (int i = 0; i < 3; ++i) plain.push_back(plain[plain.size() - distance]);
    w.endOfBlock();
    return w.finish();
}

TEST(Inflate, HeadersTrailersAndBadDataAsThePartsOfOneTable) {
    const Bytes hello = bytesOf({'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o'});
    const Bytes rawHello = zlibDeflate(hello, 6, -15);
    const Bytes zlib9C = zlibDeflate(hello, 6, 15);
    const Bytes zlibDA = zlibDeflate(hello, 9, 15);
    const Bytes gzipHello = zlibDeflate(hello, 6, 31);
    Bytes farPlain;
    const Bytes far256 = farCopy(256, farPlain);
    // Saved here because the next farCopy clears and refills farPlain.
    const Bytes farPlain256 = farPlain;
    const Bytes far257 = farCopy(257, farPlain);
    // Only two bytes have been written when the first copy asks for a distance of 3, so it reaches
    // before the start of the output. The raw mode has no header that could limit the window, so
    // this is a test of the output's length alone.
    const Bytes nearStart = test::DeflateWriter().fixedBlock(true).literal('a').literal('b').match(3, 3).match(3, 6).endOfBlock().finish();
    // Final bit set with block type 0, then the length 0 and its complement 0xFFFF.
    const Bytes emptyStored = bytesOf({0x01, 0x00, 0x00, 0xFF, 0xFF});

    // A dynamic block whose four code-length codes all have length 1.
    test::DeflateWriter overSubscribed;
    // Final block of type 2 with all three counts at their minimum; a count field of 0 means four
    // code-length codes.
    overSubscribed.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
    // Only two different codes of one bit exist, so four of them cannot form a Huffman code.
    for (int i = 0; i < 4; ++i) overSubscribed.bits(1, 3);

    test::DeflateWriter blockType3;
    // Type 3 is reserved in DEFLATE, so there is nothing valid that could follow it.
    blockType3.bits(1, 1).bits(3, 2);

    // FEXTRA, FNAME, FCOMMENT and FHCRC (its value is not checked).
    const Bytes gzipAllFields = gzipWrap(
        cat(bytesOf({31, 139, 8, 0x1E, 0, 0, 0, 0, 0, 3, 3, 0, 'a', 'b', 'c'}),
            bytesOf({'n', 'a', 'm', 'e', 0, 'n', 'o', 't', 'e', 0, 0xDE, 0xAD})),
        rawHello, hello);
    // The last byte belongs to the Adler-32; the deflate data before it stays intact, so the
    // failure can come from the checksum alone.
    Bytes wrongAdler = zlib9C;
    wrongAdler.back() ^= 1;
    Bytes wrongCrc = gzipHello;
    // The gzip trailer is eight bytes, so this is the first byte of the CRC-32; four bytes further
    // on, the size begins.
    wrongCrc[gzipHello.size() - 8] ^= 1;
    Bytes wrongSize = gzipHello;
    wrongSize[gzipHello.size() - 4] ^= 1;
    Bytes truncated = zlib9C;
    // Removes the four-byte checksum and the last two bytes of the deflate data, so the input ends
    // inside the block.
    truncated.resize(truncated.size() - 6);

    struct Case {
        const char* name;
        Bytes stream;
        std::int32_t mode;
        Outcome outcome;
        Bytes output;
    };
    // Header faults must already fail the open, data and trailer faults a read. 0x789D is 30877,
    // which leaves 1 when divided by 31, so only the check bits are wrong there; the CINFO, method
    // and dictionary rows have valid check bits, so just the field itself can be the reason. CINFO
    // 0 means a window of 256 bytes. Bytes after the end of a raw stream, or a second gzip member,
    // are not an error.
    const Case cases[] = {
        {"zlib 78 9C", zlib9C, kInflateZlib, Outcome::Decodes, hello},
        {"zlib 78 DA", zlibDA, kInflateZlib, Outcome::Decodes, hello},
        {"zlib 78 9D", cat(bytesOf({0x78, 0x9D}), Bytes(zlib9C.begin() + 2, zlib9C.end())), kInflateZlib, Outcome::OpenFails, {}},
        {"zlib CINFO 8", cat(zlibHeader(0x88, 0), Bytes(zlib9C.begin() + 2, zlib9C.end())), kInflateZlib, Outcome::OpenFails, {}},
        {"zlib method 7", cat(zlibHeader(0x77, 0), Bytes(zlib9C.begin() + 2, zlib9C.end())), kInflateZlib, Outcome::OpenFails, {}},
        {"zlib FDICT", cat(zlibHeader(0x78, 0x20), Bytes(zlib9C.begin() + 2, zlib9C.end())), kInflateZlib, Outcome::OpenFails, {}},
        {"zlib header cut", bytesOf({0x78}), kInflateZlib, Outcome::OpenFails, {}},
        {"zlib CINFO 0, distance 256", zlibWrap(zlibHeader(0x08, 0), far256, farPlain256), kInflateZlib, Outcome::Decodes, farPlain256},
        {"zlib CINFO 0, distance 257 beyond the window", zlibWrap(zlibHeader(0x08, 0), far257, farPlain), kInflateZlib, Outcome::ReadFails, {}},
        {"raw distance beyond the output", nearStart, kInflateRaw, Outcome::ReadFails, {}},
        {"zlib wrong Adler-32", wrongAdler, kInflateZlib, Outcome::ReadFails, {}},
        {"zlib truncated", truncated, kInflateZlib, Outcome::ReadFails, {}},
        {"zlib empty stored final block", zlibWrap(zlibHeader(0x78, 0), emptyStored, {}), kInflateZlib, Outcome::Decodes, {}},
        {"raw empty stored final block", emptyStored, kInflateRaw, Outcome::Decodes, {}},
        {"raw stored length check wrong", bytesOf({0x01, 0x01, 0x00, 0xFF, 0xFF, 'x'}), kInflateRaw, Outcome::ReadFails, {}},
        {"raw of 0 bytes", {}, kInflateRaw, Outcome::ReadFails, {}},
        {"raw block type 3", blockType3.finish(), kInflateRaw, Outcome::ReadFails, {}},
        {"raw over-subscribed code", overSubscribed.finish(), kInflateRaw, Outcome::ReadFails, {}},
        {"raw with trailing data", cat(rawHello, bytesOf({1, 2, 3})), kInflateRaw, Outcome::Decodes, hello},
        {"gzip", gzipHello, kInflateGzip, Outcome::Decodes, hello},
        {"gzip with every header field", gzipAllFields, kInflateGzip, Outcome::Decodes, hello},
        {"gzip flag 0x20", gzipWrap(bytesOf({31, 139, 8, 0x20, 0, 0, 0, 0, 0, 3}), rawHello, hello), kInflateGzip, Outcome::OpenFails, {}},
        {"gzip bad magic", gzipWrap(bytesOf({31, 138, 8, 0, 0, 0, 0, 0, 0, 3}), rawHello, hello), kInflateGzip, Outcome::OpenFails, {}},
        {"gzip method 7", gzipWrap(bytesOf({31, 139, 7, 0, 0, 0, 0, 0, 0, 3}), rawHello, hello), kInflateGzip, Outcome::OpenFails, {}},
        {"gzip name never ends", bytesOf({31, 139, 8, 0x08, 0, 0, 0, 0, 0, 3, 'a'}), kInflateGzip, Outcome::OpenFails, {}},
        {"gzip wrong CRC-32", wrongCrc, kInflateGzip, Outcome::ReadFails, {}},
        {"gzip wrong ISIZE", wrongSize, kInflateGzip, Outcome::ReadFails, {}},
        {"gzip second member ignored", cat(gzipHello, gzipHello), kInflateGzip, Outcome::Decodes, hello},
        {"unknown mode", rawHello, 3, Outcome::OpenFails, {}},
    };
    for (const Case& c : cases) {
        const Result r = inflateAll(c.stream, c.mode);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        // For failing streams the table leaves the output empty and it is not compared, since some
        // bytes may have been delivered before the fault.
        if (c.outcome == Outcome::Decodes) {
            EXPECT_EQ(r.output, c.output) << c.name;
        }
    }
}

TEST(Inflate, ReadsOfLessThanOneByteAndNullArgumentsFail) {
    const Bytes stream = zlibDeflate(bytesOf({1, 2, 3}), 6, 15);
    CountingHeap heap;
    MemorySource source(stream);
    InflateStream* s = open(heap, source, kInflateZlib);
    ASSERT_NE(s, nullptr);
    std::uint8_t buffer[8];
    // These refused calls must not count as a stream failure: the same stream still delivers its
    // three bytes below.
    EXPECT_EQ(inflateRead(s, buffer, 0), -1);
    EXPECT_EQ(inflateRead(s, buffer, -5), -1);
    EXPECT_EQ(inflateRead(s, nullptr, 8), -1);
    EXPECT_EQ(inflateRead(nullptr, buffer, 8), -1);
    // Asks for 8 and gets 3, the short count that marks the end; the next read then gives 0.
    EXPECT_EQ(inflateRead(s, buffer, 8), 3);
    EXPECT_EQ(inflateRead(s, buffer, 8), 0);
    inflateClose(s);
    // Closing null is allowed and does nothing that the test could notice.
    inflateClose(nullptr);
    // Each of the three callbacks is left out in turn, and the open must refuse every time.
    EXPECT_EQ(inflateOpen(nullptr, nullptr, &CountingHeap::release, &heap, &MemorySource::read, &source, 0), nullptr);
    EXPECT_EQ(inflateOpen(&CountingHeap::allocate, &heap, nullptr, nullptr, &MemorySource::read, &source, 0), nullptr);
    EXPECT_EQ(inflateOpen(&CountingHeap::allocate, &heap, &CountingHeap::release, &heap, nullptr, nullptr, 0), nullptr);
}

TEST(Inflate, WindowPagesAreAllocatedAsOutputReachesThem) {
    struct Case {
        std::size_t outputSize;
        // One page for each 2048 bytes of output begun, so 2049 needs two. 40000 bytes would need
        // 20, but the window is 32768 bytes and its 16 pages are used again.
        int pages;
    } cases[] = {{100, 1}, {2000, 1}, {2049, 2}, {40000, 16}};
    for (const Case& c : cases) {
        const Bytes data = mixedData(c.outputSize, 5);
        const Bytes stream = zlibDeflate(data, 6, 15);
        CountingHeap heap;
        MemorySource source(stream);
        InflateStream* s = open(heap, source, kInflateZlib);
        ASSERT_NE(s, nullptr);
        // One byte more than the output, so that a single read also reaches the end of the stream
        // and returns a short count.
        Bytes out(c.outputSize + 1);
        EXPECT_EQ(inflateRead(s, out.data(), static_cast<std::int32_t>(out.size())), static_cast<std::int32_t>(c.outputSize));
        // The extra allocation is the stream itself, made first; that is why the size check below
        // starts at index 1.
        EXPECT_EQ(heap.allocations, 1 + c.pages) << c.outputSize;
        for (std::size_t i = 1; i < heap.sizes.size(); ++i) EXPECT_EQ(heap.sizes[i], 2048u);
        inflateClose(s);
        EXPECT_EQ(heap.releases, heap.allocations);
    }
}

TEST(Inflate, SmallWindowsUsePagesOfTheirOwnSize) {
    Bytes plain;
    // farCopy fills plain while the arguments are evaluated. zlibWrap takes plain by reference and
    // reads it only in its body, so the checksum covers the filled vector in any order of
    // evaluation.
    const Bytes stream = zlibWrap(zlibHeader(0x08, 0), farCopy(256, plain), plain);
    CountingHeap heap;
    MemorySource source(stream);
    InflateStream* s = open(heap, source, kInflateZlib);
    ASSERT_NE(s, nullptr);
    Bytes out(1000);
    EXPECT_EQ(inflateRead(s, out.data(), 1000), static_cast<std::int32_t>(plain.size()));
    // The whole window is smaller than 2048 bytes, so its one page is 256 bytes. The 260 bytes of
    // output go beyond it and must wrap within that page, which keeps the allocations at two.
    EXPECT_EQ(heap.sizes.back(), 256u);
    EXPECT_EQ(heap.allocations, 2);
    inflateClose(s);
}

TEST(Inflate, AStreamOrPageThatCannotBeAllocatedFails) {
    const Bytes stream = zlibDeflate(mixedData(5000, 9), 6, 15);
    // 0 refuses the stream itself, 1 the first window page and 2 the second. 5000 bytes of output
    // need three pages, so both page cases are reached.
    for (int refuseFrom : {0, 1, 2}) {
        CountingHeap heap;
        heap.refuseFrom = refuseFrom;
        MemorySource source(stream);
        InflateStream* s = open(heap, source, kInflateZlib);
        if (refuseFrom == 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        Bytes out(5000);
        // With refuseFrom 2 the first page could already be filled, yet the read reports -1 and
        // not a partial count, and the next read fails again.
        EXPECT_EQ(inflateRead(s, out.data(), 5000), -1) << refuseFrom;
        EXPECT_EQ(inflateRead(s, out.data(), 5000), -1) << refuseFrom;
        inflateClose(s);
        // The blocks granted before the refusal must still be released by the close.
        EXPECT_EQ(heap.releases, heap.allocations);
    }
}

TEST(Inflate, Adler32MatchesZlibOverPiecesOfAnySize) {
    std::mt19937 random(21);
    Bytes data(70000);
    // Every byte is at least 0xF0, so the sums grow fast and an overdue reduction would show.
    for (auto& b : data) b = static_cast<std::uint8_t>(random() | 0xF0);
    Adler32State state;
    for (std::size_t at = 0; at < data.size();) {
        // May be 0, which must leave the state unchanged; the loop then just draws again.
        const std::size_t n = std::min<std::size_t>(random() % 9000, data.size() - at);
        adler32Update(state, data.data() + at, n);
        at += n;
        // The running value after each piece must equal zlib's checksum of everything up to this
        // point, computed afresh from the start.
        EXPECT_EQ(adler32Value(state), adler32(1, data.data(), static_cast<uInt>(at)));
    }
    // Adler-32 of no input is 1, because its first sum starts at 1.
    EXPECT_EQ(adler32Value(Adler32State{}), 1u);
}

// All-0xFF bytes give the largest sums between two reductions; short pieces
// at every alignment go through the sixteen-byte steps and their tails.
TEST(Inflate, Adler32MatchesZlibAtTheLargestSumsAndEveryShortLength) {
    const Bytes ones(200000, 0xFF);
    // 5552 is the longest run of 0xFF bytes zlib sums in 32 bits before it must reduce. The others
    // are one byte less, a length above 65535 and the whole input in a single call.
    for (const std::size_t piece : {std::size_t{5552}, std::size_t{5551}, std::size_t{65536}, ones.size()}) {
        Adler32State state;
        for (std::size_t at = 0; at < ones.size(); at += piece)
            adler32Update(state, ones.data() + at, std::min(piece, ones.size() - at));
        EXPECT_EQ(adler32Value(state), adler32(1, ones.data(), static_cast<uInt>(ones.size()))) << piece;
    }
    std::mt19937 random(5);
    Bytes data(100);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    // Starts 0 to 15 cover every offset within sixteen bytes, each with all lengths from 0 up to
    // the end of the data.
    for (std::size_t start = 0; start < 16; ++start)
        for (std::size_t n = 0; start + n <= data.size(); ++n) {
            Adler32State state;
            adler32Update(state, data.data() + start, n);
            ASSERT_EQ(adler32Value(state), adler32(1, data.data() + start, static_cast<uInt>(n))) << start << "+" << n;
        }
}

} // namespace
} // namespace tarnel::jvm
