// The VM's flash record helpers, persistent flags and persistent root records.
#include "jvm/host/VmSystem.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmServices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tarnel::jvm {

// --- record helpers --------------------------------------------------------------------

std::uint8_t* vmRecordBytes(const VmInstance* vm, std::uint32_t record) {
    // Turns a record handle into a direct pointer to its bytes through the VM's record pointer
    // table. Handle 0, a handle at or past maxHandles and an empty table slot all give null, so
    // callers that take a handle from outside test the result before reading.
    if (!vm || record == 0 || record >= vm->maxHandles) return nullptr;
    const DeviceAddr a = vm->recordPointerTable[record & 0xFFFF];
    return a ? devPtr(a) : nullptr;
}

// Allocates an unfiled record. When flash has no room it raises fatal error 31 with the requested
// size in decimal as detail. Should that call return, the result is 0, which vmNewGroupRecord and
// vmStoreRandomSeed still test for.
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

// The host ANDs the data into the record, so a write can turn bits from 1 to 0 but never back. A
// range therefore takes a new value faithfully only while it still reads as all ones.
void vmWriteRecord(VmInstance* vm, std::uint32_t record, std::uint32_t offset, const void* data, std::uint32_t length) {
    vm->host->andRecord(data, record, offset, length);
}

// A null source asks the host to clear the range instead of ANDing data in. The persistent roots
// use this to commit a slot.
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
// vmFlashUsageBucket counts records with this same value as kind 15, so the two must change
// together. The tag is not in kFixupKinds, which is why vmCleanCodeDatabases leaves flag markers
// alone, while vmDeleteFixups removes them with everything else.
constexpr std::uint32_t kFlagTag = 0xFFFF2203;

// Reads 10 bytes without checking the length, so callers first make sure the record holds at least
// 12.
bool isFlagMarker(const std::uint8_t* r, std::uint32_t n) {
    return r && rdU32(r) == kFlagTag && rdU32(r + 4) == n && rdU16(r + 8) == 0;
}
} // namespace

// Walks the fixups database for the flag's marker and, as a side effect, remembers its handle in
// flagHandles[n]. A failed search leaves the remembered handle as it was, so the return value is
// what tells whether the flag is set. Flags run from 0 to 5.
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
    // A flag that is already set is left alone, so there is one marker per flag and repeated calls
    // use no flash.
    if (!vm || n >= 6 || vmFindPersistentFlag(n)) return;
    const std::uint32_t record = vmAllocRecordOrFail(vm, 12);
    std::uint8_t marker[10];
    wrU32(marker, kFlagTag);
    wrU32(marker + 4, n);
    wrU16(marker + 8, 0);
    // The marker is complete before the record is filed, so a walk of the database cannot meet a
    // half-written one.
    vmWriteRecord(vm, record, 0, marker, sizeof marker);
    vmHostAddOrphan(vm, vm->host->fixupsDb(), record);
    vmStatusBlock().flagHandles[n] = record;
    vmCheckFlashEdition(vm);
}

void vmClearPersistentFlag(std::uint32_t n) {
    VmInstance* vm = vmGlobalInstance();
    if (!vm || n >= 6) return;
    // This is a reference into the status block, not a copy: assigning to it updates the
    // remembered handle itself.
    std::uint32_t& cached = vmStatusBlock().flagHandles[n];
    // The remembered handle is trusted only while it still holds this
    // flag's marker: the fixups may have been deleted since, and the handle
    // given to another record.
    const bool stillMarker = cached != 0 && vm->host->recordExists(cached) && vm->host->recordSize(cached) >= 12 &&
                             isFlagMarker(vmRecordBytes(vm, cached), n);
    if (!stillMarker) {
        cached = 0;
        // The result can be ignored because a successful search stores the handle in
        // flagHandles[n], which is what cached refers to. When nothing is found it stays 0 and no
        // record is deleted.
        vmFindPersistentFlag(n);
    }
    if (cached != 0) {
        vmHostDeleteRecord(vm, vm->host->fixupsDb(), cached);
        cached = 0;
    }
    vmCheckFlashEdition(vm);
}

// Changes the stored flag and the running VM's option bit together, so the setting takes effect
// now and is also kept in flash.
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
    // The commit bytes lie at offsets 4 to 35, one per slot, and the highest one that is not 0xFF
    // decides the count. With bytes 4 and 7 cleared and the rest 0xFF the result is 4, so slots
    // skipped in between still count.
    for (std::uint32_t i = 32; i > 0; --i)
        if (record[4 + i - 1] != 0xFF) return i;
    return 0;
}

