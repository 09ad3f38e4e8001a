// StoreVerification: the start's check that the persistent objects in flash
// still fit the loaded classes, and the repair of a store that does not.
//
// The pass loads every stored module and the persistent store, collects,
// then checks the store's root object (an array of references whose first
// element is the store's LongIntHashtable) and every persistent object:
// persistable header, valid pieces, array types, element and field
// references of the declared classes, block long enough for its class. A failing object gets the bad
// mark (handle state 0x08). A failure is fatal-error screen 28 (root) or 29
// (objects), which the device continues past, unless a module deletion left
// the check pending (persistent flag 3), when the repair runs quietly: each
// root slot from which a bad object is reachable is cleared.
//
// Callers: the start-up runs it once the code store has been loaded and
// before the link pass.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

// Why the store failed its check; the pass's detail for 17.
namespace storecheck {
inline constexpr std::uint32_t kRootNotArray = 1, kRootNotReferences = 2, kRootEmpty = 3, kRootFirstInvalid = 4,
                               kRootFirstNotTable = 5, kBadPiece = 6, kBadElement = 7, kModuleMissing = 8,
                               kBlockTooShort = 9, kBadField = 10, kFieldType = 11, kNoArrayType = 12,
                               kNotPersistable = 13,
                               kRootBadPiece = 14;
}

// The handle state bit of an object that failed the object check.
inline constexpr std::uint8_t kBadObjectMark = 0x08;

// The root object's problem (storecheck::), 0 when it passes.
std::uint32_t vmStoreRootProblem(VmInstance* vm, ObjectRef root);
// The problem of the persistent object (or group member) at `ref`, 0 when it passes.
std::uint32_t vmStoreObjectProblem(VmInstance* vm, ObjectRef ref);
// The whole pass: 0, or the status of loading the modules or the store.
VmStatus vmVerifyPersistentStore(VmInstance* vm);

} // namespace tarnel::jvm
