// The VM services that empty the VM's databases for the engineering screen
// and the device wipe.
#include "jvm/host/VmSystem.h"

#include <algorithm>
#include <cstring>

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

} // namespace tarnel::jvm

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kNoRecord = 0xFFFFFFFF;
constexpr std::uint32_t kVtableRecordTag = 0xFFFF2201;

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

} // namespace

void vmCleanCodeDatabases(VmInstance* vm) {
    const HostInterface* host = vm->host;
    // Code records whose data or info record is gone.
    deleteRecords(vm, host->byteCodeDb(), [&](std::uint32_t code) {
        return !exists(vm, namedBy(vm, code, 28)) || !exists(vm, namedBy(vm, code, 32));
    });
    // VTable records that their module no longer names.
    deleteRecords(vm, host->fixupsDb(), [&](std::uint32_t r) {
        if (host->recordSize(r) < 12 || rdU32(vmRecordBytes(vm, r)) != kVtableRecordTag) return false;
        const std::uint32_t code = rdU16(vmRecordBytes(vm, r) + 8);
        return !exists(vm, code) || infoWord(vm, code, 8) != r;
    });
    // Module-info records whose code record is gone or names another one.
    deleteRecords(vm, host->byteDataDb(), [&](std::uint32_t r) {
        if (host->recordSize(r) < 8 || rdU16(vmRecordBytes(vm, r)) != 0xDA7B) return false;
        const std::uint32_t code = rdU32(vmRecordBytes(vm, r) + 4);
        return !exists(vm, code) || namedBy(vm, code, 32) != r;
    });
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
    case 0xFFFFC0DE: return 12;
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
