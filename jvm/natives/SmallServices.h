// SmallServices: one-line VM services over loaded modules, objects, the
// old-object marks and the event log, for the core natives and the host
// layer. Each takes the VM from the calling thread (or, without a thread
// argument, uses the library's one VM instance), runs the flash edition
// check where it reads module or object data, and forwards to one operation
// of the core, the linker or the host layer. Without a VM they answer 0,
// false, nothing or an empty text.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnel::jvm {

struct VmThread;

// --- objects ---------------------------------------------------------------------------
// The instance words of the object's class x 4 plus the 8-byte header; 0 for null.
std::uint32_t vmObjectSizeBytes(VmThread* thread, ObjectRef object);
// A flash-resident object is made writable and marked a string (header bit
// 27); the object itself, or with `intern` its interned string. 0 for null
// or when the object cannot be made writable or interned.
ObjectRef vmStringFor(VmThread* thread, ObjectRef object, bool intern);
// For a member of a read-only object group, the reference through the
// group's head handle with the member's word offset inside the group, which
// addresses the same bytes; any other reference comes back unchanged.
ObjectRef vmGroupRelativeRef(VmThread* thread, ObjectRef object);

// --- the marks of the secure-old-objects set -------------------------------------------
// 53 for null; a reference that names no live object is 60. The test gives
// true when the object's mark is clear (and for every object while the
// mode is off).
VmStatus vmObjectMarkClear(VmThread* thread, ObjectRef object);
VmStatus vmObjectMarkSet(VmThread* thread, ObjectRef object);
VmStatus vmObjectIsUnmarked(VmThread* thread, ObjectRef object, bool* unmarked);

// --- the changed-object set (the old-object set of secure-old-objects mode) -------------
// Marks the object changed unless it is excluded from the set (a constant of
// a module's data record); nothing while the set does not exist. 0.
VmStatus vmMarkObjectChanged(VmThread* thread, ObjectRef object);
// While the mode is on and the set changed since its last empty walk: the
// first marked handle; 0 when none is marked (the walk then closes) or the
// mode is off.
std::uint32_t vmFirstChangedObject(VmThread* thread);
// The marked objects stored as object group members in flash; 1 at the
// first one with `stopAtFirst`.
std::uint32_t vmCountChangedFlashObjects(VmThread* thread, bool stopAtFirst);

// --- loaded modules by their code record handle ------------------------------------------
// The code header's flag bit 3 and the data section's flag bit 3 of the
// loaded module; false when the handle names no loaded module.
bool vmModuleCodeLinked(VmThread* thread, std::uint32_t codeRecord);
bool vmModuleDataLinked(VmThread* thread, std::uint32_t codeRecord);
// Copies of the loaded module's code record and data record as they were
// installed (every fixup reset); nothing when the handle names no loaded
// module or the copy cannot be made. The copies own their bytes.
std::optional<std::vector<std::uint8_t>> vmModuleUnlinkedCode(VmThread* thread, std::uint32_t codeRecord);
std::optional<std::vector<std::uint8_t>> vmModuleUnlinkedData(VmThread* thread, std::uint32_t codeRecord);
// The module-number word of a stored code record (header offset 4), else
// that of its data record; 0 when neither holds one or the handle names no
// record.
std::uint32_t vmModuleNumberOfRecord(std::uint32_t codeRecord);

// --- host and event log -------------------------------------------------------------------
// False when `flag` is set; otherwise whether the host reports activity
// since the VM last looked or a device message waits.
bool vmHostActive(VmThread* thread, bool flag);
// The text of event-log entry `index`, cut to the buffer; empty without a VM.
void vmSvcEventLogText(std::uint32_t index, char* buffer, std::uint32_t size);

// --- collector and statistics (the library's one VM; 0 without it) -----------------------
// The collector's pending work: handles in use beyond the low-handle point,
// else what its last idle step gave.
std::uint32_t vmCollectorBacklog();
// One word of the VM's two per-module statistics tables by module slot;
// 0 for a slot outside the tables.
std::uint32_t vmModuleStatA(std::uint32_t index);
std::uint32_t vmModuleStatB(std::uint32_t index);
std::uint32_t vmStatWord();
// ((w x 1440 + 75) / 151) x 256 / 1024 in 64-bit arithmetic, w the
// collector's average of group bytes, or its counter while the average is 0.
std::uint64_t vmScaledEstimate();
// Over the threads not left out of statistics (thread flag kUncounted):
// those from the internal-RAM pool and the others, the lazy ones, the busy
// ones (not lazy) and among those the ones not from the pool. All 0 without
// a VM.
struct ThreadCounts {
    std::uint32_t iram = 0, other = 0, lazy = 0, busy = 0, busyOther = 0;
};
ThreadCounts vmThreadCounts();

// --- object words and VM state ------------------------------------------------------------
// When word 1 of the object holds an array of length n: n XOR h, where h
// starts at 0 and takes h x 31 + byte over the first n bytes of the array's
// storage (bytes read as unsigned). 0 for null, a dead reference, an object
// of fewer than two words or a word 1 that holds no array.
std::uint32_t vmArrayHash(VmThread* thread, ObjectRef object);
inline std::uint32_t vmIdentity(std::uint32_t x) { return x; }
// The reference in word 3 of the object; 0 for null, a dead reference or an
// object of fewer than four words.
ObjectRef vmObjectWord3(VmThread* thread, ObjectRef object);
// Makes the object writable and stores `value` in its word 3: 0; 53 for
// null, 60 for a dead reference or an object of fewer than four words (the
// word lies outside it), 52 when the object cannot be made writable.
VmStatus vmSetObjectWord3(VmThread* thread, ObjectRef object, ObjectRef value);
// Sets or clears bit 25 of the VM state word (fast reset permitted); nothing without a VM.
void vmSetStateBit25(bool on);
// The host's reset-activity slot through the VM; nothing without a VM.
void vmResetActivity();

} // namespace tarnel::jvm
