// ObjectGroups: read-only object groups in flash.
//
// An application hands the VM the root of an object graph; every RAM object
// reachable from it is packed into one flash record, read in place and never
// written. The first object of the record is the group head; members refer to
// each other as (head handle << 14) | (member data offset - head data
// offset) / 4, while outside objects keep naming a member by its own handle.
// A group whose references all stay inside (closed, header bit 24 on the
// head) is retired at once into a loose persistent record; an open group
// makes its root persistent. Expanding a group copies it back into RAM as
// ordinary objects with fresh handles.
#pragma once

#include "jvm/core/ObjectStorage.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kGroupMaxObjects = 1024;
inline constexpr std::uint32_t kGroupMaxBytes = 61440;
inline constexpr std::uint32_t kGroupHeadDataOffset = 16;
inline constexpr std::uint32_t kFreeHandleReserve = 500;

// Packs the graph from `root` into a new group: 0, 15 (more than 1024
// objects, or more than 61440 packed bytes, or no flash record), 52, 60
// (inconsistent chunk state), 72 (a non-persistable object or a weak
// reference in the graph).
VmStatus vmFormObjectGroup(VmInstance* vm, ObjectRef root);
// vmFormObjectGroup with memory retries and the failure traces; a root
// already in a group, or one that may never be grouped, gives 0 at once.
VmStatus vmGroupObject(VmInstance* vm, ObjectRef root);
// The writable equivalent of a group reference: the group copied into RAM
// as ordinary objects (`*out` the head's new handle). A reference that is
// not a group member comes back as it is; only the head may be expanded
// (else 60).
VmStatus vmExpandGroup(VmInstance* vm, VmThread* thread, ObjectRef ref, ObjectRef* out);
// Bytes of the group records reachable from `root` (0 when the visit
// overflowed its list); with `count` they go into the collector's running
// group counters too.
std::uint32_t vmGroupBytes(VmInstance* vm, ObjectRef root, bool count = true);
// Turns a written group chunk into a loose persistent record: members whose
// handle went elsewhere lose it in flash, the chunk module goes, the others
// become storage kind 0x60.
VmStatus vmRetireGroupChunk(VmInstance* vm, VmModule* chunk, bool commit);

// The packer's pieces, shared with persistence: a RAM chunk module for
// `capacity` bytes of objects, locked against allocation and compaction
// until its owner clears the lock (null without a slot or memory); the data
// bytes an object takes packed (`flatten`: a pieced array whole, as the
// contiguous array it becomes); appending an object to such a chunk, its
// handle pointed at the copy and its old place accounted as freed.
VmModule* vmNewPackingChunk(VmInstance* vm, std::uint32_t capacity);
std::uint32_t vmPackedDataBytes(const VmInstance* vm, std::uint32_t handle, bool flatten);
void vmPackObject(VmInstance* vm, VmModule* chunk, std::uint32_t handle, bool flatten);

// The handle of the head of the group whose record holds the handle's
// object; 0 when the object is not in a group record.
std::uint32_t vmGroupHeadHandle(const VmInstance* vm, std::uint32_t handle);

} // namespace tarnel::jvm
