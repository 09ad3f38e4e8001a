// FieldFixups: the code pass's instance-field fixups.
//
// A field access carries the field's word index in one operand byte; the
// opcode before it takes its wide form from word 256 on. The own-class field
// table (32) names fields of the module's own classes by class and field
// index; the instance-field table (30) names them by class reference, name
// and type, and the field is searched in that class and then in its
// superclasses. Both tables are in the listed form: each entry carries the
// code offsets of its operand bytes.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"
#include "jvm/linker/TypeLists.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnel::jvm {

struct VmInstance;

// The word index of the instance field with this (packed) name and an equal
// type in the class or its superclasses; 0xFFFF when there is none. `m` is
// the module in whose context `type` is written.
std::uint16_t vmFindInstanceField(const VmInstance* vm, const VmModule* m, ClassRef c, std::string_view name,
                                  TypeBytes type);

// Writes the detail "Symbol '<class>.<member>' not found." and `more` into
// the VM text buffer, the names unpacked ("<private>" for an empty member).
void vmSymbolNotFound(VmInstance* vm, std::string_view packedClass, std::string_view packedMember,
                      std::string_view more = {});

// Patch every listed site of table 32 or 30 in `code`, reading the fixup
// tables (and the resolved class references) from `section`. Reset writes
// the narrow form and 255. A field that is not there fails with 61; for
// table 30 with the detail "Symbol '<class>.<field>' not found."
// ("<private>" for a field without a name).
VmStatus vmFixOwnFields(const VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                        std::span<std::uint8_t> code, bool reset);
VmStatus vmFixInstanceFields(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                             std::span<std::uint8_t> code, bool reset);

} // namespace tarnel::jvm
