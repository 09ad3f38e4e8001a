// The VM services that empty the VM's databases for the engineering screen
// and the device wipe.
#include "jvm/host/VmSystem.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ModuleCleanup.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/linker/FixupRecords.h"
#include "jvm/linker/ModuleLinker.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

namespace tarnel::jvm {

namespace {

constexpr std::uint64_t kStoreOwnRoot = 0x3DC8F2E40DA868D8ull;

// Deletes the records of `db` for which `doomed` holds, taking each next
// record before its predecessor goes.
template <typename Pred>
void deleteRecords(VmInstance* vm, std::uint32_t db, Pred doomed) {
    const HostInterface* host = vm->host;
    for (std::uint32_t r = host->firstRecord(db); r != 0;) {
        const std::uint32_t next = host->nextRecord(db, r);
        if (doomed(r)) vmHostDeleteRecord(vm, db, r);
        r = next;
    }
}

} // namespace

bool vmIsStoreOwnRoot(VmInstance* vm, std::uint32_t record) {
    if (vm->host->recordSize(record) < static_cast<std::int32_t>(kRootRecordBytes)) return false;
    const std::uint8_t* bytes = vmRecordBytes(vm, record);
    if (!bytes || rdU32(bytes) != kRootTag) return false;
    std::uint64_t key;
    std::memcpy(&key, bytes + 164, 8);
    return key == kStoreOwnRoot;
}

void vmDeletePersistentObjects() {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return;
    // The root records live among the persistent objects; the store's own root stays.
    deleteRecords(vm, vm->host->persistDb(), [&](std::uint32_t r) { return !vmIsStoreOwnRoot(vm, r); });
    deleteRecords(vm, vm->host->dirtyBitsDb(), [](std::uint32_t) { return true; });
}

void vmDeleteAllModules() {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return;
    for (const std::uint32_t db : {vm->host->byteCodeDb(), vm->host->byteDataDb(), vm->host->breakpointsDb()})
        deleteRecords(vm, db, [](std::uint32_t) { return true; });
}

void vmDeleteFixups() {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return;
    deleteRecords(vm, vm->host->fixupsDb(), [](std::uint32_t) { return true; });
}

void vmClearEventLog() { vmEventLogClear(); }

// --- the records of one module ------------------------------------------------------------

namespace {

constexpr std::uint32_t kClassRefTag = 0xFFFF6666;

// Deletes the records of `db` for which `doomed` holds, through the host
// table alone.
template <typename Pred>
void deleteWhere(const HostInterface* host, std::uint32_t db, Pred doomed) {
    for (std::uint32_t r = host->firstRecord(db); r != 0;) {
        const std::uint32_t next = host->nextRecord(db, r);
        if (doomed(r)) host->deleteRecord(db, r);
        r = next;
    }
}

// Word `index` of a record, when the record holds it.
std::optional<std::uint32_t> recordWord(std::uint32_t record, std::uint32_t index) {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = record ? cmmRecordBytes(record, &size) : nullptr;
    if (!bytes || size < 4 * index + 4) return std::nullopt;
    return rdU32(bytes + 4 * index);
}

// The fixup record when it exists and names the module's code record as its
// owner (the u16 at `ownerAt`), so that a handle reused since is left alone.
std::uint32_t ownedFixup(const HostInterface* host, std::uint32_t record, std::uint32_t code, std::uint32_t ownerAt) {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = record && host->recordExists(record) ? cmmRecordBytes(record, &size) : nullptr;
    if (!bytes || size < ownerAt + 2 || rdU16(bytes + ownerAt) != static_cast<std::uint16_t>(code)) return 0;
    return record;
}

} // namespace

std::uint32_t vmModuleVTableRecord(std::uint32_t code) {
    const std::uint32_t info = cmmRecordWord(code, 32);
    return info ? ownedFixup(JvmHostTable(), cmmRecordWord(info, 8), code, 8) : 0;
}

void vmDeleteModuleRecordSet(std::uint32_t code) {
    const HostInterface* host = JvmHostTable();
    if (code == 0 || !host->recordExists(code)) return;
    const std::uint32_t data = cmmRecordWord(code, 28), info = cmmRecordWord(code, 32);
    const std::uint32_t vtable = vmModuleVTableRecord(code);
    const std::uint32_t fieldRef = info ? ownedFixup(host, cmmRecordWord(info, 12), code, 4) : 0;
    const std::uint32_t list = info ? ownedFixup(host, cmmRecordWord(info, 16), code, 4) : 0;
    host->deleteRecord(host->byteCodeDb(), code);
    for (const std::uint32_t fixup : {vtable, fieldRef, list})
        if (fixup) host->deleteRecord(host->fixupsDb(), fixup);
    for (const std::uint32_t r : {data, info})
        if (r && host->recordExists(r)) host->deleteRecord(host->byteDataDb(), r);
    deleteWhere(host, host->classRefsDb(), [&](std::uint32_t r) {
        return recordWord(r, 0) == kClassRefTag && recordWord(r, 1) == code;
    });
    deleteWhere(host, host->breakpointsDb(), [&](std::uint32_t r) { return recordWord(r, 1) == code; });
}

void vmDeleteModuleRecords(std::uint32_t code) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return;
    vmCheckFlashEdition(vm);
    vmRemoveMarkedModules(vm);
    if (vmModuleVTableRecord(code)) vm->host->codeCrcRemove(code);
    vmDeleteModuleRecordSet(code);
    vmCheckFlashEdition(vm);
    vmSetPersistentFlag(kFlagStoreCheck);
}

} // namespace tarnel::jvm

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;

