// NativeTable: the VM library's native-method table.
//
// 1133 rows with fixed numbers: the main table (rows 0-1108), the separator
// row 1109 (answers 68 Error), the second table (rows 1110-1131) and the row
// 1132 without a function that ends the binding scan. Each row is a packed
// name record {package, class, method, text signature} and the function; a
// row whose native is not built has no name and natUnsupported. The rows and
// the designations of natname:: are written at build time from
// NativeTable.txt, packed with the VM's packing routine.
#pragma once

#include "jvm/natives/NativeTableRows.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kNativeSeparatorRow = 1109;
static_assert(kNativeRowsCount == 1133);

// The table the host hands the VM (host slot 4).
inline const NativeRow* natNativeTable() { return kNativeRows; }

// The body of every row whose operation the simulated device does not
// provide: raises the VM's unsupported-operation exception without a message.
VmStatus natUnsupported(VmThread* thread);
// The separator row between the two tables.
VmStatus natSeparatorRow(VmThread* thread);

// The address of the zero that ends a text type list (class entries carry
// two packed names, array entries a dimension count before their element).
const std::uint8_t* natSignatureEnd(const std::uint8_t* list);
// Bytes of a name record through the end of its signature.
std::size_t natNameRecordBytes(const std::uint8_t* record);
// The strings of a packed designation: package, class, then for a member
// its name and text signature (null for a class designation).
struct Designation {
    const std::uint8_t* package;
    const std::uint8_t* cls;
    const std::uint8_t* member;
    const std::uint8_t* signature;
};
Designation natSplitDesignation(const std::uint8_t* designation, bool member);

} // namespace tarnel::jvm
