// The NAND block device: partition info, sector reads and writes with their
// result codes, plain and swapping erases, and the shapes that have no data
// sector or no partner block.
#include "FlashOptions.h"

#include "storage/NandRamFlash.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tarnel::testing {

// The fixture holds one NAND device at a time. nand is declared after options_, so it is destroyed
// first, while the option set it was built from still exists.
class NandRamFlashTest : public RecordingServicesFixture {
protected:
    // 8 blocks of 4 sectors of 512 bytes: 3 data sectors per block.
    void make(int blockSize = 2048, int sectorSize = 512, int sectors = 32) {
        options_ = makeNandOptions(blockSize, sectorSize, sectors);
        // emplace destroys a device still held before it builds the new one, so the optional is
        // empty if the constructor throws.
        nand.emplace(*options_);
    }
    std::vector<std::uint8_t> sector(std::uint8_t fill) const { return std::vector<std::uint8_t>(512, fill); }
    std::vector<std::uint8_t> read(std::uint32_t block, std::uint32_t s) {
        // The buffer starts as 0x55, a fill no test here writes or expects, so a read that reports
        // Success without filling the buffer still fails the comparison. The partition is fixed at
        // blocks 0 to 7, which suits the default shape alone.
        std::vector<std::uint8_t> buffer(512, 0x55);
        EXPECT_EQ(nand->nandFlashRead(0, 8, block, s, buffer.data()), NandRamFlash::Success);
        return buffer;
    }

    std::shared_ptr<OptionSet> options_;
    std::optional<NandRamFlash> nand;
};

TEST_F(NandRamFlashTest, PartitionInfoAndFlush) {
    make();
    std::uint32_t info[4] = {};
    // A count of 9 exceeds the 8 blocks of the image and is refused. The next call passes with
    // first block 7 and count 8, so this query does not hold their sum against the image, unlike
    // the reads and writes below.
    EXPECT_EQ(nand->nandFlashPartitionInfo(0, 9, info), NandRamFlash::BadPartition);
    EXPECT_EQ(nand->nandFlashPartitionInfo(7, 8, info), NandRamFlash::Success);
    EXPECT_EQ(info[0], 8u);
    // Four sectors per block are reported although three take data: the count includes the header
    // sector.
    EXPECT_EQ(info[1], 4u);
    EXPECT_EQ(info[2], 512u);
    EXPECT_EQ(info[3], 0u);
    EXPECT_EQ(nand->nandFlashPartitionInfo(0, 8, nullptr), NandRamFlash::NullBuffer);
    EXPECT_EQ(nand->nandFlashFlush(1, 2), NandRamFlash::Success);
    // 32 sectors of 512 bytes make 16384 bytes.
    EXPECT_EQ(log.count("Initialized 16384 bytes of flash"), 1u);
}

