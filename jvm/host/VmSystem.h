// VmSystem: the VM's creation and System Startup, with the flash-kept state
// they build: persistent flags, the event log and persistent root records.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>
#include <vector>

namespace tarnel::jvm {

// --- creation --------------------------------------------------------------------------
// Creates the VM over the host table and runs System Startup: 0 or a VM status.
VmStatus vmInit(const HostInterface* host);
VmThread* vmMainThread();
VmStatus vmInitInstance(VmInstance* vm, const HostInterface* host);
VmStatus vmSystemStartup(VmInstance* vm);
// Handle and module-slot counts from the file system's handle count H and
// the transient heap's free bytes.
std::uint32_t vmHandleCountFor(std::uint32_t maxHandles, std::uint32_t freeTransientBytes);
std::uint32_t vmModuleSlotsFor(std::uint32_t maxHandles);
// The mask combined with each native-table checksum before it is stored.
inline constexpr std::uint32_t kNativeChecksumMask = 0x6A5D39C3;
inline constexpr std::uint64_t kNativeChecksumRootKey = 0x19B94F3C56CFD6ABull;
// The start-up's load of the application by name: its group load
// (vmLoadModuleGroup, which records the start module), then the check of
// the persistent store (vmVerifyPersistentStore); on success every loaded
// module's code goes into the code checksum. Counts the ticks since the
// start-up's time point as link time. 7 with "Module '<name>' not found."
// in the text buffer when none is stored; 17 when the store is corrupt.
VmStatus vmLoadModuleByName(const char* name);
// Takes the start-up's time point, links every loaded module (the ticks go
// to the link counter), then runs the link pass; the first failure's status.
VmStatus vmLinkAll();
// The link pass: binds the system process and the main thread to the start
// module, builds the virtual-table cache and marks the VM started.
VmStatus vmLinkAllModules(VmInstance* vm);
// Grows the virtual-table cache to the class table's size and fills it.
VmStatus vmBuildVtableCache(VmInstance* vm);
// Caches the well-known classes of the runtime library (java.lang's Object,
// String, Class, Thread, Throwable and Error, net.kov.vm's ProxyObject and
// InternNode) found from the module; a class already cached or not defined
// is left as it is.
void vmCacheWellKnownClasses(VmInstance* vm, VmModule* start);
// Binds the VM's status codes 51-77 to the exception classes of the runtime
// library found from the module, and makes the exception objects for 52
// (OutOfMemoryError) and 65 beforehand: 52 when they cannot be made.
VmStatus vmBindStatusExceptions(VmThread* thread, VmModule* start);
// Pushes the arguments of the entry method at the code position `start` on
// the thread's stack: an empty string array when it takes parameters (a
// main(String[])), nothing when it takes none.
VmStatus vmPushEntryArguments(VmThread* thread, std::uint32_t start);
// The code position (module index << 16 | code offset) of entry point 0 or 1
// of the module of the thread's process; 0 when there is none.
std::uint32_t vmFindStartAddress(VmThread* thread, std::uint32_t index);

// --- module table: name index, text buffer, lookups ------------------------------------
void vmTextBufferClear(VmInstance* vm);
bool vmTextBufferHasText(const VmInstance* vm);
char* vmTextBufferEnd(VmInstance* vm);
// Bucket of a module name: h = h * 31 + c over its characters as signed bytes, mod 128.
std::uint32_t vmNameBucket(const char* name);
void vmModuleIndexInsert(VmInstance* vm, VmModule* m);
VmModule* vmModuleByName(const VmInstance* vm, const char* name);
std::uint32_t vmModuleAliasCount(const VmModule* m);
const char* vmModuleAlias(const VmModule* m, std::uint32_t i);
// A loaded module by its own name, else the stored one of that name (host
// slot 55 when no record is given), else a loaded module with that alias;
// 61 for a module with a removed sibling, 7 when none (text buffer set).
VmStatus vmFindOrLoadModule(VmInstance* vm, std::uint32_t handle, const char* name, VmModule** out);
// Marks for removal the modules with a removed sibling or without a virtual
// table, removes them, and marks removed every slot that named a module gone.
void vmDropBrokenModules(VmInstance* vm);
// Finds or loads the module with its imports and sibling set and links it;
// on failure the broken modules are dropped and the class maps rebuilt.
VmStatus vmLoadModule(VmInstance* vm, std::uint32_t handle, const char* name, VmModule** out);
// The start's load of an application by name: the class maps checked
// against the loaded modules (43), the module loaded with its set, given a
// use and recorded as the start module; 61 when host slot 32 refuses it.
VmStatus vmLoadModuleGroup(VmInstance* vm, const char* name);
// Loads every module of the code store, largest record first; a module that
// fails stays out (its failure was reported), the others load. The root
// class (java.lang.Object) and the string class (java.lang.String) are
// cached from the first loaded modules that define them.
VmStatus vmLoadAllStoredModules(VmInstance* vm);
// Releases what the instance holds outside its flash records (module
// records, handle and module tables, monitor blocks, lock tracking, profiler
// blocks, the old-object set) and forgets the global instance.
void vmDestroyInstance(VmInstance* vm);
// The class with these packed names in the module, its slot modules depth
// first, then every loaded module; kNoClass when none.
ClassRef vmFindClass(VmInstance* vm, VmModule* module, const std::uint8_t* className, const std::uint8_t* package);
// The number for a new VTable record (1 + the highest stored at System Startup, then counting).
std::uint32_t vmNextVTableNumber();

// --- flash record helpers (host slots 55-90 with the edition re-sync) ------------------
std::uint8_t* vmRecordBytes(const VmInstance* vm, std::uint32_t record);
std::uint32_t vmAllocRecordOrFail(VmInstance* vm, std::uint32_t size);
void vmWriteRecord(VmInstance* vm, std::uint32_t record, std::uint32_t offset, const void* data, std::uint32_t length);
void vmClearRecordBytes(VmInstance* vm, std::uint32_t record, std::uint32_t offset, std::uint32_t length);
void vmHostAddOrphan(VmInstance* vm, std::uint32_t database, std::uint32_t record);
void vmHostDeleteRecord(VmInstance* vm, std::uint32_t database, std::uint32_t record);
bool vmHostReplaceRecord(VmInstance* vm, std::uint32_t database, std::uint32_t record, const void* data,
                         std::uint32_t length);

// --- records of the code store, the group store and the random pool ---------------------
// Services on the library's VM over the host's record slots, each re-syncing
// the VM's cached flash pointers; without a VM they do nothing (0, false,
// null). A pool record is made in the flash pool and not yet filed. Writes
// are flash AND-writes and are refused (false) outside the record.
//
// Group records ("ModuleGroups"): {u32 tag 0xFFFFC6A1, payload}; sizes,
// offsets and the address are the payload's. A new one holds the size
// rounded up to a multiple of 4; a refusal is fatal VM error 31 and 0.
std::uint32_t vmNewGroupRecord(std::uint32_t size);
std::uint32_t vmGroupRecordSize(std::uint32_t record);
void vmFreeGroupRecord(std::uint32_t record);
std::uint8_t* vmGroupRecordData(std::uint32_t record);
bool vmWriteGroupRecord(const void* bytes, std::uint32_t record, std::uint32_t offset, std::uint32_t n);
void vmFileGroupRecord(std::uint32_t record);
std::uint32_t vmFirstGroupRecord();
std::uint32_t vmNextGroupRecord(std::uint32_t record);
void vmDeleteGroupRecord(std::uint32_t record);
// Code-store records: a pool record (0 when the host refuses, no fatal
// error); a pool record put in place of a record of "VMByteCode", which
// keeps its handle; the content of a record of "VMByteData" replaced by
// pieces laid end to end; filing into "VMByteCode" or "VMByteData"; the
// walk of "VMByteCode".
struct RecordPiece {
    const void* bytes;
    std::uint32_t length;
};
std::uint32_t vmStoreAllocRecord(std::uint32_t size);
bool vmReplaceCodeRecord(std::uint32_t old, std::uint32_t fresh);
bool vmReplaceDataRecord(std::uint32_t record, const RecordPiece* pieces, std::uint32_t count);
std::uint32_t vmStoreRecordSize(std::uint32_t record);
void vmStoreFreeRecord(std::uint32_t record);
std::uint8_t* vmStoreRecordAddress(std::uint32_t record);
bool vmStoreWriteRecord(const void* bytes, std::uint32_t record, std::uint32_t offset, std::uint32_t n);
void vmFileCodeRecord(std::uint32_t record);
void vmFileDataRecord(std::uint32_t record);
std::uint32_t vmFirstCodeRecord();
std::uint32_t vmNextCodeRecord(std::uint32_t record);
// The random seed: the one record of "Random Seed", {u32 tag 0xFFFF5EED,
// seed bytes}. Storing writes the bytes, then the tag, into a new record
// (fatal VM error 31 when flash refuses) that replaces the stored one, if
// any. Its size (0 without one) and the address of its bytes.
void vmStoreRandomSeed(const void* bytes, std::uint32_t n);
std::uint32_t vmRandomSeedSize();
std::uint8_t* vmRandomSeedAddress();
// The next handle after *cursor (start from 0) that has a record, with its
// address and size; false at the end of the point table.
bool vmNextPointTableRecord(std::uint32_t* cursor, std::uint8_t** address, std::uint32_t* size);
// Host slot `secure` without and with scrubbing free flash first, the VM's
// periodic hook before and after; the host's answer.
bool vmSecureFlash();
bool vmSecureFlashScrub();

// --- persistent flags ------------------------------------------------------------------
inline constexpr std::uint32_t kFlagStartupLink = 0, kFlagDebugMode = 1, kFlagDebugMessages = 2,
                               kFlagStoreCheck = 3, kFlagTrackTimeSlices = 4, kFlagSecureOldObjects = 5;
bool vmFindPersistentFlag(std::uint32_t n);
void vmSetPersistentFlag(std::uint32_t n);
void vmClearPersistentFlag(std::uint32_t n);
void vmSetTrackTimeSlices(bool on);

// --- persistent root records -----------------------------------------------------------
inline constexpr std::uint32_t kRootTag = 0xFFFF4445;
inline constexpr std::uint32_t kRootRecordBytes = 172;
std::uint32_t vmPersistentRootCount(const std::uint8_t* record);
std::uint32_t vmPersistentRootCurrent(const std::uint8_t* record);
std::uint32_t vmPersistentRootNextSlot(const std::uint8_t* record);
VmStatus vmCreatePersistentRoot(VmInstance* vm, std::uint64_t key, std::uint32_t value, std::uint32_t* outRecord);
VmStatus vmSetPersistentRootValue(VmInstance* vm, std::uint32_t record, std::uint32_t value);
// The root record of "VMPersist" with that key; 0 when none.
std::uint32_t vmFindPersistentRoot(VmInstance* vm, std::uint64_t key);

// Whether the listed module with this code record can leave the VM: 0 when
// there is no VM or no such module, or when it may go (with `remove` it is
// then marked, and goes at the next clean-up); 1 when objects in groups
// still use it after the collections; 2 when it is otherwise in use,
// imported, a sibling set member asked without `sibling`, or a debugger is
// attached.
std::uint32_t vmRemoveModule(std::uint32_t codeRecord, bool remove, bool sibling);

// --- deletions of the engineering screen and the wipe ---------------------------------
// Every root record but the store's own, and the dirty bits.
void vmDeletePersistentObjects();
bool vmIsStoreOwnRoot(VmInstance* vm, std::uint32_t record);
void vmDeleteAllModules();
void vmDeleteFixups();
void vmClearEventLog();
// The records of one stored module, by its code record: the code record,
// its data and module-info records, the VTable, FieldRef and list records
// its module-info record names (those that still name the module as their
// owner), its class-reference records and its breakpoint records. The set
// goes through the host table alone; vmDeleteModuleRecords is the VM's
// service: without a VM it does nothing, else it drops the modules marked
// for removal, takes a module with a VTable record out of the running code
// CRC, deletes the set and sets persistent flag 3, so that the next start
// checks the store against the changed module set.
void vmDeleteModuleRecordSet(std::uint32_t codeRecord);
void vmDeleteModuleRecords(std::uint32_t codeRecord);
// The module's VTable record as its module-info record names it, when it
// exists and belongs to the module; 0 otherwise.
std::uint32_t vmModuleVTableRecord(std::uint32_t codeRecord);
// Instance set-up's clean-up: code records missing their data or info
// record, VTable records their module no longer names, and info records
// whose code record is gone or names another.
void vmCleanCodeDatabases(VmInstance* vm);

// Flash use by record kind (the record's first word) over the VM's databases.
struct FlashUsage {
    std::uint32_t bytes[20];
    std::uint32_t counts[20];
};
std::uint32_t vmFlashUsageBucket(const std::uint8_t* record, std::uint32_t size);
// Clears the figures; false without a VM.
bool vmFlashUsageByKind(FlashUsage* usage);

// --- event log -------------------------------------------------------------------------
inline constexpr std::uint64_t kVmTextGuid = 0x97C9F5F641D25E5Full;
inline constexpr std::uint64_t kTracebackGuid = 0x9C3CD62E3320B498ull;
inline constexpr std::uint32_t kRingRecordBytes = 1052;
inline constexpr std::uint32_t kRingSlots = 16;
VmStatus vmEventLogInit(VmInstance* vm);
VmStatus vmEventLogClear();
VmStatus vmEventLogAdd(std::uint64_t guid, std::uint64_t timeMs, const void* data, std::uint32_t length,
                       std::uint8_t level);
void vmLogEventText(VmInstance* vm, const char* text);
// Cursor walk: 0 starts at the oldest entry; 0 at the end.
std::uint32_t vmEventLogNext(std::uint32_t cursor);
std::uint32_t vmEventLogCount();
std::uint64_t vmEventLogGuid(std::uint32_t cursor);
std::uint64_t vmEventLogTime(std::uint32_t cursor);
std::uint8_t vmEventLogLevel(std::uint32_t cursor);
const std::uint8_t* vmEventLogData(std::uint32_t cursor);
std::uint32_t vmEventLogDataLength(std::uint32_t cursor);
VmStatus vmEventLogRegisterSource(std::uint64_t guid, std::uint32_t type, const void* name, std::uint32_t length);
std::uint32_t vmEventLogRegisteredType(std::uint64_t guid);
// The registered name bytes of a source; false when it has none.
bool vmEventLogRegisteredName(std::uint64_t guid, std::vector<std::uint8_t>* name);
// The guids of every registration, in record order.
std::vector<std::uint64_t> vmEventLogRegisteredGuids();
// Snapshots: a pool record of 16,836 bytes, tag 0xFFFF1118, holding copies
// of the entries back to back from offset 4, and a Java int array of the
// copies' positions (record handle << 16 | offset), oldest first, which the
// log holds until it is released. 52 when memory runs out (nothing kept).
inline constexpr std::uint32_t kSnapshotTag = 0xFFFF1118;
inline constexpr std::uint32_t kSnapshotRecordBytes = kRingSlots * kRingRecordBytes + 4;
VmStatus vmEventLogSnapshot(VmThread* thread, ObjectRef* positions);
// Frees the snapshot record of that position array and lets the array go;
// false when the log holds no such array.
bool vmEventLogReleaseSnapshot(ObjectRef positions);
// Whether the position names the copy of an entry in a held snapshot; the
// entry accessors above read such copies as they read live entries.
bool vmEventLogIsSnapshotEntry(std::uint32_t position);
// Writes the traceback lines of every logged exception trace to the VM output.
void vmDumpExceptionTraces();
// The text of the index-th entry, oldest first ("guid: 0" when none).
void vmEventLogEntryText(std::uint32_t index, char* buffer, std::uint32_t size);

} // namespace tarnel::jvm
