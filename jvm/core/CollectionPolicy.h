// CollectionPolicy: when the collector runs and what a failed allocation does.
//
// Collections start by four roads: the idle policy (the run loop when the
// device idles), memory reclaim (any allocation that failed), the flash-low
// handling, and explicit requests. Times come from the host's ticks:
// short idle 5 s, long idle 20 s, reclaims closer than 4 s skip the young
// collection.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

VmStatus vmIdlePolicy(VmInstance* vm, bool periodic);
// The collector's pending work: the handles in use beyond the point where
// fewer than the free-handle reserve (500) remain, or, when none are, the
// status the last idle step gave (0 before the first).
std::uint32_t vmCollectorPendingWork(const VmInstance* vm);
VmStatus vmCollectForHandles(VmInstance* vm);
bool vmHandleFlashLow(VmInstance* vm);
void vmDetectFlashLow(VmInstance* vm);
void vmSignalFlashLow(VmInstance* vm);
VmStatus vmRequestCollection(VmInstance* vm);
VmStatus vmCollectAndSecure(VmInstance* vm);
void vmStartupFlashCheck(VmInstance* vm);
void vmRaiseFlashReserve(VmInstance* vm);
// The flash reserve for RAM of `bytes` (free transient memory and RAM chunk
// buffers): rounded up to 16384, at least 409600, at most 819200.
std::uint32_t vmFlashReserveFor(std::uint32_t bytes);
// The next non-empty record of the host's record table after `*index`.
bool vmNextFlashRecord(VmInstance* vm, std::uint32_t* index, const std::uint8_t** record, std::uint32_t* size);
// The "+CR" pass: compacts transient memory when a flush or reclaim asked for it.
void vmCompactTransient(VmInstance* vm);

} // namespace tarnel::jvm
