/*
 * Serves a NAND device from one byte vector, reaching each block through a table of offsets rather
 * than directly by its number. The constructor checks the geometry, writes the block headers and
 * starts the table with every block in its own place. After that, reads and writes share one path
 * that turns partition, block and sector into an image offset and copies a single sector. Erase is
 * the only later operation that changes the table, so an offset worked out before an erase must
 * not be kept across it. Refused accesses come back as result codes, while bad options throw.
 */
#include "NandRamFlash.h"

#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/Exception.h"
#include "util/LogPrint.h"

#include <algorithm>
#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::NandRamFlash);

namespace tarnel {

namespace {

const char* const kSource = "src/storage/NandRamFlash";

// Widened to 64 bits so that the constructor can multiply two option values without overflow and
// check the product afterwards.
std::int64_t intOption(OptionSet& options, const char* name) {
    return optionCast<int>(options.findOption(name)).getValue();
}

// Stores the lowest byte first whatever the host's order: 0x00000014 becomes the bytes 14 00 00
// 00.
void putWord(std::uint8_t* at, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

NandRamFlash::NandRamFlash(OptionSet& options) {
    std::int64_t blockSize = intOption(options, "block-size");
    std::int64_t sectorSize = intOption(options, "sector-size");
    std::int64_t sectors = intOption(options, "num-sectors");
    // The sector size is tested first, so the remainder never divides by zero; a block size that
    // passes is at least 8 too.
    if (sectorSize < 8 || blockSize < sectorSize || blockSize % sectorSize != 0) {
        throw Exception("The NAND flash's block size (" + std::to_string(blockSize) +
                        ") must be a multiple of its sector size (" + std::to_string(sectorSize) +
                        "), which must hold the 8-byte block header.");
    }
    std::int64_t bytes = sectors * sectorSize;
    // The upper limit keeps every offset in the image within the 32 bits that a block map entry
    // holds.
    if (sectors <= 0 || bytes / blockSize < 1 || bytes > std::int64_t{0x7FFFFFFF}) {
        throw Exception("The NAND flash of " + std::to_string(sectors) + " sectors of " +
                        std::to_string(sectorSize) + " bytes holds no whole block.");
    }
    blockSize_ = static_cast<std::uint32_t>(blockSize);
    sectorSize_ = static_cast<std::uint32_t>(sectorSize);
    // Rounds down to whole blocks: 70 sectors of 512 bytes are 35840 bytes, which give 2 blocks of
    // 16384 and leave the last 3072 bytes out of the image.
    blockCount_ = static_cast<std::uint32_t>(bytes / blockSize);
    image_.assign(std::size_t{blockCount_} * blockSize_, 0xFF);
    blockMap_.resize(blockCount_);
    for (std::uint32_t block = 0; block < blockCount_; ++block) {
        std::uint8_t* header = image_.data() + std::size_t{block} * blockSize_;
        // Numbering starts at 0, so at first blocks 0, 20, 40 and so on are the ones whose erase
        // may swap.
        putWord(header, sequence_++);
        putWord(header + 4, block);
        blockMap_[block] = block * blockSize_;
    }
    LogPrint(0, kSource, __LINE__, "Initialized %d bytes of flash", static_cast<int>(bytes));
}

NandRamFlash::~NandRamFlash() = default;

std::uint32_t NandRamFlash::headerWord(std::size_t blockOffset, unsigned word) const {
    std::uint32_t value = 0;
    std::memcpy(&value, image_.data() + blockOffset + 4 * word, 4);
    return value;
}

std::uint32_t NandRamFlash::nandFlashPartitionInfo(std::uint32_t /*ignored*/, std::uint32_t count, void* info) {
    if (count > blockCount_) {
        return BadPartition;
    }
    if (info == nullptr) {
        return NullBuffer;
    }
    const std::uint32_t words[4] = {count, blockSize_ / sectorSize_, sectorSize_, 0};
    std::memcpy(info, words, sizeof words);
    return Success;
}

bool NandRamFlash::locateSector(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block,
                                std::uint32_t sector, const void* buffer, std::size_t& offset,
                                std::uint32_t& code) const {
    if (buffer == nullptr) {
        code = NullBuffer;
        return false;
    }
    // Added in 64 bits: first block 0xFFFFFFFF plus block 1 is refused as 0x100000000, where a
    // 32-bit sum would wrap round to block 0.
    std::uint64_t absolute = std::uint64_t{firstBlock} + block;
    if (block >= blockCount || absolute >= blockCount_) {
        code = BadBlock;
        return false;
    }
    // Signed, so that a block of one sector (no data sector) refuses all.
    if (std::int64_t{sector} > std::int64_t{blockSize_ / sectorSize_} - 2) {
        code = BadSector;
        return false;
    }
    // The added one steps over the header sector. With 32 sectors to a block the highest data
    // sector is 30, which lands in physical sector 31.
    offset = std::size_t{blockMap_[absolute]} + std::size_t{sector + 1} * sectorSize_;
    return true;
}

std::uint32_t NandRamFlash::copySector(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block,
                                       std::uint32_t sector, void* buffer, bool toImage) {
    std::size_t offset = 0;
    std::uint32_t code = Success;
    if (!locateSector(firstBlock, blockCount, block, sector, buffer, offset, code)) {
        return code;
    }
    if (toImage) {
        // Exactly one sector is copied either way, so the caller's buffer must have room for
        // sectorSize_ bytes.
        std::memcpy(image_.data() + offset, buffer, sectorSize_);
    } else {
        std::memcpy(buffer, image_.data() + offset, sectorSize_);
    }
    return Success;
}

std::uint32_t NandRamFlash::nandFlashWrite(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block,
                                           std::uint32_t sector, void* source) {
    return copySector(firstBlock, blockCount, block, sector, source, true);
}

std::uint32_t NandRamFlash::nandFlashRead(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block,
                                          std::uint32_t sector, void* destination) {
    return copySector(firstBlock, blockCount, block, sector, destination, false);
}

std::uint32_t NandRamFlash::nandFlashErase(std::uint32_t firstBlock, std::uint32_t blockCount, std::uint32_t block) {
    std::uint64_t b = std::uint64_t{firstBlock} + block;
    if (block >= blockCount || b >= blockCount_) {
        return BadBlock;
    }
    std::uint8_t* p = image_.data() + blockMap_[b];
    // The sequence number has to be read before the fill, which turns it into 0xFFFFFFFF. That
    // value leaves 15 when divided by 20, so the next erase of the same space takes this plain
    // branch.
    if (headerWord(blockMap_[b], 0) % 20 != 0 || blockCount_ < 2) {
        // No swap: a plain erase (also the only choice with a single block).
        std::fill(p, p + blockSize_, 0xFF);
        return Success;
    }
    std::fill(p, p + blockSize_, 0xFF);
    // At least two blocks exist here, so the divisor is not zero. A draw equal to b leaves the
    // block erased in place, and the fixed seed makes the same run of erases give the same swaps.
    std::uint32_t r = static_cast<std::uint32_t>(random_() % (blockCount_ - 1));
    if (r != b) {
        std::uint8_t* q = image_.data() + blockMap_[r];
        // Block r's contents move into the space just erased, its old space is erased, and the two
        // offsets trade places; r still reads back the same data and b gets the empty space. The
        // copy skips the first 4 bytes, so the sequence word there stays erased.
        std::memcpy(p + 4, q + 4, blockSize_ - 4);
        std::fill(q, q + blockSize_, 0xFF);
        std::swap(blockMap_[b], blockMap_[r]);
    }
    return Success;
}

// Writes and erases change the image at once, so nothing is ever pending.
std::uint32_t NandRamFlash::nandFlashFlush(std::uint32_t /*ignored1*/, std::uint32_t /*ignored2*/) {
    return Success;
}

} // namespace tarnel
