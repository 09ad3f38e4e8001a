// ModuleReferences: the classes a loaded module uses from other modules that
// carry a signer requirement, for the code store's signing checks.
//
// A linked module's class-reference table holds, per entry, the class the
// linker resolved it to (a LocalClassRef at bytes 6 and 7). The walk takes
// the entries in table order and yields those whose class lies in another
// module and carries a signer requirement (protection index other than
// 255). Each step fills one static record {VM, the requirement, the code
// record of the iterated module, the code record of the class's module, the
// position of the entry, the class}; the next step overwrites it, so a
// caller reads a record before asking for the next one. All data-section
// reads go through the linker's bounded reader.
#pragma once

#include "jvm/core/ClassInit.h"

#include <cstdint>

namespace tarnel::jvm {

using ModuleReference = ClassAccessRequest;

// The next reference of the loaded module with that code record after
// `previous` (null: the first); null at the end, without a VM, or when no
// listed module has that code record.
const ModuleReference* vmNextModuleReference(std::uint32_t codeRecord, const ModuleReference* previous);
// The iterated module's code record, the other module's code record and the
// signer requirement, which is also the result.
std::uint32_t vmModuleReferenceFields(const ModuleReference* reference, std::uint32_t* codeRecord,
                                      std::uint32_t* otherCodeRecord, std::uint32_t* requirement);
// The used class's full name: the package, "." and the class name (no dot
// for the unnamed package), cut to size - 1 characters and terminated. The
// characters written; 0 (an empty text) when the class cannot be read.
std::uint32_t vmModuleReferenceClassName(const ModuleReference* reference, char* buffer, std::uint32_t size);

} // namespace tarnel::jvm
