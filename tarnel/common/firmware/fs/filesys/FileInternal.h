// The record file system's RAM state and the on-flash layout helpers its
// units share (not part of its interface).
//
// Flash is addressed here by offsets from the start of block 0 of the
// region, and read in place through the region's host pointer; every offset
// is checked against the block it belongs to before it is read. Flash
// changes only through BlockWrite and BlockErase.
#pragma once

#include "FileSystem.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnel::record_fs::detail {

inline const char* const kFileInt = "common/firmware/fs/filesys/FileInt";
inline const char* const kFileCoal = "common/firmware/fs/filesys/FileCoal";
inline const char* const kFileRec = "common/firmware/fs/filesys/FileRec";

inline constexpr std::uint32_t kMaxNumOfBlock = 252;
inline constexpr std::uint32_t kMaxBlockSize = 0xC0000;
inline constexpr std::uint32_t kHeaderSize = 16;
// The handle table's entry for a handle whose copies were both dropped
// (during recovery only).
inline constexpr std::uint32_t kDroppedMark = 0xFFFFFFFF;
inline constexpr std::uint32_t kTableCapacity = 65536;

// Header fields.
inline constexpr std::uint32_t kSizeField = 0;
inline constexpr std::uint32_t kStatusField = 4;
inline constexpr std::uint32_t kHandleField = 6;
inline constexpr std::uint32_t kNextLink = 8;
inline constexpr std::uint32_t kDbHeadField = 12;
inline constexpr std::uint32_t kLengthField = 14;
// A database's child link (data offset 2) as a header offset.
inline constexpr std::uint32_t kChildLink = 18;

// Status flags: three bits each, all ones or all zeros.
inline constexpr std::uint16_t kValidMask = 0x0310;
inline constexpr std::uint16_t kLiveMask = 0x0C20;
inline constexpr std::uint16_t kDirectoryMask = 0x3040;
inline constexpr std::uint16_t kOrphanMask = 0xC080;
inline constexpr std::uint16_t kNewData = 0xCFB2;
inline constexpr std::uint16_t kNewDirectory = 0xFFF2;
inline constexpr std::uint16_t kAdopt = 0x3F7F;
inline constexpr std::uint16_t kDelete = 0xF3DF;
inline constexpr std::uint16_t kInvalidate = 0xFCEF;
inline constexpr std::uint16_t kDirectoryMarker = 0xFF01;

inline bool flagOnes(std::uint16_t status, std::uint16_t mask) { return (status & mask) == mask; }
inline bool flagZeros(std::uint16_t status, std::uint16_t mask) { return (status & mask) == 0; }

// Bytes a record of `size` data bytes occupies.
inline std::uint64_t rounded(std::uint32_t size) { return (std::uint64_t(size) + 19) & ~std::uint64_t(3); }

struct State {
    bool allocated = false;  // DbAllocateMemory succeeded
    bool ready = false;      // recovery completed
    bool failed = false;     // a failed check was reported this session
    std::uint16_t maxHandles = 0;
    std::uint32_t* table = nullptr;    // in the device arena
    std::uint32_t* edition = nullptr;  // in the device arena
    std::uint32_t handlesInUse = 0;
    std::uint32_t numBlocks = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t region = 0;  // flash address of block 0
    std::uint8_t* base = nullptr;
    std::uint32_t currSeg = 0;
    std::uint32_t segForClean = 0;
    std::uint32_t cleanCount = 0;
    std::uint32_t roundRobin = 0;
    std::array<std::uint32_t, kMaxNumOfBlock> freeSpace{};
    std::array<std::uint32_t, kMaxNumOfBlock> erasedTail{};
    std::vector<std::uint32_t> solution;
};

State& state();

// Thrown after a failed check was reported; the public entry that started
// the work turns it into its error result.
struct FatalCheck {};

[[noreturn]] void fail(const char* source, int line, const char* text);

