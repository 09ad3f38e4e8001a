/*
 * Loads the persistent store, checks its root array and the objects behind it, and cuts off
 * whatever leads to a damaged one. A root that fails its own tests is dropped whole. Otherwise the
 * store's handles are walked, those with a failing object get kBadObjectMark in the shared handle
 * states, and root slots that reach a marked handle are set to null. Full collections follow
 * either repair. The checks return a storecheck reason, with 0 for no problem, and run from
 * validity to structure to types, because the later ones read through what the earlier ones
 * established.
 */
#include "jvm/host/StoreVerification.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/Collector.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/host/ClassTable.h"
#include "jvm/host/HostLayer.h"
#include "jvm/core/PackedNames.h"
#include "jvm/host/PersistentLoad.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/VmSystem.h"

#include <cstring>
#include <string>

namespace tarnel::jvm {

namespace {

// Slot 0 of the store root must hold an object whose class has exactly this plain name.
constexpr const char* kStoreTableClass = "LongIntHashtable";

bool validOrNull(const VmInstance* vm, std::uint32_t word) { return word == 0 || vmIsValidRef(vm, word); }

bool isReferenceArray(const std::uint8_t* h) {
    const std::uint32_t t = vmObjectElementType(h);
    return vmObjectIsArray(h) && (t == jtype::kObject || t == jtype::kArray);
}

// Every piece of a pieced array or string is a valid reference.
bool piecesValid(const VmInstance* vm, const std::uint8_t* h) {
    if (vmObjectIsContiguous(h)) return true;
    const std::uint8_t* table = h + 8;
    const std::uint32_t pieces = vmPiecedArrayPieceCount(table);
    // The table must fit its block before the loop reads it: 3 pieces need 8 + 12 + 12 = 32 bytes.
    // The 64-bit product keeps a damaged, huge count from wrapping to a small size.
    if (8 + 12 + 4ull * pieces > vmHeaderBlockBytes(h)) return false;
    for (std::uint32_t i = 0; i < pieces; ++i)
        if (!vmIsValidRef(vm, vmPiecedArrayPiece(table, i))) return false;
    return true;
}

// Does no checking of its own: callers keep i below the array's length and have run piecesValid on
// the array first.
ObjectRef element(VmInstance* vm, ObjectRef array, std::uint32_t i) {
    return rdU32(vmArrayElementPtr(vm, array, 4 * i));
}

// The plain name of the object's class; empty when the class is unknown.
std::string className(VmInstance* vm, ObjectRef ref) {
    const ClassRef c = vmClassOf(vm, ref);
    const VmModule* m = c == kNoClass ? nullptr : vmClassRefModule(vm, c);
    if (!m || !m->dataSectionHeader) return {};
    const std::uint8_t* d = vmModuleClassDescriptor(m, c);
    if (!d) return {};
    char name[128];
    vmUnpackName(vmModuleDataSection(m) + rdU16(d + cdesc::kClassName), name, sizeof name);
    return name;
}

// Every reference field declared with a class, superclasses' fields
// included, holds an object of a class assignable to it (its words were
// found valid before).
std::uint32_t fieldTypeProblem(VmInstance* vm, const std::uint8_t* h, ClassRef c) {
    const std::uint32_t words = (vmHeaderBlockBytes(h) - 8) / 4;
    // The depth limit ends the walk when damaged descriptors make the superclass chain a loop.
    for (std::uint32_t depth = 0; c != kNoClass && depth < 1024; ++depth) {
        const VmModule* m = vmClassRefModule(vm, c);
        const std::uint8_t* d = m && m->dataSectionHeader ? vmModuleClassDescriptor(m, c) : nullptr;
        if (!d) return storecheck::kModuleMissing;
        const ClassRef super = vmClassSuperRef(d, m);
        const std::uint8_t* superDescriptor = super == kNoClass ? nullptr : vmClassRefDescriptor(vm, super);
        // A class's own fields start after its superclass's words. With 3 inherited words the
        // first own field is word 3, at h + 8 + 12.
        std::uint32_t word = superDescriptor ? vmClassInstanceWords(superDescriptor) : 0;
        const std::uint8_t* ds = vmModuleDataSection(m);
        const std::uint8_t* list = vmClassList(d, cdesc::kFields);
        for (std::uint32_t i = 0; i < vmClassFieldCount(d) && word < words; ++i) {
            const std::uint8_t* type = ds + rdU16(list + 4 * i + 2);
            // A first byte of 0x80 or more puts the entry one byte further on; otherwise the entry
            // starts at the type itself.
            const std::uint8_t* entry = type + (type[0] >> 7);
            if ((entry[0] & 0x0F) == jtype::kObject) {
                const ClassRef declared = vmResolveLocalClassRefValue(m, LocalClassRef{entry[1], entry[2]});
                const ObjectRef value = rdU32(h + 8 + 4 * word);
                // Null fits any declared class, and a field whose declared class can't be resolved
                // is passed over, not reported.
                if (value != 0 && declared != kNoClass && !vmIsAssignable(vm, vmClassOf(vm, value), declared))
                    return storecheck::kFieldType;
            }
            // These two types take two words; counting them as one would shift every later field
            // of this class onto the wrong word.
            word += (type[0] == 0x16 || type[0] == 0x1C) ? 2 : 1;
        }
        c = super;
    }
    return 0;
}

// Returns the first problem found. The order matters: pieces are checked before elements are read
// through them, and the block's size before its fields.
std::uint32_t objectProblemAt(VmInstance* vm, ObjectRef ref, const std::uint8_t* h) {
    if (!vmHeaderBit(h, hdr::kPersistable)) return storecheck::kNotPersistable;
    if (vmObjectIsArray(h) || vmObjectIsString(h)) {
        if (!piecesValid(vm, h)) return storecheck::kBadPiece;
        // Strings and arrays of other element types hold no further references, so sound pieces
        // are enough.
        if (!isReferenceArray(h) || vmObjectIsString(h)) return 0;
        if (!vmArrayTypeDescriptor(vm, const_cast<std::uint8_t*>(h))) return storecheck::kNoArrayType;
        for (std::uint32_t i = 0; i < vmObjectLength(h); ++i) {
            const ObjectRef value = element(vm, ref, i);
            // Validity comes first, so the store check is never handed a broken reference.
            if (!validOrNull(vm, value) || !vmArrayStoreCheck(vm, ref, value)) return storecheck::kBadElement;
        }
        return 0;
    }
    const ClassRef c = vmObjectClassRef(h, vm);
    const VmModule* m = c == kNoClass ? nullptr : vmClassRefModule(vm, c);
    const std::uint8_t* d = m && m->dataSectionHeader ? vmModuleClassDescriptor(m, c) : nullptr;
    if (!d) return storecheck::kModuleMissing;
    // A block shorter than its class's fields would be read past its end.
    if (vmHeaderBlockBytes(h) < 8 + 4u * rdU16(d + cdesc::kInstanceWords)) return storecheck::kBlockTooShort;
    // The map is a list of word indexes ended by 255; an entry of 3 names the reference at h + 8 +
    // 12.
    if (const std::uint8_t* map = vmObjectReferenceMap(vm, h))
        for (; *map != 255; ++map)
            if (!validOrNull(vm, rdU32(h + 8 + 4 * *map))) return storecheck::kBadField;
    return fieldTypeProblem(vm, h, c);
}

// The persistent objects: those the store's load put back on their handles
// and flash chunks; module constants and RAM objects are not the store's.
bool isStoreObject(const VmInstance* vm, std::uint32_t handle) {
    const std::uint32_t e = vm->handles.entries[handle];
    if (vmHandleEntryIsFree(e) || e == kHandleReserved) return false;
    const std::uint8_t kind = vm->handles.states[handle] & hstate::kKindMask;
    return kind == hstate::kKindRetired || kind == hstate::kKindFlashChunk;
}

// Checks the handle's object, and each member of a read-only group one by
// one; the last failure's reason, 0 when all pass.
std::uint32_t checkHandle(VmInstance* vm, std::uint32_t handle) {
    const std::uint32_t e = vm->handles.entries[handle];
    const std::uint8_t* head = vmHandleObjectHeader(e, vm, 0);
    // An object outside a group, or one whose chunk id has its top bit set, is checked alone at
    // offset 0.
    if (!vmObjectInReadOnlyGroup(head) || (vmHandleChunkId(e) >> 31) != 0)
        return vmStoreObjectProblem(vm, vmMakeRef(handle, 0));
    const std::uint32_t record = vmHandleChunkId(e) & 0xFFFF;
    const std::int32_t size = vm->host->recordSize(record);
    const std::uint8_t* bytes = vmChunkAddress(vm, record);
    std::uint32_t reason = 0;
    // Members follow the chunk's first 8 bytes, and their offsets count from there: a 24-byte
    // first member at 8 has offset 0, the next at 32 has offset 24. The bound keeps each 8-byte
    // header inside the record.
    for (std::uint32_t at = 8; bytes && size > 0 && at + 8 <= static_cast<std::uint32_t>(size);) {
        const std::uint32_t block = vmHeaderBlockBytes(bytes + at);
        // A block can't be smaller than its header, and a size of 0 would keep the loop in place
        // forever.
        if (block < 8) break;
        if (const std::uint32_t r = vmStoreObjectProblem(vm, vmMakeRef(handle, at - 8))) reason = r;
        at += block;
    }
    return reason;
}

// The marks serve one verification only and share a byte with the handle's other state bits, which
// are kept.
void clearBadMarks(VmInstance* vm) {
    for (std::uint32_t h = 1; h < vm->handles.count; ++h)
        vm->handles.states[h] = static_cast<std::uint8_t>(vm->handles.states[h] & ~kBadObjectMark);
}

// Clears every root slot from which a bad object is reachable; the number
// cleared, or -1 when a slot could not be written.
std::int32_t repairRoots(VmInstance* vm, ObjectRef root) {
    std::int32_t repaired = 0;
    bool traced = false;
    const std::uint32_t slots = vmRefArrayLength(vm, root);
    for (std::uint32_t i = 0; i < slots; ++i) {
        const ObjectRef value = element(vm, root, i);
        if (value == 0 || !vmIsValidRef(vm, value)) continue;
        // Marks what this slot alone reaches; a handle with both the reach mark and the bad mark
        // then condemns the slot.
        vmDebugMarkFrom(vm, value);
        bool bad = false;
        for (std::uint32_t h = 1; h < vm->handles.count && !bad; ++h)
            bad = (vm->handles.states[h] & (hstate::kMarked | kBadObjectMark)) == (hstate::kMarked | kBadObjectMark) &&
                  !vmHandleEntryIsFree(vm->handles.entries[h]);
        // Without this, the next slot would inherit these marks and could be cleared for an object
        // it doesn't reach.
        vmDebugClearMarks(vm);
        if (!bad) continue;
        if (!traced) vmTraceNumber(vm, "PSIH", slots);
        traced = true;
        std::uint8_t* slot = vmArrayWritableElement(vm, root, 4 * i);
        // Slots cleared before this failure stay cleared.
        if (!slot) return -1;
        wrU32(slot, 0);
        ++repaired;
    }
    return repaired;
}

void continuableFatal(VmInstance* vm, VmStatus code, std::uint32_t reason) {
    const std::string detail = std::to_string(reason);
    vm->host->fatalError(code, detail.c_str(), true);
}

} // namespace

// Each test guards the next: the length and pieces are checked before slot 0 is read, and slot 0's
// validity before its class is looked up.
std::uint32_t vmStoreRootProblem(VmInstance* vm, ObjectRef root) {
    if (!vmIsValidRef(vm, root)) return storecheck::kRootNotArray;
    const std::uint8_t* h = vmRefToHeader(vm, root);
    if (!vmObjectIsArray(h)) return storecheck::kRootNotArray;
    if (!isReferenceArray(h)) return storecheck::kRootNotReferences;
    if (vmObjectLength(h) == 0) return storecheck::kRootEmpty;
    if (!piecesValid(vm, h)) return storecheck::kRootBadPiece;
    const ObjectRef first = element(vm, root, 0);
    if (!vmIsValidRef(vm, first)) return storecheck::kRootFirstInvalid;
    if (className(vm, first) != kStoreTableClass) return storecheck::kRootFirstNotTable;
    return 0;
}

std::uint32_t vmStoreObjectProblem(VmInstance* vm, ObjectRef ref) {
    if (!vmIsValidRef(vm, ref)) return storecheck::kBadElement;
    return objectProblemAt(vm, ref, vmRefToHeader(vm, ref));
}

VmStatus vmVerifyPersistentStore(VmInstance* vm) {
    ActivityMark mark(200005);
    PersistentStore* store = vmPersistentStore();
    if (!store) return status::kOutOfMemory;
    std::uint32_t newer = 0;
    // Each step runs only if the one before succeeded, and the first failure is what the caller
    // gets.
    VmStatus loaded = vmLoadAllStoredModules(vm);
    if (loaded == status::kOk) loaded = vmStoreRebuildMaps(vm);
    if (loaded == status::kOk) loaded = vmStoreLoad(&newer);
    if (loaded != status::kOk) {
        // No object exists before this check: the handles a failed load
        // put on its records go, so that another try starts clean.
        vmRebuildHandleTable(vm);
        return loaded;
    }

    // Taken before the collection, so that a lower count afterwards shows it released quarantined
    // handles; that alone calls for the persisting collection at the end.
    const std::uint32_t quarantined = vm->quarantinedHandles;
    vmCollect(vm, gckind::kFull);
    const bool quarantineReleased = vm->quarantinedHandles < quarantined;
    vmOutput(vm, "VM:+VS\n");
    // When the flag is already set, problems are repaired without being reported through
    // continuableFatal.
    const bool checkPending = vmFindPersistentFlag(kFlagStoreCheck);

    std::int32_t repaired = 0;
    const ObjectRef root = vm->collector.storeRoot;
    // A null root counts as no problem, and both branches are then skipped.
    if (const std::uint32_t reason = root ? vmStoreRootProblem(vm, root) : 0) {
        if (!checkPending) continuableFatal(vm, 28, reason);
        // The empty root is saved before the collection, which then no longer finds the old
        // objects through it.
        vm->collector.storeRoot = 0;
        vmStoreSaveRoots();
        vmCollect(vm, gckind::kFull);
    } else if (root) {
        if (vmWellKnownClass(vm, WellKnownClass::kRoot) == kNoClass) vmFatalError(vm, 26, nullptr);
        if (vmWellKnownClass(vm, WellKnownClass::kString) == kNoClass) vmFatalError(vm, 27, nullptr);
        std::uint32_t reason = 0;
        for (std::uint32_t h = 1; h < vm->handles.count; ++h) {
            if (!isStoreObject(vm, h)) continue;
            // Marking goes on after a failure, so repairRoots sees all bad handles at once; only
            // the last reason is reported.
            if (const std::uint32_t r = checkHandle(vm, h)) {
                vm->handles.states[h] |= kBadObjectMark;
                reason = r;
            }
            vmPollHook(vm);
        }
        if (reason) {
            if (!checkPending) continuableFatal(vm, 29, reason);
            repaired = repairRoots(vm, root);
            // Done before the result is tested, so a failed repair leaves no marks behind either.
            clearBadMarks(vm);
            if (repaired < 0) return status::kOutOfMemory;
            vmCollect(vm, gckind::kFull);
        }
    }

    // Reached only when the checks and any repair are through; the early returns above leave the
    // flag as it was.
    vmClearPersistentFlag(kFlagStoreCheck);
    vmOutput(vm, "VM:-VS\n");
    if (repaired > 0 || quarantineReleased) {
        vmTraceNumber(vm, "PSRB", repaired);
        vmCollect(vm, gckind::kPersist);
    }
    vmTraceNumber(vm, "PSID", vm->collector.storeGeneration);
    return status::kOk;
}

} // namespace tarnel::jvm