// The value words start at offset 36, so a count of 4 reads the word at 48. An empty record also
// gives 0, so a caller that must tell it from a stored 0 has to check the count as well.
std::uint32_t vmPersistentRootCurrent(const std::uint8_t* record) {
    const std::uint32_t c = vmPersistentRootCount(record);
    return c == 0 ? 0 : rdU32(record + 36 + 4 * (c - 1));
}

// Finds the first slot that can still take a value. A word beyond the count that is not all ones
// was left by a store that never reached its commit byte, and ANDing over it would mix two values,
// so the slot after it is used. With a count of 2 and a leftover in slot 2, the result is 3. The
// result 32 means the record is full.
std::uint32_t vmPersistentRootNextSlot(const std::uint8_t* record) {
    const std::uint32_t c = vmPersistentRootCount(record);
    for (std::uint32_t i = 32; i > c; --i)
        if (rdU32(record + 36 + 4 * (i - 1)) != 0xFFFFFFFF) return i;
    return c;
}

// Searches the persistent objects database, where root records lie among other records, so size
// and tag are checked before the key at offset 164 is read. Returns 0 when no root has the key.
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

// Writes the key, then the tag, then files the record, so vmFindPersistentRoot cannot find a root
// whose key is incomplete. The value comes last; until it is committed the root reads as 0.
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
    // Storing the current value again would only use up a slot. The count is tested too, because
    // an empty record reads as 0 and a first store of 0 must still be committed.
    if (vmPersistentRootCount(bytes) > 0 && vmPersistentRootCurrent(bytes) == value) return 0;
    const std::uint32_t n = vmPersistentRootNextSlot(bytes);
    if (n < 32) {
        // The value first, then its commit byte: an interrupted store leaves the old value current.
        std::uint8_t v[4];
        // For slot 3 the value goes to offset 48 and the commit byte is at offset 7.
        wrU32(v, value);
        vmWriteRecord(vm, record, 36 + 4 * n, v, 4);
        vmClearRecordBytes(vm, record, 4 + n, 1);
        return 0;
    }
    // All slots are used, so the record is rebuilt with the value committed in slot 0 and the
    // other 31 slots blank again. The key is copied from the old bytes before the host replaces
    // the record.
    std::uint8_t image[kRootRecordBytes];
    std::memset(image, 0xFF, sizeof image);
    wrU32(image, kRootTag);
    image[4] = 0;
    wrU32(image + 36, value);
    std::memcpy(image + 164, bytes + 164, 8);
    return vmHostReplaceRecord(vm, vm->host->persistDb(), record, image, sizeof image) ? 0 : status::kOutOfMemory;
}

// --- records of the code store, the group store and the random pool --------------------------
// Each service works on the library's VM and re-syncs its cached flash
// pointers after the host has touched flash; without a VM it does nothing.

namespace {

constexpr std::uint32_t kGroupRecordTag = 0xFFFFC6A1, kSeedRecordTag = 0xFFFF5EED;

// The VM, re-synced; null without one.
VmInstance* syncedVm() {
    VmInstance* vm = vmGlobalInstance();
    if (vm) vmCheckFlashEdition(vm);
    return vm;
}

// Gives 0 for handle 0, for a record that does not exist and for a size that is not positive, so
// callers need only one test.
std::uint32_t sizeOf(const VmInstance* vm, std::uint32_t record) {
    if (record == 0 || !vm->host->recordExists(record)) return 0;
    const std::int32_t size = vm->host->recordSize(record);
    return size > 0 ? static_cast<std::uint32_t>(size) : 0;
}

// AND-writes n bytes at `offset` of a record, when they lie inside it.
bool andWrite(VmInstance* vm, std::uint32_t record, std::uint32_t offset, const void* bytes, std::uint32_t n) {
    const std::uint32_t size = sizeOf(vm, record);
    // Testing the offset first keeps the subtraction from wrapping, and comparing n with the
    // remainder avoids an overflowing sum. With size 16, offset 12 and n 8, the write is refused
    // because 8 exceeds 4.
    if (!bytes || offset > size || n > size - offset) return false;
    vm->host->andRecord(bytes, record, offset, n);
    vmCheckFlashEdition(vm);
    return true;
}

void file(VmInstance* vm, std::uint32_t database, std::uint32_t record) {
    if (record != 0) vmHostAddOrphan(vm, database, record);
}

} // namespace

// The record holds a 4-byte tag and then the content rounded up to whole words: a size of 5
// allocates 8 + 4 = 12 bytes. The upper limit keeps the rounding and the addition from wrapping.
// The new record belongs to no database until vmFileGroupRecord is called.
std::uint32_t vmNewGroupRecord(std::uint32_t size) {
    VmInstance* vm = syncedVm();
    if (!vm || size > 0xFFFFFFF0u) return 0;
    const std::uint32_t record = vmAllocRecordOrFail(vm, ((size + 3) & ~3u) + 4);
    if (record == 0) return 0;
    std::uint8_t tag[4];
    wrU32(tag, kGroupRecordTag);
    vmWriteRecord(vm, record, 0, tag, sizeof tag);
    vmCheckFlashEdition(vm);
    return record;
}

