/*
 * Puts the block allocator through first use, exhaustion and random churn, then checks the
 * registry of objects by id and a cache bounded by size. Each pool test works on a block of its
 * own, so byte counts start at zero. The cache deletes the entries it evicts, purges or clears,
 * and the entries count their deletions so that the tests can follow them.
 */
#include "ReCache.h"
#include "ReEnvironment.h"
#include "RePool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tarnel::jvm {
namespace {

// A pool over a block of its own, so that each case starts from first use.
struct FreshPool {
    // An array of 64-bit words starts 8-byte aligned. It is declared before the pool because the
    // pool is built from its address and has to be destroyed first.
    std::unique_ptr<std::uint64_t[]> block{new std::uint64_t[kRePoolBlockBytes / 8]};
    RePool pool{block.get()};
};

TEST(RePool, ChunkSizesFollowTheRequest) {
    // A request gets 4 bytes added, is rounded up to a multiple of 8 and takes at least 16: 13 + 4
    // = 17 becomes 24. The request 0xFFFFFFE0 is refused with 0.
    struct Case { std::uint32_t request, chunk; };
    for (Case c : {Case{0, 16}, {1, 16}, {12, 16}, {13, 24}, {64, 72}, {69, 80}, {250, 256}, {0xFFFFFFDF, 0xFFFFFFE8}, {0xFFFFFFE0, 0}})
        EXPECT_EQ(RePool::chunkSizeFor(c.request), c.chunk) << c.request;
}

TEST(RePool, FirstAllocationTakesTheWholeAreaLargerOnesFailSmallOnesStillSucceed) {
    FreshPool f;
    EXPECT_EQ(f.pool.alloc(kRePoolBlockBytes), nullptr);   // more than the area: the area stays unused
    void* small = f.pool.alloc(100);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(f.pool.alloc(kRePoolBlockBytes - 1000), nullptr); // beyond what is left of the area
    EXPECT_NE(f.pool.alloc(200), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 8, 0u);
}

TEST(RePool, ZeroBytesTakeASixteenByteChunkAndPeakNeverFalls) {
    FreshPool f;
    void* a = f.pool.alloc(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(f.pool.bytesInUse(), 16);
    void* b = f.pool.alloc(1000);
    // Bytes in use count whole chunks: 16 plus 1008 for the 1000 bytes make 1024 here. Freeing
    // lowers that count but not the peak, and freeing null changes neither.
    std::int32_t peak = f.pool.peakBytes();
    f.pool.free(b);
    EXPECT_EQ(f.pool.bytesInUse(), 16);
    EXPECT_EQ(f.pool.peakBytes(), peak);
    f.pool.free(nullptr);
    f.pool.free(a);
    EXPECT_EQ(f.pool.bytesInUse(), 0);
}

TEST(RePool, SixtyFourBytesGoToAFastBinLargerChunksDoNot) {
    FreshPool f;
    void* keep = f.pool.alloc(8);
    void* a = f.pool.alloc(64);
    f.pool.free(a);
    EXPECT_EQ(f.pool.fastChunkCount(), 1);
    EXPECT_EQ(f.pool.alloc(64), a);   // served from the fast bin
    // 69 is the first request to outgrow the 72-byte chunk that serves 64, since 68 + 4 is still
    // 72.
    void* b = f.pool.alloc(69);       // an 80-byte chunk
    void* guard = f.pool.alloc(8);
    f.pool.free(b);
    EXPECT_EQ(f.pool.fastChunkCount(), 0);
    f.pool.free(guard);
    f.pool.free(keep);
}

TEST(RePool, ExhaustionThenFreeingEverythingRestoresTheHeap) {
    FreshPool f;
    for (int round = 0; round < 2; ++round) {
        std::vector<void*> blocks;
        std::uint32_t sizes[] = {24, 300, 64, 1200, 8, 90, 4000};
        for (int i = 0;; ++i) {
            void* p = f.pool.alloc(sizes[i % 7]);
            if (p == nullptr)
                break;
            std::memset(p, 0xA5, sizes[i % 7]);
            blocks.push_back(p);
        }
        EXPECT_GT(blocks.size(), 100u);
        // Free in an interleaved order so that chunks merge both ways.
        for (std::size_t i = 0; i < blocks.size(); i += 2)
            f.pool.free(blocks[i]);
        for (std::size_t i = 1; i < blocks.size(); i += 2)
            f.pool.free(blocks[i]);
        // A count of zero shows that the chunks came back, not that they merged. The 70000 bytes
        // asked for next are far more than the largest single request of 4000, so they can be had
        // only from merged chunks.
        EXPECT_EQ(f.pool.bytesInUse(), 0);
        // After a consolidation the whole area is one chunk again.
        void* big = f.pool.alloc(70000);
        EXPECT_NE(big, nullptr) << "round " << round;
        f.pool.free(big);
    }
}

TEST(RePool, ChunksKeepTheirContentsUnderChurn) {
    FreshPool f;
    std::vector<std::pair<std::uint8_t*, std::uint32_t>> live;
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || next() % 3 != 0) {
            std::uint32_t size = next() % 3 == 0 ? next() % 2000 : next() % 100;
            auto* p = static_cast<std::uint8_t*>(f.pool.alloc(size));
            if (p == nullptr)
                continue;
            // Each block is filled with the low byte of its own size, 300 giving 0x2C, so the
            // check before freeing needs no other record and notices a write from a neighbour.
            std::memset(p, int(size & 0xFF), size);
            live.emplace_back(p, size);
        } else {
            std::size_t i = next() % live.size();
            auto [p, size] = live[i];
            for (std::uint32_t k = 0; k < size; ++k)
                ASSERT_EQ(p[k], std::uint8_t(size & 0xFF));
            f.pool.free(p);
            live[i] = live.back();
            live.pop_back();
        }
    }
    for (auto [p, size] : live)
        f.pool.free(p);
    EXPECT_EQ(f.pool.bytesInUse(), 0);
}

