// NewModule: the in-memory module of a stored code record.
//
// The module takes the index its linked code already holds (header word 4)
// when that index is free, so that its stored fixups stay valid, else the
// lowest free index of 1-512. Its link table is made at the capacity a link
// needs (255 entries): slot 0 is the module itself, slots 1 .. importCount-1
// its imports and the rest its sibling set, all 513 until the loader fills
// them. The statics count and the call-cache area come from the data section
// and the code header.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <string_view>

namespace tarnel::jvm {

struct VmInstance;

inline constexpr std::uint32_t kLinkTableCapacity = 255;
inline constexpr std::uint32_t kLastCodeModule = 512;

// The module, or null with the status: 52 when memory or a module index is
// short, 61 when the code or data record is not a module's.
VmModule* vmNewModule(VmInstance* vm, std::uint32_t codeRecordHandle, VmStatus* status);

// The module's slot count as its data section gives it: imports (with the
// module itself) and sibling set.
std::uint32_t vmModuleSlotCount(const VmInstance* vm, const VmModule* m);

// The module name a link-table slot stands for: an import name, a sibling
// name; empty when there is none.
std::string_view vmModuleSlotName(const VmInstance* vm, const VmModule* m, std::uint32_t slot);

} // namespace tarnel::jvm
