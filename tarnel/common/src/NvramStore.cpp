/*
 * Keeps small records, keyed by a type and an id, in flash that can only be appended to between
 * sector erases. An update programs a new copy at a sector's write pointer, then marks the old
 * copy deleted; a hash index in RAM points at the live copies. When no sector has room at its end,
 * the live records of one sector move into the empty fallow sector, and the two swap roles.
 * initialise() must run first: it rebuilds the index by scanning every sector and chooses the
 * fallow one. The index, sector table and fallow number are shared by all operations without a
 * lock here.
 */
#include "NvramStore.h"

#include "DeviceFlash.h"

#include "util/LogPrint.h"

#include <vector>

namespace tarnel::nvram_store {

using namespace device_os;

namespace {

const char* const kSource = "common/src/nvram";

// Marker half-word of a header that was never programmed. A record whose writing stopped before
// the marker still shows this value and is not indexed by the scan.
constexpr std::uint16_t kNeverWritten = 0xFFFF;
constexpr std::uint16_t kValid = 0xABD5;
constexpr std::uint16_t kDeleted = 0xAA55;
// Header layout by byte offset: marker 0, check word 2, type 4, id 8, length 10, data checksum 12.
// The data starts at offset 16.
constexpr std::uint32_t kHeaderSize = 16;

// Empty ends a probe sequence, while Deleted does not: records placed further along the sequence
// must stay reachable. A Deleted slot can be taken again by a later write.
enum EntryState : std::uint32_t { Empty = 0, Deleted = 1, InUse = 2 };

// One index entry; 12 bytes without padding, so the checksum covers the
// entries exactly.
struct IndexEntry {
    // One of the EntryState values. The address may be used only while this is InUse, because a
    // removed entry has address 0.
    std::uint32_t state;
    std::int32_t sector;
    std::uint32_t address;  // of the live copy's type field (header + 4)
};

// A virtual sector, made of one or more flash sectors that are erased together. The bounds first
// and last are both inclusive.
struct Sector {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t subSectors;
    // Where the next record goes. It only moves forward until eraseSector resets it, so deleting
    // records never makes room here.
    std::uint32_t writePointer;
    // All bytes not taken by live records: the unwritten tail plus the space of deleted or
    // unusable copies. Only the tail can be written without packing first.
    std::uint32_t freeBytes;

