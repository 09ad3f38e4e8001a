/*
 * Exercises a growable array, byte sources with the reader that walks them, and the step that
 * turns code points into UTF-16. Bytes go from a descriptor through reOpenSource into a source, or
 * from chunks added by hand, and a ReStreamReader then reads them by position. Most calls report
 * through a ReStatus next to their result, so the tests look at both. A reader has to let go of
 * its source before the source is deleted. The small structs implement the stream, heap, code
 * point source and sink interfaces with fixed behaviour.
 */
#include "ReStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarnel::jvm {
namespace {

TEST(ReArray, GrowthDoublesFromSixteenOrStepsByTheGrowStep) {
    ReArray doubling(4);
    std::int32_t v = 0;
    doubling.append(&v);
    EXPECT_EQ(doubling.capacity(), 16);
    // With the element above this makes 17, one more than the first 16 slots hold, so the capacity
    // doubles.
    for (int i = 0; i < 16; ++i)
        doubling.append(&v);
    EXPECT_EQ(doubling.capacity(), 32);
    ReArray stepped(4, 4);
    std::vector<std::int32_t> capacities;
    // With a step of 4 the 1st, 5th and 9th appends grow the array; each new capacity is noted
    // once, however many appends it serves.
    for (int i = 0; i < 12; ++i) {
        stepped.append(&v);
        if (capacities.empty() || capacities.back() != stepped.capacity())
            capacities.push_back(stepped.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{4, 8, 12}));
}

TEST(ReArray, InsertRemoveAndRemoveValue) {
    ReArray a(4);
    std::int32_t values[] = {1, 2, 3};
    ASSERT_EQ(a.insert(0, values, 3), re::ok);
    std::int32_t nine = 9;
    EXPECT_EQ(a.insert(3, &nine, 1), re::ok);        // at count: appends
    // The count is 4 here, so index 5 would leave a gap; only 0 to 4 are valid places to insert.
    EXPECT_EQ(a.insert(5, &nine, 1), re::badIndex);
    EXPECT_EQ(a.insert(-1, &nine, 1), re::badIndex);
    // Four elements from index 1 would reach index 5, past the count of 4. Nothing is removed in
    // that case, as the contents checked below show.
    EXPECT_EQ(a.remove(1, 4), re::badIndex);
    EXPECT_EQ(a.removeValue(&values[1]), re::ok);
    EXPECT_EQ(std::vector<std::int32_t>(a.as<std::int32_t>(), a.as<std::int32_t>() + a.count()),
              (std::vector<std::int32_t>{1, 3, 9}));
    std::int32_t absent = 7;
    EXPECT_EQ(a.removeValue(&absent), re::notFound);
    a.clear();
    EXPECT_EQ(a.removeValue(&nine), re::notFound);
}

TEST(ReStreamReader, BigEndianReadsAndBounds) {
    std::uint8_t bytes[] = {0x00, 0x01, 0x02, 0x03, 0x41, 0x00};
    ReStatus status;
    ReSourceDescriptor d;
    d.pointer = bytes;
    d.length = sizeof bytes;
    ReDataSource* source = reOpenSource(status, d);
    ASSERT_EQ(status, re::ok);
    {
        // The inner block ends the reader's life before its source is deleted.
        ReStreamReader r(source);
        EXPECT_EQ(r.readU32(status), 0x00010203u);
        r.setEncoding(2);
        // Encoding 2 takes two bytes with the low one first, so 0x41, 0x00 gives 0x41, although
        // readU32 above took its bytes high one first.
        EXPECT_EQ(r.readChar(status), 0x41);
        // The end itself, position 6 of 6, is a valid place to seek to; only reading there fails,
        // and it leaves the position alone.
        r.seek(status, 6);
        EXPECT_EQ(status, re::ok);
        EXPECT_EQ(r.readU8(status), 0u);
        EXPECT_EQ(status, re::outOfRange);
        EXPECT_EQ(r.position(), 6);
        r.seek(status, 7);
        EXPECT_EQ(status, re::outOfRange);
        // Two bytes are left from position 4, so a read of 4 fails as a whole and does not move
        // the reader.
        r.seek(status, 4);
        std::uint8_t out[4];
        r.readBytes(status, 4, out);
        EXPECT_EQ(status, re::outOfRange);
        EXPECT_EQ(r.position(), 4);
    }
    delete source;
}

TEST(ReStreamReader, Utf8CharactersUseOnlyTheBytesLeft) {
    std::uint8_t bytes[] = {'a', 0xC3, 0xA9, 0xE2, 0x82};
    ReStatus status;
    ReSourceDescriptor d;
    d.pointer = bytes;
    d.length = sizeof bytes;
    d.copy = true;
    ReDataSource* source = reOpenSource(status, d);
    ASSERT_NE(source, nullptr);
    ReStreamReader r(source);
    r.setEncoding(3);
    EXPECT_EQ(r.readChar(status), 'a');
    EXPECT_EQ(r.readChar(status), 0xE9);
    EXPECT_EQ(r.position(), 3);
    r.readChar(status);
    EXPECT_EQ(r.position(), 5);   // the cut sequence took the two bytes left
    r.readChar(status);
    EXPECT_EQ(status, re::outOfRange);
    r.setEncoding(9);
    // Back to the start, so that the failure comes from the unknown encoding and not from having
    // no bytes left.
    r.seek(status, 0);
    r.readChar(status);
    EXPECT_EQ(status, re::reservedId);
    // The reader lives until the end of the test, longer than its source, so it is closed first.
    r.close();
    delete source;
}

// A source of many small chunks, to cross chunk borders.
TEST(ReStreamReader, ReadsAcrossChunks) {
    std::vector<std::uint8_t> bytes(100);
    for (int i = 0; i < 100; ++i)
        bytes[std::size_t(i)] = std::uint8_t(i);
    ReMemorySource source;
    for (int i = 0; i < 100; i += 10)
        ASSERT_EQ(source.addChunk(bytes.data() + i, 10), re::ok);
    ReStreamReader r(&source);
    ReStatus status;
    // Bytes 8 and 9 end the first chunk, 10 and 11 begin the second, so the number is put together
    // from both.
    r.seek(status, 8);
    EXPECT_EQ(r.readU32(status), 0x08090A0Bu);
    std::uint8_t out[50];
    r.readBytes(status, 50, out);
    EXPECT_EQ(status, re::ok);
    EXPECT_EQ(std::memcmp(out, bytes.data() + 12, 50), 0);
    // The reader stands at 62, in the chunk that holds 60 to 69. Two bytes lie in one piece there;
    // twenty do not, so peek gives null although 38 bytes are left.
    EXPECT_NE(r.peek(2), nullptr);
    EXPECT_EQ(r.peek(20), nullptr);
    for (std::int32_t offset : {0, 55, 99}) {
        ReChunk c = source.getChunk(status, offset);
        EXPECT_TRUE(c.covers(offset));
    }
    // Unlike a reader's seek, getChunk refuses the offset equal to the size, since no chunk covers
    // it.
    source.getChunk(status, 100);
    EXPECT_EQ(status, re::outOfRange);
}

struct PiecewiseStream final : ReByteStream {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    // Hands out a pointer into `bytes` itself, at most 7000 bytes a call, so 40,000 bytes need at
    // least six calls. The end shows as a count of 0 with an ok status.
    ReStatus read(const std::uint8_t*& pointer, std::int32_t& count, std::int32_t wanted) override {
        count = std::int32_t(std::min<std::size_t>({bytes.size() - at, std::size_t(wanted), 7000}));
        pointer = bytes.data() + at;
        at += std::size_t(count);
        return re::ok;
    }
};

// The library heap is one 81,920-byte block; a stream that outgrows the
// first 32,768-byte buffer needs more than that, so this case installs a
// larger heap of its own.
struct LargeHeap final : ReHeap {
    void* alloc(std::uint32_t size) override { return std::malloc(size); }
    void free(void* p) override { std::free(p); }
};

TEST(ReDataSource, FactoryByDescriptor) {
    LargeHeap heap;
    // The previous heap comes back on the last line, before `heap` goes out of scope and after the
    // sources made under it are deleted.
    ReHeap* previous = reSetAllocator(&heap);
    ReStatus status;
    PiecewiseStream stream;
    stream.bytes.resize(40000);
    for (std::size_t i = 0; i < stream.bytes.size(); ++i)
        stream.bytes[i] = std::uint8_t(i * 7);
    ReSourceDescriptor d;
    d.type = ReSourceDescriptor::Stream;
    d.stream = &stream;
    ReDataSource* source = reOpenSource(status, d);
    ASSERT_EQ(status, re::ok);
    EXPECT_EQ(source->size(), 40000);
    ReSourceDescriptor proxy;
    proxy.type = ReSourceDescriptor::Existing;
    proxy.source = source;
    ReDataSource* forward = reOpenSource(status, proxy);
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(forward->size(), 40000);
    // The proxy does not own the source it forwards to: both are deleted here, the proxy first
    // because it refers to the other.
    delete forward;
    delete source;

    ReSourceDescriptor file;
    file.type = ReSourceDescriptor::FileName;
    file.pointer = "fonts/plain";
    EXPECT_EQ(reOpenSource(status, file), nullptr);
    EXPECT_EQ(status, re::notDone);
    ReSourceDescriptor none;
    none.pointer = nullptr;
    EXPECT_EQ(reOpenSource(status, none), nullptr);
    EXPECT_EQ(status, re::nullPointer);
    ReSourceDescriptor unknown;
    unknown.type = 9;
    EXPECT_EQ(reOpenSource(status, unknown), nullptr);
    EXPECT_EQ(status, re::reservedId);
    reSetAllocator(previous);
}

struct ListSource final : ReCodePointSource {
    std::vector<std::int32_t> points;
    std::size_t at = 0;
    ReStatus end = re::endOfInput;
    ReStatus next(std::int32_t& c) override {
        if (at == points.size())
            return end;
        c = points[at++];
        return re::ok;
    }
};

struct CollectSink final : ReUtf16Sink {
    std::vector<std::uint16_t> units;
    // Replaces what an earlier call left, so the full count checked below also shows that the
    // whole text arrives in one call.
    void take(const std::uint16_t* u, std::int32_t n) override { units.assign(u, u + n); }
};

TEST(ReStream, DrainToUtf16MakesPairsAndReplacements) {
    ListSource source;
    source.points = {0x41, 0x1F600, 0x110000};
    for (int i = 0; i < 300; ++i)
        source.points.push_back(0x62);
    CollectSink sink;
    EXPECT_EQ(reDrainToUtf16(sink, source), re::ok);
    // 0x41 takes one unit, 0x1F600 two, 0x110000 one and the 300 letters one each: 304. The pair
    // comes from 0x1F600 - 0x10000 = 0xF600, whose upper ten bits are 0x3D and lower ten 0x200.
    ASSERT_EQ(sink.units.size(), 304u);
    EXPECT_EQ(sink.units[1], 0xD83D);
    EXPECT_EQ(sink.units[2], 0xDE00);
    EXPECT_EQ(sink.units[3], 0xFFFF);
    ListSource failing;
    // Any end other than endOfInput is an error: it is returned as it is and the sink is never
    // called.
    failing.end = re::malformedUtf8;
    CollectSink untouched;
    EXPECT_EQ(reDrainToUtf16(untouched, failing), re::malformedUtf8);
    EXPECT_TRUE(untouched.units.empty());
}

} // namespace
} // namespace tarnel::jvm
