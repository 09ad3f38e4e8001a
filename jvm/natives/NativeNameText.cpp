#include "jvm/natives/NativeNameText.h"

#include "jvm/core/NativeTable.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/PackedNames.h"
#include "jvm/natives/NativeTable.h"

#include <cstdio>
#include <string>

namespace tarnel::jvm {

namespace {

// String `part` (0 package, 1 class, 2 method) of a row's name record; null
// for a row without one.
const std::uint8_t* nameString(const NativeRow& row, int part) {
    if (!row.name) return nullptr;
    const Designation d = natSplitDesignation(static_cast<const std::uint8_t*>(row.name), true);
    return part == 0 ? d.package : part == 1 ? d.cls : d.member;
}

std::string expanded(const std::uint8_t* packed) {
    char text[256];
    vmUnpackName(packed, text, sizeof text);
    return text;
}

// The part of the row, or of the nearest earlier row where it is not empty.
std::string inheritedPart(const NativeRow* rows, std::int32_t row, int part) {
    for (std::int32_t r = row; r >= 0; --r) {
        const std::uint8_t* s = nameString(rows[r], part);
        if (s && s[0] != 0) return expanded(s);
    }
    return "<not-found>";
}

} // namespace

void vmNativeNameText(std::int32_t row, const VmInstance* vm, char* buffer, std::size_t size) {
    if (row == -1 || !vm) {
        vmNativeNameText(row, buffer, size);
        return;
    }
    const std::uint32_t count = vmNativeRowCount(vm->nativeTable);
    if (row < 0 || static_cast<std::uint32_t>(row) >= count) {
        std::snprintf(buffer, size, "ERROR(%d,%u)", row, count);
        return;
    }
    const auto* rows = static_cast<const NativeRow*>(vm->nativeTable);
    const std::uint8_t* method = nameString(rows[row], 2);
    const std::string text = inheritedPart(rows, row, 0) + "." + inheritedPart(rows, row, 1) + "." +
                             (method ? expanded(method) : std::string());
    std::snprintf(buffer, size, "%s", text.c_str());
}

} // namespace tarnel::jvm
