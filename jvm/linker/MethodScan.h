// MethodScan: the bytecode scan of the code pass for modules whose static
// calls are found by opcode rather than listed.
//
// From layout 1 the static-method table (20) lists only the symbols {class
// reference, name, signature}, in the order in which the code first refers
// to them. Before the scan each entry is resolved to the method's module
// slot in this module's link table, its class index and its code offset.
// The scan then walks every method of every class; a far call (opcodes 4,
// 6 and 13: {slot, u16}; opcode 8: {slot, class, u16}) whose slot is 255
// binds its key (the slot and the u16 symbol word) through the list, so the
// n-th distinct key met takes entry n, and gets the entry's values. Far
// static-field accesses bind the same way through the static-field list
// (table 34 in its scanned form). A site
// whose symbol word is 0xFFFF is left as it is. Entry stubs (252, 254)
// anywhere in a method become four bytes 255.
#pragma once

#include "jvm/core/VmModule.h"
#include "jvm/core/VmStatus.h"
#include "jvm/linker/CodeScan.h"
#include "jvm/linker/TypeLists.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnel::jvm {

struct VmInstance;

// Where a call lands: the module, the class index in it and the code offset.
struct MethodTarget {
    const VmModule* module = nullptr;
    std::uint32_t classIndex = 0;
    std::uint16_t codeOffset = 0;
};

// The method with this (packed) name and an equal signature in the class or
// its superclasses: in each class its instance methods (virtual, then the
// others; the receiver is compared only in the class named, skipped in its
// superclasses), then its static methods; nothing when there is none. `m`
// is the module in whose context `signature` is written.
std::optional<MethodTarget> vmResolveMethodInHierarchy(const VmInstance* vm, const VmModule* m, ClassRef c,
                                                       std::string_view name, TypeBytes signature);

// Entry point 0 or 1 of a linked module: the static method that its record
// {class reference, name, signature} names, searched up the class chain.
// Nothing when the index is above 1, a field of the record is 0, or the
// method is not there.
std::optional<MethodTarget> vmModuleEntryPoint(const VmInstance* vm, const VmModule* m, std::uint32_t index);

// The static field with this (packed) name and an equal type in the class
// or its superclasses: its declaring class and its static slot (in
// `codeOffset`); nothing when there is none.
std::optional<MethodTarget> vmFindStaticFieldInHierarchy(const VmInstance* vm, const VmModule* m, ClassRef c,
                                                         std::string_view name, TypeBytes type);

// What a symbol-list entry resolved to: the link-table slot of the module,
// the class index there, and the code offset or static slot.
struct SymbolValue {
    std::uint8_t slot = 255, classIndex = 255;
    std::uint16_t value = 0xFFFF;
};
// A symbol list and the values of its entries, in table order.
struct BoundList {
    SymbolList keys{0};
    std::vector<SymbolValue> values;
};
struct FixupState {
    // With a VM, a bound call to a class that needs no initialisation check
    // from the scanned method's class (`current`) takes the form without it.
    const VmInstance* vm = nullptr;
    ClassRef current = kNoClass;
    BoundList staticMethods, staticFields, classRefs;
    bool failed = false;  // a site that could not be bound, or a slot that names no import
    // The form of the code changes (link mode on compiled code, reset mode on
    // linked code): module-slot operands other than 255 are checked against
    // the import slots, or in reset mode mapped back to them (with a VM).
    bool translateSlots = false;
    // Reset mode writes the unlinked values; `linkedCode` tells that the code
    // scanned is in its linked form (its sites of plain imports are bound
    // through the lists again).
    bool reset = false;
    bool linkedCode = false;
    // The method table (22) is in its scanned form.
    bool scannedMethods = true;
};

// A module-slot byte of the code: 255 is left for the binding. In link mode
// any other must be one of m's import slots and name a module that is there.
// In reset mode a slot naming the module itself becomes 0; in a module that
// is not brittle a slot whose module is not a sibling stays; any other
// becomes the import slot that holds its module. A slot that cannot marks
// the scan failed and stays.
void vmTranslateCodeSlot(const VmModule* m, std::uint8_t* slot, FixupState* state);

// From the class upward, the first class with a static initialiser or
// class flag bit 6; none when there is no such class (or the chain is
// malformed, which is taken as needing the check).
std::optional<ClassRef> vmFirstInitClass(const VmInstance* vm, ClassRef c);
bool vmIsSelfOrSuperclass(const VmInstance* vm, ClassRef c, ClassRef ancestor);

// Fill the static-method list from table 20 and the static-field list from
// table 34 in its scanned form. A member that is not there writes "Symbol
// '<class>.<name>' not found." and fails (61).
VmStatus vmFillStaticMethodList(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                                FixupState* state);
VmStatus vmFillStaticFieldList(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                               FixupState* state);
// Fill the class-reference list from table 26 in its scanned form: each
// entry names a class-reference entry, whose resolved LocalClassRef is the
// value. The scan binds the class operands of compiled code that name a
// plain import (a slot of the import range, not the module itself nor a
// sibling, in a module that is not brittle) through it. 61 for an entry
// that names no resolved class reference.
VmStatus vmFillClassRefList(const VmModule* m, std::span<const std::uint8_t> section, FixupState* state);

// Reset values of the lists: a static method or field entry n gives {255,
// class 255, n}; a class-reference entry its compiled form {module slot of
// the class-reference entry, index of the entry}.

// Table 20 of a layout-0 module (listed): every site {slot, u16} gets the
// link-table slot of the method's module and the method's code offset.
VmStatus vmFixStaticMethods(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                            std::span<std::uint8_t> code, bool reset);
// Table 22 in its listed form (layout 0, or a negative count in later
// layouts): every site {slot, class, u16} gets the LocalClassRef of the class
// in which the (static) method was found and its code offset. The scanned
// form's entries name what the scan binds through the static-method list
// and need no pass of their own.
VmStatus vmFixMethods(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                      std::span<std::uint8_t> code, bool reset);
// Reset writes the unlinked values of the three: 255 and 0xFFFF; 255, 255
// and 0xFFFF.
// Table 34 in its listed form (every table of layout 0, a negative count in
// later layouts): every site {slot, class, u16} gets the
// declaring class's slot and index and the field's static slot.
VmStatus vmFixStaticFields(VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                           std::span<std::uint8_t> code, bool reset);

// Scans the method at `codeOffset` of `code`, binding its far static calls
// and far static-field accesses (106, 108, 110, 112: {slot, class, u16}).
// A call of opcode 8 whose target class (or a superclass) has no
// initialiser to run, or one the scanned class already ran, becomes 220.
void vmScanMethod(const VmModule* m, std::span<std::uint8_t> code, std::uint32_t codeOffset,
                  std::uint32_t codeLength, FixupState* state);

// Every method of every class in class and list order, with the caught
// classes of its handler table taken like class operands, then the list check:
// 61 when a site could not be bound, the list overflowed or two entries
// name one method.
VmStatus vmScanAllMethods(const VmInstance* vm, const VmModule* m, std::span<const std::uint8_t> section,
                          std::span<std::uint8_t> code, FixupState* state);

} // namespace tarnel::jvm
