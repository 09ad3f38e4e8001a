// The system heap's allocation, splitting, merging and error paths, with
// the heap's invariants checked after every step.
#include "FakeKernel.h"

#include "drivers/SystemHeapDriver.h"

#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace tarnel::testing {
namespace {

using namespace tarnel::drivers;

// Drives heap 0 through the driver's free functions and compares the answers with exact byte
// counts worked out by hand. A test starts with makeHeap, which replaces whatever heap 0 was
// before, then goes through allocate and release, which run check after the call. Tests that
// damage a header on purpose call heapAllocate and heapFree directly, because check would fail on
// the damage. Block headers are read and written in place, 12 bytes below the pointer handed out,
// with sizes held in four-byte words. Expected errors are looked up in the captured log and in the
// recorded failure reports.
class SystemHeapTest : public FakeKernelFixture {
protected:
    // A fresh heap 0 over `size` bytes of a new carve-out of the arena.
    void makeHeap(std::uint32_t size) {
        // The carve-out is 64 bytes longer than the size given to the heap, so the bytes just past
        // the heap's end still belong to this test's memory.
        base = static_cast<std::uint8_t*>(platform::DeviceArena::global().allocate(size + 64, 16));
        heapSize = size;
        heapInitialise(0, base, size);
        check();
    }
    // A fatal assertion returns only from the function it stands in, so a failure here marks the
    // test as failed but does not stop the calling test. It needs a void function, which is why
    // allocate calls it instead of asserting itself.
    void check() { ASSERT_EQ(heapCheckInvariants(0), ""); }

    // Gives null when the heap refuses the request; the invariants must hold in that case too.
    std::uint8_t* allocate(std::uint32_t size) {
        auto* pointer = static_cast<std::uint8_t*>(heapAllocate(0, size));
        check();
        return pointer;
    }
    void release(void* pointer) {
        heapFree(0, pointer);
        check();
    }
    // Counts the whole block, header included, so it can exceed the request: 100 bytes requested
    // give 112. The pointer must be a live allocation and not null, and the size has to be read
    // before the block is freed, since merging may change the headers.
    static std::uint32_t blockBytes(const std::uint8_t* pointer) {
        return reinterpret_cast<const HeapBlockHeader*>(pointer - kHeapBlockOverhead)->size * 4;
    }
    HeapStatistics statistics() {
        HeapStatistics result{};
        heapStatistics(0, &result);
        return result;
    }

