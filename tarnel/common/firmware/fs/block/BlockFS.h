// The device OS's flash block layer: the file-system region of the memory
// configuration table cut into equal blocks of the region's virtual sector
// size, numbered from 0.
//
// A region's start is its first address rounded up to a block boundary and
// its end its last address plus one rounded down to one, so partial blocks
// at either side are not used. Block writes go through FlashWrite (bits are
// only cleared) with up to three tries and never span two blocks; a block
// erase erases the block's flash sectors one by one. Bad arguments are
// level-1 warnings with a result code, and nothing is written or erased.
#pragma once

#include <cstdint>

namespace tarnel::block_fs {

// The BlockGetInfo record.
struct BlockInfo {
    std::uint32_t version;
    std::uint32_t numBlocks;
    std::uint32_t blockSize;
    std::uint32_t optimalWriteSize;
    std::uint32_t minimumWriteSize;
};
static_assert(sizeof(BlockInfo) == 20);

inline constexpr std::uint32_t kVersion = 0x0A000000;

// Result codes.
enum : std::uint32_t {
    kOk = 0,
    kWriteOutside = 1,
    kWriteSpansBlocks = 2,
    kWriteFailed = 3,
    kEraseOutside = 4,
    kEraseUnaligned = 5,
    kEraseFailed = 6,
    kBadDynamicStart = 7,
};

std::uint32_t blockWrite(std::uint32_t address, const void* data, std::int32_t length);
std::uint32_t blockErase(std::uint32_t address);
// 1 when `record` (a BlockInfo) was filled, 0 when not.
std::uint32_t blockGetInfo(void* record);
// The flash address of block n's first byte, or 0.
std::uint32_t blockAddr(std::uint32_t blockNumber);
// The number of the block holding `address`, or 0xFFFFFFFF.
std::uint32_t blockNum(std::uint32_t address);
// (Re)builds the region table from the memory configuration table.
std::uint32_t blockInit(std::uint32_t dynamicStart);
// Forgets the region table (as at program start).
void blockReset();

} // namespace tarnel::block_fs
