// NewModule: the in-memory module of a stored code record.
//
// The module takes the index its linked code already holds (header word 4)
// when that index is free, so that its stored fixups stay valid, else the
// lowest free index of 1-512. Its link table holds the fixed slots only:
// slot 0 is the module itself, slots 1 .. importCount-1 its imports and the
// rest its sibling set, all 513 until the loader fills them. The statics
// count and the call-cache area come from the data section and the code
// header.
//
// The loader grows it to the capacity a link needs (255 entries)
// right after loading the module, bringing back the entries its list record
// keeps from an earlier link, and gives it its final size, the entries in
// use, once the module is linked. The module record itself stays where it
// is (frames, threads and the loader hold it); only its table is made anew.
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

// The module with a link table of 255 entries: the entries in use, then
// those of its list record behind the fixed slots (when they fit), the rest
// 513. Null, the module unchanged, when memory is short.
VmModule* vmGrowLinkTable(VmInstance* vm, VmModule* m);

// The module with a link table of as many entries as it uses. When memory
// is short the module keeps its larger table, which holds the same entries.
VmModule* vmShrinkLinkTable(VmInstance* vm, VmModule* m);

// The module's slot count as its data section gives it: imports (with the
// module itself) and sibling set.
std::uint32_t vmModuleSlotCount(const VmInstance* vm, const VmModule* m);

// The module name a link-table slot stands for: an import name, a sibling
// name; empty when there is none.
std::string_view vmModuleSlotName(const VmInstance* vm, const VmModule* m, std::uint32_t slot);

} // namespace tarnel::jvm
