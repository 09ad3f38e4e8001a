// ModuleCompatibility: whether a new version of a stored module keeps the
// field layout of the classes whose objects outlive a module version.
//
// Objects of classes with class flag bit 7 may be kept across a module
// replacement, so the replacing module must keep, for each such class, the
// same instance fields in the same order with the same names and
// compatible types (any class for a class type; equal dimensions and
// compatible elements for an array; the same code otherwise). Each refusal
// is told as one "VMModulesCompatible: " line on the VM output. Both data
// sections are read within their records.
#pragma once

#include "jvm/linker/TypeLists.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;

// The data records (handles) of the stored module and of the new one; false
// without a VM or a readable data section.
bool vmModulesCompatible(VmInstance* vm, std::uint32_t firstDataRecord, std::uint32_t secondDataRecord);

// " Class '" + package unpacked + "." (when not empty) + class name
// unpacked + "'", each piece as its own output.
void vmPrintClassName(VmInstance* vm, const std::uint8_t* packageName, const std::uint8_t* className);

// Compares two field type lists from a type-byte position.
bool vmFieldTypesCompatible(TypeBytes typeA, TypeBytes typeB, std::uint32_t position);

} // namespace tarnel::jvm
