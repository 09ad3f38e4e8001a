// The natives of the runtime's base classes for object groups, the
// persistent store, secure-old-objects mode and the event log's sources.
// Each is a thin row over one service (PersistenceServices.h,
// RecordServices.h, the host layer's old-object set and event log).
#include "jvm/core/ObjectStorage.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/PersistenceServices.h"
#include "jvm/natives/HostCalls.h"

#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

// Answers Java calls on object groups, the persistent store, old-object marks and event-log names.
// A row reads its arguments from the thread's argument slots, calls a service and writes its
// result, if it has one, at the start of those same slots, so arguments must be read before a
// result is set. The returned VmStatus is the second channel: where a service fails, the row
// returns that status before storing a result. A few rows turn one expected failure into a false
// or null answer instead.
void setBool(VmThread* t, bool v) { JavaSlot::setInt(natArgs(t), v ? 1 : 0); }
void setWord(VmThread* t, std::uint32_t v) { JavaSlot::setInt(natArgs(t), v); }
ObjectRef objectArg(VmThread* t) { return natRefArg(t, 0); }
// Looks only at the handle part, so a reference whose handle is 0 counts as null whatever its
// other bits hold.
bool isNull(ObjectRef r) { return vmRefHandle(r) == 0; }

// Rows that take an object and answer a figure of it: 53 for null.
template <std::uint32_t (*Figure)(VmThread*, ObjectRef)>
VmStatus figureOf(VmThread* thread) {
    const ObjectRef object = objectArg(thread);
    // Figure returns a bare number with no status, so null has to be refused before the call.
    if (isNull(object)) return status::kNullPointer;
    // Java's int is signed: a figure of 0x80000000 or more reads as negative there.
    setWord(thread, Figure(thread, object));
    return status::kOk;
}

} // namespace

// --- object groups ---------------------------------------------------------------------------

VmStatus natGroupObject(VmThread* thread) {
    const VmStatus s = vmGroupObjectFor(thread, objectArg(thread));
    // kGroupTooBig must pass this test, or the false answer below could not be reached.
    if (s != status::kOk && s != status::kGroupTooBig) return s;
    setBool(thread, s == status::kOk);  // too big for one group: false, no exception
    return status::kOk;
}
VmStatus natUngroupObject(VmThread* thread) {
    ObjectRef out = 0;
    // A nonzero status returns here, so the argument slot is overwritten with the new reference
    // only on success.
    if (const VmStatus s = vmUngroupObject(thread, objectArg(thread), &out)) return s;
    JavaSlot::setReference(natArgs(thread), out);
    return status::kOk;
}
VmStatus natIsGrouped(VmThread* thread) {
    const ObjectRef object = objectArg(thread);
    // vmIsGroupMember answers only true or false, so null gets its own status here.
    if (isNull(object)) return status::kNullPointer;
    setBool(thread, vmIsGroupMember(thread, object));
    return status::kOk;
}
VmStatus natGroupReference(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread), vmGroupReferenceOf(thread, objectArg(thread)));
    return status::kOk;
}
VmStatus natGroupFlashBytes(VmThread* thread) { return figureOf<vmGroupFlashBytes>(thread); }
VmStatus natGroupFlashBytesTraced(VmThread* thread) { return figureOf<vmGroupFlashBytesTraced>(thread); }

// --- graphs and the persistent store ---------------------------------------------------------

VmStatus natCommitReachable(VmThread* thread) { return vmCommitReachable(thread, objectArg(thread)); }
// Running short of memory is answered as false rather than raised; other failures go back as their
// status.
VmStatus natMakeReachableWritable(VmThread* thread) {
    const VmStatus s = vmMakeReachableWritable(thread, objectArg(thread));
    if (s != status::kOk && s != status::kOutOfMemory) return s;
    setBool(thread, s == status::kOk);
    return status::kOk;
}
VmStatus natReachableBytes(VmThread* thread) { return figureOf<vmReachableBytes>(thread); }
VmStatus natPersistObject(VmThread* thread) {
    // Argument 1 is a Java boolean held as an int; a nonzero value counts as true.
    return vmPersistObject(thread, objectArg(thread), natIntArg(thread, 1) != 0);
}
VmStatus natPersistStep(VmThread* thread) { return vmSavePersistentNow(thread); }
VmStatus natPersistRootSlot(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread), vmPersistRootSlot(thread));
    return status::kOk;
}
VmStatus natSetPersistRootSlot(VmThread* thread) {
    vmSetPersistRootSlot(thread, objectArg(thread));
    return status::kOk;
}
VmStatus natVmPersistObject(VmThread* thread) {
    JavaSlot::setReference(natArgs(thread), vmPersistentStoreObject(thread));
    return status::kOk;
}
VmStatus natDeletePersistentRoot(VmThread* thread) {
    // The int's bits are taken as unsigned, so -1 reaches the service as 4294967295.
    vmDeletePersistentRoot(thread, static_cast<std::uint32_t>(natIntArg(thread, 0)));
    return status::kOk;
}
VmStatus natClearPersistBit(VmThread* thread) { return vmPersistBitClear(thread, objectArg(thread)); }
VmStatus natSetPersistBit(VmThread* thread) { return vmPersistBitSet(thread, objectArg(thread)); }
// Only asks about the bit, unlike natClearPersistBit. The sense is inverted: 1 means the bit is
// clear.
VmStatus natPersistBitClear(VmThread* thread) {
    bool clear = false;
    if (const VmStatus s = vmPersistBitIsClear(thread, objectArg(thread), &clear)) return s;
    setBool(thread, clear);
    return status::kOk;
}

