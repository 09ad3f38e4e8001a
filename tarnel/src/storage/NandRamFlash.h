// NandRamFlash: a NAND-style block device in host memory.
//
// The image is a run of blocks; the first sector of every physical block is
// its header (word 0 a sequence number, word 1 the block's number), and data
// sector s of a block is physical sector s + 1, so a block of k sectors
// carries k - 1 data sectors. A block map gives, per block, the offset of
// the physical block that holds it. Writes replace bytes (no AND). Erasing
// a block whose header sequence is a multiple of 20 swaps it with a block
// chosen by a seeded std::minstd_rand, as wear levelling would.
//
// Results: 110 success, 120 bad partition, 130 bad block (also a partition
// that reaches past the image), 140 bad sector (also every sector when a
// block has no data sector), 150 null buffer; a failed operation leaves the
// image unchanged. The options are checked at construction: the block size
// is a multiple of the sector size, the sector holds the 8-byte header, and
// there is at least one block.
#pragma once

#include "api/ServicesInterfaces.h"

#include <cstdint>
#include <random>
#include <vector>

namespace tarnel {

class OptionSet;

class NandRamFlash : public Implementation<NandRamFlash, NandFlash> {
public:
    static constexpr std::uint32_t Success = 110;
    static constexpr std::uint32_t BadPartition = 120;
    static constexpr std::uint32_t BadBlock = 130;
    static constexpr std::uint32_t BadSector = 140;
    static constexpr std::uint32_t NullBuffer = 150;

    explicit NandRamFlash(OptionSet& options);
    ~NandRamFlash() override;

    std::uint32_t nandFlashPartitionInfo(std::uint32_t ignored, std::uint32_t count, void* info) override;
    std::uint32_t nandFlashWrite(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block,
                                 std::uint32_t sector, void* source) override;
    std::uint32_t nandFlashRead(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block,
                                std::uint32_t sector, void* destination) override;
    std::uint32_t nandFlashErase(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block) override;
    std::uint32_t nandFlashFlush(std::uint32_t ignored1, std::uint32_t ignored2) override;

private:
    // The image offset of data sector `sector` of block `block` of a
    // partition, or a result code (in `code`) when the access is refused.
    bool locateSector(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block, std::uint32_t sector,
                      const void* buffer, std::size_t& offset, std::uint32_t& code) const;
    // One sector between the buffer and the image, or the refusal's code.
    std::uint32_t copySector(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block,
                             std::uint32_t sector, void* buffer, bool toImage);
    std::uint32_t headerWord(std::size_t blockOffset, unsigned word) const;

    std::uint32_t blockSize_ = 0;
    std::uint32_t sectorSize_ = 0;
    std::uint32_t blockCount_ = 0;
    std::vector<std::uint8_t> image_;
    std::vector<std::uint32_t> blockMap_;
    std::uint32_t sequence_ = 0;
    std::minstd_rand random_{20};
};

} // namespace tarnel