TEST_F(NandRamFlashTest, ReadsAndWritesOneSectorOrAnswerTheirCode) {
    make();
    std::vector<std::uint8_t> data = sector(0xA5);
    // Data sectors are 0 to 2, so sector 3 is the first refused. Block 4 in a partition of 4 is
    // one too far, and 6 + 3 = 9 lies past the 8 blocks of the image. 0xFFFFFFFF + 1 is 0 in 32
    // bits, so a check on the wrapped sum would accept it as block 0.
    struct Case {
        const char* name;
        std::uint32_t first, count, block, sector;
        bool null;
        std::uint32_t result;
    } cases[] = {
        {"last data sector", 0, 8, 2, 2, false, NandRamFlash::Success},
        {"sector past the data sectors", 0, 8, 2, 3, false, NandRamFlash::BadSector},
        {"block past the partition", 2, 4, 4, 0, false, NandRamFlash::BadBlock},
        {"partition past the image", 6, 4, 3, 0, false, NandRamFlash::BadBlock},
        {"first block that wraps", 0xFFFFFFFF, 4, 1, 0, false, NandRamFlash::BadBlock},
        {"null buffer", 0, 8, 0, 0, true, NandRamFlash::NullBuffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* buffer = c.null ? nullptr : data.data();
        EXPECT_EQ(nand->nandFlashWrite(c.first, c.count, c.block, c.sector, buffer), c.result);
        EXPECT_EQ(nand->nandFlashRead(c.first, c.count, c.block, c.sector, buffer), c.result);
    }
    EXPECT_EQ(read(2, 2), data);
    // The neighbouring sector was never written and must still read as erased.
    EXPECT_EQ(read(2, 1), sector(0xFF));
    // A NAND write replaces the bytes.
    std::vector<std::uint8_t> other = sector(0x5A);
    // 0xA5 & 0x5A is 0, so programming that could just clear bits would leave zeros here. Reading
    // back 0x5A shows the replacement.
    EXPECT_EQ(nand->nandFlashWrite(0, 8, 2, 2, other.data()), NandRamFlash::Success);
    EXPECT_EQ(read(2, 2), other);
}

TEST_F(NandRamFlashTest, EraseOfABlockOutsideTheSwapCycleErasesOnlyIt) {
    make();
    std::vector<std::uint8_t> data = sector(0x11);
    // All blocks get the same data first, so an erase that reached a second block would show as
    // 0xFF there.
    for (std::uint32_t block = 0; block < 8; ++block) {
        ASSERT_EQ(nand->nandFlashWrite(0, 8, block, 0, data.data()), NandRamFlash::Success);
    }
    // Block 3's header sequence is 3: not a multiple of 20.
    EXPECT_EQ(nand->nandFlashErase(0, 8, 3), NandRamFlash::Success);
    for (std::uint32_t block = 0; block < 8; ++block) {
        EXPECT_EQ(read(block, 0), block == 3 ? sector(0xFF) : data) << block;
    }
    // Block 8 is the first one past the partition.
    EXPECT_EQ(nand->nandFlashErase(0, 8, 8), NandRamFlash::BadBlock);
}

TEST_F(NandRamFlashTest, EraseOfABlockInTheSwapCycleErasesItAndKeepsThePartnersData) {
    make();
    // Each block gets its own fill, 1 to 8, so data that ends up under the wrong block number
    // after the swap is noticed, not just data that is lost.
    for (std::uint32_t block = 0; block < 8; ++block) {
        std::vector<std::uint8_t> data = sector(static_cast<std::uint8_t>(block + 1));
        ASSERT_EQ(nand->nandFlashWrite(0, 8, block, 1, data.data()), NandRamFlash::Success);
    }
    // Block 0's header sequence is 0.
    EXPECT_EQ(nand->nandFlashErase(0, 8, 0), NandRamFlash::Success);
    EXPECT_EQ(read(0, 1), sector(0xFF));
    for (std::uint32_t block = 1; block < 8; ++block) {
        EXPECT_EQ(read(block, 1), sector(static_cast<std::uint8_t>(block + 1))) << block;
    }
}

TEST_F(NandRamFlashTest, ShapesWithoutADataSectorOrAPartnerBlock) {
    make(512, 512, 4);  // one sector per block: no data sector
    // Zeros differ from the erased value, so the 0xFF expected after the erase below cannot be
    // left over from the write.
    std::vector<std::uint8_t> data = sector(0);
    EXPECT_EQ(nand->nandFlashWrite(0, 4, 0, 0, data.data()), NandRamFlash::BadSector);
    nand.reset();
    make(2048, 512, 4);  // a single block: erase without a swap
    ASSERT_EQ(nand->nandFlashWrite(0, 1, 0, 0, data.data()), NandRamFlash::Success);
    EXPECT_EQ(nand->nandFlashErase(0, 1, 0), NandRamFlash::Success);
    // The buffer starts as zeros, so the 0xFF bytes compared below must come from the read.
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(nand->nandFlashRead(0, 1, 0, 0, buffer.data()), NandRamFlash::Success);
    EXPECT_EQ(buffer, sector(0xFF));
    nand.reset();
    // 1000 is not a multiple of the 512-byte sector. In the second refused shape a block needs
    // 2048 / 512 = 4 sectors and the image has 3.
    options_ = makeNandOptions(1000, 512, 4);
    EXPECT_THROW(nand.emplace(*options_), Exception);
    options_ = makeNandOptions(2048, 512, 3);
    EXPECT_THROW(nand.emplace(*options_), Exception);
}

} // namespace tarnel::testing
