// VirtualTables: the virtual-method tables of a module's classes.
//
// A method reference is {u16 module index, u16 code offset}. A concrete
// class's table holds one reference per slot; a subclass's table begins with
// its superclass's slots, overriding methods replace the slot they match
// (same name, same signature after the receiver, and accessible from the
// class: public, protected, or in the same package) and new methods take new
// slots at the end. An abstract class stores only the slot number of each of
// its own virtual methods; an interface has no table.
//
// The content (what follows the VTable record's 12-byte header) is a u16
// offset per class (from the content's start; 0 for no table), a u16 slot
// count per class, then the tables, where a table that begins another one
// is stored once, as that one's beginning. A superclass of another module
// contributes its stored table when that module has a VTable record, and is
// matched by name otherwise.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"
#include "jvm/linker/TypeLists.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnel::jvm {

struct VmInstance;

inline constexpr std::uint32_t kVTableRecordTag = 0xFFFF2201;

// What the linker reads from a method's header: its name and signature
// (data-section offsets), its flags and its code length. Nothing when the
// header does not lie inside the code.
struct MethodInfo {
    std::uint16_t name = 0, signature = 0, flags = 0, length = 0;
};
std::optional<MethodInfo> vmReadMethodInfo(const VmInstance* vm, const VmModule* m, std::uint32_t codeOffset);

// The index of the class whose code range holds the offset; none.
std::optional<std::uint32_t> vmClassAtCodeOffset(const VmInstance* vm, const VmModule* m, std::uint32_t codeOffset);

// The virtual slot of the method with this (packed) name and a signature
// equal after the receiver (`signature` written in module `m`) in the table
// of class c, as seen from the class `caller`: public and protected methods,
// and others of the caller's package. The highest matching slot wins, as an
// override takes its method's slot. Nothing when there is none.
std::optional<std::uint16_t> vmFindVirtualSlot(const VmInstance* vm, ClassRef c, const VmModule* m,
                                               std::string_view name, TypeBytes signature, ClassRef caller);

// Builds the content of m's VTable record. 61 on a malformed module or a
// superclass chain of 1000 steps.
VmStatus vmBuildVTables(const VmInstance* vm, const VmModule* m, std::vector<std::uint8_t>* content);

} // namespace tarnel::jvm
