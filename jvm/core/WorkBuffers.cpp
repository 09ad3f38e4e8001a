/*
 * Hands out zeroed scratch memory, from the transient heap first and from a flash record when that
 * fails. Freeing reads the prefix just before the data to tell the two apart, so callers must pass
 * back the exact pointer they received.
 */
#include "jvm/core/WorkBuffers.h"

#include "jvm/core/FlashEdition.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kTagBytes = 4;

} // namespace

std::uint8_t* vmAllocWorkBuffer(VmInstance* vm, std::uint32_t size, bool retry) {
    if (size > 0xFFFF0000u) return nullptr;
    // Adds the prefix and rounds up to four bytes: size 5 gives 20. The check above keeps the sum
    // from overflowing.
    const std::uint32_t rounded = (size + 15) & ~3u;
    void* block = retry ? vmTransientHeapAllocRetry(vm, rounded, kWorkBufferOwnerTag)
                        : vmTransientHeapAlloc(&vm->transient, rounded, kWorkBufferOwnerTag);
    if (block) {
        auto* prefix = static_cast<std::uint8_t*>(block);
        std::memset(prefix, 0, rounded);
        wrU32(prefix + 4, rounded);
        return prefix + kWorkBufferPrefix;
    }
    CollectorState& c = vm->collector;
    if (std::uint64_t{c.workBufferFlashBytes} + rounded >= 4ull * vm->handles.count) return nullptr;
    // The largest size that passes is 65504: it rounds to 65516 and reaches 65520 with the tag.
    if (rounded + kTagBytes > kWorkBufferRecordLimit) return nullptr;
    const std::uint32_t record = vm->host->addRecord(rounded + kTagBytes);
    if (record == 0) return nullptr;
    const std::uint32_t head[4] = {kWorkBufferTag, 1, rounded, record};
    vm->host->andRecord(head, record, 0, sizeof head);
    static constexpr std::uint8_t kZeros[256] = {};
    // For rounded 600 the pieces start at 16, 272 and 528, the last 76 bytes long.
    for (std::uint32_t at = sizeof head; at < rounded + kTagBytes; at += sizeof kZeros) {
        const std::uint32_t n = rounded + kTagBytes - at < sizeof kZeros ? rounded + kTagBytes - at : sizeof kZeros;
        vm->host->andRecord(kZeros, record, at, n);
    }
    c.workBufferFlashBytes += rounded;
    return devPtr(vmFlashRecordAddress(vm, record)) + kTagBytes + kWorkBufferPrefix;
}

void vmFreeWorkBuffer(VmInstance* vm, std::uint8_t* data) {
    if (!data) return;
    std::uint8_t* prefix = data - kWorkBufferPrefix;
    if (rdU32(prefix) == 0) {
        vmTransientHeapFree(&vm->transient, prefix);
        return;
    }
    CollectorState& c = vm->collector;
    const std::uint32_t rounded = rdU32(prefix + 4);
    // Clamped at zero, since a wrapped count would keep collections blocked.
    c.workBufferFlashBytes -= rounded <= c.workBufferFlashBytes ? rounded : c.workBufferFlashBytes;
    vm->host->freeRecord(rdU32(prefix + 8));
}

} // namespace tarnel::jvm
