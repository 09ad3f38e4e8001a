// EventLogSnapshots: the event log's list of live snapshots.
//
// A snapshot is a pool record holding copies of the log's entries, handed to
// Java code as an int array of the copies' positions. The log holds each
// such array until it is released or dies: one 12-byte node per snapshot in
// transient memory (tag 17) {u32 snapshot record handle, u32 position
// array, u32 device address of the next node}, the first node named by the
// instance. Compaction moves nodes; the list is re-pointed through
// `vmRelocateSnapshotNode`.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>
#include <functional>

namespace tarnel::jvm {

inline constexpr std::uint32_t kSnapshotNodeBytes = 12;

// A new node, not yet on the list (52 is the caller's answer when null).
void* vmNewSnapshotNode(VmInstance* vm);
// Fills the node and puts it at the head of the list.
void vmHoldSnapshot(VmInstance* vm, void* node, std::uint32_t record, ObjectRef positions);
// Takes the node that holds `positions` off the list and frees it; the
// snapshot record it held, 0 when the log holds no such array.
std::uint32_t vmDropSnapshot(VmInstance* vm, ObjectRef positions);
// Takes off the list every node whose position array `dead` answers true
// for and frees it with its snapshot record: the collector's sweep, for
// arrays Java code dropped without releasing them. The number dropped.
std::uint32_t vmDropDeadSnapshots(VmInstance* vm, const std::function<bool(ObjectRef)>& dead);
// Whether a live snapshot lives in that record.
bool vmIsSnapshotRecord(const VmInstance* vm, std::uint32_t record);
std::uint32_t vmSnapshotCount(const VmInstance* vm);
// Re-points whatever names the node at `oldPayload` (the list head or the
// node before it); false when the node is not on the list.
bool vmRelocateSnapshotNode(VmInstance* vm, std::uint8_t* oldPayload, std::uint8_t* newPayload);

} // namespace tarnel::jvm
