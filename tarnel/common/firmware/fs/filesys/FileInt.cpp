// Headers, links, deleting, rewriting and cleaning of the record file
// system, with its RAM state and set-up.
#include "FileInternal.h"

#include "api/Exports.h"
#include "common/src/DeviceFlash.h"
#include "platform/DeviceArena.h"
#include "storage/MemCfgTable.h"
#include "util/LogPrint.h"
#include "util/Services.h"

namespace tarnel::record_fs::detail {

State& state() {
    static State instance;
    return instance;
}

// Sets the failed flag first and leaves by exception, so code after a call may rely on the check
// having held.
void fail(const char* source, int line, const char* text) {
    state().failed = true;
    LogPrint(2, source, line, "%s", text);
    services().failures().catastrophicAssertionFailure(source, line, text);
    throw FatalCheck{};
}

// Flash bits can only be cleared without an erase, so a link has two slots to allow a change. Slot
// 0 counts unless it is 0; then slot 1 does. The pair 5, 0xFFFF reads as 5; 0, 7 reads as 7; 0, 0
// reads as 0xFFFF.
std::uint16_t linkRead(std::uint32_t off) {
    std::uint16_t slot0 = half(off);
    if (slot0 != 0) {
        return slot0;
    }
    std::uint16_t slot1 = half(off + 2);
    return slot1 != 0 ? slot1 : 0xFFFF;
}

bool validHandle(std::uint16_t h) {
    const State& s = state();
    return s.ready && h < s.maxHandles && s.table[h] != 0 && s.table[h] != kDroppedMark;
}

// Table entries are flash addresses of the data, so region and header are subtracted: region
// 0x100000 and entry 0x120014 give offset 0x20004. The first test rejects an unset entry and
// covers a wrapped subtraction.
std::uint32_t recordOf(std::uint16_t h) {
    const State& s = state();
    std::uint32_t address = s.table[h];
    std::uint64_t rec = std::uint64_t(address) - s.region - kHeaderSize;
    if (address < s.region + kHeaderSize || rec + kHeaderSize > std::uint64_t(s.numBlocks) * s.blockSize) {
        fail(kFileInt, __LINE__, "Invalid table entry");
    }
    return static_cast<std::uint32_t>(rec);
}

void pointEntry(std::uint16_t h, std::uint32_t rec) {
    State& s = state();
    std::uint32_t address = dataAddress(rec);
    // Filling an unset entry leaves the edition alone, since no earlier address goes stale.
    if (s.table[h] != 0 && s.table[h] != address) {
        ++*s.edition;
    }
    s.table[h] = address;
}

void freeHandle(std::uint16_t h) {
    State& s = state();
    // Returning early for a free handle keeps handlesInUse from being lowered twice.
    if (s.table[h] == 0) {
        return;
    }
    ++*s.edition;
    s.table[h] = 0;
    --s.handlesInUse;
}

void program(const char* source, std::uint32_t off, const void* data, std::uint32_t length) {
    if (length == 0) {
        return;
    }
    if (BlockWrite(state().region + off, const_cast<void*>(data), static_cast<std::int32_t>(length)) != 0) {
        fail(source, __LINE__, "bad flash write");
    }
}

void programHalf(const char* source, std::uint32_t off, std::uint16_t value) {
    program(source, off, &value, 2);
}

void programWord(const char* source, std::uint32_t off, std::uint32_t value) {
    program(source, off, &value, 4);
}

void eraseBlock(const char* source, std::uint32_t block) {
    if (BlockErase(state().region + blockStart(block)) != 0) {
        fail(source, __LINE__, "bad flash erase");
    }
}

bool blockBlank(std::uint32_t block) {
    kickWatchdog();
    bool blank = FlashCheck(state().region + blockStart(block), state().blockSize) != 0;
    kickWatchdog();
    return blank;
}

void ensureInUse(const char* source, std::uint32_t block) {
    if (word(blockStart(block)) == 0xFFFFFFFF) {
        programWord(source, blockStart(block), 0);
    }
}

std::uint32_t writeHeader(const char* source, std::uint32_t block, std::uint32_t size, std::uint16_t h,
                          bool directory) {
    State& s = state();
    std::uint32_t rec = tailStart(block);
    // With no erased tail left, its start would be the start of the next block, so the size is
    // tested before the read.
    if (s.erasedTail[block] < 4 || word(rec) != 0xFFFFFFFF) {
        fail(source, __LINE__, "Writing in unerased area");
    }
    std::uint64_t bytes = rounded(size);
    if (std::uint64_t(size) + kHeaderSize > s.freeSpace[block] || bytes > s.erasedTail[block]) {
        fail(source, __LINE__, "Size too large");
    }
    ensureInUse(source, block);
    programWord(source, rec + kSizeField, size);
    programHalf(source, rec + kLengthField, kHeaderSize);
    if (directory) {
        programHalf(source, rec + kHeaderSize, kDirectoryMarker);
    }
    programHalf(source, rec + kStatusField, directory ? kNewDirectory : kNewData);
    programHalf(source, rec + kHandleField, h);
    pointEntry(h, rec);
    s.freeSpace[block] -= static_cast<std::uint32_t>(bytes);
    s.erasedTail[block] -= static_cast<std::uint32_t>(bytes);
    return rec;
}

// Returns the record's bytes to freeSpace but not to erasedTail, because they stay unusable until
// the block is cleaned. Only the live bits of the status are cleared: 0xCFB2 becomes 0xC392.
void deleteRecord(const char* source, std::uint32_t rec) {
    State& s = state();
    std::uint32_t size = recSize(rec);
    if (size == 0xFFFFFFFF) {
        fail(source, __LINE__, "Bad Size");
    }
    std::uint32_t block = blockOf(rec);
    std::uint64_t grown = s.freeSpace[block] + rounded(size);
    if (grown > s.blockSize) {
        fail(source, __LINE__, "Bad free space");
    }
    s.freeSpace[block] = static_cast<std::uint32_t>(grown);
    programHalf(source, rec + kStatusField, recStatus(rec) & kDelete);
}

void adoptRecord(const char* source, std::uint32_t rec) {
    // Clearing the orphan bits needs no erase: 0xCFB2 becomes 0x0F32.
    programHalf(source, rec + kStatusField, recStatus(rec) & kAdopt);
}

bool linkSet(const char* source, std::uint32_t off, std::uint16_t h) {
    // 0 in a slot means that the slot is used up, so it cannot stand for a handle.
    if (h == 0) {
        fail(source, __LINE__, "Attempt to set zero link");
    }
    // Setting 0xFFFF (no record) writes nothing but the clearing of slot 0.
    if (half(off) == 0xFFFF) {
        if (h != 0xFFFF) {
            programHalf(source, off, h);
        }
        return true;
    }
    // Slot 1 is written before slot 0 is zeroed, so a break between the two leaves the old link
    // readable. Changing 5 to 7 goes from 5, 0xFFFF to 5, 7 and then 0, 7. Now both slots are
    // used, and another link needs a new version of the record.
    if (half(off + 2) == 0xFFFF) {
        if (h != 0xFFFF) {
            programHalf(source, off + 2, h);
        }
        programHalf(source, off, 0);
        return true;
    }
    return false;
}

void linkClear(const char* source, std::uint32_t off) {
    if (half(off) != 0xFFFF) {
        programHalf(source, off, 0);
        // An erased slot 1 is left alone, so the link can still be set once more.
        if (half(off + 2) != 0xFFFF) {
            programHalf(source, off + 2, 0);
        }
    }
}

// The caller's data may itself lie in a record that is being moved, and its old block may be
// erased next. The pointer keeps its distance from the record's start: 0x30 into the old copy
// becomes 0x30 into the new one.
void followPointer(const std::uint8_t** pointer, std::uint32_t from, std::uint64_t bytes, std::uint32_t to) {
    if (pointer == nullptr || *pointer == nullptr) {
        return;
    }
    const std::uint8_t* at = state().base + from;
    if (*pointer >= at && std::uint64_t(*pointer - at) < bytes) {
        LogPrint(0, kFileInt, __LINE__, "Moved data pointer to flash");
        *pointer = state().base + to + (*pointer - at);
    }
}

void hourglass(std::uint32_t on) {
    LcdDisplayHourglass(on);
}

void kickWatchdog() {
    WdtHit();
}

EditionScope::EditionScope() : before_(state().edition != nullptr ? *state().edition : 0) {}

// An edition of 7 that three moves raised to 10 ends as 8; an unchanged one stays at 7.
EditionScope::~EditionScope() {
    State& s = state();
    if (s.edition != nullptr && *s.edition != before_) {
        *s.edition = before_ + 1;
    }
}

void copyData(const char* source, std::uint32_t rec, std::uint32_t to) {
    std::uint32_t size = recSize(rec);
    if (isDirectory(rec)) {
        if (size > 8) {
            program(source, to + kHeaderSize + 8, state().base + rec + kHeaderSize + 8, size - 8);
        }
        programHalf(source, to + kHeaderSize, half(rec + kHeaderSize));
        // The two slots are folded into one value, so the copy has its link in slot 0 and slot 1
        // free again.
        std::uint16_t child = linkRead(rec + kChildLink);
        if (child != 0xFFFF) {
            linkSet(source, to + kChildLink, child);
        }
    } else {
        program(source, to + kHeaderSize, state().base + rec + kHeaderSize, size);
    }
}

// --- Cleaning ---

namespace {

// Copies the live record at `rec` to `to` in the spare block, data first
// and the header after it, so that an unfinished copy reads as erased.
void cleaningCopy(std::uint32_t rec, std::uint32_t to) {
    std::uint32_t size = recSize(rec);
    std::uint16_t h = recHandle(rec);
    pointEntry(h, to);
    copyData(kFileInt, rec, to);
    programWord(kFileInt, to + kSizeField, size);
    programHalf(kFileInt, to + kLengthField, kHeaderSize);
    // The status is copied as it is, so an adopted record stays adopted. The space counters are
    // left to cleanBlock().
    programHalf(kFileInt, to + kStatusField, recStatus(rec));
    programHalf(kFileInt, to + kHandleField, h);
    if (recDbHead(rec) != 0xFFFF) {
        programHalf(kFileInt, to + kDbHeadField, recDbHead(rec));
    }
    std::uint16_t next = linkRead(rec + kNextLink);
    if (next != 0xFFFF) {
        linkSet(kFileInt, to + kNextLink, next);
    }
}

} // namespace

// Copies the live records of block n into the spare and erases n, which becomes the new spare,
// while the old spare becomes the write block. Handles keep their numbers, but offsets and block
// numbers noted before the call may no longer hold.
void cleanBlock(std::uint32_t n, const std::uint8_t** pointer, bool forced) {
    State& s = state();
    LogPrint(0, kFileInt, __LINE__, "Cleaning block number %d", n);
    if (forced) {
        // Equal counters mean there are no deleted bytes to win back. The block still becomes the
        // write block, because makeRoom() looks at the tail of currSeg afterwards.
        LogPrint(0, kFileInt, __LINE__, "Forcing clean of sector %d", n);
    } else if (s.freeSpace[n] == s.erasedTail[n]) {
        LogPrint(0, kFileInt, __LINE__, "Sector already clean");
        s.currSeg = n;
        ++s.cleanCount;
        return;
    }
    std::uint32_t spare = s.segForClean;
    hourglass(1);
    std::uint32_t to = blockStart(spare) + 4;
    std::uint32_t end = blockEnd(n);
    for (std::uint32_t rec = blockStart(n) + 4; end - rec >= kHeaderSize;) {
        std::uint32_t size = recSize(rec);
        if (size == 0xFFFFFFFF || flagZeros(recStatus(rec), kValidMask)) {
            break;
        }
        std::uint64_t bytes = rounded(size);
        if (rec + bytes > end) {
            fail(kFileInt, __LINE__, "Record extends beyond end of sector");
        }
        if (isLive(rec)) {
            std::uint16_t h = recHandle(rec);
            // A live record must be the copy its handle points to; a mismatch stops the cleaning
            // before the block is erased.
            if (h >= s.maxHandles || s.table[h] != dataAddress(rec)) {
                fail(kFileInt, __LINE__, "A used handle not in the handle table");
            }
            followPointer(pointer, rec, bytes, to);
            cleaningCopy(rec, to);
            to += static_cast<std::uint32_t>(bytes);
        }
        rec += static_cast<std::uint32_t>(bytes);
    }
    hourglass(0);
    // Written after the last copy and before the erase, so until then the spare's header still
    // reads erased. The value names the block about to be erased: block 3 gives 5 * 255 = 1275.
    // Setting it to 0 later only clears bits.
    programWord(kFileInt, blockStart(spare), (n + 2) * 255);
    hourglass(1);
    eraseBlock(kFileInt, n);
    hourglass(0);
    programWord(kFileInt, blockStart(spare), 0);
    s.freeSpace[n] = s.erasedTail[n] = s.blockSize - 4;
    // With blocks of 131072 bytes and 31068 bytes of live records, 131072 - 4 - 31068 = 100000
    // bytes are produced, logged as an efficiency of 76.
    std::uint32_t produced = blockEnd(spare) - to;
    s.freeSpace[spare] = s.erasedTail[spare] = produced;
    LogPrint(0, kFileInt, __LINE__, "Produced %d bytes of new log space", produced);
    LogPrint(0, kFileInt, __LINE__, "Cleaning efficiency is %d",
             static_cast<std::uint32_t>(std::uint64_t(produced) * 100 / s.blockSize));
    s.currSeg = spare;
    s.segForClean = n;
    ++s.cleanCount;
}

// Looks for the block with the most free space, starting after the write block; the first one met
// wins a tie. With four blocks and currSeg 2 the order is 3, 0, 1, 2. If even that block is short,
// optimise() moves records to enlarge one.
std::uint16_t makeRoom(std::uint32_t need, const std::uint8_t** pointer) {
    State& s = state();
    int chosen = -1;
    for (std::uint32_t i = 1; i <= s.numBlocks; ++i) {
        std::uint32_t b = (s.currSeg + i) % s.numBlocks;
        if (b == s.segForClean) {
            continue;
        }
        if (s.freeSpace[b] > s.blockSize) {
            fail(kFileInt, __LINE__, "Free space value too big");
        }
        if (chosen < 0 || s.freeSpace[b] > s.freeSpace[chosen]) {
            chosen = static_cast<int>(b);
        }
    }
    if (chosen < 0) {
        fail(kFileInt, __LINE__, "Failed to pick a seg to clean");
    }
    if (s.freeSpace[chosen] < need) {
        LogPrint(0, kFileInt, __LINE__, "Not enough free space, calling optimise");
        hourglass(1);
        chosen = optimise(need, pointer);
        hourglass(0);
        if (chosen < 0) {
            return kNoRoom;
        }
    }
    std::uint32_t b = static_cast<std::uint32_t>(chosen);
    // Below blockSize - 4 the block may hold live records and has to be cleaned. At that value
    // there is nothing to copy, so it is erased in place if needed and the spare stays the same.
    if (s.freeSpace[b] < s.blockSize - 4) {
        cleanBlock(b, pointer, false);
    } else {
        if (!blockBlank(b)) {
            eraseBlock(kFileInt, b);
        }
        programWord(kFileInt, blockStart(b), 0);
        s.currSeg = b;
        s.freeSpace[b] = s.erasedTail[b] = s.blockSize - 4;
    }
    // Read through currSeg, because a cleaning puts the new tail in the former spare and not in b.
    return s.erasedTail[s.currSeg] >= need ? 0 : kNoRoom;
}

std::uint16_t newRecord(std::uint32_t size, bool directory, const std::uint8_t** pointer) {
    State& s = state();
    if (s.handlesInUse >= s.maxHandles) {
        return kNoHandles;
    }
    // The test leaves out the rounding, which is enough while tails are multiples of 4: 10 data
    // bytes ask for 26, and a tail that holds 26 then holds the 28 they take.
    if (s.erasedTail[s.currSeg] < std::uint64_t(size) + kHeaderSize) {
        if (std::uint16_t error = makeRoom(size + kHeaderSize, pointer)) {
            return error;
        }
    }
    std::uint16_t h = 0;
    // Takes the lowest free handle; an entry of 0 means free.
    while (h < s.maxHandles && s.table[h] != 0) {
        ++h;
    }
    if (h >= s.maxHandles) {
        fail(kFileInt, __LINE__, "No handles to get");
    }
    ++s.handlesInUse;
    writeHeader(kFileInt, s.currSeg, size, h, directory);
    return h;
}

// Writes the new version completely before deleting the old one, and adopts it last. When
// makeRoom() reports an error, the old version is still in force. Bytes before dataFrom are not
// written here, and neither is the data when the pointer is null.
std::uint16_t rewrite(std::uint16_t h, const std::uint8_t* data, std::uint32_t length, std::uint16_t link,
                      std::uint32_t dataFrom, std::uint32_t linkOffset) {
    State& s = state();
    if (s.erasedTail[s.currSeg] < std::uint64_t(length) + kHeaderSize) {
        if (std::uint16_t error = makeRoom(length + kHeaderSize, &data)) {
            return error;
        }
    }
    if (s.table[h] == 0) {
        fail(kFileInt, __LINE__, "Lost a record");
    }
    // Looked up only after makeRoom(), which may have moved the old version.
    std::uint32_t old = recordOf(h);
    std::uint32_t rec = writeHeader(kFileInt, s.currSeg, length, h, isDirectory(old));
    if (length < dataFrom) {
        fail(kFileInt, __LINE__, "Invalid size");
    }
    if (data != nullptr) {
        program(kFileInt, rec + kHeaderSize + dataFrom, data + dataFrom, length - dataFrom);
    }
    // When the child link is the one being set, the link to the next record has to be carried over
    // from the old version.
    if (linkOffset == kChildLink) {
        std::uint16_t next = linkRead(old + kNextLink);
        if (next != 0xFFFF && !linkSet(kFileInt, rec + kNextLink, next)) {
            fail(kFileInt, __LINE__, "New Record Corrupted (no links)");
        }
    }
    if (link != 0xFFFF && !linkSet(kFileInt, rec + linkOffset, link)) {
        fail(kFileInt, __LINE__, "New record corrupted (no links)");
    }
    deleteRecord(kFileInt, old);
    if (!isOrphan(old)) {
        adoptRecord(kFileInt, rec);
        if (recDbHead(old) != 0xFFFF) {
            programHalf(kFileInt, rec + kDbHeadField, recDbHead(old));
        }
    }
    return 0;
}

} // namespace tarnel::record_fs::detail