// The record a code record names at `offset` (28: data, 32: module info), 0 for none.
std::uint32_t namedBy(VmInstance* vm, std::uint32_t code, std::uint32_t offset) {
    if (!vm->host->recordExists(code) || vm->host->recordSize(code) < static_cast<std::int32_t>(offset + 4)) return 0;
    const std::uint32_t r = rdU32(vmRecordBytes(vm, code) + offset);
    return r == kNoRecord ? 0 : r;
}

bool exists(VmInstance* vm, std::uint32_t record) { return record != 0 && vm->host->recordExists(record); }

// A word of the module-info record that a code record names; 0 when there is none.
std::uint32_t infoWord(VmInstance* vm, std::uint32_t code, std::uint32_t offset) {
    const std::uint32_t info = namedBy(vm, code, 32);
    if (!exists(vm, info) || vm->host->recordSize(info) < static_cast<std::int32_t>(offset + 4)) return 0;
    return rdU32(vmRecordBytes(vm, info) + offset);
}

// The fixup records of "VMFixups" that belong to a module: each kind's tag,
// where it names its code record (a u16) and where the module-info record
// names it.
struct FixupKind {
    std::uint32_t tag, ownerAt, infoAt;
};
constexpr FixupKind kFixupKinds[] = {
    {0xFFFF2201, 8, 8},        // VTable
    {kFieldRefRecordTag, 4, 12},  // FieldRef
    {kListRecordTag, 4, 16},      // list
};

const FixupKind* fixupKindOf(VmInstance* vm, std::uint32_t r) {
    if (vm->host->recordSize(r) < 4) return nullptr;
    const std::uint32_t tag = rdU32(vmRecordBytes(vm, r));
    for (const FixupKind& k : kFixupKinds)
        if (k.tag == tag) return vm->host->recordSize(r) >= static_cast<std::int32_t>(k.ownerAt + 2) ? &k : nullptr;
    return nullptr;
}

// Whether the record is a fixup record of this kind that names the code record.
bool fixupOwnedBy(VmInstance* vm, std::uint32_t r, const FixupKind& kind, std::uint32_t code) {
    if (!exists(vm, r) || fixupKindOf(vm, r) != &kind) return false;
    return rdU16(vmRecordBytes(vm, r) + kind.ownerAt) == static_cast<std::uint16_t>(code);
}

} // namespace

