// FlashMargins: how far flash and handles are from running short, for the
// collection policy's flash-low signal.
//
// The flash margin is the bytes by which free flash (less what copies out of
// object groups will take) falls below the flash reserve; the handle margin
// the records or handles by which the free ones fall below the spare count.
// A test amount can pretend flash is that much shorter.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

std::uint32_t vmFlashMargin(VmInstance* vm, bool secondReserve);
std::uint32_t vmHandleMargin(VmInstance* vm, bool secondReserve);
void vmSetFlashLowTest(VmInstance* vm, std::uint32_t amount);
std::uint32_t vmFlashLowTest(const VmInstance* vm);
void vmDetectFlashLowNow(VmInstance* vm);
bool vmHasFlashForSize(VmInstance* vm, std::uint32_t size);
bool vmActivitySinceFlashLow(VmInstance* vm, bool flag);
std::uint64_t vmGroupBytesEstimate(const VmInstance* vm);
// Makes the collection policy ask these margins.
void vmInstallFlashMargins(VmInstance* vm);

} // namespace tarnel::jvm
