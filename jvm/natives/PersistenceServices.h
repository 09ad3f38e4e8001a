// PersistenceServices: what natives ask of object groups, the persistent
// store and the old-object set of secure-old-objects mode.
//
// Each takes the calling thread and reaches the VM through it after the
// flash edition check; the work itself is the core's (object groups,
// persistent objects) and the host layer's (the store's dirty bits, the
// old-object set, the persistent flags).
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

// --- object groups ---------------------------------------------------------------------------
// 53 null; 0 when the graph went into a read-only group (or already lies
// in one); 15 when it is too big; another failure's status.
VmStatus vmGroupObjectFor(VmThread* thread, ObjectRef object);
// 53 null; an object outside a group comes back as it is; a group head is
// copied back into RAM (*out its new reference); a member that is not the
// head gives 60.
VmStatus vmUngroupObject(VmThread* thread, ObjectRef object, ObjectRef* out);
bool vmIsGroupMember(VmThread* thread, ObjectRef object);
// The reference that names a group member through its head's handle; any
// other object as it is.
ObjectRef vmGroupReferenceOf(VmThread* thread, ObjectRef object);
// The group bytes reachable from the object; the traced form adds them to
// the collector's running counters and prints "LMM: %d\n".
std::uint32_t vmGroupFlashBytes(VmThread* thread, ObjectRef object);
std::uint32_t vmGroupFlashBytesTraced(VmThread* thread, ObjectRef object);

// --- graphs and the persistent store ---------------------------------------------------------
// 53 null; the RAM objects reachable from the object go to flash chunks.
VmStatus vmCommitReachable(VmThread* thread, ObjectRef object);
// 53 null; every object reachable from it copied into RAM: 0 or 52.
VmStatus vmMakeReachableWritable(VmThread* thread, ObjectRef object);
std::uint32_t vmReachableBytes(VmThread* thread, ObjectRef object);
// The object made persistent, at once with `immediate`, else at the end
// of the deferred scope; memory is reclaimed and the step retried twice.
VmStatus vmPersistObject(VmThread* thread, ObjectRef object, bool immediate);
// Deferred: noted for the scope's end (0); else the store root persisted
// and the dirty bits written.
VmStatus vmSavePersistentNow(VmThread* thread);
ObjectRef vmPersistRootSlot(VmThread* thread);
void vmSetPersistRootSlot(VmThread* thread, ObjectRef object);
// The object whose monitor holds persistence requests back.
ObjectRef vmPersistentStoreObject(VmThread* thread);
// Removes a root record from the store; nothing for 0 or another record.
void vmDeletePersistentRoot(VmThread* thread, std::uint32_t record);
// The store's per-handle dirty bits: 53 null.
VmStatus vmPersistBitClear(VmThread* thread, ObjectRef object);
VmStatus vmPersistBitSet(VmThread* thread, ObjectRef object);
VmStatus vmPersistBitIsClear(VmThread* thread, ObjectRef object, bool* clear);

// --- the weak-reference list ------------------------------------------------------------------
// 53 null; 60 for an array (its header bit would name an element type) or
// a dead reference; 71 for a read-only group member, 52 when the object
// cannot be copied to RAM. The object becomes a weak reference at the head
// of the VM's list (its data word 1 the old head); one already on the list
// stays where it is, so the list never loops.
VmStatus vmPushOnVmList(VmThread* thread, ObjectRef object);

// --- secure-old-objects mode -------------------------------------------------------------------
// On: persistent flag 5, the option bit and the old-object set (52 when it
// cannot be made, the mode then stays off); off: all three go.
VmStatus vmSetSecureOldObjects(VmThread* thread, bool on);
bool vmSecureOldObjectsOn(VmThread* thread);
// Null does nothing (false); 60 for a reference that names no live object.
VmStatus vmMarkObjectOld(VmThread* thread, ObjectRef object, bool old);
VmStatus vmObjectIsOld(VmThread* thread, ObjectRef object, bool* old);

} // namespace tarnel::jvm
