/*
 * Keeps a bit per handle for objects marked old, and gives single objects a method table of their
 * own. The bits sit in one set shared by the whole process and tied to one instance; marking sets
 * a bit and the changed flag, and the first and count walks answer 0 without reading the bits
 * while that flag is off. An attached method table lives twice, as a flash record and as a RAM
 * node: attaching fills both from the class's virtual slots, hiding a name clears its byte in
 * both, and a slot lookup reads the node.
 */
#include "jvm/host/OldObjects.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/MemoryStats.h"
#include "jvm/core/ObjectHeader.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/ProxyDispatch.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"
#include "jvm/host/PersistentStore.h"

#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace tarnel::jvm {

namespace {

// The set belongs to one instance: a new instance starts without one.
struct OldObjectSet {
    const VmInstance* vm = nullptr;
    std::uint32_t* bits = nullptr;
    std::uint32_t words = 0;
    ObjectRef offender = 0;  // the last object the content check refused
};
OldObjectSet gOld;

OldObjectSet* setOf(const VmInstance* vm) {
    // A set made for another instance is dropped without a free, since its bits came from that
    // instance's transient heap. An instance made again at the same address passes this test,
    // which is why vmForgetOldObjectSet exists.
    if (gOld.vm != vm) gOld = OldObjectSet{};
    return gOld.bits ? &gOld : nullptr;
}

// Bounds the word index, not the handle: with 70 handles the set has 3 words, so handles up to 95
// pass here. Code that goes on to index the handle table must also compare with its count.
bool handleIn(const OldObjectSet* s, std::uint32_t handle) { return handle / 32 < s->words; }

} // namespace

VmStatus vmCreateOldObjectSet(VmInstance* vm) {
    if (setOf(vm)) return status::kOk;
    // Rounded up to whole words: 70 handles give 101 / 32 = 3 words, 12 bytes.
    const std::uint32_t words = (vm->handles.count + 31) / 32;
    auto* bits = static_cast<std::uint32_t*>(vmTransientHeapAlloc(&vm->transient, words * 4, ttag::kFixed));
    if (!bits) return status::kOutOfMemory;
    std::memset(bits, 0, words * 4);
    gOld = OldObjectSet{vm, bits, words};
    // This hook leads the collector to the check; vmFreeOldObjectSet takes it out again.
    vm->collector.contentCheck = vmCheckOldObjectContent;
    return status::kOk;
}

void vmFreeOldObjectSet(VmInstance* vm) {
    if (OldObjectSet* s = setOf(vm)) vmTransientHeapFree(&vm->transient, s->bits);
    gOld = OldObjectSet{};
    vm->collector.contentCheck = nullptr;
}

bool vmHasOldObjectSet(const VmInstance* vm) { return setOf(vm) != nullptr; }

void vmForgetOldObjectSet() { gOld = OldObjectSet{}; }

void vmMarkOldObject(VmInstance* vm, ObjectRef object) {
    OldObjectSet* s = setOf(vm);
    const std::uint32_t h = vmRefHandle(object);
    if (!s || !handleIn(s, h) || h >= vm->handles.count) return;
    // A constant of a module's data record is part of the code, never old.
    if (vmHandleStateIsKind20(vm->handles.states[h])) return;
    s->bits[h / 32] |= 1u << (h % 32);
    // Without this flag the first and count walks would answer 0 although a bit is set.
    vmSetStateFlag(vm, vmstate::kOldObjectsChanged);
}

void vmClearOldObjectBit(VmInstance* vm, ObjectRef object) {
    OldObjectSet* s = setOf(vm);
    const std::uint32_t h = vmRefHandle(object);
    if (s && handleIn(s, h)) s->bits[h / 32] &= ~(1u << (h % 32));
}

bool vmIsOldObject(const VmInstance* vm, ObjectRef object) {
    const OldObjectSet* s = setOf(vm);
    const std::uint32_t h = vmRefHandle(object);
    return s && handleIn(s, h) && (s->bits[h / 32] >> (h % 32) & 1u) != 0;
}

bool vmAnyOldObjects(VmInstance* vm) { return vmCountOldObjects(vm) != 0; }

