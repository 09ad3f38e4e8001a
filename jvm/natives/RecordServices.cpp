/*
 * Gives the natives checked access to persistent roots, modules, module records, the event log,
 * the debugger and host files. Java code passes plain record numbers, log positions and array
 * references, so these functions first confirm that such a value names what is expected, and
 * answer with zero, null, false or an error status if not. Byte arrays are copied into native
 * buffers before their contents are used. The data section readers work on raw bytes: they compute
 * the bounds of the name tables once per call and look up a text only through an entry inside its
 * own table.
 */
#include "jvm/natives/RecordServices.h"

#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmModule.h"
#include "jvm/linker/DebuggerAgent.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/HostCalls.h"
#include "platform/ByteReader.h"
#include "platform/ConfinedFile.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kMaxEventData = 1024;
// Both limits are inclusive: index 512 and slot 254 are still accepted.
constexpr std::uint32_t kMaxModuleIndex = 512, kMaxSlot = 254;
constexpr std::uint32_t kModuleRecordHeader = 44, kModuleRecordMinBytes = 48;
constexpr std::uint32_t kModuleMinTimestamp = 0x30000000;

// The bytes of a byte array, at most `limit`: 53 null, 60 not a byte array.
VmStatus arrayBytes(VmThread* thread, ObjectRef array, std::uint32_t limit, std::vector<std::uint8_t>* bytes) {
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    if (!vmIsByteArray(thread, array)) return status::kIllegalArgument;
    // A longer array is cut to the limit without an error; the caller is not told.
    bytes->resize(std::min(vmArrayLength(thread, array), limit));
    ArrayWindow w(thread, array, false);
    for (std::uint32_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(w.get(i));
    return status::kOk;
}

} // namespace

bool vmIsByteArray(VmThread* thread, ObjectRef array) {
    // Liveness is tested first because the header is read next. Only the element size is compared,
    // so an array of any one-byte element type passes.
    return vmIsLiveRef(thread, array) && vmObjectIsArray(vmRefToHeader(natServiceVm(thread), array)) &&
           vmArrayElementSize(thread, array) == 1;
}

VmStatus vmByteArrayText(VmThread* thread, ObjectRef array, std::uint32_t limit, std::string* text) {
    std::vector<std::uint8_t> bytes;
    if (const VmStatus s = arrayBytes(thread, array, limit, &bytes)) return s;
    // The text ends at the first zero byte, or at the end of the copied bytes if there is none:
    // 'a', 'b', 0, 'c' gives "ab".
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    text->assign(bytes.begin(), end);
    return status::kOk;
}

// --- persistent roots -----------------------------------------------------------------------

VmStatus vmPersistentRootByKey(VmThread* thread, ObjectRef initial, std::uint64_t key, std::uint32_t* record) {
    // Finds the root or creates it. `initial` is used only on creation; an existing root keeps its
    // current value.
    VmInstance* vm = natServiceVm(thread);
    *record = hostsvc::vmFindPersistentRoot(vm, key);
    if (*record != 0) return status::kOk;
    const VmStatus s = hostsvc::vmCreatePersistentRoot(vm, key, initial, record);
    // A creation that reports success but yields record 0 becomes kOutOfMemory, so kOk guarantees
    // the caller a nonzero record.
    return s == status::kOk && *record == 0 ? status::kOutOfMemory : s;
}

bool vmIsPersistentRootRecord(VmThread* thread, std::uint32_t record) {
    VmInstance* vm = natServiceVm(thread);
    if (record == 0) return false;
    const std::uint32_t db = vm->host->persistDb();
    // The number may be arbitrary, so it is looked for among the records of the persistent
    // database before its bytes are read. The cost grows with the number of records.
    for (std::uint32_t r = vm->host->firstRecord(db); r != 0; r = vm->host->nextRecord(db, r)) {
        if (r != record) continue;
        const std::uint8_t* bytes = hostsvc::vmRecordBytes(vm, r);
        // The size is compared before the tag is read, so a record too small to be a root is
        // refused without looking at its contents.
        return bytes && vm->host->recordSize(r) >= static_cast<std::int32_t>(kRootRecordBytes) && rdU32(bytes) == kRootTag;
    }
    return false;
}