namespace tarnel::record_fs {

using namespace detail;

namespace {

struct HandleCount {
    std::uint32_t flashSize;
    std::uint16_t handles;
};
// Matched by exact flash size. The counts stay below kTableCapacity and below 0xFFFF, which links
// use for no record.
constexpr HandleCount kHandleCounts[] = {
    {0x200000, 1228}, {0x400000, 6144}, {0x800000, 12288}, {0xA00000, 17203},
    {0xE00000, 20889}, {0x1000000, 27648}, {0x2000000, 65486},
};

} // namespace

// Prepares the RAM side only; ready stays false here. A failed check is caught at the end and
// leaves allocated false, as do the early returns for a missing table entry or an unlisted flash
// size.
void DbAllocateMemory() {
    State& s = state();
    s.allocated = false;
    s.ready = false;
    s.failed = false;
    s.maxHandles = 0;
    try {
        std::uint32_t info[5] = {};
        if (BlockGetInfo(info) != 1) {
            fail(kFileInt, __LINE__, "serious error in block FS init");
        }
        LogPrint(0, kFileInt, __LINE__, "JVM is expecting to use the DB FS api.");
        const MemCfgTableEntry* entry = device_os::tableEntry(kMctFilesystem);
        if (entry == nullptr) {
            LogPrint(2, kFileInt, __LINE__, "Bad MCT: no FS blocks");
            return;
        }
        std::uint32_t blockSize = entry->virtualSectorSize();
        std::uint32_t total = FlashSizeTotal();
        std::uint16_t handles = 0;
        for (const HandleCount& count : kHandleCounts) {
            if (count.flashSize == total) {
                handles = count.handles;
            }
        }
        if (handles == 0) {
            LogPrint(2, kFileInt, __LINE__, "Unknown flash size!");
            return;
        }
        if (blockSize >= kMaxBlockSize) {
            fail(kFileInt, __LINE__, "virtualSegSize too big");
        }
        // Allocated once at full capacity, 65536 entries of 4 bytes, because DbReleaseMemory()
        // keeps these two pointers. A later call reuses them and clears just the entries it needs.
        if (s.table == nullptr) {
            auto& arena = platform::DeviceArena::global();
            s.table = static_cast<std::uint32_t*>(arena.allocate(kTableCapacity * 4, 16));
            s.edition = static_cast<std::uint32_t*>(arena.allocate(4, 16));
        }
        std::memset(s.table, 0, std::size_t(handles) * 4);
        // Sizes the move list for greedySearch(): blocks of 0x20000 bytes give 1024 entries.
        s.solution.assign(blockSize >> 7, 0);
        s.maxHandles = handles;
        s.allocated = true;
    } catch (const FatalCheck&) {
    }
}

// Gives back only the move list; the table and the edition stay in the arena for the next
// DbAllocateMemory().
void DbReleaseMemory() {
    State& s = state();
    s.allocated = false;
    s.ready = false;
    s.maxHandles = 0;
    s.handlesInUse = 0;
    s.solution.clear();
    s.solution.shrink_to_fit();
}

bool isReady() {
    return state().ready;
}

bool hadFatalFailure() {
    return state().failed;
}

Snapshot snapshot() {
    const State& s = state();
    // The write address is reported as 0 until the file system is ready.
    return Snapshot{s.maxHandles, s.handlesInUse, s.numBlocks, s.blockSize, s.currSeg,
                    s.ready ? s.region + tailStart(s.currSeg) : 0, s.segForClean, s.cleanCount};
}

std::uint32_t blockFreeSpace(std::uint32_t block) {
    // The bound is the array's size, not numBlocks.
    return block < kMaxNumOfBlock ? state().freeSpace[block] : 0;
}

std::uint32_t blockErasedTail(std::uint32_t block) {
    return block < kMaxNumOfBlock ? state().erasedTail[block] : 0;
}

} // namespace tarnel::record_fs