    std::uint32_t size() const { return last - first + 1; }
    // Contiguous unwritten bytes. For a sector ending at 0xFFFFFFFF, last + 1 wraps to 0 and the
    // unsigned subtraction still gives the right result.
    std::uint32_t tail() const { return last + 1 - writePointer; }
};

alignas(4) IndexEntry entries[MaxRecords];
// Must be refreshed after every change to entries, otherwise the next checkIndex reports
// corruption.
std::uint32_t indexChecksum = 0;
Sector sectors[MaxSectors];
int count = 0;
// Number of the sector kept without live records as the target of the next packing, or -1 when
// there is none. chooseSector never hands it out for ordinary writes.
int fallow = -1;
bool initialised = false;

// Rounds up to whole words so that each header stays 4-byte aligned, which the scan relies on when
// it steps by words.
std::uint32_t padded(std::uint32_t length) {
    return (length + 3) & ~3u;
}

// Flash space one record takes. Length 10 pads to 12 and takes 28 bytes; an empty record still
// takes 16.
std::uint32_t recordSize(std::uint32_t length) {
    return kHeaderSize + padded(length);
}

// --- The record header in flash ---

std::uint16_t marker(std::uint32_t header) {
    return readHalf(header);
}
std::uint16_t checkWord(std::uint32_t header) {
    return readHalf(header + 2);
}
std::uint32_t recordType(std::uint32_t header) {
    return readWord(header + 4);
}
std::uint16_t recordId(std::uint32_t header) {
    return readHalf(header + 8);
}
std::uint16_t recordLength(std::uint32_t header) {
    return readHalf(header + 10);
}

bool dataChecksumHolds(std::uint32_t header) {
    std::uint16_t length = recordLength(header);
    // An empty record has no data to check; writeRecord stores 0xFFFFFFFF in its checksum word.
    if (length == 0) {
        return true;
    }
    return VerifyChecksumDword(flashBytes(header + kHeaderSize), length,
                               reinterpret_cast<const std::uint32_t*>(flashBytes(header + 12))) != 0;
}

// --- The index ---

std::uint32_t computeIndexChecksum() {
    std::uint32_t slot = 0;
    // The size is passed as 16 bits, so the table must stay below 65536 bytes: at 12 bytes an
    // entry, MaxRecords may not exceed 5461.
    return WriteChecksumDword(entries, static_cast<std::uint16_t>(sizeof entries), &slot);
}

void updateIndexChecksum() {
    indexChecksum = computeIndexChecksum();
}

// Detection only: a mismatch is logged and the calling operation carries on.
void checkIndex() {
    if (computeIndexChecksum() != indexChecksum) {
        LogPrint(1, kSource, __LINE__, "NvRecords is corrupt");
    }
}

// Double hashing: the key sets both the starting slot and a step of 1 to 101. Type 2 with id 5
// gives k = 517, and 517 % 101 = 12, so the step is 13. Different keys can give the same k, such
// as type 0 with id 256 and type 1 with id 0, which is why holds() compares the full type and id.
std::uint32_t probe(std::uint32_t type, std::uint16_t id, int i) {
    std::uint32_t k = (type & 0xFFFFFF) * 256u + id;
    return ((k % MaxRecords) + static_cast<std::uint32_t>(i) * ((k % 101) + 1)) % MaxRecords;
}

bool holds(const IndexEntry& entry, std::uint32_t type, std::uint16_t id) {
    std::uint32_t header = entry.address - 4;
    // The state is tested first because the type and id are read from flash. For an entry with
    // address 0 the computed header wraps and must not be read.
    return entry.state == InUse && recordType(header) == type && recordId(header) == id;
}

// Returns the entry of the live copy, or null. Deleted slots are passed over, since the record may
// have been placed beyond them.
IndexEntry* findForReading(std::uint32_t type, std::uint16_t id) {
    for (int i = 0; i < MaxRecords; ++i) {
        IndexEntry& entry = entries[probe(type, id, i)];
        if (entry.state == Empty) {
            return nullptr;
        }
        if (holds(entry, type, id)) {
            return &entry;
        }
    }
    return nullptr;
}

// Returns the record's own entry if it has one, otherwise a slot to take: the first Deleted one
// passed, else the Empty one that ended the search. Null means that the probes met neither.
IndexEntry* findForWriting(std::uint32_t type, std::uint16_t id) {
    IndexEntry* firstDeleted = nullptr;
    for (int i = 0; i < MaxRecords; ++i) {
        IndexEntry& entry = entries[probe(type, id, i)];
        if (entry.state == Empty) {
            return firstDeleted != nullptr ? firstDeleted : &entry;
        }
        if (holds(entry, type, id)) {
            return &entry;
        }
        // Only remembered, not returned at once: the record itself may still sit further along,
        // and taking this slot early would index it twice.
        if (entry.state == Deleted && firstDeleted == nullptr) {
            firstDeleted = &entry;
        }
    }
    return firstDeleted;
}

// The entry takes the copy at `header` in `sector` (-1: none).
void setEntry(IndexEntry& entry, std::uint32_t header, int sector) {
    // The old copy's space becomes free but stays unwritable until an erase. This must come before
    // the address is overwritten, because the length is read from the old header in flash.
    if (entry.state == InUse && entry.sector >= 0) {
        sectors[entry.sector].freeBytes += recordSize(recordLength(entry.address - 4));
    }
    if (sector >= 0) {
        entry.address = header + 4;
        entry.sector = sector;
        entry.state = InUse;
        sectors[sector].freeBytes -= recordSize(recordLength(header));
    } else {
        entry.address = 0;
        entry.sector = -1;
        // An InUse slot becomes Deleted rather than Empty, so that probe sequences running through
        // it are not cut. An Empty slot stays Empty.
        if (entry.state == InUse) {
            entry.state = Deleted;
        }
    }
    updateIndexChecksum();
}

// Marks the entry's copy deleted in flash (AA55 over ABD5: bits cleared).
std::uint32_t invalidate(IndexEntry& entry) {
    std::uint32_t header = entry.address - 4;
    // 0xFFFF clears no bits, so the check word keeps the 0 that checkRecord expects of a deleted
    // record too.
    const std::uint16_t deleted[2] = {kDeleted, 0xFFFF};
    programFlash(header, deleted, sizeof deleted);
    // The outcome is judged by reading the marker back. If it still says valid, the entry stays in
    // use and keeps pointing at this copy.
    if (marker(header) == kValid) {
        return FlashFailed;
    }
    setEntry(entry, 0, -1);
    return 0;
}

// --- Scanning ---

// A header whose marker was cut short while it was programmed, with the
// record behind it whole: finish the marker.
bool finishTornMarker(std::uint32_t header, const Sector& sector) {
    std::uint16_t value = marker(header);
    // Programming can only clear bits, so the marker can be completed only if every bit of ABD5 is
    // still set. 0xFFD5 qualifies, 0xAA55 does not. A complete marker with a nonzero check word
    // also counts as torn.
    bool torn = value != kNeverWritten && value != kDeleted && (value & kValid) == kValid &&
                (value != kValid || checkWord(header) != 0);
    // The length comes from flash and may be garbage, so the record must fit in the sector before
    // its data is read for the checksum. The 64-bit sum keeps a sector at the top of the address
    // space from wrapping. An empty record has no data to prove it whole, so its checksum word
    // must be 0xFFFFFFFF.
    if (!torn || std::uint64_t{header} + recordSize(recordLength(header)) > std::uint64_t{sector.last} + 1 ||
        (recordLength(header) == 0 ? readWord(header + 12) != 0xFFFFFFFF : !dataChecksumHolds(header))) {
        return false;
    }
    const std::uint16_t valid[2] = {kValid, 0};
    programFlash(header, valid, sizeof valid);
    return marker(header) == kValid && checkWord(header) == 0;
}

// Whether the words at `header` are a record (valid or deleted); indexes
// a valid one whose data checks out.
bool checkRecord(std::uint32_t header, int s, std::uint32_t& found) {
    const Sector& sector = sectors[s];
    std::uint16_t value = marker(header);
    if (value != kValid && value != kDeleted) {
        if (!finishTornMarker(header, sector)) {
            return false;
        }
        value = kValid;
    }
    std::uint16_t length = recordLength(header);
    if (std::uint64_t{header} + recordSize(length) > std::uint64_t{sector.last} + 1) {
        return false;
    }
    // Reached with a nonzero check word by a valid marker cut short before its second half, which
    // can be finished, or by a deleted marker, which finishTornMarker turns down.
    if (checkWord(header) != 0) {
        if (!finishTornMarker(header, sector)) {
            return false;
        }
    }
    // Reported as a record so that the scan steps over it whole instead of examining its data word
    // by word.
    if (value == kDeleted) {
        return true;
    }
    if (length > 0 && !dataChecksumHolds(header)) {
        LogPrint(1, kSource, __LINE__, "Skipping record %d:%X because data checksum failed got %X", recordType(header),
                 recordId(header), readWord(header + 12));
        // The copy is stepped over but not indexed. Its bytes remain counted as free, so packing
        // can reclaim them.
        return true;
    }
    std::uint32_t type = recordType(header);
    std::uint16_t id = recordId(header);
    IndexEntry* entry = findForWriting(type, id);
    if (entry == nullptr) {
        LogPrint(2, kSource, __LINE__, "NV_MAX_RECORDS exceeded: hash table full");
        return true;
    }
    if (holds(*entry, type, id)) {
        // An earlier copy of the same record: the later one wins.
        if (invalidate(*entry) != 0) {
            LogPrint(1, kSource, __LINE__, " Could not invalidate record.");
        }
    } else {
        // Counts distinct records: a further copy of one already indexed does not add to the
        // total.
        ++found;
    }
    // If invalidating the earlier copy failed, the entry is still in use, and setEntry returns
    // that copy's bytes to its sector here.
    setEntry(*entry, header, s);
    return true;
}

void scan(int s, std::uint32_t& found) {
    Sector& sector = sectors[s];
    LogPrint(0, kSource, __LINE__, "Scanning for records in %d sub-sectors of sector %08X-%08X", sector.subSectors,
             sector.first, sector.last);
    sector.writePointer = sector.first;
    // Starts as wholly free; setEntry subtracts each live record as checkRecord indexes it.
    sector.freeBytes = sector.size();
    // 64 bits wide, so that stepping past a sector ending at 0xFFFFFFFF ends the loop instead of
    // wrapping to 0.
    std::uint64_t p = sector.first;
    bool inValidRun = false;
    while (p + kHeaderSize <= std::uint64_t{sector.last} + 1) {
        auto at = static_cast<std::uint32_t>(p);
        // Blank words do not move the write pointer. It ends up after the last record or stray
        // word found, and the blank space behind that is the tail.
        if (readWord(at) == 0xFFFFFFFF) {
            p += 4;
            continue;
        }
        if (checkRecord(at, s, found)) {
            if (!inValidRun) {
                LogPrint(0, kSource, __LINE__, "Valid NVRAM data starting at %X", at);
                inValidRun = true;
            }
            p += recordSize(recordLength(at));
        } else {
            if (inValidRun) {
                LogPrint(1, kSource, __LINE__, "Invalid NVRAM data starting at %X", at);
                inValidRun = false;
            }
            // Not a record, so its length cannot be relied on; the search for the next header goes
            // on at the following word.
            p += 4;
        }
        sector.writePointer = static_cast<std::uint32_t>(p);
    }
}

// --- Writing ---

std::uint32_t eraseSector(int s) {
    Sector& sector = sectors[s];
    // After a transfer that failed halfway, the fallow sector can hold the only live copy of some
    // records, so the index is consulted before every erase.
    for (const IndexEntry& entry : entries) {
        if (entry.state == InUse && entry.sector == s) {
            // Never erase live records.
            LogPrint(1, kSource, __LINE__, "Refusing to erase sector %d: it holds live records", s);
            return FlashFailed;
        }
    }
    std::uint32_t subSize = sector.size() / sector.subSectors;
    LogPrint(0, kSource, __LINE__, "Erasing %d sub-sectors (%d bytes each) of sector %d", sector.subSectors, subSize,
             s);
    for (std::uint32_t i = sector.subSectors; i-- > 0;) {
        std::uint32_t address = sector.first + i * subSize;
        LogPrint(0, kSource, __LINE__, "Erasing sub-sector at 0x%08X", address);
        if (FlashErase(address) != 0) {
            return FlashFailed;
        }
    }
    // Reset only when every sub-sector has been erased. After a failure the old write pointer
    // stands, so nothing is written over leftovers.
    sector.writePointer = sector.first;
    sector.freeBytes = sector.size();
    return 0;
}

enum class Choice { Found, PackingNeeded, NoRoom };

// First fit by tail. With n = 40, a sector with a tail of 24 but 200 free bytes cannot take the
// record now, yet makes the answer PackingNeeded, provided there is a fallow sector to pack into.
Choice chooseSector(std::uint32_t n, int& chosen) {
    bool packable = false;
    for (int s = 0; s < count; ++s) {
        if (s == fallow) {
            continue;
        }
        if (sectors[s].tail() >= n) {
            chosen = s;
            return Choice::Found;
        }
        packable = packable || sectors[s].freeBytes >= n;
    }
    return packable && fallow >= 0 ? Choice::PackingNeeded : Choice::NoRoom;
}

// Declared early because the calls form a circle: writeRecord may pack, pack calls transfer, and
// transfer writes records. It ends there because transfer names its sector, and writeRecord packs
// only when it has to choose one.
std::uint32_t writeRecord(int sector, std::uint32_t type, std::uint16_t id, const std::uint8_t* data,
                          std::uint16_t length);

// Moves the live records of one sector into another. Each moved entry then names the new sector,
// so after a failure the moved records live in the target, the rest remain in the source, and
// another call continues with those.
std::uint32_t transfer(int from, int to) {
    checkIndex();
    for (int i = 0; i < MaxRecords; ++i) {
        IndexEntry& entry = entries[i];
        if (entry.state != InUse || entry.sector != from) {
            continue;
        }
        std::uint32_t header = entry.address - 4;
        std::uint32_t type = recordType(header);
        std::uint16_t id = recordId(header);
        std::uint16_t length = recordLength(header);
        // The data pointer leads straight into the source sector, which therefore must not be
        // erased during the transfer.
        std::uint32_t result = writeRecord(to, type, id, flashBytes(header + kHeaderSize), length);
        if (result != 0) {
            LogPrint(1, kSource, __LINE__, "Record transfer failed on writeRecord(%d:%d, 0x%08X, %d, i=%d", type, id,
                     header + kHeaderSize, length, i);
            ShowMemory(kSource, __LINE__, "flash at record pointer minus 32:", flashBytes(entry.address - 32), 512);
            return result;
        }
    }
    return 0;
}

// Frees dead space by moving the live records of the sector with the most free bytes into the
// fallow sector. It returns 0 also when there is nothing to pack, so the caller has to look for
// room again. The data pointer is used only for a log line.
std::uint32_t pack(std::uintptr_t dataPointer) {
    checkIndex();
    int victim = -1;
    for (int s = 0; s < count; ++s) {
        if (s != fallow && sectors[s].freeBytes > 0 && (victim < 0 || sectors[s].freeBytes > sectors[victim].freeBytes)) {
            victim = s;
        }
    }
    if (victim < 0 || fallow < 0) {
        return 0;
    }
    const Sector& packed = sectors[victim];
    LogPrint(0, kSource, __LINE__, "Packing sector %08X into %08X (%d to %d bytes free)", packed.first,
             sectors[fallow].first, packed.tail(), packed.freeBytes);
    std::uintptr_t packedStart = reinterpret_cast<std::uintptr_t>(flashBytes(packed.first));
    if (dataPointer >= packedStart && dataPointer < packedStart + packed.size()) {
        std::uint32_t distance = sectors[fallow].first - packed.first;
        LogPrint(0, kSource, __LINE__, "using offset 0x%x, ptr 0x%x becomes 0x%x", distance,
                 static_cast<unsigned>(dataPointer), static_cast<unsigned>(dataPointer + distance));
    }
    // The fallow sector may still be full of deleted copies from its time as an ordinary sector;
    // it is erased here, just before use, not when it becomes fallow.
    if (eraseSector(fallow) != 0) {
        LogPrint(1, kSource, __LINE__, "Flash erase failed while packing flash");
        return FlashFailed;
    }
    std::uint32_t result = transfer(victim, fallow);
    if (result == 0) {
        // Only a complete transfer hands the fallow role on.
        fallow = victim;
        return 0;
    }
    LogPrint(1, kSource, __LINE__,
             result == FlashFull     ? "Transfer returned Flash Full"
             : result == FlashFailed ? "Transfer returned Flash Failed"
                                     : "Transfer returned unexpected error");
    failure("Flash failure during record transfer", 361);
    return result;
}

// Appends a record and switches the index to it. A sector outside 0 to count - 1 means "choose
// one, packing if needed". Data, then header fields, then marker are programmed in that order, so
// a write cut short at any point leaves no marker vouching for incomplete contents.
std::uint32_t writeRecord(int sector, std::uint32_t type, std::uint16_t id, const std::uint8_t* data,
                          std::uint16_t length) {
    checkIndex();
    std::uint32_t n = recordSize(length);
    if (sector < 0 || sector >= count) {
        Choice choice = chooseSector(n, sector);
        if (choice == Choice::PackingNeeded) {
            std::uint32_t packed = pack(reinterpret_cast<std::uintptr_t>(data));
            if (packed != 0) {
                return packed;
            }
            choice = chooseSector(n, sector);
        }
        if (choice != Choice::Found) {
            return FlashFull;
        }
    } else if (sectors[sector].tail() < n) {
        LogPrint(1, kSource, __LINE__, "writeRecord no space in specified sector.");
        return FlashFull;
    }
    IndexEntry* entry = findForWriting(type, id);
    // Checked before anything is programmed, so a full index uses up no flash.
    if (entry == nullptr) {
        LogPrint(2, kSource, __LINE__, "NV_MAX_RECORDS exceeded: hash table full");
        return FlashFull;
    }
    Sector& target = sectors[sector];
    std::uint32_t header = target.writePointer;
    // Claimed before programming starts: if a step below fails, the partly programmed bytes are
    // skipped and the next record goes behind them.
    target.writePointer += n;
    if (length > 0 && data != nullptr) {
        if (!programFlash(header + kHeaderSize, data, length)) {
            LogPrint(1, kSource, __LINE__, "writeRecord FlashWrite failure!");
            return FlashFailed;
        }
        if (std::memcmp(flashBytes(header + kHeaderSize), data, length) != 0) {
            LogPrint(1, kSource, __LINE__, "writeRecord verification failure!");
            return FlashFailed;
        }
    }
    std::uint8_t fields[12];
    std::uint32_t checksum = 0xFFFFFFFF;
    if (length > 0) {
        std::uint32_t slot = 0;
        // Computed over the bytes now in flash, which were just compared with the source.
        checksum = WriteChecksumDword(flashBytes(header + kHeaderSize), length, &slot);
    }
    std::memcpy(fields, &type, 4);
    std::memcpy(fields + 4, &id, 2);
    std::memcpy(fields + 6, &length, 2);
    std::memcpy(fields + 8, &checksum, 4);
    if (!programFlash(header + 4, fields, sizeof fields)) {
        return FlashFailed;
    }
    // This makes the record count. Until now a scan would have passed over it, and the old copy is
    // still valid.
    const std::uint16_t valid[2] = {kValid, 0};
    if (!programFlash(header, valid, sizeof valid)) {
        return FlashFailed;
    }
    // The old copy goes only after the new one is valid. A power loss between the two leaves two
    // valid copies, which checkRecord resolves at the next start, rather than none.
    if (holds(*entry, type, id) && invalidate(*entry) != 0) {
        LogPrint(1, kSource, __LINE__, " Could not invalidate record.");
    }
    setEntry(*entry, header, sector);
    return 0;
}

// --- Start-up: the fallow sector ---

void chooseFallow() {
    for (int s = 0; s < count; ++s) {
        // True for a sector without live records, even one full of deleted copies, since those
        // count as free.
        if (sectors[s].freeBytes == sectors[s].size()) {
            fallow = s;
            LogPrint(0, kSource, __LINE__, "%08X-%08X set as fallow sector", sectors[s].first, sectors[s].last);
            return;
        }
    }
    int chosen = 0;
    std::uint32_t mostDead = 0;
    for (int s = 0; s < count; ++s) {
        // Space that only an erase brings back. With 4096 bytes, 3000 written and 1000 of them
        // live, free is 3096, the tail 1096 and dead 2000. If no sector has dead space, sector 0
        // stays chosen.
        std::uint32_t dead = sectors[s].freeBytes - sectors[s].tail();
        if (dead > mostDead) {
            mostDead = dead;
            chosen = s;
        }
    }
    // Its records go to the other sectors; while that is not done, no
    // sector is fallow (nothing gets appended to the chosen one meanwhile).
    fallow = -1;
    bool emptied = false;
    for (int s = 0; s < count && !emptied; ++s) {
        if (s == chosen) {
            continue;
        }
        // Each target takes records until one does not fit; the next target continues with those
        // still in the chosen sector.
        std::uint32_t result = transfer(chosen, s);
        if (result == 0) {
            emptied = true;
        } else if (result != FlashFull) {
            failure("Flash failure during record transfer", 361);
        }
    }
    if (!emptied) {
        LogPrint(1, kSource, __LINE__,
                 "Not enough flash space to free an NVRAM sector: every record is kept, and updates that need "
                 "room fail until records are deleted");
        return;
    }
    // Set only once no live record is left in it, as pack will erase it.
    fallow = chosen;
    LogPrint(0, kSource, __LINE__, "%08X-%08X set as fallow sector", sectors[chosen].first, sectors[chosen].last);
}

bool requireInitialised() {
    if (!initialised) {
        LogPrint(2, kSource, __LINE__, "NVRAM code not initialized");
    }
    return initialised;
}

} // namespace

// Builds the sector table from the memory configuration table, then the index from flash. Returns
// the number of records found, but 0 also when set-up fails; in that case the store stays
// uninitialised and other operations refuse to work.
std::uint16_t initialise() {
    LogPrint(0, kSource, __LINE__, "Initializing NVRAM store");
    initialised = false;
    count = 0;
    fallow = -1;
    std::uint32_t entriesOfType = MCT_CountEntry(kMctNvram);
    const MemCfgTableEntry* entry = tableEntry(kMctNvram);
    for (std::uint32_t e = 0; e < entriesOfType; ++e) {
        if (entry == nullptr) {
            fatal(kSource, __LINE__, " Bad MCT!!!");
            return 0;
        }
        std::uint32_t size = entry->virtualSectorSize();
        std::uint32_t flashSector = entry->sectorSize();
        // Virtual sectors must be whole multiples of the flash sector, because eraseSector divides
        // them into equal sub-sectors.
        if (size == 0 || flashSector == 0 || size % flashSector != 0) {
            fatal(kSource, __LINE__, " Bad MCT!!!");
            return 0;
        }
        // Cuts the region into virtual sectors; a remainder smaller than one is left unused. The
        // 64-bit counter does not wrap at the top of the address space.
        for (std::uint64_t first = entry->firstAddress(); first + size - 1 <= entry->lastAddress(); first += size) {
            if (count == MaxSectors) {
                LogPrint(1, kSource, __LINE__, "Must have between 2 and %d flash sectors for NVRAM store (%d).",
                         MaxSectors, MaxSectors + 1);
                return 0;
            }
            sectors[count++] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + size - 1),
                                size / flashSector, 0, 0};
        }
        entry = tableEntry(kMctNvram, entry);
    }
    // One sector has to be fallow, so at least one more is needed to hold records.
    if (count < 2) {
        LogPrint(1, kSource, __LINE__, "Must have between 2 and %d flash sectors for NVRAM store.", MaxSectors);
        return 0;
    }
    // The index must be empty with a matching checksum before the scan, which probes it and fills
    // it.
    for (IndexEntry& e : entries) {
        e = {Empty, -1, 0};
    }
    updateIndexChecksum();
    std::uint32_t found = 0;
    for (int s = 0; s < count; ++s) {
        scan(s, found);
    }
    // Needs the free bytes of every sector, so it can run only after all the scans.
    chooseFallow();
    initialised = true;
    LogPrint(0, kSource, __LINE__, "NVRAM initialization complete (%d records found)", found);
    return static_cast<std::uint16_t>(found);
}