TEST(ReRegistry, ReRegisteringKeepsOneEntryAndTheEnvironmentIdIsReserved) {
    int first = 1, second = 2;
    EXPECT_EQ(reRegisterObject(0x2000001, &first), re::ok);
    EXPECT_EQ(reRegisterObject(0x2000001, &second), re::ok);
    EXPECT_EQ(reLookupObject(0x2000001), &second);
    EXPECT_EQ(reRegisterObject(kReEnvironmentId, &first), re::reservedId);
    EXPECT_EQ(reLookupObject(kReEnvironmentId), reEnvironment());
    EXPECT_EQ(reLookupObject(0x2000002), nullptr);
}

// An entry with a size and a pin, counting its deletions.
struct SizedEntry final : ReCacheEntry {
    SizedEntry(std::uint32_t id, std::int32_t size, int* deleted) : id(id), size(size), deleted(deleted) {}
    ~SizedEntry() override { ++*deleted; }
    // The key points into the entry itself, so id must stay unchanged while the entry is cached.
    const void* key() const override { return &id; }
    std::int32_t keySize() const override { return 4; }
    std::int32_t memorySize() const override { return size; }
    std::int32_t isInUse() const override { return pinned; }
    bool matches(const void* k) const override { return std::memcmp(k, &id, 4) == 0; }
    std::uint32_t id;
    std::int32_t size;
    int* deleted;
    int pinned = 0;
};

TEST(ReCache, InsertingIntoAFullCacheEvictsTheLeastRecentlyUsedUnpinnedEntries) {
    int deleted = 0;
    ReCache cache(30, 0, true);
    SizedEntry* e[3];
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(cache.insert(e[i] = new SizedEntry(i, 10, &deleted)), re::ok);
    std::uint32_t id0 = 0;
    EXPECT_EQ(cache.find(&id0), e[0]);  // 0 becomes the most recent; 1 is the oldest
    e[1]->pinned = 1;
    // After the lookup the order from the oldest is 1, 2, 0. The cache already holds its full 30,
    // so the new 10 must displace something: 1 is skipped for its pin and 2 goes.
    ASSERT_EQ(cache.insert(new SizedEntry(3, 10, &deleted)), re::ok);
    EXPECT_EQ(deleted, 1);               // 2 went, 1 was pinned
    std::uint32_t id2 = 2, id1 = 1;
    EXPECT_EQ(cache.find(&id2), nullptr);
    EXPECT_EQ(cache.find(&id1), e[1]);
    EXPECT_EQ(cache.totalSize(), 30);
    // Clearing ignores pins: entry 1 is deleted too, which makes four.
    cache.clear();
    EXPECT_EQ(deleted, 4);
}

TEST(ReCache, PurgeStopsAtTheMinimumCount) {
    int deleted = 0;
    ReCache cache(1000, 2, true);
    for (std::uint32_t i = 0; i < 4; ++i)
        cache.insert(new SizedEntry(i, 10, &deleted));
    // The count is tested before each removal: 4, 3 and 2 entries are enough to go on, so three go
    // at 10 each and one is left, fewer than the minimum itself.
    EXPECT_EQ(cache.purge(1000), 30);   // stops once fewer than two are left
    EXPECT_EQ(cache.count(), 1);
}

TEST(ReCache, AnIndexFindsEntriesThroughTheirBucket) {
    int deleted = 0;
    ReCache cache(1000, 0, true);
    ASSERT_EQ(cache.setIndex(7, nullptr), re::ok);
    for (std::uint32_t i = 0; i < 20; ++i)
        cache.insert(new SizedEntry(i, 1, &deleted));
    for (std::uint32_t i = 0; i < 20; ++i) {
        auto* found = static_cast<SizedEntry*>(cache.find(&i));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->id, i);
    }
    // The lookups above ran in order, so 0 is the oldest again and goes first. It must leave the
    // index as well, or the next lookup would reach a deleted entry.
    cache.purge(5);
    std::uint32_t gone = 0;
    EXPECT_EQ(cache.find(&gone), nullptr);
}

} // namespace
} // namespace tarnel::jvm