// The size without the tag but with the rounding of vmNewGroupRecord. A result of 0 can mean an
// empty record or none at all.
std::uint32_t vmGroupRecordSize(std::uint32_t record) {
    const VmInstance* vm = syncedVm();
    const std::uint32_t size = vm ? sizeOf(vm, record) : 0;
    return size >= 4 ? size - 4 : 0;
}

// For a record that has not been filed; a filed one is removed with vmDeleteGroupRecord, which
// names its database.
void vmFreeGroupRecord(std::uint32_t record) { vmStoreFreeRecord(record); }

std::uint8_t* vmGroupRecordData(std::uint32_t record) {
    const VmInstance* vm = syncedVm();
    return vm && sizeOf(vm, record) >= 4 ? vmRecordBytes(vm, record) + 4 : nullptr;
}

bool vmWriteGroupRecord(const void* bytes, std::uint32_t record, std::uint32_t offset, std::uint32_t n) {
    VmInstance* vm = syncedVm();
    // Offsets count from the content, behind the tag. The limit stops the added 4 from wrapping
    // round to the start of the record, where the tag lies.
    return vm && offset <= 0xFFFFFFFBu && andWrite(vm, record, offset + 4, bytes, n);
}

void vmFileGroupRecord(std::uint32_t record) {
    if (VmInstance* vm = syncedVm()) file(vm, vm->host->moduleGroupsDb(), record);
}

std::uint32_t vmFirstGroupRecord() {
    const VmInstance* vm = syncedVm();
    return vm ? vm->host->firstRecord(vm->host->moduleGroupsDb()) : 0;
}

// A caller that deletes while walking must fetch the next record before deleting the present one.
std::uint32_t vmNextGroupRecord(std::uint32_t record) {
    const VmInstance* vm = syncedVm();
    return vm && record ? vm->host->nextRecord(vm->host->moduleGroupsDb(), record) : 0;
}

void vmDeleteGroupRecord(std::uint32_t record) {
    if (VmInstance* vm = syncedVm(); vm && record) vmHostDeleteRecord(vm, vm->host->moduleGroupsDb(), record);
}

// Unlike vmAllocRecordOrFail, a full flash raises no fatal error here: the caller gets 0 and must
// handle it.
std::uint32_t vmStoreAllocRecord(std::uint32_t size) {
    VmInstance* vm = syncedVm();
    if (!vm || size == 0) return 0;
    const std::uint32_t record = vm->host->addRecord(size);
    vmCheckFlashEdition(vm);
    return record;
}

// Puts the unfiled record fresh in the place of old in the code database. When this returns false,
// fresh has not been freed here and remains the caller's to deal with.
bool vmReplaceCodeRecord(std::uint32_t old, std::uint32_t fresh) {
    VmInstance* vm = syncedVm();
    if (!vm || old == 0 || fresh == 0) return false;
    const bool done = vm->host->replaceOrphan(vm->host->byteCodeDb(), old, fresh);
    vmCheckFlashEdition(vm);
    return done;
}

// Joins the pieces in memory and replaces the record in one host call, so a bad piece is refused
// before flash is touched. A null piece is accepted when its length is 0.
bool vmReplaceDataRecord(std::uint32_t record, const RecordPiece* pieces, std::uint32_t count) {
    VmInstance* vm = syncedVm();
    if (!vm || record == 0 || (count > 0 && !pieces)) return false;
    std::vector<std::uint8_t> content;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pieces[i].length > 0 && !pieces[i].bytes) return false;
        const auto* bytes = static_cast<const std::uint8_t*>(pieces[i].bytes);
        content.insert(content.end(), bytes, bytes + pieces[i].length);
    }
    return vmHostReplaceRecord(vm, vm->host->byteDataDb(), record, content.data(),
                               static_cast<std::uint32_t>(content.size()));
}

std::uint32_t vmStoreRecordSize(std::uint32_t record) {
    const VmInstance* vm = syncedVm();
    return vm ? sizeOf(vm, record) : 0;
}

void vmStoreFreeRecord(std::uint32_t record) {
    VmInstance* vm = syncedVm();
    if (!vm || record == 0) return;
    vm->host->freeRecord(record);
    vmCheckFlashEdition(vm);
}

// The pointer leads straight to the record's bytes and should be fetched again after a service
// that changes flash, since the pointer table may have been re-synced.
std::uint8_t* vmStoreRecordAddress(std::uint32_t record) {
    const VmInstance* vm = syncedVm();
    return vm && sizeOf(vm, record) > 0 ? vmRecordBytes(vm, record) : nullptr;
}

