/*
 * Keeps a singly linked list of nodes in the transient heap, each pairing a host record with the
 * positions array it belongs to. A node is allocated first and linked in by a second call. It
 * leaves the list either by its array, which hands the record back to the caller, or in a sweep
 * that frees the record through the host. Links are device addresses, so a node that moves needs
 * the one word naming it rewritten.
 */
#include "jvm/core/EventLogSnapshots.h"

#include "jvm/core/ObjectStorage.h"

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kRecordField = 0, kArrayField = 4, kNextField = 8;

std::uint8_t* nodeAt(DeviceAddr a) { return devPtr<std::uint8_t>(a); }

// The word that names the node at `a`: the list head or a node's next field.
std::uint32_t* linkTo(VmInstance* vm, DeviceAddr a) {
    // Tracks the word holding the address rather than the node, so the head and a middle node are
    // handled alike: in A, B, C the link to B is A's next field.
    std::uint32_t* link = &vm->eventLogSnapshots;
    while (*link != 0 && *link != a) link = reinterpret_cast<std::uint32_t*>(nodeAt(*link) + kNextField);
    return *link == a ? link : nullptr;
}

} // namespace

// The node's fields are not filled in here; vmHoldSnapshot writes them without a null check, so
// callers must test the result first.
void* vmNewSnapshotNode(VmInstance* vm) {
    return vmTransientHeapAllocRetry(vm, kSnapshotNodeBytes, ttag::kEventLogNode);
}

void vmHoldSnapshot(VmInstance* vm, void* node, std::uint32_t record, ObjectRef positions) {
    auto* n = static_cast<std::uint8_t*>(node);
    wrU32(n + kRecordField, record);
    wrU32(n + kArrayField, positions);
    wrU32(n + kNextField, vm->eventLogSnapshots);
    vm->eventLogSnapshots = devAddr(n);
}

// Matches on the handle alone, ignoring the word index. The caller becomes responsible for the
// returned record; 0 means a null reference or no match.
std::uint32_t vmDropSnapshot(VmInstance* vm, ObjectRef positions) {
    if (vmRefHandle(positions) == 0) return 0;
    for (DeviceAddr a = vm->eventLogSnapshots; a != 0; a = rdU32(nodeAt(a) + kNextField)) {
        std::uint8_t* n = nodeAt(a);
        if (vmRefHandle(rdU32(n + kArrayField)) != vmRefHandle(positions)) continue;
        const std::uint32_t record = rdU32(n + kRecordField);
        *linkTo(vm, a) = rdU32(n + kNextField);
        vmTransientHeapFree(&vm->transient, n);
        return record;
    }
    return 0;
}

// Returns the number of nodes removed, counting those whose record is 0, for which the host is not
// called.
std::uint32_t vmDropDeadSnapshots(VmInstance* vm, const std::function<bool(ObjectRef)>& dead) {
    std::uint32_t dropped = 0;
    std::uint32_t* link = &vm->eventLogSnapshots;
    while (*link != 0) {
        std::uint8_t* n = nodeAt(*link);
        if (!dead(rdU32(n + kArrayField))) {
            link = reinterpret_cast<std::uint32_t*>(n + kNextField);
            continue;
        }
        // Record and next are read before the node is freed. The link then names the successor, so
        // it must not advance: with B dead in A, B, C, A's next field becomes C and is tested
        // next.
        const std::uint32_t record = rdU32(n + kRecordField);
        *link = rdU32(n + kNextField);
        vmTransientHeapFree(&vm->transient, n);
        if (record) vm->host->freeRecord(record);
        ++dropped;
    }
    return dropped;
}

bool vmIsSnapshotRecord(const VmInstance* vm, std::uint32_t record) {
    if (record == 0) return false;
    for (DeviceAddr a = vm->eventLogSnapshots; a != 0; a = rdU32(nodeAt(a) + kNextField))
        if (rdU32(nodeAt(a) + kRecordField) == record) return true;
    return false;
}

std::uint32_t vmSnapshotCount(const VmInstance* vm) {
    std::uint32_t n = 0;
    for (DeviceAddr a = vm->eventLogSnapshots; a != 0; a = rdU32(nodeAt(a) + kNextField)) ++n;
    return n;
}

// The walk stops before reading the old node, so only its address matters. False means no link
// names it.
bool vmRelocateSnapshotNode(VmInstance* vm, std::uint8_t* oldPayload, std::uint8_t* newPayload) {
    std::uint32_t* link = linkTo(vm, devAddr(oldPayload));
    if (!link) return false;
    *link = devAddr(newPayload);
    return true;
}

} // namespace tarnel::jvm
