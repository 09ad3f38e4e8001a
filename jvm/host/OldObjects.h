// OldObjects: the old-object bit set of secure-old-objects mode, and the
// per-object method records of proxy objects.
//
// The old-object set has one bit per handle; marking an object sets its
// handle's bit (never for a constant of a module's data record) and the
// instance's "old objects changed" state bit, which the counting walks clear
// again once they find the set empty.
//
// A per-object method record (MethodRecords.h) gives one object its own
// method table; the host layer makes it from the object's class.
#pragma once

#include "jvm/core/MethodRecords.h"
#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

// --- old-object set ------------------------------------------------------------------------
// 0, or 52 when the set cannot be made; an existing set stays.
VmStatus vmCreateOldObjectSet(VmInstance* vm);
void vmFreeOldObjectSet(VmInstance* vm);
bool vmHasOldObjectSet(const VmInstance* vm);
// A new instance starts without the set of an earlier one, whose memory
// went with it (an instance may be made again at the same address).
void vmForgetOldObjectSet();
void vmMarkOldObject(VmInstance* vm, ObjectRef object);
void vmClearOldObjectBit(VmInstance* vm, ObjectRef object);
bool vmIsOldObject(const VmInstance* vm, ObjectRef object);
bool vmAnyOldObjects(VmInstance* vm);
// The first marked handle while the set changed since its last empty walk;
// 0 when none is marked, which closes the walk (the changed state clears).
std::uint32_t vmFirstOldObject(VmInstance* vm);
std::uint32_t vmCountOldObjects(VmInstance* vm);
// Marked handles whose storage is an object group member's (kind 0x60); 1
// at the first one with `firstOnly`.
std::uint32_t vmCountOldGroupMembers(VmInstance* vm, bool firstOnly);
void vmClearOldObjects(VmInstance* vm);
// Before objects are written to flash: the first dirty handle in use that is
// marked old and is no object group member becomes the non-persistable
// object, is reported ("NPOE") and the answer is 76; else 0.
VmStatus vmCheckOldObjectContent(VmInstance* vm);
ObjectRef vmNonPersistableObject(const VmInstance* vm);

// --- per-object method records ---------------------------------------------------------------
// Gives the object in argument cell 0 of the thread's operand stack its own
// method table, with the target in cell 1: a flash record of 5 bytes per
// virtual slot of the object's class (each slot's method reference where
// the slot resolves, then one byte per slot, 1 for a slot whose call takes
// that method, 0 for one left to the target's proxy dispatch: an abstract
// method's or one that does not resolve), and a node in ring (handle AND
// 31) over it; the object, made writable, gets header bit 26. An earlier
// table of the same handle is replaced. 0; 52 when the object cannot be
// made writable (a read-only group member too) or either record cannot be
// had, nothing then changed; 53 for a null object, 60 for an array.
VmStatus vmAttachMethodRecord(VmThread* t);
// Clears the entry of every slot of the object's method table whose method
// has the packed name, in the flash record and in the node; nothing when the
// object has no table.
void vmHideRecordMethod(VmInstance* vm, ObjectRef object, const std::uint8_t* packedName);
// The method a virtual call of table slot `slot` with `words` argument
// words reaches on an object with a method record: the slot's method once
// resolved; else the proxy dispatch on the record's target object, the
// operand stack rearranged for the dispatcher. 0 when the object has no
// record, the slot is outside its table or the dispatch fails.
std::uint32_t vmInterfaceSlot(VmThread* t, ObjectRef object, std::uint32_t slot, std::uint32_t words);

} // namespace tarnel::jvm