// Offsets count from the start of the record, with no tag skipped as in vmWriteGroupRecord. A
// range that leaves the record is refused whole.
bool vmStoreWriteRecord(const void* bytes, std::uint32_t record, std::uint32_t offset, std::uint32_t n) {
    VmInstance* vm = syncedVm();
    return vm && andWrite(vm, record, offset, bytes, n);
}

void vmFileCodeRecord(std::uint32_t record) {
    if (VmInstance* vm = syncedVm()) file(vm, vm->host->byteCodeDb(), record);
}

void vmFileDataRecord(std::uint32_t record) {
    if (VmInstance* vm = syncedVm()) file(vm, vm->host->byteDataDb(), record);
}

std::uint32_t vmFirstCodeRecord() {
    const VmInstance* vm = syncedVm();
    return vm ? vm->host->firstRecord(vm->host->byteCodeDb()) : 0;
}

std::uint32_t vmNextCodeRecord(std::uint32_t record) {
    const VmInstance* vm = syncedVm();
    return vm && record ? vm->host->nextRecord(vm->host->byteCodeDb(), record) : 0;
}

void vmStoreRandomSeed(const void* bytes, std::uint32_t n) {
    VmInstance* vm = syncedVm();
    // The limit on n keeps n + 4 within 32 bits.
    if (!vm || (n > 0 && !bytes) || n > 0xFFFFFFFBu) return;
    const std::uint32_t record = vmAllocRecordOrFail(vm, n + 4);
    if (record == 0) return;
    // The seed first, its tag last: a record cut short carries no tag.
    if (n > 0) vmWriteRecord(vm, record, 4, bytes, n);
    std::uint8_t tag[4];
    wrU32(tag, kSeedRecordTag);
    vmWriteRecord(vm, record, 0, tag, sizeof tag);
    const std::uint32_t db = vm->host->randomSeedDb();
    // The database keeps one seed: a stored one is replaced, and when that
    // fails the old seed stays and the new record goes.
    const std::uint32_t old = vm->host->firstRecord(db);
    if (old == 0)
        vm->host->addOrphan(db, record);
    else if (!vm->host->replaceOrphan(db, old, record))
        vm->host->freeRecord(record);
    vmCheckFlashEdition(vm);
}

std::uint32_t vmRandomSeedSize() {
    const VmInstance* vm = syncedVm();
    const std::uint32_t size = vm ? sizeOf(vm, vm->host->firstRecord(vm->host->randomSeedDb())) : 0;
    return size >= 4 ? size - 4 : 0;
}

// Points behind the tag of the first seed record; vmRandomSeedSize gives the number of bytes
// there.
std::uint8_t* vmRandomSeedAddress() {
    const VmInstance* vm = syncedVm();
    if (!vm) return nullptr;
    const std::uint32_t record = vm->host->firstRecord(vm->host->randomSeedDb());
    return sizeOf(vm, record) >= 4 ? vmRecordBytes(vm, record) + 4 : nullptr;
}

// Steps through the handles one call at a time, whatever database their records are in. Start with
// the cursor at 0, since handle 0 means no record. Handles without a record or an address are
// skipped: if 1 is unused and 2 holds a record, the first call leaves the cursor at 2. At the end
// the cursor is set to the limit, so another call returns false again.
bool vmNextPointTableRecord(std::uint32_t* cursor, std::uint8_t** address, std::uint32_t* size) {
    const VmInstance* vm = syncedVm();
    if (!vm || !cursor) return false;
    // Both limits apply: the host's bounds the handles it knows, the VM's bounds the pointer table
    // that vmRecordBytes reads.
    const std::uint32_t last = std::min(vm->host->maxHandles(), vm->maxHandles);
    for (std::uint32_t h = *cursor + 1; h < last; ++h) {
        const std::uint32_t bytes = sizeOf(vm, h);
        std::uint8_t* at = bytes > 0 ? vmRecordBytes(vm, h) : nullptr;
        if (!at) continue;
        *cursor = h;
        if (address) *address = at;
        if (size) *size = bytes;
        return true;
    }
    *cursor = last;
    return false;
}

namespace {

// Runs the poll hook on both sides of the host's pass. The edition check comes before the second
// hook, so that the hook already sees re-synced flash pointers.
bool secureFlash(bool scrub) {
    VmInstance* vm = syncedVm();
    if (!vm) return false;
    vmPollHook(vm);
    const bool result = vm->host->secure(scrub);
    vmCheckFlashEdition(vm);
    vmPollHook(vm);
    return result;
}

} // namespace

bool vmSecureFlash() { return secureFlash(false); }
bool vmSecureFlashScrub() { return secureFlash(true); }

} // namespace tarnel::jvm
