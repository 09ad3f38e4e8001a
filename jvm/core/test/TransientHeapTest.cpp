/*
 * Exercises the transient heap on a 4096-byte region, with no VM behind it: a null VM is passed
 * wherever one is asked for. The fixture builds a new heap for each test, and the tests then
 * allocate and free blocks under numeric tags and compare addresses, block sizes and the heap's
 * own consistency checks. For compaction, a callback stands in for the owner of a block: it
 * re-points one global pointer and refuses blocks it does not know. Payloads sit four bytes behind
 * the start of their block, after the header word, which explains most of the arithmetic.
 */
#include "jvm/core/TransientHeap.h"
#include "jvm/core/DeviceAddress.h"
#include "platform/DeviceArena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace tarnel::jvm {
namespace {

// A heap of its own over fresh device memory, without a VM.
class TransientHeapTest : public ::testing::Test {
protected:
    // Both the heap object and its region come from the arena, so they lie inside the device
    // window set first. A test may call this again to get an empty heap in the middle of its run.
    void SetUp() override {
        auto& arena = platform::DeviceArena::global();
        vmSetOuterDeviceWindow({arena.base(), static_cast<std::uint32_t>(arena.reserved())});
        heap = new (arena.allocate(sizeof(TransientHeap), 16)) TransientHeap();
        region = static_cast<std::uint8_t*>(arena.allocate(kRegion, 16));
        ASSERT_EQ(vmTransientHeapInit(heap, region, kRegion), status::kOk);
    }
    static std::uint32_t blockSize(const void* p) { return vmTransientBlockSize(vmTransientHeaderOf(p)); }

