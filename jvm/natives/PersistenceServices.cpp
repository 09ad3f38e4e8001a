/*
 * Checks the references natives pass in and hands the real work to the object-group, persistence
 * and host-layer functions. A typical call screens null, fetches the VM through natServiceVm, asks
 * vmIsLiveRef about the reference, then forwards the core function's status. Null is tested first
 * because it has a status of its own, and liveness is settled before a header or handle entry is
 * read. No state is kept here: the functions share the VM's handle table and option flags and the
 * host layer's dirty bits and old-object set. Switching secure-old-objects mode changes several of
 * these, so its steps are ordered.
 */
#include "jvm/natives/PersistenceServices.h"

#include "jvm/core/ArrayResize.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/RecordServices.h"
#include "jvm/natives/HostCalls.h"

namespace tarnel::jvm {

// --- object groups ---------------------------------------------------------------------------

VmStatus vmGroupObjectFor(VmThread* thread, ObjectRef object) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    VmInstance* vm = natServiceVm(thread);
    if (!vmIsLiveRef(thread, object)) return status::kIllegalArgument;
    return vmGroupObject(vm, object);
}

// The result is cleared before the first check, so a null or dead reference leaves *out at 0 and
// the caller never sees a stale one.
VmStatus vmUngroupObject(VmThread* thread, ObjectRef object, ObjectRef* out) {
    *out = 0;
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    VmInstance* vm = natServiceVm(thread);
    if (!vmIsLiveRef(thread, object)) return status::kIllegalArgument;
    return vmExpandGroup(vm, thread, object, out);
}

bool vmIsGroupMember(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    // The short circuit matters: the header is looked up only once the reference is known to be
    // live.
    return vmIsLiveRef(thread, object) && vmObjectInReadOnlyGroup(vmRefToHeader(vm, object));
}

ObjectRef vmGroupReferenceOf(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    // A dead reference has no usable handle entry, so it comes back unchanged instead of being
    // used as a table index.
    if (!vmIsLiveRef(thread, object)) return object;
    const std::uint32_t h = vmRefHandle(object);
    const std::uint32_t head = vmGroupHeadHandle(vm, h);
    // Head 0 means there is no group to name, and head == h means the object is its own head; both
    // keep the reference they came with.
    if (head == 0 || head == h) return object;
    // The distance from head to member is counted in 4-byte words, the unit vmMakeRef is given.
    // With the head at offset 0x1000 and the member at 0x1010 this is 0x10 / 4 = 4. The
    // subtraction is unsigned, so it relies on the head lying at or below its members.
    const std::uint32_t words =
        (vmHandleEntryOffset(vm->handles.entries[h]) - vmHandleEntryOffset(vm->handles.entries[head])) / 4;
    return vmMakeRef(head, words);
}

std::uint32_t vmGroupFlashBytes(VmThread* thread, ObjectRef object) {
    return vmGroupBytes(natServiceVm(thread), object, false);
}

std::uint32_t vmGroupFlashBytesTraced(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint32_t bytes = vmGroupBytes(vm, object, true);
    vmPrintf(vm, "LMM: %d\n", static_cast<int>(bytes));
    return bytes;
}

// --- graphs and the persistent store ---------------------------------------------------------

VmStatus vmCommitReachable(VmThread* thread, ObjectRef object) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    VmInstance* vm = natServiceVm(thread);
    return vmIsLiveRef(thread, object) ? vmMoveGraphToFlash(vm, object) : status::kIllegalArgument;
}

VmStatus vmMakeReachableWritable(VmThread* thread, ObjectRef object) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    VmInstance* vm = natServiceVm(thread);
    return vmIsLiveRef(thread, object) ? vmMakeGraphWritable(vm, object) : status::kIllegalArgument;
}

std::uint32_t vmReachableBytes(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    // A null or dead reference counts as 0 bytes, since there is no status to report it with.
    return vmIsLiveRef(thread, object) ? vmReachableFlashBytes(vm, object) : 0;
}

VmStatus vmPersistObject(VmThread* thread, ObjectRef object, bool immediate) {
    VmInstance* vm = natServiceVm(thread);
    // Null is let through to vmMakePersistentRetry here, unlike in the neighbouring calls that
    // answer 53; only a non-null dead reference is refused.
    if (vmRefHandle(object) != 0 && !vmIsLiveRef(thread, object)) return status::kIllegalArgument;
    return vmMakePersistentRetry(vm, object, immediate);
}

VmStatus vmSavePersistentNow(VmThread* thread) { return vmCommitPersistentStore(natServiceVm(thread)); }

ObjectRef vmPersistRootSlot(VmThread* thread) { return vmGetStoreRoot(natServiceVm(thread)); }

void vmSetPersistRootSlot(VmThread* thread, ObjectRef object) { vmSetStoreRoot(natServiceVm(thread), object); }

ObjectRef vmPersistentStoreObject(VmThread* thread) { return natServiceVm(thread)->persistenceLock; }

