// PersistentObjects: object graphs made persistent in flash, and the pass
// that deletes the persistent records no live object needs any more.
//
// Persisting packs every object reachable from a root (that is not yet in a
// loose persistent record) into flash records of one object each, which
// are retired at once into loose persistent records on the persistent
// store's list: word 0 the record's own store generation, word 1 zero. Inside a deferred
// scope (the persistent-store lock's monitor) requests are only noted on the
// handle and carried out when the outermost scope ends. The persistent-object
// pass walks the store's list after a full marking and deletes each run of
// consecutive loose records that hold no marked object with one range
// deletion.
#pragma once

#include "jvm/core/Collector.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kDeferredRequestLimit = 2048;
inline constexpr std::uint32_t kPersistChunkBytes = 10240;

// Runs `attempt`; on 52 reclaims the transient heap's recorded shortfall
// (when one is recorded) with `reason` and tries again, then 10240 bytes
// with `reason` + 1 and tries once more.
template <typename Attempt>
VmStatus vmRetryAfterReclaim(VmInstance* vm, std::uint32_t reason, Attempt attempt) {
    // The reclaims below may collect before the flash records are made
    // again; the hard test mode collects before the first attempt too.
    vmStressReclaim(vm);
    VmStatus s = attempt();
    if (s == status::kOutOfMemory && vm->transient.lastFailed != 0) {
        vmReclaimMemory(vm, vm->transient.lastFailed, reason);
        s = attempt();
    }
    if (s == status::kOutOfMemory) {
        vmReclaimMemory(vm, kPersistChunkBytes, reason + 1);
        s = attempt();
    }
    return s;
}

// Before objects are packed into flash in secure-old-objects mode: when the
// scan finds protected content, the host's security mode decides: 2 lets
// the packing go on (0); otherwise the process trace "PTCP" is written and
// mode 0 refuses with 76, while mode 1 reports fatal VM error 76 and goes on.
VmStatus vmCheckProtectedContent(VmInstance* vm);

// 0, 72 (a non-persistable object or a weak reference in the graph), 52, 12.
VmStatus vmMakePersistent(VmInstance* vm, ObjectRef root, bool immediate);
// vmMakePersistent with memory reclaim and up to two retries.
VmStatus vmMakePersistentRetry(VmInstance* vm, ObjectRef root, bool immediate);
// Packs the objects of the running visit into loose persistent records.
VmStatus vmPersistVisited(VmInstance* vm);
// The collector's pre-pass: the persistent store's root made persistent.
VmStatus vmPersistStoreRoot(VmInstance* vm);
inline ObjectRef vmGetStoreRoot(const VmInstance* vm) { return vm->collector.storeRoot; }
inline void vmSetStoreRoot(VmInstance* vm, ObjectRef root) { vm->collector.storeRoot = root; }
// The generation for a record about to join the store's list; the store
// moves on to the next one, so records on the list carry rising
// generations. Past 0xFFFF0000 it is fatal VM error 16.
std::uint32_t vmStampStoreGeneration(VmInstance* vm);
// Commits what the store's list holds: its root and current generation are
// written back into their root records (0 when no store is open).
VmStatus vmCommitStoreRoots(VmInstance* vm);
// Inside a deferred scope only notes that the dirty bits are pending (0);
// otherwise the store root is made persistent and the dirty bits written.
VmStatus vmCommitPersistentStore(VmInstance* vm);
void vmBeginDeferredPersistence(VmInstance* vm);
VmStatus vmEndDeferredPersistence(VmInstance* vm);
// The persistent-object pass over the store's records; 9 (after reporting
// the fatal error) when the list does not end.
VmStatus vmPersistentObjectPass(VmInstance* vm);
// The quick pass, without a marking: records written since the last
// persistent-object pass supersede the older records whose every object has
// moved on; those are deleted. Nothing happens (0) without a new generation.
VmStatus vmQuickPersistentPass(VmInstance* vm);

// Graph services. The flash bytes of the objects reachable from `root`: a
// group member's whole group record (each record once), any other object
// its block.
std::uint32_t vmReachableFlashBytes(VmInstance* vm, ObjectRef root);
// Copies every object reachable from `root` into RAM: 0, or 52 (too many
// objects for one visit, or no memory even after the objects outside the
// graph were moved to flash to make room; a read-only group member cannot
// be copied either).
VmStatus vmMakeGraphWritable(VmInstance* vm, ObjectRef root);
// Packs the RAM objects reachable from `root` that are no group members
// into new flash chunks of at most 10240 bytes: 0 or 52.
VmStatus vmMoveGraphToFlash(VmInstance* vm, ObjectRef root);

} // namespace tarnel::jvm