ObjectRef vmRootObjectOfRecord(VmThread* thread, std::uint32_t record) {
    if (!vmIsPersistentRootRecord(thread, record)) return 0;
    const std::uint8_t* bytes = hostsvc::vmRecordBytes(natServiceVm(thread), record);
    // A root that holds no values gives 0, the same answer as a record that is not a root.
    return hostsvc::vmPersistentRootCount(bytes) > 0 ? hostsvc::vmPersistentRootCurrent(bytes) : 0;
}

VmStatus vmSetPersistentRootObject(VmThread* thread, std::uint32_t record, ObjectRef object) {
    if (!vmIsPersistentRootRecord(thread, record)) return status::kIllegalArgument;
    return hostsvc::vmSetPersistentRootValue(natServiceVm(thread), record, object);
}

// --- modules --------------------------------------------------------------------------------

VmModule* vmModuleInSlot(VmThread* thread, std::int32_t index, std::int32_t slot) {
    if (index < 0 || static_cast<std::uint32_t>(index) > kMaxModuleIndex || slot < 0 ||
        static_cast<std::uint32_t>(slot) > kMaxSlot)
        return nullptr;
    VmInstance* vm = natServiceVm(thread);
    const VmModule* m = vmModuleTableGet(vm, static_cast<std::uint32_t>(index));
    // A module that is in the table but not listed is treated as absent. The slot must also be
    // below this module's own slot count, which can be tighter than the general limit.
    if (!m || !vmModuleIsListed(m) || static_cast<std::uint32_t>(slot) >= m->slotCount) return nullptr;
    // Slot numbers are relative to module `m`; this turns one into an index in the global module
    // table. The target then has to pass the same range and listing tests as `m` did.
    const std::uint32_t target = vmModuleSlotToIndex(m, static_cast<std::uint32_t>(slot));
    if (target > kMaxModuleIndex) return nullptr;
    VmModule* t = vmModuleTableGet(vm, target);
    return t && vmModuleIsListed(t) ? t : nullptr;
}

ObjectRef vmModuleSlotName(VmThread* thread, std::int32_t index, std::int32_t slot) {
    const VmModule* m = vmModuleInSlot(thread, index, slot);
    const char* name = m ? vmModuleDisplayName(m) : nullptr;
    if (!name) return 0;
    // The scan stops after 128 characters, so a longer module name is cut there.
    std::int32_t length = 0;
    while (length < 128 && name[length] != '\0') ++length;
    return vmNewStringFromText(thread, name, length);
}

std::uint32_t vmModuleSlotIndex(VmThread* thread, std::int32_t index, std::int32_t slot) {
    const VmModule* m = vmModuleInSlot(thread, index, slot);
    return m ? m->moduleIndex : 0;
}

std::uint32_t vmModuleIndexByName(VmThread* thread, const char* name) {
    const VmModule* m = hostsvc::vmModuleByName(natServiceVm(thread), name);
    return m ? m->moduleIndex : 0;
}

// --- module records -------------------------------------------------------------------------