void vmDeletePersistentRoot(VmThread* thread, std::uint32_t record) {
    // The record number is checked before the delete, so a caller cannot remove some other record
    // of the same database through this call.
    if (!vmIsPersistentRootRecord(thread, record)) return;
    VmInstance* vm = natServiceVm(thread);
    hostsvc::vmHostDeleteRecord(vm, vm->host->persistDb(), record);
}

namespace {
// Shared front half of the three dirty-bit calls. *handle is written only on success, so callers
// must look at the status before using it.
VmStatus liveHandle(VmThread* thread, ObjectRef object, std::uint32_t* handle) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    // The returned VM is not needed; the call stays for the check natServiceVm makes on the way.
    natServiceVm(thread);
    if (!vmIsLiveRef(thread, object)) return status::kIllegalArgument;
    *handle = vmRefHandle(object);
    return status::kOk;
}
} // namespace

VmStatus vmPersistBitClear(VmThread* thread, ObjectRef object) {
    std::uint32_t h = 0;
    const VmStatus s = liveHandle(thread, object, &h);
    // The persist bit is the inverse of the store's dirty bit: clearing it marks the handle dirty,
    // and setting it below marks the handle clean.
    if (s == status::kOk) hostsvc::vmStoreMarkDirty(h);
    return s;
}

VmStatus vmPersistBitSet(VmThread* thread, ObjectRef object) {
    std::uint32_t h = 0;
    const VmStatus s = liveHandle(thread, object, &h);
    if (s == status::kOk) hostsvc::vmStoreMarkClean(h);
    return s;
}

VmStatus vmPersistBitIsClear(VmThread* thread, ObjectRef object, bool* clear) {
    std::uint32_t h = 0;
    // On failure the handle is still 0, so the && below skips the store query and *clear becomes
    // false.
    const VmStatus s = liveHandle(thread, object, &h);
    *clear = s == status::kOk && hostsvc::vmStoreIsDirty(h);
    return s;
}

// --- the weak-reference list ------------------------------------------------------------------

VmStatus vmPushOnVmList(VmThread* thread, ObjectRef object) {
    if (vmRefHandle(object) == 0) return status::kNullPointer;
    VmInstance* vm = natServiceVm(thread);
    if (!vmIsLiveRef(thread, object)) return status::kIllegalArgument;
    const std::uint8_t* header = vmRefToHeader(vm, object);
    if (vmObjectIsArray(header) || vmObjectIsString(header)) return status::kIllegalArgument;
    // This has to follow the array and string test, as the weak-reference bit is only meaningful
    // for plain objects. It also precedes the group test, so an object that is already a weak
    // reference answers 0 even inside a read-only group.
    if (vmObjectIsWeakReference(header)) return status::kOk;
    if (vmObjectInReadOnlyGroup(header)) return status::kGroupReadOnly;
    return vmRegisterWeakRef(vm, object);
}

// --- secure-old-objects mode -------------------------------------------------------------------

VmStatus vmSetSecureOldObjects(VmThread* thread, bool on) {
    VmInstance* vm = natServiceVm(thread);
    if (on) {
        // The set is made first: if that fails, neither the persistent flag nor the option bit has
        // been touched.
        if (const VmStatus s = hostsvc::vmCreateOldObjectSet(vm)) return s;
        hostsvc::vmSetPersistentFlag(kFlagSecureOldObjects);
        vm->optionFlags |= vmoption::kSecureOldObjects;
        return status::kOk;
    }
    // Reverse order of switching on: the flag and the option bit go before the set is freed, so
    // the mode is never marked on without a set behind it.
    hostsvc::vmClearPersistentFlag(kFlagSecureOldObjects);
    vm->optionFlags &= ~vmoption::kSecureOldObjects;
    hostsvc::vmFreeOldObjectSet(vm);
    return status::kOk;
}

bool vmSecureOldObjectsOn(VmThread* thread) { return vmIsSecureOldObjects(natServiceVm(thread)); }

VmStatus vmMarkObjectOld(VmThread* thread, ObjectRef object, bool old) {
    if (vmRefHandle(object) == 0) return status::kOk;
    VmInstance* vm = natServiceVm(thread);
    if (!vmIsLiveRef(thread, object)) return status::kIllegalArgument;
    if (old)
        hostsvc::vmMarkOldObject(vm, object);
    else
        hostsvc::vmClearOldObjectBit(vm, object);
    return status::kOk;
}

VmStatus vmObjectIsOld(VmThread* thread, ObjectRef object, bool* old) {
    *old = false;
    if (vmRefHandle(object) == 0) return status::kOk;
    VmInstance* vm = natServiceVm(thread);
    // The mode is tested first, so the old-object set is consulted only while the mode is on;
    // otherwise the answer is false.
    if (!vmIsLiveRef(thread, object)) return status::kIllegalArgument;
    *old = vmIsSecureOldObjects(vm) && hostsvc::vmIsOldObject(vm, object);
    return status::kOk;
}

} // namespace tarnel::jvm
