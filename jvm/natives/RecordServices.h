// RecordServices: the services through which natives and the host layer
// reach what outlives one call: persistent root records, loaded modules and
// their slots, module records, the event log and the host's files.
//
// Each service with a thread takes the VM from it after the flash edition
// check; services without a thread use the library's VM. Record handles and
// flash positions that come from Java code are checked before they are
// read: only root records are read or written as roots, and only positions
// of entries of the log are read as entries.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>
#include <span>
#include <string>

namespace tarnel::jvm {

// --- persistent roots -----------------------------------------------------------------------
// The record of the root with that key in *record and 0; otherwise a new
// root record with the initial object, its status (52 when flash is out).
VmStatus vmPersistentRootByKey(VmThread* thread, ObjectRef initial, std::uint64_t key, std::uint32_t* record);
// Whether the handle names a root record of the persistent store.
bool vmIsPersistentRootRecord(VmThread* thread, std::uint32_t record);
// The current root object of a root record; null for any other record.
ObjectRef vmRootObjectOfRecord(VmThread* thread, std::uint32_t record);
// 60 for a handle that names no root record; 0 when the object already is
// the root; else the object becomes the current root (the record is
// rewritten with it in slot 0 once all 32 slots are used).
VmStatus vmSetPersistentRootObject(VmThread* thread, std::uint32_t record, ObjectRef object);

// --- modules --------------------------------------------------------------------------------
// The module in `slot` of the module at `index`: null unless 0 <= index <=
// 512, 0 <= slot <= 254, the module is loaded and listed, the slot exists
// and its module is loaded and listed.
VmModule* vmModuleInSlot(VmThread* thread, std::int32_t index, std::int32_t slot);
// A new string of that module's display name (up to 128 characters); null when none.
ObjectRef vmModuleSlotName(VmThread* thread, std::int32_t index, std::int32_t slot);
std::uint32_t vmModuleSlotIndex(VmThread* thread, std::int32_t index, std::int32_t slot);
// The index of the loaded module with that display name; 0 when none.
std::uint32_t vmModuleIndexByName(VmThread* thread, const char* name);

// --- module records (no thread) ----------------------------------------------------------
// At least 48 bytes, the code tag and a timestamp above 0x2FFFFFFF.
bool vmIsModuleRecordValid(std::uint32_t size, const std::uint8_t* record);
std::uint32_t vmModuleRecordCodeEnd(const std::uint8_t* record);  // 44 + code size
std::uint32_t vmModuleDataBytes(const std::uint8_t* record);
std::uint32_t vmModuleTotalBytes(const std::uint8_t* record);  // 44 + code + data
constexpr std::uint32_t vmModuleHeaderWordOffset1() { return 28; }
constexpr std::uint32_t vmModuleHeaderWordOffset2() { return 32; }
std::uint32_t vmModuleCodeTimestamp(const std::uint8_t* record);
bool vmModuleRecordFlag0(const std::uint8_t* record);
bool vmModuleRecordFlag1(const std::uint8_t* record);
bool vmModuleRecordFlag5(const std::uint8_t* record);
// Whether the host's database holds the record; false without a VM.
bool vmRecordExists(std::uint32_t record);
// The fixup records a link left for a module: the handles of its VTable
// record and of its FieldRef record, 0 for one it has not (both for none).
void vmModuleFixupHandles(const VmModule* module, std::uint32_t handles[2]);

// --- the name tables of a module's data section (its bytes, bounds checked) ------------------
// Whether entry point 0 or 1 names a class, a method and a type list (all
// three fields non-zero).
bool vmDataSectionHasEntryPoint(std::span<const std::uint8_t> section, std::uint32_t index);
// Entry `index` of the module-name table (slot 0 the module itself), of the
// module-version table, of the alias table or of the extra-name table (the
// sibling set), with its length; null and length 0 beyond the table or
// when the text does not lie inside the section.
const char* vmDataSectionModuleName(std::span<const std::uint8_t> section, std::uint32_t index, std::uint32_t* length);
const char* vmDataSectionModuleVersion(std::span<const std::uint8_t> section, std::uint32_t index,
                                       std::uint32_t* length);
const char* vmDataSectionAlias(std::span<const std::uint8_t> section, std::uint32_t index, std::uint32_t* length);
const char* vmDataSectionExtraName(std::span<const std::uint8_t> section, std::uint32_t index, std::uint32_t* length);
// Whether the alias table has entries; whether its first is the module's own name.
bool vmDataSectionHasAliases(std::span<const std::uint8_t> section);
bool vmDataSectionAliasesMatchName(std::span<const std::uint8_t> section);

// --- the event log --------------------------------------------------------------------------
// 53 null array, 60 not a byte array; an entry of the first 1024 bytes with
// the time in whole seconds and the level's low byte; the log's status.
VmStatus vmAddEventLogEntry(VmThread* thread, ObjectRef data, std::uint64_t guid, std::uint64_t timeMs,
                            std::int32_t level);
// Empties the log (the engineering screen then shows "Event log cleared").
VmStatus vmClearEventLogFor(VmThread* thread);
// The whole log as text, one entry per line.
std::string vmEventLogText(VmThread* thread);
// Whether the position is that of an entry of the log (its live cursor) or
// of an entry's copy in a snapshot the log holds.
bool vmIsEventEntry(VmThread* thread, std::uint32_t position);
// The fields of the entry at a position; 0 (null) for a position that is no entry.
std::uint64_t vmEventEntryGuid(VmThread* thread, std::uint32_t position);
std::uint64_t vmEventEntryTime(VmThread* thread, std::uint32_t position);
std::uint32_t vmEventEntryLevel(VmThread* thread, std::uint32_t position);
// 0 and a new byte array of the entry's data (null for no entry); 52 when it cannot be made.
VmStatus vmEventEntryData(VmThread* thread, std::uint32_t position, ObjectRef* data);
std::uint32_t vmRegisteredEventType(VmThread* thread, std::uint64_t guid);
// 53 null name, 60 not a byte array; registers or replaces the source.
VmStatus vmRegisterEventSource(VmThread* thread, std::uint32_t type, std::uint64_t guid, ObjectRef name);
// Drops an object the log holds: the snapshot record held for that
// position array is freed. Null, or an object the log does not hold, does nothing.
void vmEventLogForget(VmThread* thread, ObjectRef object);
// A text entry under the VM's own source with the host's UTC time.
void vmLogEventForThread(VmThread* thread, const char* text);

// --- the debugger ---------------------------------------------------------------------------
// Starts the debugger agent's session on the host's connection (the VM stops
// until the debugger resumes it), between the lines "VM:+DA" and "VM:-DA <result>":
// the session start's result.
VmStatus vmAttachDebugger(VmThread* thread, int connection);
// Ends the session: 19 without a VM, else 0.
VmStatus vmDetachDebugger();
// Asks an open session to stop the VM at the next opportunity (any host
// thread may ask): 19 without a VM, else 0.
VmStatus vmRequestBreak();

// --- host files -----------------------------------------------------------------------------
// Appends the text to the named file of the VM's working folder (host slot
// 38); names that would leave the folder are refused. 53 for a null array,
// 60 for an array that is no byte array, else 0.
VmStatus vmAppendToHostFile(VmThread* thread, ObjectRef name, ObjectRef text);
// The bytes of a byte array up to its first zero, at most `limit`: 53 null, 60 not a byte array.
VmStatus vmByteArrayText(VmThread* thread, ObjectRef array, std::uint32_t limit, std::string* text);
// Whether the reference is a live byte (or boolean) array.
bool vmIsByteArray(VmThread* thread, ObjectRef array);

} // namespace tarnel::jvm
