/*
 * Builds a table of flash regions from the memory configuration table and uses it to turn block
 * numbers into flash addresses and back. Block numbers run on from one region to the next in table
 * order, so blockAddr and blockNum walk the regions with the same running count. blockWrite and
 * blockErase look their address up through blockNum before they touch the flash. The table is one
 * shared instance that blockInit must fill first; while it is empty, lookups fail and writes and
 * erases are refused.
 */
#include "BlockFS.h"

#include "api/Exports.h"
#include "common/src/DeviceFlash.h"
#include "util/Services.h"
#include "storage/MemCfgTable.h"
#include "util/LogPrint.h"

#include <cstring>
#include <vector>

namespace tarnel::block_fs {

namespace {

const char* const kSource = "common/firmware/fs/block/BlockFS";

struct Region {
    std::uint32_t sectorSize;
    std::uint32_t start;
    std::uint32_t end;  // last byte
    std::uint32_t virtualSectorSize;
    std::uint16_t numBlocks;
};

// The block figures are shared by the regions; blockSize stays 0 until blockInit has accepted a
// region, and blockNum takes that 0 as "no table".
struct Layer {
    std::vector<Region> regions;
    std::uint32_t regionCount = 0;
    std::uint32_t totalBlocks = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t sectorsPerBlock = 0;
};

Layer& layer() {
    static Layer instance;
    return instance;
}

} // namespace

void blockReset() {
    layer() = Layer();
}

std::uint32_t blockInit(std::uint32_t dynamicStart) {
    Layer& l = layer();
    // Starting from an empty table means the early returns below cannot leave regions of an
    // earlier call behind.
    l = Layer();
    l.regionCount = MCT_CountEntry(kMctFilesystemBlocks) + MCT_CountEntry(kMctFilesystem);
    LogPrint(0, kSource, __LINE__, "Initializing FS block layer");
    std::uint32_t k = 0;
    if (MCT_CountEntry(kMctFilesystemBlocks) != 0 && dynamicStart == 0) {
        LogPrint(1, kSource, __LINE__, "Improper start of dynamic FS: 0x%X", dynamicStart);
        return kBadDynamicStart;
    }
    for (const MemCfgTableEntry* entry = device_os::tableEntry(kMctFilesystem); entry != nullptr;
         entry = device_os::tableEntry(kMctFilesystem, entry), ++k) {
        std::uint32_t sectorSize = entry->sectorSize();
        std::uint32_t virtualSize = entry->virtualSectorSize();
        // Sizes must equal those of the region before, because blockSize and sectorsPerBlock are
        // later taken from region 0 and applied to the whole table. The zero tests protect the
        // divisions below.
        if (k >= l.regionCount || virtualSize == 0 || sectorSize == 0 ||
            (k > 0 && (virtualSize != l.regions[k - 1].virtualSectorSize ||
                       sectorSize != l.regions[k - 1].sectorSize))) {
            l = Layer();
            LogPrint(2, kSource, __LINE__, " Bad MCT!!!");
            services().failures().catastrophicAssertionFailure(kSource, __LINE__, " Bad MCT!!!");
            return kOk;
        }
        Region region{};
        region.sectorSize = sectorSize;
        region.virtualSectorSize = virtualSize;
        std::uint64_t first = entry->firstAddress();
        // With 0x10000-byte blocks, a region from 0x8000 to 0x3FFFF starts at 0x10000 and ends at
        // 0x3FFFF, which gives 3 blocks. The sums are 64 bits wide so that a last address of
        // 0xFFFFFFFF plus one does not wrap to 0.
        std::uint64_t start = (first + virtualSize - 1) / virtualSize * virtualSize;
        std::uint64_t endPlusOne = (std::uint64_t(entry->lastAddress()) + 1) / virtualSize * virtualSize;
        // A region without one whole block stays in the table with a count of 0, so it adds
        // nothing to the numbering.
        if (endPlusOne <= start) {
            region.start = static_cast<std::uint32_t>(start);
            region.end = region.start - 1;
            region.numBlocks = 0;
        } else {
            region.start = static_cast<std::uint32_t>(start);
            region.end = static_cast<std::uint32_t>(endPlusOne - 1);
            region.numBlocks = static_cast<std::uint16_t>((endPlusOne - start) / virtualSize);
        }
        LogPrint(0, kSource, __LINE__, "FS block %d Start=0x%X, End=0x%X", k, region.start, region.end);
        l.totalBlocks += region.numBlocks;
        l.regions.push_back(region);
    }
    if (!l.regions.empty()) {
        l.blockSize = l.regions[0].virtualSectorSize;
        l.sectorsPerBlock = l.blockSize / l.regions[0].sectorSize;
    }
    LogPrint(0, kSource, __LINE__, "BlockInit called for %d blocks (%d subsectors) of %d bytes", l.totalBlocks,
             l.sectorsPerBlock, l.blockSize);
    return kOk;
}

std::uint32_t blockAddr(std::uint32_t blockNumber) {
    std::uint32_t running = 0;
    for (const Region& region : layer().regions) {
        // With regions of 3 and 5 blocks, number 4 passes the first region (3 > 4 fails) and is
        // block 4 - 3 = 1 of the second.
        if (std::uint64_t(running) + region.numBlocks > blockNumber) {
            return region.start + (blockNumber - running) * region.virtualSectorSize;
        }
        running += region.numBlocks;
    }
    return 0;
}

std::uint32_t blockNum(std::uint32_t address) {
    const Layer& l = layer();
    if (l.blockSize == 0) {
        return 0xFFFFFFFF;
    }
    // Region starts are multiples of the block size, so rounding the address down gives the first
    // byte of its block.
    std::uint32_t rounded = address / l.blockSize * l.blockSize;
    std::uint32_t running = 0;
    for (const Region& region : l.regions) {
        // The count is tested first because an empty region at address 0 has an end that wrapped
        // to 0xFFFFFFFF and would match.
        if (region.numBlocks != 0 && region.start <= rounded && rounded <= region.end) {
            return running + (rounded - region.start) / l.blockSize;
        }
        running += region.numBlocks;
    }
    return 0xFFFFFFFF;
}

std::uint32_t blockWrite(std::uint32_t address, const void* data, std::int32_t length) {
    if (length == 0) {
        LogPrint(1, kSource, __LINE__, "Nothing to write");
        return kOk;
    }
    std::uint64_t last = std::uint64_t(address) + static_cast<std::uint32_t>(length) - 1;
    std::uint32_t firstBlock = blockNum(address);
    // A negative length or an end beyond 32 bits is treated like an address outside the regions.
    std::uint32_t lastBlock = length < 0 || last > 0xFFFFFFFFu ? 0xFFFFFFFF : blockNum(static_cast<std::uint32_t>(last));
    if (firstBlock == 0xFFFFFFFF || lastBlock == 0xFFFFFFFF) {
        LogPrint(1, kSource, __LINE__, "Write outside filesystem");
        return kWriteOutside;
    }
    if (firstBlock != lastBlock) {
        LogPrint(1, kSource, __LINE__, "Write outside block");
        return kWriteSpansBlocks;
    }
    std::uint32_t status = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        status = FlashWrite(address, const_cast<void*>(data), length);
        if (status == 0) {
            return kOk;
        }
        LogPrint(1, kSource, __LINE__, "Flash write retry (address=0x%X)", address);
    }
    LogPrint(1, kSource, __LINE__, "Flash write failure: status = %d", status);
    return kWriteFailed;
}

