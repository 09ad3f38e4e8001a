// The non-volatile record store: small typed records in the NVRAM region
// (table entry type 5), found through a RAM index rebuilt at start-up.
//
// The region is cut into 2 to 9 NVRAM sectors of its virtual sector size.
// Records are appended: a 16-byte header (marker, check word 0, 32-bit
// type, 16-bit id, length, data checksum) and the data padded to 4 bytes.
// The marker goes 0xFFFF (never written) -> 0xABD5 (valid, written last)
// -> 0xAA55 (deleted), clearing bits only. An update appends a new copy
// and then deletes the old one; one sector is kept fallow, and packing
// moves the live records of the sector with most free bytes into it.
// The index has 103 entries addressed by double hashing, with a checksum.
//
// Sound behaviour kept against power cuts and bad input:
//   - the fallow role moves only after a transfer succeeded, and a sector
//     that holds indexed records is never erased;
//   - the caller's data is copied to RAM before anything is erased;
//   - an initialisation that cannot empty a sector keeps every record and
//     runs without a fallow sector (updates that need room answer -15);
//   - a marker torn in its own write, with the record behind it whole, is
//     finished at start-up; a record torn anywhere else is not a record;
//   - null output pointers give 0.
#pragma once

#include <cstdint>

namespace tarnel::nvram_store {

inline constexpr std::uint32_t FlashFull = static_cast<std::uint32_t>(-15);
inline constexpr std::uint32_t FlashFailed = static_cast<std::uint32_t>(-16);
inline constexpr int MaxRecords = 103;
inline constexpr int MaxSectors = 9;

// Rebuilds the index from the flash; the number of records found.
std::uint16_t initialise();
std::uint16_t getRecordCopy(std::uint32_t type, std::uint16_t id, void* buffer, std::uint32_t size);
std::uint16_t getRecordPtr(std::uint32_t type, std::uint16_t id, void** where);
std::uint32_t updateRecord(std::uint32_t type, std::uint16_t id, const void* data, std::uint16_t length);
std::uint32_t deleteRecord(std::uint32_t type, std::uint16_t id);
std::uint32_t deleteNonKovRecords();

// For tests: the fallow sector (-1: none) and the number of sectors.
int fallowSector();
int sectorCount();

} // namespace tarnel::nvram_store
