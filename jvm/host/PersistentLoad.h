// PersistentLoad: the start's pass over the persistent store.
//
// Every record of "VMPersist" carries a generation, a zero word and its
// objects back to back (8-byte header, body). The pass re-attaches each
// object to its handle as a persistent flash object, passes over records of
// an unfinished commit (a generation not below the current one), drops the
// handles of objects whose class is gone, and refuses a corrupt store.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

// Why a store is corrupt.
namespace storecorrupt {
inline constexpr std::uint32_t kModuleWord = 0, kGenerationOrder = 1, kShortBlock = 2, kBlockPastRecord = 3,
                               kLooseObjects = 4, kEmptyRecord = 5;
}

struct StoreWalk {
    VmStatus status = 0;          // 0, or 17 for a corrupt store
    std::uint32_t generation = 0; // the corrupt record's generation
    std::uint32_t reason = 0;     // storecorrupt::
    std::uint32_t newer = 0;      // records of an unfinished commit
    std::uint32_t loaded = 0, dropped = 0;  // handles
};

// Walks "VMPersist" with the current generation and the maps as they stand;
// the handle table is finished after it (free handles chained anew).
StoreWalk vmStoreWalkRecords(VmInstance* vm);

// The load: reads the store's roots, then walks (printing "VM:+LS" and
// "VM:-LS" around it). A corrupt store writes the trace "PSCR" with the
// generation and the reason and stops the VM with fatal error 17.
VmStatus vmStoreLoad(std::uint32_t* newer);

} // namespace tarnel::jvm
