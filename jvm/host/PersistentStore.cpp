/*
 * Holds the open persistent store of the global instance: its databases, the RAM copy of the dirty
 * bits, and the records of its roots and class table. vmStoreOpen sets this up and installs the
 * hooks through which the collector marks handles dirty and saves the bits and roots. The other
 * functions fetch the state through vmPersistentStore and do nothing or return a fallback when no
 * store is open. Dirty marks change the RAM copy and reach flash when the whole copy is written.
 */
#include "jvm/host/PersistentStore.h"

#include "jvm/host/VmSystem.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/PersistentObjects.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

PersistentStore gStore;

// Needs an open store: callers go through vmPersistentStore first, as step does.
const HostInterface* host() { return gStore.vm->host; }

// Eight bytes for the tag and the generation stamp, then a bit per handle, in whole words: 30
// handles give 3 + 12 = 15, cut to 12, which leaves 32 bits; 100 handles give 24 bytes and 128
// bits.
std::uint32_t dirtyBytesFor(std::uint32_t handles) { return (handles / 8 + 12) & ~3u; }

// Makes a record of the bytes in the free pool and files it into `db`; 0 when flash is short.
std::uint32_t fileNew(VmInstance* vm, std::uint32_t db, const std::uint8_t* bytes, std::uint32_t length) {
    const std::uint32_t record = vmAllocRecordOrFail(vm, length);
    // The bytes are written before the record is filed, so the database does not list it half
    // filled.
    vmWriteRecord(vm, record, 0, bytes, length);
    vmHostAddOrphan(vm, db, record);
    return record;
}

std::uint32_t tagOf(VmInstance* vm, std::uint32_t record) {
    const std::uint8_t* b = vmRecordBytes(vm, record);
    return b && vm->host->recordSize(record) >= 4 ? rdU32(b) : 0;
}

VmStatus openDirtyBits(VmInstance* vm) {
    PersistentStore& s = gStore;
    const std::uint32_t db = vm->host->dirtyBitsDb();
    const std::uint32_t first = vm->host->firstRecord(db);
    if (first == 0) {
        s.dirtyRecord = fileNew(vm, db, s.dirtyCopy, s.dirtyBytes);
        return status::kOk;
    }
    const auto size = static_cast<std::uint32_t>(std::max<std::int32_t>(vm->host->recordSize(first), 0));
    const std::uint8_t* stored = vmRecordBytes(vm, first);
    if (!stored) return 17;
    // Beyond what this handle count needs, a longer record must be erased.
    for (std::uint32_t i = s.dirtyBytes; i < size; ++i)
        if (stored[i] != 0xFF) return 17;
    // A shorter record, from a smaller handle count, fills the front of the copy; the handles
    // beyond it stay clean.
    std::memcpy(s.dirtyCopy, stored, std::min(size, s.dirtyBytes));
    s.dirtyRecord = first;
    // Written back without a new stamp, because the load still compares record generations with
    // the stored one.
    return vmStoreWriteDirtyBits(false);
}

} // namespace

PersistentStore* vmPersistentStore() {
    // A store left from an earlier instance is forgotten here, so its pointers are not used with
    // the new one.
    if (gStore.vm && gStore.vm != vmGlobalInstance()) gStore = PersistentStore{};
    return gStore.vm ? &gStore : nullptr;
}