// --- Reading flash (offsets from block 0) ---
inline std::uint32_t word(std::uint32_t off) {
    std::uint32_t value;
    std::memcpy(&value, state().base + off, 4);
    return value;
}
inline std::uint16_t half(std::uint32_t off) {
    std::uint16_t value;
    std::memcpy(&value, state().base + off, 2);
    return value;
}
inline std::uint32_t blockStart(std::uint32_t block) { return block * state().blockSize; }
inline std::uint32_t blockEnd(std::uint32_t block) { return (block + 1) * state().blockSize; }
inline std::uint32_t blockOf(std::uint32_t off) { return off / state().blockSize; }
// Where block b's erased tail starts.
inline std::uint32_t tailStart(std::uint32_t block) {
    return blockEnd(block) - state().erasedTail[block];
}
inline std::uint32_t recSize(std::uint32_t rec) { return word(rec + kSizeField); }
inline std::uint16_t recStatus(std::uint32_t rec) { return half(rec + kStatusField); }
inline std::uint16_t recHandle(std::uint32_t rec) { return half(rec + kHandleField); }
inline std::uint16_t recDbHead(std::uint32_t rec) { return half(rec + kDbHeadField); }
inline bool isDirectory(std::uint32_t rec) { return flagOnes(recStatus(rec), kDirectoryMask); }
inline bool isOrphan(std::uint32_t rec) { return flagOnes(recStatus(rec), kOrphanMask); }
inline bool isLive(std::uint32_t rec) { return flagOnes(recStatus(rec), kLiveMask); }
// The two-slot link at `off`: 0xFFFF for none.
std::uint16_t linkRead(std::uint32_t off);
// Flash address of a record's data, and back.
inline std::uint32_t dataAddress(std::uint32_t rec) { return state().region + rec + kHeaderSize; }

// --- The handle table ---
// Whether h is a handle in use (below maxHandles, entry set).
bool validHandle(std::uint16_t h);
// The header offset of a handle in use.
std::uint32_t recordOf(std::uint16_t h);
// Points h's entry at the record at `rec`; the edition goes up when the
// entry pointed elsewhere.
void pointEntry(std::uint16_t h, std::uint32_t rec);
void freeHandle(std::uint16_t h);

// --- Writing flash ---
void program(const char* source, std::uint32_t off, const void* data, std::uint32_t length);
void programHalf(const char* source, std::uint32_t off, std::uint16_t value);
void programWord(const char* source, std::uint32_t off, std::uint32_t value);
void eraseBlock(const char* source, std::uint32_t block);
bool blockBlank(std::uint32_t block);
// Writes 0 into block b's header when it reads erased, before a record is
// written into it.
void ensureInUse(const char* source, std::uint32_t block);
// Writes a new header (size, length, marker, status, handle) at the start
// of the erased tail of `block` and points the table at it; returns its
// offset.
std::uint32_t writeHeader(const char* source, std::uint32_t block, std::uint32_t size, std::uint16_t h,
                          bool directory);
void deleteRecord(const char* source, std::uint32_t rec);
void adoptRecord(const char* source, std::uint32_t rec);
// Sets the link at `off` to h; false when both slots are used.
bool linkSet(const char* source, std::uint32_t off, std::uint16_t h);
void linkClear(const char* source, std::uint32_t off);

// Copies a record's data to the record at `to` as moves and cleanings do:
// a database's name first, then its marker, then its child link.
void copyData(const char* source, std::uint32_t rec, std::uint32_t to);

// Moves a pointer that lies inside the record at `from` (occupying
// `bytes`) along with it to `to`.
void followPointer(const std::uint8_t** pointer, std::uint32_t from, std::uint64_t bytes, std::uint32_t to);

void hourglass(std::uint32_t on);
void kickWatchdog();

// --- Cleaning and making room (FileInt) ---
void cleanBlock(std::uint32_t block, const std::uint8_t** pointer, bool forced);
// 0 when the write block's erased tail now holds `need` bytes, else
// kNoRoom.
std::uint16_t makeRoom(std::uint32_t need, const std::uint8_t** pointer);
// A new record at the write position; kNoHandles, kNoRoom or its handle.
std::uint16_t newRecord(std::uint32_t size, bool directory, const std::uint8_t** pointer);
// A new version of the handle's record with `data` (from offset
// `dataFrom`) and the link at `linkOffset` set to `link`.
std::uint16_t rewrite(std::uint16_t h, const std::uint8_t* data, std::uint32_t length, std::uint16_t link,
                      std::uint32_t dataFrom, std::uint32_t linkOffset);

// --- Moves, optimisation, compaction (FileCoal) ---
void moveRecord(std::uint32_t rec, std::uint32_t block, const std::uint8_t** pointer);
// The block made free for `need` bytes, or -1.
int optimise(std::uint32_t need, const std::uint8_t** pointer);
// The candidate block, with state().solution filled, or -1.
int greedySearch(std::uint32_t need, std::uint32_t limit, int exclude);
std::uint32_t compact();

// --- Recovery (FileRec) ---
void recover();

// Keeps the edition's rise to one per public call.
class EditionScope {
public:
    EditionScope();
    ~EditionScope();

private:
    std::uint32_t before_;
};

} // namespace tarnel::record_fs::detail
