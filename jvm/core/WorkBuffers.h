// WorkBuffers: the linker's scratch buffers.
//
// A work buffer is a transient block when transient memory has room; when it
// has not, the buffer lives in a flash record of its own (first word
// 0xFFFF1113) and no collection runs until it is freed, since the collector
// could not move what the linker holds there. Either way the data follows a
// 12-byte prefix {u32 in-flash flag, u32 size, u32 flash record handle}.
#pragma once

#include "jvm/core/ObjectStorage.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kWorkBufferPrefix = 12;
inline constexpr std::uint32_t kWorkBufferRecordLimit = 65520;
inline constexpr unsigned kWorkBufferOwnerTag = 41;  // transient blocks; records carry kWorkBufferTag

// The data of a zeroed buffer of at least `size` bytes, or null.
std::uint8_t* vmAllocWorkBuffer(VmInstance* vm, std::uint32_t size, bool retry);
void vmFreeWorkBuffer(VmInstance* vm, std::uint8_t* data);
inline bool vmWorkBuffersBlockCollection(const VmInstance* vm) { return vm->collector.workBufferFlashBytes != 0; }

} // namespace tarnel::jvm