bool vmIsModuleRecordValid(std::uint32_t size, const std::uint8_t* record) {
    // The tests run from left to right, so nothing is read from a null or short record. The
    // accessors below check nothing themselves; the 48-byte minimum covers their furthest read,
    // the two bytes at 42, so they are to be called only on records accepted here.
    return record && size >= kModuleRecordMinBytes && rdU32(record) == kModuleTag &&
           rdU32(record + 12) >= kModuleMinTimestamp;
}
// The 16-bit word at 38 is the code size. With 1000 there, the code ends at 44 + 1000 = 1044,
// counted from the start of the record.
std::uint32_t vmModuleRecordCodeEnd(const std::uint8_t* record) { return kModuleRecordHeader + rdU16(record + 38); }
std::uint32_t vmModuleDataBytes(const std::uint8_t* record) { return rdU16(record + 40); }
std::uint32_t vmModuleTotalBytes(const std::uint8_t* record) {
    // Continuing that example, 500 data bytes make 1544 in total. Both sizes are 16-bit values, so
    // the sum is at most 131114 and cannot overflow.
    return vmModuleRecordCodeEnd(record) + vmModuleDataBytes(record);
}
std::uint32_t vmModuleCodeTimestamp(const std::uint8_t* record) { return rdU32(record + 12); }
// The three flag tests share the word at 42 and take bits 0, 1 and 5: a value of 0x22 sets the
// second and third but not the first.
bool vmModuleRecordFlag0(const std::uint8_t* record) { return (rdU16(record + 42) & 1u) != 0; }
bool vmModuleRecordFlag1(const std::uint8_t* record) { return (rdU16(record + 42) & 2u) != 0; }
bool vmModuleRecordFlag5(const std::uint8_t* record) { return (rdU16(record + 42) & 0x20u) != 0; }
namespace {

// The name tables of a data section: the import names and versions (one
// per module slot) after the class offsets, then the sibling names up to
// the alias names (layout 2 and above), which end at header word 6.
struct NameTables {
    // The table positions are byte offsets from the start of the section, and each table ends
    // where the next begins. `slots` is a count.
    std::uint32_t names = 0, versions = 0, siblings = 0, aliases = 0, end = 0, slots = 0;
};
std::optional<NameTables> nameTables(const platform::ByteReader& r) {
    const auto slots = r.u8At(4), classes = r.u8At(5), layout = r.u8At(1);
    const auto end = r.u16At(6), aliasStart = r.u16At(28);
    // These test whether each read fell inside the section, not whether the value is nonzero; a
    // section with zero classes still passes.
    if (!slots || !classes || !layout || !end || !aliasStart) return std::nullopt;
    NameTables t;
    t.slots = *slots;
    // Each table entry is a 16-bit offset. With 3 classes and 2 slots, the names start at 52 + 6 =
    // 58, the versions at 62 and the siblings at 66.
    t.names = 52 + 2u * *classes;
    t.versions = t.names + 2 * t.slots;
    t.siblings = t.versions + 2 * t.slots;
    t.end = *end;
    // Below layout 2 the alias table is empty because it starts at its own end, and the sibling
    // names then run up to that end.
    t.aliases = *layout >= 2 ? *aliasStart : t.end;
    return t;
}

// The text whose offset is the u16 at `at`, when `at` lies in [from, to).
const char* tableText(std::span<const std::uint8_t> section, std::uint32_t from, std::uint32_t to, std::uint32_t at,
                      std::uint32_t* length) {
    *length = 0;
    const platform::ByteReader r(section.data(), section.size());
    // The whole two-byte entry must lie inside the table. For a table from 58 to 62, entries at 58
    // and 60 pass and 62 is refused.
    if (at < from || at + 2 > to) return nullptr;
    const auto offset = r.u16At(at);
    const auto text = offset ? r.cStringAt(*offset) : std::nullopt;
    if (!text) return nullptr;
    *length = static_cast<std::uint32_t>(text->size());
    // The pointer leads into the section's own bytes, so it is valid only as long as they are;
    // callers should use the length returned with it.
    return text->data();
}

} // namespace

bool vmDataSectionHasEntryPoint(std::span<const std::uint8_t> section, std::uint32_t index) {
    const platform::ByteReader r(section.data(), section.size());
    // There are two entry points of three 16-bit fields each, at 40 and 46. The second one ends at
    // 52, where the class offsets begin.
    if (index > 1) return false;
    for (std::uint32_t field = 0; field < 3; ++field)
        if (r.u16At(40 + 6 * index + 2 * field).value_or(0) == 0) return false;
    return true;
}

const char* vmDataSectionModuleName(std::span<const std::uint8_t> section, std::uint32_t index, std::uint32_t* length) {
    const auto t = nameTables(platform::ByteReader(section.data(), section.size()));
    *length = 0;
    // The upper bound is the start of the versions, so an index just past the last slot gives null
    // instead of a version's text.
    return t ? tableText(section, t->names, t->versions, t->names + 2 * index, length) : nullptr;
}

