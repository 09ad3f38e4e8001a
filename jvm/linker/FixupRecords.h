// FixupRecords: the FieldRef and VTable records a link leaves in
// "VMFixups", built in the flash pool and checked against a recomputation.
//
// FieldRef record: {u32 0xFFFF2202, u16 owner code record handle, u16
// 0xFFFF}, then the reference maps. VTable record: {u32 0xFFFF2201, u32 link
// generation, u16 owner code record handle, u16 offset of the count array
// (2 x class count)}, then the tables. A record is created in the pool with
// its size rounded up to a multiple of 4 and written with AND-writes over
// the erased bytes before anyone files it.
//
// The relink check compares a stored record with what linking would write
// now; a difference is VMError (67) with its reason: FieldRef 1 wrong kind
// or owner, 2 wrong size, 3 other content; VTable 4 larger than the rounded
// size, 5 wrong kind, owner or count offset, 6 other content.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>
#include <span>

namespace tarnel::jvm {

struct VmInstance;

inline constexpr std::uint32_t kFieldRefRecordTag = 0xFFFF2202;

// A pool record of `size` rounded up to a multiple of 4; 0 when the host
// refuses, with the detail "<kind> record size of <size> exceeds max record
// size of <largest>."
std::uint32_t vmAllocFixupRecord(VmInstance* vm, const char* kindName, std::uint32_t size);

// Build the record in the pool: its handle, or 0 (61 with the detail above).
std::uint32_t vmNewFieldRefRecord(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> maps);
std::uint32_t vmNewVTableRecord(VmInstance* vm, const VmModule* m, std::uint32_t generation,
                                std::span<const std::uint8_t> tables);

// 0 when the stored record matches the content, else 67 with the reason set.
VmStatus vmCheckFieldRefRecord(VmInstance* vm, const VmModule* m, std::uint32_t record,
                               std::span<const std::uint8_t> maps);
VmStatus vmCheckVTableRecord(VmInstance* vm, const VmModule* m, std::uint32_t record,
                             std::span<const std::uint8_t> tables);

} // namespace tarnel::jvm