VmStatus natPushOnVmList(VmThread* thread) { return vmPushOnVmList(thread, objectArg(thread)); }

// An object's own method table, with the object that takes its abstract methods' calls.
VmStatus natEngineBindMethods(VmThread* thread) { return hostsvc::vmAttachMethodRecord(thread); }

// Row 1113: the name (a byte array of up to 511 bytes) packed as method
// names are stored, then the object's method table entries of that name cleared.
VmStatus natEngineHideMethod(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const ObjectRef object = natRefArg(thread, 0);
    const ObjectRef name = natRefArg(thread, 1);
    if (vmRefHandle(object) == 0 || vmRefHandle(name) == 0) return status::kNullPointer;
    // Room for 511 name bytes and the terminating zero.
    std::uint8_t text[512];
    if (const VmStatus s = vmByteArrayToText(thread, name, reinterpret_cast<char*>(text), sizeof text)) return s;
    // strlen measures the name, so a zero byte inside the array ends it early.
    const std::uint32_t length = vmPackNameInPlace(text, static_cast<std::uint32_t>(std::strlen(reinterpret_cast<char*>(text))));
    // Packing in place leaves the tail of the unpacked name behind. If 10 bytes pack to 8, text[8]
    // becomes the zero that cuts off the two stale ones; vmHideRecordMethod gets no length and
    // depends on it. The packed length must not exceed 511.
    text[length] = 0;
    hostsvc::vmHideRecordMethod(vm, object, text);
    return status::kOk;
}

// --- secure-old-objects mode -------------------------------------------------------------------

VmStatus natSetSecureOldObjects(VmThread* thread) { return vmSetSecureOldObjects(thread, natIntArg(thread, 0) != 0); }
VmStatus natSecureOldObjectsOn(VmThread* thread) {
    setBool(thread, vmSecureOldObjectsOn(thread));
    return status::kOk;
}
VmStatus natMarkObjectOld(VmThread* thread) { return vmMarkObjectOld(thread, objectArg(thread), true); }
VmStatus natClearObjectOld(VmThread* thread) { return vmMarkObjectOld(thread, objectArg(thread), false); }
VmStatus natIsObjectOld(VmThread* thread) {
    bool old = false;
    if (const VmStatus s = vmObjectIsOld(thread, objectArg(thread), &old)) return s;
    setBool(thread, old);
    return status::kOk;
}
VmStatus natAnyOldObjects(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    // Evaluated left to right: the old-object set is asked only when the mode is on and the
    // changed flag is set; otherwise the answer is false.
    setBool(thread, vmIsSecureOldObjects(vm) && vmStateFlag(vm, vmstate::kOldObjectsChanged) && hostsvc::vmAnyOldObjects(vm));
    return status::kOk;
}
// Not tied to the mode or the changed flag, unlike natAnyOldObjects.
VmStatus natOldObjectCount(VmThread* thread) {
    setWord(thread, hostsvc::vmCountOldObjects(natServiceVm(thread)));
    return status::kOk;
}
VmStatus natAnyOldStoredObject(VmThread* thread) {
    // Stores the service's number as returned, not reduced to 0 or 1; the last argument is all
    // that sets this row apart from natCountOldStoredObjects.
    setWord(thread, hostsvc::vmCountOldGroupMembers(natServiceVm(thread), true));
    return status::kOk;
}
VmStatus natCountOldStoredObjects(VmThread* thread) {
    setWord(thread, hostsvc::vmCountOldGroupMembers(natServiceVm(thread), false));
    return status::kOk;
}
VmStatus natClearOldObjects(VmThread* thread) {
    hostsvc::vmClearOldObjects(natServiceVm(thread));
    return status::kOk;
}

// --- event-log sources -------------------------------------------------------------------------

VmStatus natEventSourceName(VmThread* thread) {
    natServiceVm(thread);
    std::vector<std::uint8_t> name;
    // Stays null when the id has no registered name, which Java sees as a null result with no
    // exception.
    ObjectRef out = 0;
    if (hostsvc::vmEventLogRegisteredName(static_cast<std::uint64_t>(natLongArg(thread, 0)), &name)) {
        out = natNewByteArray(thread, name.data(), static_cast<std::int32_t>(name.size()));
        // Without this test, a failed allocation would look like an unregistered id.
        if (!out) return status::kOutOfMemory;
    }
    JavaSlot::setReference(natArgs(thread), out);
    return status::kOk;
}
VmStatus natEventSourceGuids(VmThread* thread) {
    natServiceVm(thread);
    // This one list gives both the array length and the data copied, so the two agree: 3 ids make
    // a long array of length 3.
    const std::vector<std::uint64_t> guids = hostsvc::vmEventLogRegisteredGuids();
    const ObjectRef array = vmNewArray(thread, jtype::kLong, static_cast<std::int32_t>(guids.size()), false);
    if (!array) return status::kOutOfMemory;
    // With no ids the window is skipped and an empty array, not null, is returned.
    if (!guids.empty()) {
        // The array was made without the one-block flag and may lie in pieces, so it is filled
        // through a window instead of a plain pointer.
        ArrayWindow w(thread, array, false);
        if (const VmStatus s = w.write(guids.data(), 0, static_cast<std::uint32_t>(guids.size()))) return s;
    }
    JavaSlot::setReference(natArgs(thread), array);
    return status::kOk;
}

} // namespace tarnel::jvm