// The lowest marked handle comes first: if word 2 is the first nonzero one and holds 0x10, the
// answer is 2 * 32 + 4 = 68. The bit stays set, so a caller that works through the set clears it
// before asking again.
std::uint32_t vmFirstOldObject(VmInstance* vm) {
    const OldObjectSet* s = setOf(vm);
    if (!s || !vmStateFlag(vm, vmstate::kOldObjectsChanged)) return 0;
    for (std::uint32_t w = 0; w < s->words; ++w)
        if (s->bits[w] != 0) return w * 32 + static_cast<std::uint32_t>(std::countr_zero(s->bits[w]));
    vmClearStateFlag(vm, vmstate::kOldObjectsChanged);
    return 0;
}

std::uint32_t vmCountOldObjects(VmInstance* vm) {
    const OldObjectSet* s = setOf(vm);
    if (!s || !vmStateFlag(vm, vmstate::kOldObjectsChanged)) return 0;
    std::uint32_t n = 0;
    for (std::uint32_t w = 0; w < s->words; ++w) n += static_cast<std::uint32_t>(std::popcount(s->bits[w]));
    if (n == 0) vmClearStateFlag(vm, vmstate::kOldObjectsChanged);
    return n;
}

// Unlike the other walks, this one leaves the changed flag alone, because finding no group member
// does not mean that the set is empty.
std::uint32_t vmCountOldGroupMembers(VmInstance* vm, bool firstOnly) {
    const OldObjectSet* s = setOf(vm);
    if (!s || !vmStateFlag(vm, vmstate::kOldObjectsChanged)) return 0;
    std::uint32_t n = 0;
    for (std::uint32_t h = 1; h < vm->handles.count; ++h) {
        if (h % 256 == 0) vmPollHook(vm);
        if ((s->bits[h / 32] >> (h % 32) & 1u) && vmHandleStateIsKind60(vm->handles.states[h])) {
            ++n;
            if (firstOnly) break;
        }
    }
    return n;
}

// The changed flag stays set here; the next first or count walk finds the set empty and clears it.
void vmClearOldObjects(VmInstance* vm) {
    if (OldObjectSet* s = setOf(vm)) std::memset(s->bits, 0, s->words * 4);
}

VmStatus vmCheckOldObjectContent(VmInstance* vm) {
    OldObjectSet* s = setOf(vm);
    if (!s) return status::kOk;
    // Every dirty handle in use: an old object that is not a group member
    // must not be written to flash.
    for (std::uint32_t h = 1; h < vm->handles.count; ++h) {
        if (h % 4096 == 0) vmPollHook(vm);
        if (vmHandleEntryIsFree(vm->handles.entries[h]) || !(s->bits[h / 32] >> (h % 32) & 1u)) continue;
        // Group members are let through, and so are clean handles. With no store open
        // vmStoreIsDirty answers false, so nothing is refused.
        if (vmHandleStateIsKind60(vm->handles.states[h]) || !vmStoreIsDirty(h)) continue;
        // Kept for vmNonPersistableObject; a later check that passes does not reset it.
        s->offender = vmMakeRef(h, 0);
        vmReportNonPersistable(vm, s->offender);
        return 76;
    }
    return status::kOk;
}

ObjectRef vmNonPersistableObject(const VmInstance* vm) {
    const OldObjectSet* s = setOf(vm);
    return s ? s->offender : 0;
}

// --- per-object method records ---------------------------------------------------------------

