// The record file system: the device OS's log-structured store of numbered
// records in the file-system region, where the virtual machine keeps its
// persistent databases.
//
// Records are never overwritten: a change writes a new copy at the write
// position, or clears bits of a header (status flags, two-slot links,
// DbHead) in an order that a power cut can interrupt anywhere, and start-up
// recovery (DbRecover) brings back the old or the new state. A database is a
// directory record with a chain of records; the chain of databases starts
// at the root directory, handle 0. Blocks whose deleted records take space
// are cleaned into the one erased spare block; compaction gathers all
// records at the start of the region before an image is saved.
//
// The RAM state is process-wide: the handle table (record number to the
// 32-bit device address of the record's data) and its edition word live in
// the device arena, carved once and kept for the whole run, since the
// virtual machine holds their addresses. A file system that is not set up
// (no table, an unknown flash size, a failed recovery) answers every
// operation with an error code and touches no flash.
//
// The operations run on the calling kernel thread without a lock of their
// own. A failed internal check is reported (level-2 log and catastrophic
// assertion, with the unit's source path); when the user goes on, the
// operation stops there with an error code and the session skips the
// compaction at exit.
#pragma once

#include <cstdint>

namespace tarnel::record_fs {

// Result codes of the 16-bit operations.
inline constexpr std::uint16_t kNotFound = 0xFFFF;
inline constexpr std::uint16_t kWriteFailed = 0xFFFE;
inline constexpr std::uint16_t kNoRoom = 0xFFF6;
inline constexpr std::uint16_t kNoHandles = 0xFFF5;
inline constexpr std::uint16_t kNoSuchDatabase = 0xFFF4;
inline constexpr std::uint16_t kBadHandle = 0xFFF3;
inline constexpr std::uint16_t kTooLarge = 0xFFF2;
inline constexpr std::uint16_t kPastEnd = 0xFFF1;
inline constexpr std::uint16_t kNotInDatabase = 0xFFF0;
inline constexpr std::uint16_t kNotDatabase = 0xFFEF;
inline constexpr std::uint16_t kIsDatabase = 0xFFEE;
inline constexpr std::uint16_t kNotOrphan = 0xFFED;
inline constexpr std::uint16_t kNullName = 0xFFEC;
inline constexpr std::uint16_t kRootGiven = 0xFFEB;
inline constexpr std::uint16_t kBadRange = 0xFFEA;
inline constexpr std::uint16_t kFirstCode = 0xFFD0;

// Set-up and recovery.
void DbAllocateMemory();
void DbRecover();
// Frees the tables at the module's end (the arena keeps their memory for
// the next set-up).
void DbReleaseMemory();
// Whether the file system is set up and recovered.
bool isReady();
// Whether a failed internal check was reported in this session.
bool hadFatalFailure();
// The format version and compatibility bytes of what lies on flash.
std::uint32_t formatVersion();
// The compatibility bytes that go with a format version.
void compatibilityBytes(std::uint32_t version, std::uint8_t (&bytes)[8]);
// Rebuilds the tables from flash after the region was erased under them,
// with a new edition.
void rebuildAfterWipe();

// The 28 operations of FilesystemApi.
std::uint16_t DbDelete(const char* name);
std::uint16_t DbDeleteAllOrphans();
void DbFileSysInfo(void* record);
std::uint16_t DbFindNext(std::uint16_t handle, const void* pattern);
std::uint16_t DbGetHandle(const char* name);
void* DbName(std::uint16_t handle);
void* DbPointTable();
std::uint32_t DbPointTableEdition();
void* DbPointTableEditionPointer();
std::uint16_t DbAddOrphan(std::uint16_t db, std::uint16_t orphan);
std::uint16_t DbAddRec(std::uint16_t db, std::uint32_t size, std::uint32_t data);
std::uint16_t DbAndRec(std::uint16_t handle, const void* source, std::uint32_t length, std::uint32_t offset);
std::uint16_t DbDeleteRec(std::uint16_t db, std::uint16_t handle);
std::uint16_t DbDeleteRecRange(std::uint16_t db, std::uint16_t first, std::uint16_t last);
std::uint16_t DbFirstRec(std::uint16_t db);
std::uint32_t DbFreeRec();
std::uint32_t DbFreeSpace();
void DbMaxHandles(std::uint32_t* maxHandles, std::uint32_t* second);
std::uint32_t DbMaxNewRecSize(std::uint32_t kind);
std::uint16_t DbNextRec(std::uint16_t handle);
std::uint32_t DbRecSize(std::uint16_t handle, std::uint32_t dataOnly);
std::uint16_t DbReplaceOrphan(std::uint16_t handle, std::uint16_t orphan);
std::uint16_t DbReplaceRec(std::uint16_t handle, std::uint32_t size, const void* data);
void DbSecure();
std::uint32_t DbSize(std::uint16_t handle, std::uint32_t dataOnly);
std::uint32_t DbCleanOneSector();
std::uint32_t DbCompact();

// A view of the RAM state for tests and tools.
struct Snapshot {
    std::uint16_t maxHandles;
    std::uint32_t handlesInUse;
    std::uint32_t numBlocks;
    std::uint32_t blockSize;
    std::uint32_t currSeg;
    std::uint32_t writePosition;  // flash address
    std::uint32_t segForClean;
    std::uint32_t cleanCount;
};
Snapshot snapshot();
std::uint32_t blockFreeSpace(std::uint32_t block);
std::uint32_t blockErasedTail(std::uint32_t block);

} // namespace tarnel::record_fs
