// NativeNameText: the text that names a row of a VM's native-method table,
// as the start-up and engineering screens show it.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

// "NONE" for -1; "NAME(<row>)" without a VM; "ERROR(<row>,<rows>)" for a row
// outside the table (rows before its terminating row); otherwise
// "<package>.<class>.<method>" of the row's name record, an empty package or
// class taken from the nearest earlier row that has one ("<not-found>" when
// none has).
void vmNativeNameText(std::int32_t row, const VmInstance* vm, char* buffer, std::size_t size);

} // namespace tarnel::jvm