    // Start of the heap made last; a test that calls makeHeap in a loop must not keep pointers
    // from an earlier round.
    std::uint8_t* base = nullptr;
    std::uint32_t heapSize = 0;
};

TEST_F(SystemHeapTest, AFreshHeapIsOneFreeBlockFilledWithTheFillByte) {
    makeHeap(4096);
    EXPECT_EQ(heapRemaining(0), 4096u);
    // The single block spans all 4096 bytes, and its 12-byte header cannot be handed out: 4096 -
    // 12 = 4084.
    EXPECT_EQ(heapLargestAllocation(0), 4084u);
    // The header and the two links are the only bytes written.
    EXPECT_TRUE(std::all_of(base + 20, base + 4096, [](std::uint8_t b) { return b == 0xDD; }));
    // The log names the device address, not the host pointer, so the expected text is built from
    // toDevice. 0x1000 is the 4096 bytes of this heap.
    EXPECT_EQ(log.count("Initializing 0 system heap, 0x1000 bytes at 0x" +
                        [&] {
                            char text[16];
                            std::snprintf(text, sizeof text, "%x", platform::DeviceArena::global().toDevice(base));
                            return std::string(text);
                        }()),
              1u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(SystemHeapTest, RequestsTakeTheirHeaderAndAreRoundedToWordsOfAtLeastFive) {
    struct Case {
        std::uint32_t request;
        std::uint32_t blockBytes;
    };
    // The block is the request plus 12, rounded up to a multiple of four, and at least 20 bytes.
    // So 0 gives 12 and is raised to 20, 8 gives exactly 20, 9 gives 21 and becomes 24, and 13
    // gives 25 and becomes 28.
    for (Case c : {Case{0, 20}, Case{8, 20}, Case{9, 24}, Case{12, 24}, Case{13, 28}, Case{100, 112}}) {
        SCOPED_TRACE(c.request);
        makeHeap(4096);
        std::uint8_t* pointer = allocate(c.request);
        ASSERT_NE(pointer, nullptr);
        EXPECT_EQ(pointer, base + 12);
        EXPECT_EQ(blockBytes(pointer), c.blockBytes);
        EXPECT_EQ(heapRemaining(0), 4096u - c.blockBytes);
        EXPECT_EQ(statistics().freeBlocks, 1u);
        release(pointer);
        EXPECT_EQ(heapRemaining(0), 4096u);
        EXPECT_EQ(statistics().freeBlocks, 1u);
    }
    // The log is shared by all rounds of the loop, and only the request of 0 may add this line; a
    // zero request still gets a usable pointer.
    EXPECT_EQ(log.count("SystemMalloc: Requested allocation of zero bytes"), 1u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(SystemHeapTest, AnExcessOfFiveWordsIsSplitOffAndOfFourIsHandedOutWhole) {
    struct Case {
        std::uint32_t heap;
        std::uint32_t takenBytes;
        std::uint32_t remaining;
    };
    // An 8-byte request needs a 20-byte block.
    for (Case c : {Case{36, 36, 0}, Case{40, 20, 20}, Case{20, 20, 0}}) {
        SCOPED_TRACE(c.heap);
        makeHeap(c.heap);
        std::uint8_t* pointer = allocate(8);
        ASSERT_NE(pointer, nullptr);
        EXPECT_EQ(blockBytes(pointer), c.takenBytes);
        EXPECT_EQ(heapRemaining(0), c.remaining);
    }
}

TEST_F(SystemHeapTest, FreedBlocksMergeWithTheirNeighboursInEveryOrder) {
    // Must start in ascending order: next_permutation returns false after the last ordering, so a
    // sorted start is what covers all six.
    std::array<int, 3> order{0, 1, 2};
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        makeHeap(4096);
        std::array<std::uint8_t*, 3> blocks{allocate(100), allocate(200), allocate(300)};
        std::uint32_t freed = 0;
        for (int which : order) {
            freed += blockBytes(blocks[which]);
            release(blocks[which]);
            // With all three in use 4096 - 636 = 3460 bytes are free. Freeing the middle block
            // first gives 3460 + 212 = 3672, whether or not it has merged yet.
            EXPECT_EQ(heapRemaining(0), 4096u - 112 - 212 - 312 + freed);
        }
        EXPECT_EQ(statistics().freeBlocks, 1u);
        EXPECT_EQ(heapLargestAllocation(0), 4084u);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(SystemHeapTest, FreeingTheMiddleThenTheFirstLeavesOneMergedBlockBelowTheThird) {
    makeHeap(4096);
    std::uint8_t* first = allocate(100);
    std::uint8_t* middle = allocate(100);
    std::uint8_t* third = allocate(100);
    release(middle);
    release(first);
    HeapStatistics s = statistics();
    EXPECT_EQ(s.freeBlocks, 2u);  // the merged pair and the rest above the third
    EXPECT_EQ(s.usedBlocks, 1u);
    // The first block began at the heap's base, so the merged block's header is there: 112 + 112 =
    // 224 bytes.
    auto* merged = reinterpret_cast<HeapBlockHeader*>(base);
    EXPECT_EQ(merged->signature, kHeapFreeSignature);
    EXPECT_EQ(merged->size * 4, 224u);
    // The block above a merge must learn the new size of its lower neighbour, or a later free of
    // it would look for that neighbour's header in the wrong place.
    EXPECT_EQ(reinterpret_cast<HeapBlockHeader*>(third - 12)->previousSize * 4, 224u);
    release(third);
    EXPECT_EQ(statistics().freeBlocks, 1u);
    EXPECT_EQ(heapRemaining(0), 4096u);
}

TEST_F(SystemHeapTest, BadFreesAreReportedAndLeaveTheHeapAsItWas) {
    struct Case {
        const char* name;
        std::function<void*(std::uint8_t* used, std::uint8_t* freed)> pointer;
        std::string report;
        std::string line;
    };
    // Ordinary stack memory, outside the arena. The case passes an address 12 bytes in, so that
    // the place where a header would be is still within the array.
    std::uint8_t outside[32] = {};
    std::vector<Case> cases = {
        {"second free", [](std::uint8_t*, std::uint8_t* freed) { return freed; }, "341 Freeing invalid pointer",
         "SystemFree: Attempt to free an invalid pointer"},
        {"outside the heap", [&](std::uint8_t*, std::uint8_t*) { return outside + 12; },
         "341 Freeing invalid pointer", "SystemFree: Attempt to free an invalid pointer"},
        {"below the heap", [this](std::uint8_t*, std::uint8_t*) { return base; }, "341 Freeing invalid pointer",
         "SystemFree: Attempt to free an invalid pointer"},
        {"misaligned", [](std::uint8_t* used, std::uint8_t*) { return used + 2; }, "341 Freeing invalid pointer",
         "SystemFree: Attempt to free an invalid pointer"},
        {"inside a block", [](std::uint8_t* used, std::uint8_t*) { return used + 16; }, "340 Heap Corrupted",
         "SystemFree: Attempt to free block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingFailureReporter reporter;
        // A new reporter for each case starts with no reports, so the count of one below belongs
        // to this case alone.
        Services::setFailureReporter(&reporter);
        makeHeap(4096);
        std::uint8_t* used = allocate(100);
        std::uint8_t* freed = allocate(40);
        allocate(40);  // keeps `freed` from merging with the rest
        release(freed);
        std::uint32_t remaining = heapRemaining(0);
        // Remembers where the log ends, so that the entry at this index is the first one written
        // by the bad free.
        std::size_t linesBefore = log.entries().size();
        heapFree(0, c.pointer(used, freed));
        check();
        EXPECT_EQ(heapRemaining(0), remaining);
        ASSERT_EQ(reporter.reports().size(), 1u);
        EXPECT_EQ(std::to_string(reporter.reports()[0].code) + " " + reporter.reports()[0].text, c.report);
        auto entries = log.entries();
        ASSERT_GT(entries.size(), linesBefore);
        EXPECT_EQ(entries[linesBefore].level, 2);
        EXPECT_EQ(entries[linesBefore].file, "drivers/systemheap");
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; the rest of the line may vary.
        EXPECT_EQ(entries[linesBefore].text.rfind(c.line, 0), 0u) << entries[linesBefore].text;
        Services::setFailureReporter(&failures);
    }
}

TEST_F(SystemHeapTest, FreeingNullOnlyWarns) {
    makeHeap(4096);
    release(nullptr);
    EXPECT_EQ(log.count("SystemFree: Attempt to free a NULL pointer"), 1u);
    EXPECT_TRUE(failures.reports().empty());
    EXPECT_EQ(heapRemaining(0), 4096u);
}

TEST_F(SystemHeapTest, ARequestLargerThanEveryFreeBlockGivesNullAndLeavesTheHeapAlone) {
    makeHeap(4096);
    // 4085 is one byte more than the heap can give. 0xFFFFFFFF plus the 12-byte header wraps to 11
    // in 32 bits, so an unchecked sum would pass for a tiny request.
    for (std::uint32_t request : {4085u, 5000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(allocate(request), nullptr);
        EXPECT_EQ(log.count("SystemMalloc(" + std::to_string(request) + ") failed"), 1u);
        EXPECT_EQ(heapRemaining(0), 4096u);
    }
    // 4084 + 12 uses the block exactly, which also shows that the refused requests took nothing.
    EXPECT_NE(allocate(4084), nullptr);
    EXPECT_EQ(heapRemaining(0), 0u);
    EXPECT_EQ(heapLargestAllocation(0), 0u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(SystemHeapTest, AHeapIndexOtherThanZeroWarnsAndAnswersNothing) {
    makeHeap(4096);
    EXPECT_EQ(heapAllocate(1, 16), nullptr);
    EXPECT_EQ(heapRemaining(1), 0u);
    EXPECT_EQ(heapLargestAllocation(-1), 0u);
    heapFree(1, base + 12);
    heapBegin(1);
    heapEnd(1);
    // Five calls above use index 1: allocate, remaining, free, begin and end. The
    // largest-allocation call accounts for the single line with -1.
    EXPECT_EQ(log.count("Invalid heap index 1"), 5u);
    EXPECT_EQ(log.count("Invalid heap index -1"), 1u);
    EXPECT_EQ(heapRemaining(0), 4096u);
}

TEST_F(SystemHeapTest, ABadSignatureOnAFreeListIsReportedAndNeverHandedOut) {
    makeHeap(4096);
    std::uint8_t* kept = allocate(100);
    std::uint8_t* freed = allocate(100);
    allocate(100);
    release(freed);
    reinterpret_cast<HeapBlockHeader*>(freed - 12)->signature = 0x1234;
    // The request needs 112 bytes, the very size of the damaged block. The answer is null although
    // the large block at the top still has room: the search gives up on the bad signature instead
    // of passing over it.
    EXPECT_EQ(heapAllocate(0, 100), nullptr);
    EXPECT_EQ(reportTexts(), (std::vector<std::string>{"340 Heap Corrupted"}));
    EXPECT_EQ(reinterpret_cast<HeapBlockHeader*>(freed - 12)->signature, 0x1234);
    // The used block below it is not freed next to a block that is neither
    // free nor used.
    heapFree(0, kept);
    EXPECT_EQ(reportTexts().size(), 2u);
    EXPECT_EQ(reinterpret_cast<HeapBlockHeader*>(kept - 12)->signature, kHeapUsedSignature);
}

TEST_F(SystemHeapTest, AWalkStopsAtABlockSizeThatLeavesTheHeap) {
    makeHeap(4096);
    std::uint8_t* block = allocate(100);
    // Sizes are in words: 0x40000000 times four is 2^32, which becomes 0 in 32-bit arithmetic, so
    // a walk that trusted it would never advance.
    reinterpret_cast<HeapBlockHeader*>(block - 12)->size = 0x40000000;
    EXPECT_EQ(heapRemaining(0), 0u);
    // Two words are 8 bytes, less than a header. The damaged block is the first in the heap, so
    // nothing is counted before the walk stops.
    reinterpret_cast<HeapBlockHeader*>(block - 12)->size = 2;
    EXPECT_EQ(heapRemaining(0), 0u);
    EXPECT_EQ(reportTexts(), (std::vector<std::string>{"340 Heap Corrupted", "340 Heap Corrupted"}));
}

TEST_F(SystemHeapTest, TheLargestAllocationComesFromTheHighestNonEmptyList) {
    makeHeap(4096);
    std::vector<std::uint8_t*> blocks;
    // The 8-byte allocations stay in use and separate the 40 and 60 byte blocks, which therefore
    // cannot merge when they are freed.
    for (std::uint32_t size : {40u, 8u, 60u, 8u}) {
        blocks.push_back(allocate(size));
    }
    std::uint8_t* rest = allocate(heapLargestAllocation(0));
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(heapLargestAllocation(0), 0u);
    release(blocks[0]);  // 52 bytes, class 4
    release(blocks[2]);  // 72 bytes, class 4
    // The larger of the two free blocks decides: 72 - 12 = 60.
    EXPECT_EQ(heapLargestAllocation(0), 60u);
    release(rest);
    EXPECT_GT(heapLargestAllocation(0), 3000u);
}

TEST_F(SystemHeapTest, TheHolderOfTheHeapDoesNotLockAgainEvenWithTaskIdZero) {
    makeHeap(4096);
    // Task id 0 is a valid holder, so the heap cannot use 0 to mean that nobody holds it.
    for (std::uint8_t task : {0, 19}) {
        SCOPED_TRACE(int(task));
        kernel.task = task;
        int before = kernel.locks;
        heapBegin(0);
        EXPECT_EQ(kernel.locks, before + 1);
        void* pointer = allocate(16);
        release(pointer);
        heapRemaining(0);
        heapLargestAllocation(0);
        EXPECT_EQ(kernel.locks, before + 1);
        heapEnd(0);
        heapRemaining(0);
        // Once the heap is released, a single call takes the lock for itself again, which adds the
        // second lock.
        EXPECT_EQ(kernel.locks, before + 2);
    }
}

TEST_F(SystemHeapTest, TheStatisticsAndTheDumpDescribeTheBlocks) {
    makeHeap(4096);
    std::uint8_t* a = allocate(100);
    allocate(20);
    std::uint8_t* c = allocate(60);
    allocate(20);
    release(a);
    release(c);
    HeapStatistics s = statistics();
    EXPECT_EQ(s.freeBlocks, 3u);
    EXPECT_EQ(s.freeBytes, 4096u - 32 - 32);
    // What is left above the four blocks of 112, 32, 72 and 32 bytes: 4096 - 248 = 3848. The two
    // freed blocks lie between used ones and stay separate, which makes three free blocks.
    EXPECT_EQ(s.largestFree, 4096u - 112 - 32 - 72 - 32);
    EXPECT_EQ(s.secondLargestFree, 112u);
    EXPECT_EQ(s.usedBlocks, 2u);
    EXPECT_EQ(s.usedBytes, 64u);
    EXPECT_EQ(s.end - s.start, 4096u);
    heapDump(0);
    EXPECT_EQ(log.count("Total heap used: 64 of 4096 bytes"), 1u);
    // The peak counts all four blocks before the frees, 112 + 32 + 72 + 32 = 248, and does not
    // fall when memory is given back.
    EXPECT_EQ(log.count("Maximum heap used: 248 bytes"), 1u);
    EXPECT_EQ(log.count("Freelist(0) == 0 contains 0 items"), 1u);
    EXPECT_EQ(log.count("Freelist(10240) == 0 contains 0 items"), 1u);
    std::size_t usedLines = 0;
    for (const auto& entry : log.entries()) {
        usedLines += entry.text.rfind("USED block(", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(usedLines, 2u);
}

// Random allocations and frees against a model of the used bytes, with the
// invariants checked after every step.
TEST_F(SystemHeapTest, RandomAllocationsAndFreesKeepTheInvariants) {
    makeHeap(1 << 16);
    // The fixed seed repeats the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(26);
    std::vector<std::uint8_t*> used;
    std::uint32_t usedBytes = 0;
    for (int step = 0; step < 4000; ++step) {
        // About two steps in three allocate, so the heap tends to fill up; a null answer is then
        // accepted and leaves the model unchanged.
        if (used.empty() || random() % 3 != 0) {
            std::uint32_t request = random() % 4 == 0 ? random() % 4000 : random() % 64;
            std::uint8_t* pointer = static_cast<std::uint8_t*>(heapAllocate(0, request));
            if (pointer != nullptr) {
                // Writes the full requested length, so a block that came out too short would have
                // the next header overwritten and the invariant check would notice.
                std::fill(pointer, pointer + request, 0xA5);
                used.push_back(pointer);
                usedBytes += blockBytes(pointer);
            }
        } else {
            std::size_t which = random() % used.size();
            // The size must be subtracted before the free, while the header still describes this
            // block alone.
            usedBytes -= blockBytes(used[which]);
            heapFree(0, used[which]);
            used.erase(used.begin() + static_cast<std::ptrdiff_t>(which));
        }
        ASSERT_EQ(heapCheckInvariants(0), "") << "step " << step;
        ASSERT_EQ(heapRemaining(0), heapSize - usedBytes);
    }
    EXPECT_TRUE(failures.reports().empty());
}

} // namespace
} // namespace tarnel::testing