    static constexpr std::uint32_t kRegion = 4096;
    TransientHeap* heap = nullptr;
    std::uint8_t* region = nullptr;
};

// A block is the length plus a 4-byte header, rounded up to a multiple of 4 and at least 12: 9
// bytes give 13, so 16. Tags from 19 up carry one more word at the end, so length 13 gives 20 + 4
// = 24 and length 1 gives 12 + 4 = 16.
TEST_F(TransientHeapTest, BlockSizesFollowTheTagKind) {
    heap->nativeRow = 77;
    struct Case {
        std::uint32_t length;
        unsigned tag;
        std::uint32_t size;
    } cases[] = {{1, 10, 12}, {1, 20, 16}, {8, 10, 12}, {9, 10, 16}, {13, 41, 24}, {0, 0, 12}};
    for (const Case& c : cases) {
        void* p = vmTransientHeapAlloc(heap, c.length, c.tag);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(blockSize(p), c.size) << c.length << "/" << c.tag;
        EXPECT_EQ(vmTransientBlockTag(vmTransientHeaderOf(p)), c.tag);
        if (c.tag >= 19) {
            // p - 4 is the start of the block, so this reads its last word, where nativeRow was
            // recorded at allocation.
            EXPECT_EQ(rdU32(static_cast<std::uint8_t*>(p) - 4 + c.size - 4), 77u);
        }
    }
    EXPECT_TRUE(vmTransientCheck(heap, nullptr));
    EXPECT_EQ(vmTransientBlockCount(heap), 6u);
}

TEST_F(TransientHeapTest, TemporaryBlockRecordsMinusOneOutsideNatives) {
    void* p = vmTransientHeapAlloc(heap, 1, 20);
    // The block has 16 bytes, so its last word lies at p - 4 + 12, which is p + 8. nativeRow was
    // left as the heap was set up, which reads as -1.
    EXPECT_EQ(rdU32(static_cast<std::uint8_t*>(p) + 8), 0xFFFFFFFFu);
}

// A 32-byte request in a 44-byte hole would leave 12 bytes, so the whole 44 are handed out. In a
// 48-byte hole 16 remain, and the block is split to 32.
TEST_F(TransientHeapTest, SplitsOnlyWhenMoreThanTwelveBytesRemain) {
    // Carve a free hole of known size between two live blocks, then reuse it.
    for (std::uint32_t extra : {12u, 16u}) {
        SetUp();
        void* hole = vmTransientHeapAlloc(heap, 32 + extra - 4, 5);  // block of 32 + extra bytes
        // Keeps the hole from merging with the free space behind it, which would change its size.
        void* wall = vmTransientHeapAlloc(heap, 8, 5);
        ASSERT_EQ(blockSize(hole), 32 + extra);
        vmTransientHeapFree(heap, hole);
        void* p = vmTransientHeapAlloc(heap, 28, 5);  // asks for a 32-byte block
        ASSERT_EQ(p, hole);
        EXPECT_EQ(blockSize(p), extra == 12 ? 44u : 32u) << extra;
        EXPECT_TRUE(vmTransientCheck(heap, wall));
    }
}

TEST_F(TransientHeapTest, NeighbouringFreeBlocksMergeForALargerRequest) {
    void* a = vmTransientHeapAlloc(heap, 100, 3);
    void* b = vmTransientHeapAlloc(heap, 100, 3);
    // Takes a 3756-byte block, leaving 128 bytes at the end. The 208-byte request below therefore
    // fits nowhere but in a and b joined.
    vmTransientHeapAlloc(heap, 4000 - 2 * 104 - 40, 3);  // nearly fill the rest
    vmTransientHeapFree(heap, a);
    vmTransientHeapFree(heap, b);
    void* both = vmTransientHeapAlloc(heap, 2 * 104 - 4, 3);
    EXPECT_EQ(both, a);
    EXPECT_TRUE(vmTransientCheck(heap, both));
}

TEST_F(TransientHeapTest, OversizedAndWrappingRequestsFailAndAreRecorded) {
    // The header keeps the size in words below the tag at bit 26, so 0x10000000 bytes is the first
    // size too large for it. 0xFFFFFFFE wraps to 2 when the 4-byte header is added, and 5000 is
    // simply more than the region holds.
    for (std::uint32_t length : {0x10000000u, 0xFFFFFFFEu, 5000u}) {
        EXPECT_EQ(vmTransientHeapAlloc(heap, length, 3), nullptr) << length;
        EXPECT_NE(heap->lastFailed, 0u);
    }
    // The failed size is recorded with its header: 5000 + 4.
    EXPECT_EQ(heap->lastFailed, 5004u);
    EXPECT_EQ(vmTransientHeapInit(heap, region, 0x10000000u), status::kInternalError);
}

TEST_F(TransientHeapTest, LargestFreeAndFreeBytes) {
    // Four bytes of the region are not available to blocks, and the free block's own header takes
    // four more: 4096 - 8 = 4088.
    EXPECT_EQ(vmTransientLargestFree(heap), kRegion - 4 - 4);
    vmTransientHeapAlloc(heap, 100, 3);
    EXPECT_EQ(vmTransientLargestFree(heap), kRegion - 4 - 104 - 4);
}

// Owner of one movable block, re-pointed by the relocation callback.
std::uint8_t* gOwned = nullptr;
// Answering false tells the compaction that the block has no known owner and must stay where it
// is. The pointer is updated on success, so gOwned follows the block through later moves.
bool relocateOwned(VmInstance*, unsigned tag, std::uint8_t* from, std::uint8_t* to) {
    if (tag != 5 || from != gOwned) return false;
    gOwned = to;
    return true;
}

// The blocks lie in the order gap1, owned, gap2, fixed, at 64 bytes each. Freeing both gaps lets
// the owned block slide down 64 bytes to the address of gap1, while the tag 0 block keeps its
// place.
TEST_F(TransientHeapTest, CompactionSlidesMovableBlocksAndLeavesFixedOnes) {
    heap->relocate = relocateOwned;
    void* gap1 = vmTransientHeapAlloc(heap, 60, 3);
    gOwned = static_cast<std::uint8_t*>(vmTransientHeapAlloc(heap, 60, 5));
    std::memcpy(gOwned, "movable payload", 16);
    void* gap2 = vmTransientHeapAlloc(heap, 60, 3);
    void* fixed = vmTransientHeapAlloc(heap, 60, 0);
    std::memcpy(fixed, "fixed payload", 14);
    vmTransientHeapFree(heap, gap1);
    vmTransientHeapFree(heap, gap2);
    std::uint8_t* before = gOwned;
    vmTransientCompact(heap, nullptr);
    EXPECT_EQ(gOwned, static_cast<std::uint8_t*>(gap1));
    EXPECT_NE(gOwned, before);
    EXPECT_STREQ(reinterpret_cast<char*>(gOwned), "movable payload");
    EXPECT_STREQ(static_cast<char*>(fixed), "fixed payload");
    EXPECT_TRUE(vmTransientCheck(heap, fixed));
    EXPECT_TRUE(vmTransientCheck(heap, gOwned));
}

TEST_F(TransientHeapTest, BlockWithoutKnownOwnerStays) {
    heap->relocate = relocateOwned;
    gOwned = nullptr;
    void* gap = vmTransientHeapAlloc(heap, 60, 3);
    void* orphan = vmTransientHeapAlloc(heap, 60, 7);
    vmTransientHeapFree(heap, gap);
    vmTransientCompact(heap, nullptr);
    // Reading the header at the old address and finding tag 7 there shows that the block did not
    // move.
    EXPECT_EQ(vmTransientHeaderOf(orphan) >> 26, 7u);
    EXPECT_TRUE(vmTransientCheck(heap, orphan));
    EXPECT_FALSE(vmTransientCheckOwners(heap, nullptr));
}

// Moves a single block rather than compacting the heap. The new address is both returned and
// passed to the callback, so moved and gOwned must agree.
TEST_F(TransientHeapTest, SettleDownSlidesIntoTheFreeBlockInFront) {
    heap->relocate = relocateOwned;
    void* front = vmTransientHeapAlloc(heap, 40, 3);
    gOwned = static_cast<std::uint8_t*>(vmTransientHeapAlloc(heap, 40, 5));
    void* behind = vmTransientHeapAlloc(heap, 40, 3);
    vmTransientHeapAlloc(heap, 40, 0);
    vmTransientHeapFree(heap, front);
    vmTransientHeapFree(heap, behind);
    void* moved = vmTransientSettleDown(heap, nullptr, gOwned);
    EXPECT_EQ(moved, front);
    EXPECT_EQ(gOwned, front);
    EXPECT_TRUE(vmTransientCheck(heap, moved));
}

TEST_F(TransientHeapTest, ConsistencyWalkFindsACorruptedChain) {
    void* p = vmTransientHeapAlloc(heap, 40, 3);
    EXPECT_TRUE(vmTransientCheck(heap, p));
    // The tag stays 3, so the size is the one thing wrong with this header.
    wrU32(static_cast<std::uint8_t*>(p) - 4, (2u) | (3u << 26));  // size 8: below the minimum
    EXPECT_FALSE(vmTransientCheck(heap, nullptr));
}

TEST_F(TransientHeapTest, LeftoverTemporaryBlockIsFatal42) {
    vmTransientLeakCheck(heap, nullptr);  // nothing live: no error
    // Unlike the empty heap above, one live block with a temporary tag is enough to raise the
    // error.
    vmTransientHeapAlloc(heap, 10, 36);
    try {
        vmTransientLeakCheck(heap, nullptr);
        FAIL() << "no fatal error";
    } catch (const VmFatalError& e) {
        EXPECT_EQ(e.code(), status::kTransientLeak);
    }
}

TEST_F(TransientHeapTest, MatchesItsOwnRegion) {
    EXPECT_TRUE(vmTransientMatches(heap, region, kRegion));
    EXPECT_FALSE(vmTransientMatches(heap, region, kRegion + 8));
}

} // namespace
} // namespace tarnel::jvm