// Hands out a pointer into flash, not a copy. After an update it still leads to the old copy,
// whose bytes last until packing erases that sector. An empty record gives length 0 with a
// non-null pointer, a missing one length 0 with null.
std::uint16_t getRecordPtr(std::uint32_t type, std::uint16_t id, void** where) {
    if (!requireInitialised() || where == nullptr) {
        return 0;
    }
    IndexEntry* entry = findForReading(type, id);
    if (entry == nullptr) {
        *where = nullptr;
        return 0;
    }
    std::uint32_t header = entry->address - 4;
    *where = flashBytes(header + kHeaderSize);
    return recordLength(header);
}

std::uint16_t getRecordCopy(std::uint32_t type, std::uint16_t id, void* buffer, std::uint32_t size) {
    if (!requireInitialised() || buffer == nullptr) {
        return 0;
    }
    IndexEntry* entry = findForReading(type, id);
    if (entry == nullptr) {
        return 0;
    }
    std::uint32_t header = entry->address - 4;
    std::uint16_t length = recordLength(header);
    DI();
    std::memcpy(buffer, flashBytes(header + kHeaderSize), std::min<std::uint32_t>(size, length));
    EI();
    if (size < length) {
        LogPrint(1, kSource, __LINE__, "NvGetRecordCopy() returning truncated record");
    }
    // The full length, even when less was copied: a buffer of 10 for a record of 24 gets 10 bytes
    // and the result 24. A result of 0 means a missing or an empty record.
    return length;
}