// The instance must already be the global one. Otherwise the first vmPersistentStore call, which
// may come from openDirtyBits itself, drops the store again.
VmStatus vmStoreOpen(VmInstance* vm) {
    gStore = PersistentStore{};
    PersistentStore& s = gStore;
    s.vm = vm;
    s.persistDb = vm->host->persistDb();
    s.persistIntsDb = vm->host->persistIntsDb();
    s.classTableDb = vm->host->classTableDb();
    s.dirtyBytes = dirtyBytesFor(vm->handleCount);
    s.dirtyCopy = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, s.dirtyBytes, ttag::kFixed));
    if (!s.dirtyCopy) {
        gStore = PersistentStore{};
        return status::kOutOfMemory;
    }
    // A 1 bit means clean and a 0 bit dirty, so a new copy starts with all handles clean. Its
    // stamp of 1 makes the load mark each object it attaches dirty, as no loaded record has a
    // lower generation. If a stored record exists, openDirtyBits copies it over the tag, the stamp
    // and the bits.
    std::memset(s.dirtyCopy, 0xFF, s.dirtyBytes);
    wrU32(s.dirtyCopy, kDirtyBitsTag);
    wrU32(s.dirtyCopy + 4, 1);
    for (std::uint32_t r = vmStoreFirstClassTableRecord(); r != 0; r = vmStoreNextClassTableRecord(r)) {
        const std::uint32_t tag = tagOf(vm, r);
        if (tag == kClassEntriesTag) s.classEntries = r;
        if (tag == kNamePoolTag) s.namePool = r;
    }
    if (VmStatus st = openDirtyBits(vm); st != status::kOk) {
        gStore = PersistentStore{};
        return st;
    }
    // Installed after the dirty bits are open, so a failed open does not set them. The hooks keep
    // no state of their own and look the store up on each call.
    vm->collector.saveStoreRoots = [](VmInstance*) { return vmStoreSaveRoots(); };
    vm->collector.writeDirtyBits = [](VmInstance*) { return vmStoreWriteDirtyBits(true); };
    vm->collector.markDirty = [](VmInstance*, std::uint32_t handle) { vmStoreMarkDirty(handle); };
    // The two records are made as a pair: if either is missing, both are filed anew.
    if (s.classEntries == 0 || s.namePool == 0) {
        // A new class table: one empty entry (id 0xFFFF ends the list) and an empty name pool.
        std::uint8_t entries[12];
        std::memset(entries, 0xFF, sizeof entries);
        wrU32(entries, kClassEntriesTag);
        std::uint8_t pool[4];
        wrU32(pool, kNamePoolTag);
        s.classEntries = fileNew(vm, s.classTableDb, entries, sizeof entries);
        s.namePool = fileNew(vm, s.classTableDb, pool, sizeof pool);
    }
    return status::kOk;
}

// --- dirty bits ----------------------------------------------------------------------------

namespace {
// Handle 21 is byte 8 + 2 = 10 with mask 0x20. A handle past the copy, or no open store, gives
// false and leaves both outputs unset, so marking does nothing and vmStoreIsDirty answers false.
bool dirtyBit(std::uint32_t handle, std::uint8_t** byte, std::uint8_t* mask) {
    PersistentStore* s = vmPersistentStore();
    if (!s || 8 + handle / 8 >= s->dirtyBytes) return false;
    *byte = s->dirtyCopy + 8 + handle / 8;
    *mask = static_cast<std::uint8_t>(1u << (handle % 8));
    return true;
}
} // namespace

void vmStoreMarkDirty(std::uint32_t handle) {
    std::uint8_t* b;
    std::uint8_t m;
    if (dirtyBit(handle, &b, &m)) *b &= static_cast<std::uint8_t>(~m);
}

void vmStoreMarkClean(std::uint32_t handle) {
    std::uint8_t* b;
    std::uint8_t m;
    if (dirtyBit(handle, &b, &m)) *b |= m;
}

bool vmStoreIsDirty(std::uint32_t handle) {
    std::uint8_t* b;
    std::uint8_t m;
    return dirtyBit(handle, &b, &m) && !(*b & m);
}

// Having no store counts as success here. The stamp is the store generation at the time of
// writing, which the next load takes as the point from which it marks objects dirty.
VmStatus vmStoreWriteDirtyBits(bool stamp) {
    PersistentStore* s = vmPersistentStore();
    if (!s) return status::kOk;
    if (stamp) wrU32(s->dirtyCopy + 4, s->vm->collector.storeGeneration);
    return vmHostReplaceRecord(s->vm, s->vm->host->dirtyBitsDb(), s->dirtyRecord, s->dirtyCopy, s->dirtyBytes)
               ? status::kOk
               : status::kOutOfMemory;
}

// Puts the generation into the record's first word, where vmStoreWalkRecords reads it. The 0
// returned without a store is not a generation the walk accepts.
std::uint32_t vmStoreStamp(std::uint32_t record) {
    PersistentStore* s = vmPersistentStore();
    if (!s) return 0;
    const std::uint32_t generation = vmStampStoreGeneration(s->vm);
    std::uint8_t word[4];
    wrU32(word, generation);
    vmWriteRecord(s->vm, record, 0, word, 4);
    return generation;
}

// --- roots ---------------------------------------------------------------------------------

VmStatus vmStoreRootByKey(std::uint64_t key, std::uint32_t initial, std::uint32_t* record, std::uint32_t* value) {
    PersistentStore* s = vmPersistentStore();
    if (!s) return status::kInternalError;
    *record = vmFindPersistentRoot(s->vm, key);
    // A root that does not exist yet is created with the initial value, and the value is then read
    // from the record in both cases.
    if (*record == 0) {
        if (VmStatus st = vmCreatePersistentRoot(s->vm, key, initial, record); st != status::kOk) return st;
    }
    *value = vmPersistentRootCurrent(vmRecordBytes(s->vm, *record));
    return status::kOk;
}

