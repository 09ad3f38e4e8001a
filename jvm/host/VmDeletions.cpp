// The VM services that empty the VM's databases for the engineering screen
// and the device wipe.
#include "jvm/host/VmSystem.h"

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