const char* vmDataSectionModuleVersion(std::span<const std::uint8_t> section, std::uint32_t index,
                                       std::uint32_t* length) {
    const auto t = nameTables(platform::ByteReader(section.data(), section.size()));
    *length = 0;
    return t ? tableText(section, t->versions, t->siblings, t->versions + 2 * index, length) : nullptr;
}

const char* vmDataSectionExtraName(std::span<const std::uint8_t> section, std::uint32_t index, std::uint32_t* length) {
    const auto t = nameTables(platform::ByteReader(section.data(), section.size()));
    *length = 0;
    return t ? tableText(section, t->siblings, t->aliases, t->siblings + 2 * index, length) : nullptr;
}

const char* vmDataSectionAlias(std::span<const std::uint8_t> section, std::uint32_t index, std::uint32_t* length) {
    const auto t = nameTables(platform::ByteReader(section.data(), section.size()));
    *length = 0;
    return t ? tableText(section, t->aliases, t->end, t->aliases + 2 * index, length) : nullptr;
}

bool vmDataSectionHasAliases(std::span<const std::uint8_t> section) {
    const auto t = nameTables(platform::ByteReader(section.data(), section.size()));
    // True once there is room for at least one complete alias entry.
    return t && t->aliases + 2 <= t->end;
}

bool vmDataSectionAliasesMatchName(std::span<const std::uint8_t> section) {
    // Only the first alias and the first module name are compared, by length and content. If
    // either is missing, the result is false.
    std::uint32_t aliasLength = 0, nameLength = 0;
    const char* alias = vmDataSectionAlias(section, 0, &aliasLength);
    const char* name = vmDataSectionModuleName(section, 0, &nameLength);
    return alias && name && std::string_view(alias, aliasLength) == std::string_view(name, nameLength);
}

void vmModuleFixupHandles(const VmModule* module, std::uint32_t handles[2]) {
    // Both elements are written even without a module, so the caller does not need to clear the
    // array first.
    handles[0] = module ? module->vtableRecordHandle : 0;
    handles[1] = module ? module->fieldRefRecordHandle : 0;
}

bool vmRecordExists(std::uint32_t record) {
    const VmInstance* vm = vmGlobalInstance();
    return vm && vm->host->recordExists(record);
}

// --- the event log --------------------------------------------------------------------------

VmStatus vmAddEventLogEntry(VmThread* thread, ObjectRef data, std::uint64_t guid, std::uint64_t timeMs,
                            std::int32_t level) {
    std::vector<std::uint8_t> bytes;
    // Event data beyond 1024 bytes is cut off, not refused. The level is narrowed to its low eight
    // bits below, so 257 would be stored as 1.
    if (const VmStatus s = arrayBytes(thread, data, kMaxEventData, &bytes)) return s;
    return hostsvc::vmEventLogAdd(guid, timeMs, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                         static_cast<std::uint8_t>(level));
}

VmStatus vmClearEventLogFor(VmThread* thread) {
    natServiceVm(thread);
    return hostsvc::vmEventLogClear();
}

std::string vmEventLogText(VmThread* thread) {
    natServiceVm(thread);
    std::string text;
    char line[2048];
    const std::uint32_t count = hostsvc::vmEventLogCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        hostsvc::vmEventLogEntryText(i, line, sizeof line);
        // The newline goes before every entry but the first: three entries have two separators
        // between them, and an empty log gives an empty string.
        if (i) text += '\n';
        text += line;
    }
    return text;
}

bool vmIsEventEntry(VmThread* thread, std::uint32_t position) {
    natServiceVm(thread);
    if (position == 0) return false;
    // Position 0 both starts the walk and marks its end, which is why it was refused above as an
    // entry. Snapshot entries are asked for separately after the walk.
    for (std::uint32_t c = hostsvc::vmEventLogNext(0); c != 0; c = hostsvc::vmEventLogNext(c))
        if (c == position) return true;
    return hostsvc::vmEventLogIsSnapshotEntry(position);
}