VmStatus vmStoreLoadRoots() {
    PersistentStore* s = vmPersistentStore();
    if (!s) return status::kInternalError;
    CollectorState& c = s->vm->collector;
    std::uint32_t value = 0, format = 0, formatRecord = 0;
    if (VmStatus st = vmStoreRootByKey(kGenerationRootKey, 1, &s->generationRecord, &value); st != status::kOk) return st;
    // A new store starts at generation 1, so the walk that follows would count any stamped record
    // as newer and attach nothing.
    c.storeGeneration = c.ppoGeneration = value;
    if (VmStatus st = vmStoreRootByKey(kStoreRootKey, 0, &s->storeRootRecord, &c.storeRoot); st != status::kOk) return st;
    if (VmStatus st = vmStoreRootByKey(kStoreFormatRootKey, 1, &formatRecord, &format); st != status::kOk) return st;
    // Another format is reported on the output but does not stop the load.
    if (format != 1) vmOutput(s->vm, "VM:refno mismatch\n");
    return status::kOk;
}

VmStatus vmStoreSaveRoots() {
    PersistentStore* s = vmPersistentStore();
    if (!s) return status::kInternalError;
    const CollectorState& c = s->vm->collector;
    // Looking up a missing root record also yields its stored value, which must not replace the
    // collector's current one that is about to be saved.
    std::uint32_t ignored = 0;
    if (s->generationRecord == 0) {
        if (VmStatus st = vmStoreRootByKey(kGenerationRootKey, 1, &s->generationRecord, &ignored); st != status::kOk)
            return st;
    }
    if (s->storeRootRecord == 0) {
        if (VmStatus st = vmStoreRootByKey(kStoreRootKey, 0, &s->storeRootRecord, &ignored); st != status::kOk) return st;
    }
    // The generation is saved before the store root, and a failure here leaves the stored root as
    // it was.
    if (VmStatus st = vmSetPersistentRootValue(s->vm, s->generationRecord, c.storeGeneration); st != status::kOk) return st;
    return vmSetPersistentRootValue(s->vm, s->storeRootRecord, c.storeRoot);
}

// --- record helpers ------------------------------------------------------------------------

namespace {
// The first record (after 0) or the next one of one of the store's databases.
std::uint32_t step(std::uint32_t PersistentStore::*db, std::uint32_t record) {
    // The lookup comes first because it may drop the store, and host() reads the instance from it.
    PersistentStore* s = vmPersistentStore();
    if (!s) return 0;
    return record == 0 ? host()->firstRecord(s->*db) : host()->nextRecord(s->*db, record);
}
} // namespace

std::uint32_t vmStoreFirstPersistRecord() { return step(&PersistentStore::persistDb, 0); }
std::uint32_t vmStoreNextPersistRecord(std::uint32_t record) { return step(&PersistentStore::persistDb, record); }
std::uint32_t vmStoreFirstClassTableRecord() { return step(&PersistentStore::classTableDb, 0); }
std::uint32_t vmStoreNextClassTableRecord(std::uint32_t record) { return step(&PersistentStore::classTableDb, record); }
void vmStoreFileRecord(std::uint32_t record) {
    if (PersistentStore* s = vmPersistentStore()) vmHostAddOrphan(s->vm, s->persistDb, record);
}
void vmStoreDeleteRecord(std::uint32_t record) {
    if (PersistentStore* s = vmPersistentStore()) vmHostDeleteRecord(s->vm, s->persistDb, record);
}
void vmStoreDeleteRecordRange(std::uint32_t after, std::uint32_t last) {
    PersistentStore* s = vmPersistentStore();
    if (!s) return;
    // This goes straight to the host, so the flash edition check has to follow here.
    host()->deleteRecordRange(s->persistDb, after, last);
    vmCheckFlashEdition(s->vm);
}
VmStatus vmStoreReplaceClassTableRecord(std::uint32_t record, const void* data, std::uint32_t length) {
    PersistentStore* s = vmPersistentStore();
    // Unlike in vmStoreWriteDirtyBits, a missing store is an error, since the caller's data would
    // be lost.
    if (!s) return status::kInternalError;
    return vmHostReplaceRecord(s->vm, s->classTableDb, record, data, length) ? status::kOk : status::kOutOfMemory;
}

} // namespace tarnel::jvm