VmStatus vmAttachMethodRecord(VmThread* t) {
    VmInstance* vm = t->vm;
    vmCheckFlashEdition(vm);
    const std::uint32_t* args = vmThreadStackPointer(t);
    const ObjectRef object = args[0];
    const ObjectRef target = args[1];
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    if (vmHeaderWord1(vmRefToHeader(vm, object)) & hdr::kArray) return status::kIllegalArgument;
    // The header bit is written into a RAM copy; a read-only group member has none.
    if (!vmMakeWritable(vm, object)) return status::kOutOfMemory;

    // Each virtual slot of the object's class: its method where the slot
    // resolves; the call takes it unless the method is abstract.
    const std::uint32_t classId = vmObjectClassId(vmRefToHeader(vm, object));
    const ClassRef cls = vmClassTableLookup(vm, classId);
    const VmModule* cm = vmClassRefModule(vm, cls);
    const std::uint8_t* table =
        cm && classId < vm->vtableCacheCapacity ? vm->vtableCache[classId] : nullptr;
    // Without a cached table or a module the object still gets a node, with no slots and no flash
    // record, and vmInterfaceSlot then answers 0 for it.
    const std::uint32_t slots = table ? vmModuleVtableCount(cm, vmClassRefClassIndex(cls)) : 0;
    // References come first, then the flag bytes: 3 slots take 15 bytes, references at 0, 4 and 8,
    // flags at 12, 13 and 14. The zero fill leaves an unresolved slot with reference 0 and flag 0.
    std::vector<std::uint8_t> bytes(5 * std::size_t{slots}, 0);
    for (std::uint32_t i = 0; i < slots; ++i) {
        const std::uint32_t moduleIndex = rdU16(table + 4 * i), offset = rdU16(table + 4 * i + 2);
        const VmModule* m = vmModuleTableGet(vm, moduleIndex);
        if (!m || offset == 0) continue;
        wrU32(bytes.data() + 4 * i, vmMakeMethodRef(moduleIndex, offset));
        // A method without code keeps its reference but has flag 0, so the proxy dispatch still
        // learns which method was called.
        if (!(vmMethodFlags(vmMethodHeaderAt(vm, m, offset)) & mflag::kNoCode)) bytes[4 * slots + i] = 1;
    }

    std::uint32_t record = 0;
    if (slots != 0) {
        record = vm->host->addRecord(static_cast<std::uint32_t>(bytes.size()));
        vmCheckFlashEdition(vm);
        if (record == 0) return status::kOutOfMemory;
        vm->host->andRecord(bytes.data(), record, 0, static_cast<std::uint32_t>(bytes.size()));
        vmCheckFlashEdition(vm);
    }
    // The record and the node are both in hand before the earlier table is removed, so a failure
    // up to here leaves that table in the ring.
    MethodRecordNode* node = vmNewMethodRecordNode(vm, vmRefHandle(object), record, slots);
    if (!node) {
        if (record) vm->host->freeRecord(record);
        vmCheckFlashEdition(vm);
        return status::kOutOfMemory;
    }
    for (std::uint32_t i = 0; i < slots; ++i) {
        node->methods[i] = rdU32(bytes.data() + 4 * i);
        node->resolved[i] = bytes[4 * slots + i];
    }
    node->target = target;
    // A table the handle had before (a second attach, or one an earlier
    // object of the handle left behind) gives way to the new one.
    vmRemoveMethodRing(vm, node->key);
    vmAddMethodRing(vm, node);
    std::uint8_t* h = vmWritableHeader(vm, object);
    // Set last, when the node is already in the ring for the handle.
    wrU32(h + 4, vmHeaderWord1(h) | hdr::kMethodRecord);
    return status::kOk;
}

void vmHideRecordMethod(VmInstance* vm, ObjectRef object, const std::uint8_t* packedName) {
    vmCheckFlashEdition(vm);
    MethodRecordNode* node = vmFindMethodRing(vm, vmRefHandle(object));
    if (!node) return;
    // The loop does not stop at a match, since several slots can carry methods of the same name.
    for (std::uint32_t i = 0; i < node->slots; ++i) {
        const std::uint32_t method = node->methods[i];
        // The upper half of a reference is the module index, the lower half the method's offset:
        // 0x00030120 is offset 0x120 in module 3.
        const VmModule* m = method ? vmModuleTableGet(vm, method >> 16) : nullptr;
        if (!m) continue;
        const MethodHeader h = vmMethodHeaderAt(vm, m, method & 0xFFFF);
        const char* name = reinterpret_cast<const char*>(vmModuleDataSection(m) + vmMethodNameOffset(h));
        if (std::strcmp(name, reinterpret_cast<const char*>(packedName)) != 0) continue;
        // The lookup reads the node's copy; the flash record keeps the same byte.
        node->resolved[i] = 0;
        if (node->record) {
            const std::uint8_t cleared = 0;
            vm->host->andRecord(&cleared, node->record, 4 * node->slots + i, 1);
            vmCheckFlashEdition(vm);
        }
    }
}

std::uint32_t vmInterfaceSlot(VmThread* t, ObjectRef object, std::uint32_t slot, std::uint32_t words) {
    const MethodRecordNode* node = vmFindMethodRing(t->vm, vmRefHandle(object));
    if (!node || slot >= node->slots) return 0;
    // A hidden slot has lost its flag but not its reference, so its calls go to the target from
    // then on.
    if (node->resolved[slot]) return node->methods[slot];
    return vmProxyDispatchMethod(t, node->target, node->methods[slot], words);
}

} // namespace tarnel::jvm