std::uint64_t vmEventEntryGuid(VmThread* thread, std::uint32_t position) {
    // The position is confirmed before the log is read, so one that is no longer an entry gives 0.
    // The time and level getters do the same.
    return vmIsEventEntry(thread, position) ? hostsvc::vmEventLogGuid(position) : 0;
}
std::uint64_t vmEventEntryTime(VmThread* thread, std::uint32_t position) {
    return vmIsEventEntry(thread, position) ? hostsvc::vmEventLogTime(position) : 0;
}
std::uint32_t vmEventEntryLevel(VmThread* thread, std::uint32_t position) {
    return vmIsEventEntry(thread, position) ? hostsvc::vmEventLogLevel(position) : 0;
}
VmStatus vmEventEntryData(VmThread* thread, std::uint32_t position, ObjectRef* data) {
    *data = 0;
    // An unknown position is not an error: the status is kOk with a null array. A null array with
    // kOutOfMemory means that the allocation failed.
    if (!vmIsEventEntry(thread, position)) return status::kOk;
    *data = natNewByteArray(thread, hostsvc::vmEventLogData(position), static_cast<std::int32_t>(hostsvc::vmEventLogDataLength(position)));
    return *data ? status::kOk : status::kOutOfMemory;
}

std::uint32_t vmRegisteredEventType(VmThread* thread, std::uint64_t guid) {
    natServiceVm(thread);
    return hostsvc::vmEventLogRegisteredType(guid);
}

VmStatus vmRegisterEventSource(VmThread* thread, std::uint32_t type, std::uint64_t guid, ObjectRef name) {
    std::vector<std::uint8_t> bytes;
    if (const VmStatus s = arrayBytes(thread, name, 0xFFFF, &bytes)) return s;
    return hostsvc::vmEventLogRegisterSource(guid, type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void vmEventLogForget(VmThread* thread, ObjectRef object) {
    natServiceVm(thread);
    if (vmRefHandle(object) != 0) hostsvc::vmEventLogReleaseSnapshot(object);
}

void vmLogEventForThread(VmThread* thread, const char* text) { hostsvc::vmLogEventText(natServiceVm(thread), text); }

// --- the debugger ---------------------------------------------------------------------------

VmStatus vmAttachDebugger(VmThread* thread, int connection) {
    VmInstance* vm = natServiceVm(thread);
    vmPrintf(vm, "VM:+DA\n");
    const VmStatus result = vmDebuggerSessionStart(vm, connection);
    vmPrintf(vm, "VM:-DA %d\n", static_cast<int>(result));
    return result;
}

VmStatus vmDetachDebugger() {
    VmInstance* vm = vmGlobalInstance();
    // There is no thread to take the VM from, so the global instance is used, and it may be
    // absent.
    if (!vm) return status::kInternalError;  // no VM
    return vmDebuggerSessionEnd(vm);
}

VmStatus vmRequestBreak() {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return status::kInternalError;  // no VM
    // This only records the request and returns; it does not wait for a break to happen.
    vmDebuggerSetBreakRequest(vm);
    return status::kOk;
}

// --- host files -----------------------------------------------------------------------------

VmStatus vmAppendToHostFile(VmThread* thread, ObjectRef name, ObjectRef text) {
    // Both references are tested before either array is copied, so a null text is reported ahead
    // of a fault in the name's type.
    if (vmRefHandle(name) == 0 || vmRefHandle(text) == 0) return status::kNullPointer;
    std::string file, content;
    if (const VmStatus s = vmByteArrayText(thread, name, 1024, &file)) return s;
    if (const VmStatus s = vmByteArrayText(thread, text, 0xFFFFFFFF, &content)) return s;
    const VmInstance* vm = natServiceVm(thread);
    // The file is touched only if the name passes the confinement test and the host provides the
    // append function; otherwise nothing is written and the status is still kOk. Passing C strings
    // loses nothing, because both texts were already cut at their first zero byte.
    if (platform::isConfinedName(file) && vm->host->appendToFile) vm->host->appendToFile(file.c_str(), content.c_str());
    return status::kOk;
}

} // namespace tarnel::jvm
