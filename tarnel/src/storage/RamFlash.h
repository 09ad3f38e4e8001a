// RamFlash: the handheld's NOR flash in host memory, and the memory
// configuration table that describes it.
//
// Construction builds five regions from the module's option sets, in this
// order: password sector, branding sector, file system, NVRAM and
// application store. Each region is a run of whole sectors carved from the
// device arena at a sector-aligned address, so its 32-bit flash addresses
// are host addresses that the device OS code dereferences to read flash
// (converted only through the arena's checked pair). Flash changes only as
// real NOR flash does: a write ANDs little-endian halfwords into it (bits
// are only ever cleared), an erase sets one whole sector to 0xFF.
//
// Regions belong to the RamFlash that built them; the process-wide region
// table holds the regions of the live RamFlash only. When a RamFlash goes
// (a device restart) its regions are kept aside, never unmapped, and the
// next one reuses those of matching size, refilled with 0xFF: carving is
// bounded and an address handed out earlier never faults. FlashSizeTotal
// counts the live object's regions (or the "total-size" option).
//
// Regions of the file system and the NVRAM start at a multiple of their
// virtual sector size as well, so that their image files, which hold whole
// virtual sectors from the first aligned one, hold the whole region.
//
// Options are checked at construction: a sector size that is not a power
// of two, a virtual sector size that is not a multiple of the sector size,
// a password region under PasswordFileSize bytes (the size of its image
// file) and a branding region under 4 bytes (its cookie) are refused with
// an Exception naming the option set. Every address check uses 64-bit
// arithmetic; a failed check is the device's catastrophic assertion
// ("Bad flash address", "Invalid flash address", "FlashErase address is
// not at the beginning of the sector."), leaves the flash untouched, and
// the write or erase answers 1 instead of 0.
#pragma once

#include "api/ServicesInterfaces.h"
#include "storage/MemCfgTable.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarnel {

class OptionSet;

// One flash region: sector-aligned bytes of the device arena.
class FlashRange {
public:
    // A region of `size` bytes (a multiple of `sectorSize`, a power of two),
    // starting at a multiple of `alignment` (a power of two; at least the
    // sector size), all 0xFF, entered in the region table.
    FlashRange(std::uint32_t size, std::uint32_t sectorSize, std::uint32_t alignment = 0);
    // Leaves the table; the memory is kept for a later region of its size.
    ~FlashRange();
    FlashRange(const FlashRange&) = delete;
    FlashRange& operator=(const FlashRange&) = delete;

    std::uint32_t first() const { return first_; }
    std::uint32_t size() const { return size_; }
    std::uint32_t sectorSize() const { return sectorSize_; }
    // Whether the address lies in the region (64-bit comparison).
    bool contains(std::uint64_t address) const {
        return address >= first_ && address < std::uint64_t{first_} + size_;
    }

    // The live region that holds the address, or null.
    static FlashRange* find(std::uint32_t address);

private:
    std::uint32_t first_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t sectorSize_ = 0;
};

class RamFlash : public Implementation<RamFlash, Flash, MemoryConfigurationTable> {
public:
    // The password sector's image file covers this many bytes of its region.
    static constexpr std::uint32_t PasswordFileSize = 8192;

    explicit RamFlash(OptionSet& options);
    ~RamFlash() override;

    // --- Flash ---
    std::uint32_t flashWrite(std::uint32_t address, void* data, std::int32_t length) override;
    std::uint32_t flashErase(std::uint32_t address) override;
    std::uint32_t isFlashClear(std::uint32_t address, std::uint32_t length) override;
    std::uint32_t flashSizeTotal() override;
    std::uint32_t flashSizeSpecific(std::uint32_t address) override;
    std::uint32_t flashSectorSize(std::uint32_t address) override;
    std::uint32_t flashGetMinimumWriteSize(std::uint32_t address) override;
    std::uint32_t flashGetOptimalWriteSize(std::uint32_t address) override;

    // --- MemoryConfigurationTable ---
    std::uint32_t verify(std::uint32_t value) override;
    void* getNextEntry(std::uint32_t entryType, void* previous) override;
    std::uint32_t countEntry(std::uint32_t entryType) override;

protected:
    // The host bytes at a flash address (through the arena's checked
    // conversion).
    static std::uint8_t* bytes(std::uint32_t address);
    // Whether [address, address + length) lies in one live region (length
    // at least 1).
    static bool rangeIsFlash(std::uint32_t address, std::uint64_t length);
    // The halfword at an even address becomes itself AND `mask`.
    static void programHalfword(std::uint32_t address, std::uint16_t mask);
    // The AND mask of the halfword at the even address `halfword` for a
    // write of `length` bytes from `data` (null: zeros) at `address`.
    static std::uint16_t writeMask(std::uint32_t halfword, std::uint32_t address, const std::uint8_t* data,
                                   std::uint64_t length);
    // Checks a write's arguments as flashWrite does (reporting a failure);
    // false when the write must not touch the flash.
    bool checkWrite(std::uint32_t address, std::int32_t length);
    // Checks an erase's address (reporting a failure); the region, or null.
    FlashRange* checkErase(std::uint32_t address);
    static void kickWatchdog();
    // The live region that holds the address; reports "Invalid flash
    // address" and answers null when there is none.
    FlashRange* regionOf(std::uint32_t address);

private:
    struct Built {
        std::unique_ptr<FlashRange> range;
        std::uint32_t virtualSectorSize;
    };
    // One region from its option set; `reserved` bytes (rounded up to
    // sectors) are left to the operating system.
    Built buildRange(OptionSet& set, std::int64_t reserved, bool hasVirtualSectors);
    void fail(int line, const char* text);

    std::vector<std::unique_ptr<FlashRange>> ranges_;
    std::uint32_t totalSize_ = 0;
    MemCfgTableEntry filesystem_;
    MemCfgTableEntry nvram_;
    MemCfgTableEntry appStore_;
    MemCfgTableEntry password_;
    MemCfgTableEntry branding_;
};

} // namespace tarnel