void vmCleanCodeDatabases(VmInstance* vm) {
    const HostInterface* host = vm->host;
    // Code records whose data or info record is gone.
    deleteRecords(vm, host->byteCodeDb(), [&](std::uint32_t code) {
        return !exists(vm, namedBy(vm, code, 28)) || !exists(vm, namedBy(vm, code, 32));
    });
    // VTable, FieldRef and list records that their module no longer names;
    // records of other kinds stay.
    deleteRecords(vm, host->fixupsDb(), [&](std::uint32_t r) {
        const FixupKind* kind = fixupKindOf(vm, r);
        if (!kind) return false;
        const std::uint32_t code = rdU16(vmRecordBytes(vm, r) + kind->ownerAt);
        return !exists(vm, code) || infoWord(vm, code, kind->infoAt) != r;
    });
    // Module-info records whose code record is gone or names another one.
    deleteRecords(vm, host->byteDataDb(), [&](std::uint32_t r) {
        if (host->recordSize(r) < 8 || rdU16(vmRecordBytes(vm, r)) != (kModuleInfoRecordTag & 0xFFFF)) return false;
        const std::uint32_t code = rdU32(vmRecordBytes(vm, r) + 4);
        return !exists(vm, code) || namedBy(vm, code, 32) != r;
    });
    // Modules that name a fixup record which is gone: their module-info
    // record names none of those, so that the module is linked afresh.
    for (std::uint32_t code = host->firstRecord(host->byteCodeDb()); code != 0;) {
        const std::uint32_t next = host->nextRecord(host->byteCodeDb(), code);
        const std::uint32_t info = namedBy(vm, code, 32);
        if (exists(vm, info) && host->recordSize(info) >= 20) {
            std::uint32_t kept[3] = {};
            bool missing = false;
            for (std::size_t i = 0; i < std::size(kFixupKinds); ++i) {
                const std::uint32_t named = infoWord(vm, code, kFixupKinds[i].infoAt);
                if (named == 0 || named == kNoRecord) continue;
                if (fixupOwnedBy(vm, named, kFixupKinds[i], code))
                    kept[i] = named;
                else
                    missing = true;
            }
            if (missing) {
                vmRewriteModuleInfoHeader(vm, info, kept[0], kept[1], kept[2]);
                vmCheckFlashEdition(vm);
            }
        }
        code = next;
    }
}

} // namespace tarnel::jvm

namespace tarnel::jvm {

std::uint32_t vmFlashUsageBucket(const std::uint8_t* record, std::uint32_t size) {
    if (!record || size < 4) return 19;
    const std::uint32_t w = rdU32(record);
    if (w >= 1 && w <= 0xFFFF0000) return size >= 8 && rdU32(record + 4) == 0 ? 0 : 19;
    if (w >= 0xFFFFEEE0 && w <= 0xFFFFEEEF) return 1;
    if (w >= 0xFFFF1111 && w <= 0xFFFF1113) return 2;
    switch (w) {
    case 0xFFFF2201: return 3;
    case 0xFFFF2202: return 4;
    case 0xFFFF4444:
    case 0xFFFF4445: return 5;
    case 0xFFFF5555: return 6;
    case 0xFFFFBBBB: return 7;
    case 0xFFFFE201:
    case 0xFFFFEE10: return 8;
    case 0xFFFFC1A1: return 9;
    case 0xFFFFC1A2: return 10;
    case 0xFFFF1115:
    case 0xFFFF1116: return 11;
    case kModuleTag: return 12;
    case 0xFFFFDA7A: return 13;
    case 0xFFFF6666: return 14;
    case 0xFFFF2203: return 15;
    case 0xFFFFDA7B: return 16;
    case 0xFFFF2206: return 17;
    case 0xFFFFFFFF: return 18;
    default: return 19;
    }
}

bool vmFlashUsageByKind(FlashUsage* usage) {
    *usage = FlashUsage{};
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return false;
    const HostInterface* h = vm->host;
    for (const std::uint32_t db : {h->byteCodeDb(), h->byteDataDb(), h->breakpointsDb(), h->fixupsDb(), h->persistDb(),
                                   h->persistIntsDb(), h->dirtyBitsDb(), h->classTableDb(), h->eventLogDb(),
                                   h->classRefsDb()}) {
        for (std::uint32_t r = h->firstRecord(db); r != 0; r = h->nextRecord(db, r)) {
            const auto size = static_cast<std::uint32_t>(std::max<std::int32_t>(h->recordSize(r), 0));
            const std::uint32_t bucket = vmFlashUsageBucket(vmRecordBytes(vm, r), size);
            usage->bytes[bucket] += size;
            usage->counts[bucket] += 1;
        }
    }
    return true;
}

} // namespace tarnel::jvm
