// ClassResolution: finding classes by name across a module's imports and
// sibling set, and turning a compiled data section's class references into
// linked ones.
//
// A module's link table holds, after its import slots (slot 0 the module
// itself, then the imports of its data section), the members of its
// sibling set, head first. A class-reference entry {module slot s, package,
// name} is searched in the module in slot s; then in the members of its
// sibling set (from the head); then, depth first, in each of its imports
// that is not a sibling; then in the imports of each sibling. The first
// class whose packed package and class names equal the entry's wins. Each
// module is searched once per lookup, so import cycles end.
//
// The data pass translates every LocalClassRef of a compiled data section
// (type lists, superclasses, interfaces, interface-method references):
// slot 0, references of a brittle module and references into a sibling
// stay; any other {slot s, j} names the class-reference entry j, j + 256, ...
// whose module slot is s, and takes that entry's resolved reference. In
// layout 0 every reference names the module itself and gets slot 0.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"

#include <array>
#include <cstdint>
#include <vector>
#include <optional>
#include <span>
#include <string_view>

namespace tarnel::jvm {

struct VmInstance;

// Code header flag bit 4: imports are bound to exact codfile timestamps.
bool vmModuleIsBrittle(const VmModule* m);
// The import count I of the module's data section (slot 0 included).
std::uint32_t vmModuleImportCount(const VmInstance* vm, const VmModule* m);
bool vmModuleHasSiblings(const VmInstance* vm, const VmModule* m);
const VmModule* vmModuleSiblingHead(const VmInstance* vm, const VmModule* m);
// Whether the module index is a member of m's sibling set.
bool vmModuleIsSiblingOf(const VmInstance* vm, const VmModule* m, std::uint32_t moduleIndex);
// The module in a slot of m's link table; none for an empty or removed slot.
const VmModule* vmModuleAtSlot(const VmInstance* vm, const VmModule* m, std::uint32_t slot);

// The class with these packed names, searched from module `q` in the order
// above; none with the detail "Class '<package>.<name>' not found." (no
// package part for the unnamed package) in the VM text buffer.
std::optional<ClassRef> vmResolveClassRef(VmInstance* vm, const VmModule* q, std::string_view package,
                                          std::string_view name);

// Resolves every class-reference entry of `section` (a writable copy of
// m's data section) and writes its LocalClassRef in m's link table. 61 when
// an entry's slot has no module, a class is not found (with its detail),
// or a reference into a sibling or of a brittle module finds another class
// index than the one compiled into the entry.
VmStatus vmResolveAllClassRefs(VmInstance* vm, VmModule* m, std::span<std::uint8_t> section);

// Translates the LocalClassRefs of a compiled section whose class
// references are resolved; 61 (no detail) for one that names no entry.
// A section that was linked before (relinking) holds linked references:
// `oldRefs` gives each class-reference entry's resolved LocalClassRef
// {slot, class} as it was before this resolution, and a reference to
// another module's class takes the new resolution of the entry it equals.
VmStatus vmTranslateClassRefs(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section,
                              const std::vector<std::array<std::uint8_t, 2>>* oldRefs = nullptr);

// The way back, for the unlinked image: every LocalClassRef of a linked
// section returns to its compiled form (the module itself to slot 0; a class
// of a sibling, or any import of a brittle module, to the import slot that
// holds its module; any other to {module slot, index} of the class-reference
// entry that resolved to it). 61 (no detail) for one that cannot go back.
VmStatus vmUntranslateClassRefs(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section);
// Resets every class-reference entry's LocalClassRef: slot 0, and class 0
// unless the class is the module's own, a sibling's, or (in a brittle
// module) an import's.
void vmClearClassRefs(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> section);

} // namespace tarnel::jvm