// Null data or length 0 stores an empty record, which still exists and takes a header; it does not
// delete anything.
std::uint32_t updateRecord(std::uint32_t type, std::uint16_t id, const void* data, std::uint16_t length) {
    checkIndex();
    if (!requireInitialised()) {
        return FlashFailed;
    }
    if (data == nullptr || length == 0) {
        LogPrint(1, kSource, __LINE__, "Writing an empty record");
        data = nullptr;
        length = 0;
    }
    // The caller's bytes may lie in a sector that packing erases or moves.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t> copy(bytes, bytes + length);
    // Sector -1 lets writeRecord choose the place and pack if necessary.
    std::uint32_t result = writeRecord(-1, type, id, length == 0 ? nullptr : copy.data(), length);
    if (result != 0) {
        LogPrint(1, kSource, __LINE__, "Flash error while writing record %d:%X", type, id);
    }
    return result;
}

std::uint32_t deleteRecord(std::uint32_t type, std::uint16_t id) {
    checkIndex();
    if (!requireInitialised()) {
        return FlashFailed;
    }
    IndexEntry* entry = findForReading(type, id);
    if (entry == nullptr) {
        // Deleting a record that does not exist counts as success.
        return 0;
    }
    std::uint32_t result = invalidate(*entry);
    if (result != 0) {
        LogPrint(1, kSource, __LINE__, "Flash error while deleting record %d:%X", type, id);
    }
    return result;
}

// Deletes every record whose type is not 0 and stops at the first failure, leaving the remaining
// ones in place.
std::uint32_t deleteNonKovRecords() {
    if (!requireInitialised()) {
        return FlashFailed;
    }
    for (IndexEntry& entry : entries) {
        if (entry.state != InUse) {
            continue;
        }
        std::uint32_t header = entry.address - 4;
        if (recordType(header) == 0) {
            continue;
        }
        // Deleting only changes the entry's state where it stands; no entry moves, so the loop
        // misses none.
        std::uint32_t result = deleteRecord(recordType(header), recordId(header));
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Gives -1 before initialisation, and also when start-up could not empty a sector.
int fallowSector() {
    return fallow;
}

int sectorCount() {
    return count;
}

} // namespace tarnel::nvram_store
