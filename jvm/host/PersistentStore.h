// PersistentStore: the VM's persistent-object store as System Startup opens
// it: the class-table records of "VMClassTable", the dirty bits of
// "VMDirtyBits" with their RAM copy, the generation counter and the store's
// persistent roots, and the record helpers over "VMPersist".
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kClassEntriesTag = 0xFFFFC1A1, kNamePoolTag = 0xFFFFC1A2, kDirtyBitsTag = 0xFFFF5555;
inline constexpr std::uint64_t kGenerationRootKey = 0xD15A33128DFBB5D9ull;
inline constexpr std::uint64_t kStoreRootKey = 0x3BB00E610CCB7438ull;
inline constexpr std::uint64_t kStoreFormatRootKey = 0xA3F158CC85315A2Aull;
inline constexpr std::uint32_t kLastGeneration = 0xFFFF0000;

struct PersistentStore {
    VmInstance* vm = nullptr;
    std::uint32_t persistDb = 0, persistIntsDb = 0, classTableDb = 0;
    std::uint32_t classEntries = 0, namePool = 0;
    std::uint32_t idCounter = 0;
    // The store root object, the current generation and the generation at
    // the last persistent-object pass are the collector's (storeRoot,
    // storeGeneration, ppoGeneration); the store keeps their root records.
    std::uint32_t storeRootRecord = 0;
    std::uint32_t generationRecord = 0;
    std::uint32_t dirtyRecord = 0, dirtyBytes = 0;
    std::uint8_t* dirtyCopy = nullptr;
};
// The open store of the VM in use; null when none is open.
PersistentStore* vmPersistentStore();

// Opens the store at System Startup: 0, 52 (no memory) or 17 (dirty bits
// that do not fit the handle count). The collector's commits then write the
// roots and the dirty bits back through it.
VmStatus vmStoreOpen(VmInstance* vm);

// Dirty bits: one per handle, set meaning clean.
void vmStoreMarkDirty(std::uint32_t handle);
void vmStoreMarkClean(std::uint32_t handle);
bool vmStoreIsDirty(std::uint32_t handle);
// Replaces the "VMDirtyBits" record with the RAM copy, stamped with the
// current generation when asked; 52 when the replacement fails.
VmStatus vmStoreWriteDirtyBits(bool stamp);
// Writes the current generation into the record's first word and moves to
// the next (vmStampStoreGeneration); from 0xFFFF0000 on it is fatal VM error 16.
std::uint32_t vmStoreStamp(std::uint32_t record);

// The root record of the key, created with `initial` when there is none;
// its current value in *value.
VmStatus vmStoreRootByKey(std::uint64_t key, std::uint32_t initial, std::uint32_t* record, std::uint32_t* value);
// Reads the store's three roots: generation, store root object, format.
VmStatus vmStoreLoadRoots();
// Writes the current generation, then the store root object, into their
// roots; root records not yet read are found or made first.
VmStatus vmStoreSaveRoots();

// Record helpers over "VMPersist" and "VMClassTable".
std::uint32_t vmStoreFirstPersistRecord();
std::uint32_t vmStoreNextPersistRecord(std::uint32_t record);
std::uint32_t vmStoreFirstClassTableRecord();
std::uint32_t vmStoreNextClassTableRecord(std::uint32_t record);
void vmStoreFileRecord(std::uint32_t record);
void vmStoreDeleteRecord(std::uint32_t record);
void vmStoreDeleteRecordRange(std::uint32_t after, std::uint32_t last);
VmStatus vmStoreReplaceClassTableRecord(std::uint32_t record, const void* data, std::uint32_t length);

} // namespace tarnel::jvm
