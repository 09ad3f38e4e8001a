// CollectorState: the visit state that marking keeps in the instance.
//
// A visit marks every object reachable from the roots it is given. Marking
// recurses a bounded depth and then defers references to a small mark stack;
// when that is full the handle gets the grey bit and a rescan of the handle
// table finds it again, so a visit needs no memory. The visited list keeps
// the first 1024 marked handles so that small visits clear their marks
// cheaply; its count keeps counting to show overflow.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;

inline constexpr std::uint32_t kVisitedListSize = 1024;
inline constexpr std::uint32_t kMarkStackSize = 100;
inline constexpr std::uint32_t kMarkDepthLimit = 30;

struct CollectorState {
    std::uint8_t markValue = hstate::kMarked;
    std::uint32_t groupRootHandle = 0;
    std::uint32_t visited[kVisitedListSize] = {};
    std::uint32_t visitedCount = 0;
    ObjectRef markStack[kMarkStackSize] = {};
    std::uint32_t stackCount = 0;
    std::uint32_t pending = 0;  // stacked and grey references
    std::uint32_t markCounter = 0;
    ObjectRef offender = 0;      // first non-persistable object of the visit
    bool abandoned = false;      // a pending host message stopped the visit
    std::uint32_t startTick = 0;
    std::uint32_t lastPollTick = 0;
    std::uint32_t prePassFailures = 0;
    std::uint32_t lastReclaimTick = 0;
    bool reclaimedBefore = false;
    std::uint32_t stressCounter = 0;  // the hard test mode's collection kinds
    // Tests: true makes this handle or object storage allocation fail (the
    // transient heap has a hook of its own).
    bool (*allocationFault)() = nullptr;
    bool stress = false;              // the hard test mode switched on at run time (tests)
    std::uint64_t collections[5] = {};  // per kind, for the statistics
    std::uint32_t groupCopiedBytes = 0;  // copied out of object groups since the last persistent pass
    std::uint32_t groupCopiedCount = 0;
    // The persistent store's generations: the current one (written into each
    // loose record as it is retired) and the one at the last persistent pass.
    std::uint32_t storeGeneration = 1;
    std::uint32_t ppoGeneration = 1;
    ObjectRef storeRoot = 0;  // the persistent store's root object, a root of every collection
    std::uint32_t workBufferFlashBytes = 0;  // flash-backed work buffers: no collection while non-zero
    // The persistent store's write-backs, installed by the host layer when it
    // opens the store (null without one): the store root and the generation
    // into their root records, and the dirty bits stamped with the generation.
    VmStatus (*saveStoreRoots)(VmInstance*) = nullptr;
    VmStatus (*writeDirtyBits)(VmInstance*) = nullptr;
    // Marks the handle's object dirty in the store's dirty bits (clears its
    // bit): the string-table sweep calls it for each string it removes.
    void (*markDirty)(VmInstance*, std::uint32_t handle) = nullptr;
    // The scan for protected content before objects go to flash, installed
    // with the old-object set of secure-old-objects mode: 0, or 76 after
    // reporting the protected object.
    VmStatus (*contentCheck)(VmInstance*) = nullptr;
    std::uint32_t idleCleanupTicks = 0;
    bool transientCompactionWanted = false;
    std::uint32_t groupBytesCounter = 0;  // in 256ths, for the idle average
    std::uint32_t groupBytesAverage = 0;
    std::uint32_t idleTicks = 0;
    VmStatus lastIdleResult = 0;  // what the last idle step gave
    std::uint32_t flashLowTest = 0;       // the flash-low test amount
    // The host layer's flash and handle margins (0: none short); null until installed.
    std::uint32_t (*flashMargin)(VmInstance*, bool second) = nullptr;
    std::uint32_t (*handleMargin)(VmInstance*, bool second) = nullptr;
};

} // namespace tarnel::jvm
