// The VM's flash record helpers, persistent flags and persistent root records.
#include "jvm/host/VmSystem.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmServices.h"

#include <cstdio>
#include <cstring>

namespace tarnel::jvm {

// --- record helpers --------------------------------------------------------------------

std::uint8_t* vmRecordBytes(const VmInstance* vm, std::uint32_t record) {
    if (!vm || record == 0 || record >= vm->maxHandles) return nullptr;
    const DeviceAddr a = vm->recordPointerTable[record & 0xFFFF];
    return a ? devPtr(a) : nullptr;
}

std::uint32_t vmAllocRecordOrFail(VmInstance* vm, std::uint32_t size) {
    const std::uint32_t record = vm->host->addRecord(size);
    vmCheckFlashEdition(vm);
    if (record == 0) {
        char detail[16];
        std::snprintf(detail, sizeof detail, "%u", size);
        vmFatalError(vm, 31, detail);
    }
    return record;
}

void vmWriteRecord(VmInstance* vm, std::uint32_t record, std::uint32_t offset, const void* data, std::uint32_t length) {
    vm->host->andRecord(data, record, offset, length);
}

void vmClearRecordBytes(VmInstance* vm, std::uint32_t record, std::uint32_t offset, std::uint32_t length) {
    vm->host->andRecord(nullptr, record, offset, length);
}

void vmHostAddOrphan(VmInstance* vm, std::uint32_t database, std::uint32_t record) {
    vm->host->addOrphan(database, record);
    vmCheckFlashEdition(vm);
}

void vmHostDeleteRecord(VmInstance* vm, std::uint32_t database, std::uint32_t record) {
    vm->host->deleteRecord(database, record);
    vmCheckFlashEdition(vm);
}

bool vmHostReplaceRecord(VmInstance* vm, std::uint32_t database, std::uint32_t record, const void* data,
                         std::uint32_t length) {
    const bool done = vm->host->replaceRecord(database, record, data, length);
    vmCheckFlashEdition(vm);
    return done;
}

// --- persistent flags: a 12-byte marker record in "VMFixups" per set flag ---------------

namespace {
constexpr std::uint32_t kFlagTag = 0xFFFF2203;

bool isFlagMarker(const std::uint8_t* r, std::uint32_t n) {
    return r && rdU32(r) == kFlagTag && rdU32(r + 4) == n && rdU16(r + 8) == 0;
}
} // namespace

bool vmFindPersistentFlag(std::uint32_t n) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm || n >= 6) return false;
    const std::uint32_t db = vm->host->fixupsDb();
    for (std::uint32_t r = vm->host->firstRecord(db); r != 0; r = vm->host->nextRecord(db, r)) {
        if (vm->host->recordSize(r) >= 12 && isFlagMarker(vmRecordBytes(vm, r), n)) {
            vmStatusBlock().flagHandles[n] = r;
            return true;
        }
    }
    return false;
}

void vmSetPersistentFlag(std::uint32_t n) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm || n >= 6 || vmFindPersistentFlag(n)) return;
    const std::uint32_t record = vmAllocRecordOrFail(vm, 12);
    std::uint8_t marker[10];
    wrU32(marker, kFlagTag);
    wrU32(marker + 4, n);
    wrU16(marker + 8, 0);
    vmWriteRecord(vm, record, 0, marker, sizeof marker);
    vmHostAddOrphan(vm, vm->host->fixupsDb(), record);
    vmStatusBlock().flagHandles[n] = record;
    vmCheckFlashEdition(vm);
}

void vmClearPersistentFlag(std::uint32_t n) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm || n >= 6) return;
    std::uint32_t& cached = vmStatusBlock().flagHandles[n];
    // The remembered handle is trusted only while it still holds this
    // flag's marker: the fixups may have been deleted since, and the handle
    // given to another record.
    const bool stillMarker = cached != 0 && vm->host->recordExists(cached) && vm->host->recordSize(cached) >= 12 &&
                             isFlagMarker(vmRecordBytes(vm, cached), n);
    if (!stillMarker) {
        cached = 0;
        vmFindPersistentFlag(n);
    }
    if (cached != 0) {
        vmHostDeleteRecord(vm, vm->host->fixupsDb(), cached);
        cached = 0;
    }
    vmCheckFlashEdition(vm);
}