std::uint32_t blockErase(std::uint32_t address) {
    const Layer& l = layer();
    std::uint32_t number = blockNum(address);
    if (number == 0xFFFFFFFF) {
        LogPrint(1, kSource, __LINE__, "Erase outside filesystem");
        return kEraseOutside;
    }
    if (address != blockAddr(number)) {
        LogPrint(1, kSource, __LINE__, "Unaligned block erase");
        return kEraseUnaligned;
    }
    for (std::uint32_t s = 0; s < l.sectorsPerBlock; ++s) {
        LogPrint(0, kSource, __LINE__, "Erasing block %d, subsector %d", number, s);
        // The step is one flash sector: 0x10000-byte blocks of 16 sectors advance by 0x1000. A
        // failure stops here, with the earlier sectors already erased.
        if (FlashErase(address + s * (l.blockSize / l.sectorsPerBlock)) != 0) {
            LogPrint(1, kSource, __LINE__, "Flash erase failure");
            return kEraseFailed;
        }
    }
    return kOk;
}

std::uint32_t blockGetInfo(void* record) {
    if (record == nullptr) {
        return 0;
    }
    const Layer& l = layer();
    BlockInfo info{kVersion, 0, 0, 0, 0};
    // Without regions the record still receives the version and zero figures, but the result is 0.
    if (l.regions.empty()) {
        LogPrint(1, kSource, __LINE__, "Flash block interface not yet initialized");
        std::memcpy(record, &info, sizeof info);
        return 0;
    }
    info.numBlocks = l.totalBlocks;
    info.blockSize = l.blockSize;
    info.optimalWriteSize = FlashGetOptimalWriteSize(l.regions[0].start);
    info.minimumWriteSize = FlashGetMinimumWriteSize(l.regions[0].start);
    std::memcpy(record, &info, sizeof info);
    return 1;
}

} // namespace tarnel::block_fs
