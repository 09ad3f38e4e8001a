/*
 * Turns free flash and free handles into shortfall figures, where 0 means enough, and hands both
 * calculations to the collector as function pointers. A test amount kept in the collector state
 * raises the flash figure; setting it signals flash low at once when either figure is nonzero. The
 * size check uses the same reserve and may run a collection before it answers.
 */
#include "jvm/host/FlashMargins.h"

#include "jvm/core/CollectionPolicy.h"
#include "jvm/core/Collector.h"

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kGroupCopyBytes = 0x10000;

std::int64_t freeFlashBytes(const VmInstance* vm) { return vm->host->freeSpace(); }

} // namespace

std::uint32_t vmFlashMargin(VmInstance* vm, bool secondReserve) {
    CollectorState& c = vm->collector;
    // Signed 64-bit sums can go below zero instead of wrapping: reserve 1000, free 1500 and
    // nothing copied give -500, which a test amount of 600 lifts to 100.
    std::int64_t e = std::int64_t{vm->flashReserve} - freeFlashBytes(vm) - c.groupCopiedBytes;
    if (secondReserve) e -= vm->marginFigures[0];
    e += c.flashLowTest;
    if (e >= 0) return static_cast<std::uint32_t>(e);
    // A test amount too small to cause a shortfall is dropped, so merely asking for the margin can
    // change the collector state.
    c.flashLowTest = 0;
    return 0;
}

std::uint32_t vmHandleMargin(VmInstance* vm, bool secondReserve) {
    const CollectorState& c = vm->collector;
    const std::int64_t spare = vm->marginFigures[1];
    const std::int64_t reserve = secondReserve ? vm->marginFigures[2] : 0;
    const std::int64_t r = spare - std::int64_t{vm->host->freeRecords()} - c.groupCopiedCount - reserve;
    if (r > 0) return static_cast<std::uint32_t>(r);
    // Handles matter only once the records show no shortfall; the two are never added together.
    const std::int64_t freeHandles = std::int64_t{vm->handles.count} - vm->handlesInUse;
    const std::int64_t h = spare - freeHandles - c.groupCopiedCount - vm->quarantinedHandles - reserve;
    if (h <= 0) return 0;
    vmTraceValue(vm, "GRON", h);
    return static_cast<std::uint32_t>(h);
}

void vmSetFlashLowTest(VmInstance* vm, std::uint32_t amount) {
    vm->collector.flashLowTest = amount;
    if (amount == 0) return;
    // This call may clear the amount just stored; the handle margin can still raise the signal.
    const bool flashShort = vmFlashMargin(vm, false) != 0;
    const bool handlesShort = vmHandleMargin(vm, false) != 0;
    if (flashShort || handlesShort)
        vmSignalFlashLow(vm);
    else
        vm->collector.flashLowTest = 0;
}

std::uint32_t vmFlashLowTest(const VmInstance* vm) { return vm->collector.flashLowTest; }

void vmDetectFlashLowNow(VmInstance* vm) { vmDetectFlashLow(vm); }

bool vmHasFlashForSize(VmInstance* vm, std::uint32_t size) {
    if (std::int64_t{size} + vm->flashReserve < freeFlashBytes(vm)) return true;
    if (vm->collector.groupCopiedBytes <= kGroupCopyBytes) return false;
    vmCollect(vm, gckind::kFlash);
    return std::int64_t{size} + vm->flashReserve < freeFlashBytes(vm);
}

bool vmActivitySinceFlashLow(VmInstance* vm, bool flag) {
    if (flag) return false;
    const std::uint32_t last = vm->host->lastActivityTime ? vm->host->lastActivityTime() : 0;
    return last != vm->flashLowSignalTick || (vm->host->peekMessage && vm->host->peekMessage(true));
}

std::uint64_t vmGroupBytesEstimate(const VmInstance* vm) {
    const CollectorState& c = vm->collector;
    const std::uint64_t a = c.groupBytesAverage ? c.groupBytesAverage : c.groupBytesCounter;
    // Adding 75 rounds the division by 151 to the nearest whole number before scaling: 151 gives
    // 1440, then 360.
    return (a * 1440 + 75) / 151 * 256 / 1024;
}

void vmInstallFlashMargins(VmInstance* vm) {
    vm->collector.flashMargin = vmFlashMargin;
    vm->collector.handleMargin = vmHandleMargin;
}

} // namespace tarnel::jvm