void vmSetTrackTimeSlices(bool on) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm) return;
    if (on) {
        vmSetPersistentFlag(kFlagTrackTimeSlices);
        vm->optionFlags |= vmoption::kTimeSlices;
    } else {
        if (vmFindPersistentFlag(kFlagTrackTimeSlices)) vmClearPersistentFlag(kFlagTrackTimeSlices);
        vm->optionFlags &= ~vmoption::kTimeSlices;
    }
}

// --- persistent root records: 32 value slots, each committed by clearing one byte --------

std::uint32_t vmPersistentRootCount(const std::uint8_t* record) {
    for (std::uint32_t i = 32; i > 0; --i)
        if (record[4 + i - 1] != 0xFF) return i;
    return 0;
}

std::uint32_t vmPersistentRootCurrent(const std::uint8_t* record) {
    const std::uint32_t c = vmPersistentRootCount(record);
    return c == 0 ? 0 : rdU32(record + 36 + 4 * (c - 1));
}

std::uint32_t vmPersistentRootNextSlot(const std::uint8_t* record) {
    const std::uint32_t c = vmPersistentRootCount(record);
    for (std::uint32_t i = 32; i > c; --i)
        if (rdU32(record + 36 + 4 * (i - 1)) != 0xFFFFFFFF) return i;
    return c;
}

std::uint32_t vmFindPersistentRoot(VmInstance* vm, std::uint64_t key) {
    const std::uint32_t db = vm->host->persistDb();
    for (std::uint32_t r = vm->host->firstRecord(db); r != 0; r = vm->host->nextRecord(db, r)) {
        if (vm->host->recordSize(r) < static_cast<std::int32_t>(kRootRecordBytes)) continue;
        const std::uint8_t* bytes = vmRecordBytes(vm, r);
        if (!bytes || rdU32(bytes) != kRootTag) continue;
        std::uint64_t k;
        std::memcpy(&k, bytes + 164, 8);
        if (k == key) return r;
    }
    return 0;
}

VmStatus vmCreatePersistentRoot(VmInstance* vm, std::uint64_t key, std::uint32_t value, std::uint32_t* outRecord) {
    *outRecord = 0;
    const std::uint32_t record = vmAllocRecordOrFail(vm, kRootRecordBytes);
    std::uint8_t keyBytes[8];
    std::memcpy(keyBytes, &key, 8);
    vmWriteRecord(vm, record, 164, keyBytes, 8);
    std::uint8_t tag[4];
    wrU32(tag, kRootTag);
    vmWriteRecord(vm, record, 0, tag, 4);
    vmHostAddOrphan(vm, vm->host->persistDb(), record);
    *outRecord = record;
    return vmSetPersistentRootValue(vm, record, value);
}

VmStatus vmSetPersistentRootValue(VmInstance* vm, std::uint32_t record, std::uint32_t value) {
    if (record == 0) return 60;
    const std::uint8_t* bytes = vmRecordBytes(vm, record);
    if (!bytes) return 60;
    if (vmPersistentRootCount(bytes) > 0 && vmPersistentRootCurrent(bytes) == value) return 0;
    const std::uint32_t n = vmPersistentRootNextSlot(bytes);
    if (n < 32) {
        // The value first, then its commit byte: an interrupted store leaves the old value current.
        std::uint8_t v[4];
        wrU32(v, value);
        vmWriteRecord(vm, record, 36 + 4 * n, v, 4);
        vmClearRecordBytes(vm, record, 4 + n, 1);
        return 0;
    }
    std::uint8_t image[kRootRecordBytes];
    std::memset(image, 0xFF, sizeof image);
    wrU32(image, kRootTag);
    image[4] = 0;
    wrU32(image + 36, value);
    std::memcpy(image + 164, bytes + 164, 8);
    return vmHostReplaceRecord(vm, vm->host->persistDb(), record, image, sizeof image) ? 0 : status::kOutOfMemory;
}

} // namespace tarnel::jvm
