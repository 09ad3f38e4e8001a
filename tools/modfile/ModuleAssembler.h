// ModuleAssembler: writes code modules from a small text form, for tests,
// fixtures and benchmarks of the VM (not part of the VM library).
//
// The text form has one statement per line (';' starts a comment):
//   module <name>
//   import <module>                  the next module slot names an assembled module
//   entry <0|1> <Class>.<method>     an entry point of the module (a class reference names its class)
//   class <Name> [extends <Name>] [abstract] [interface] [lenient] [protected <index>] [package <p.q>] [implements <I> ...]
//     field <name> <type>            instance field (int long byte char short boolean ref, ref:<Class>, or
//                                    <type>[] a one-dimensional array of that type)
//     static <name> <type> [= <v>]   static field, one or two static slots; an unlinked
//                                    module's one-word static may take an initial value
//                                    (a number, or "text" for a reference)
//     method <name> [static] [virtual] [native] [raw] [abstract] [public] [locals L] [args A] [stack S] [sig <type>...]
//                                    [returns <type>]
//                                    a sig type ref:<Class> names a class of this module; flags
//                                    bit 4 marks a static method, bit 5 an abstract one (no code),
//                                    bit 8 the class initialiser
//       <label>:
//       <mnemonic> <operand> ...     one instruction; operands as the opcode table lays them out
//       catch <from> <to> <handler> [<Class>]
//     end
//   end
// Operand tokens: a number; a label (a branch displacement counted from the
// operand's own address); @Class.method (code offset); #Class.method
// (virtual-table slot); %Class (class index); &Class.field (field word);
// $Class.field (static slot); !name (native table row); ^Iface.method
// (interface-method reference, with the method's return type, the empty
// list for none); ? (the next call-cache slot); =module (the
// slot of an imported module); @module:Class.method, $module:Class.field and
// %module:Class name members of an imported module. Switches take
// their entries as a list: table_switch <base> <default> <label>...,
// lookup_switch[_short] <default> <key> <label> .... A string constant is
// written "text" (no blanks): its object image goes into the data section and
// the operand is its data offset (push_string, push_string_array "a" "b" ...).
// Methods get their entry instruction and header (compact when it fits)
// unless marked native or raw. The module comes out in its linked form: the
// class ids, code offsets, slots and virtual-method tables filled in, the
// fixup tables empty. That form serves the core's tests that run without
// the linker.
//
// With the statement `unlinked [74|78]` (or the option `unlinked`) the
// module comes out as a compiler leaves it, through the unlinked-module
// writer, for the linker to link: code-file version 78 (the default) or
// 74, every method with the long header and the entry instruction `enter`,
// instance fields in the own-class field table (&Class.field writes the
// narrow opcode and 255), virtual calls in the virtual-method table
// (#Class.method writes 0xFFFF), far static accesses in the listed
// static-field table (get_static_far $Class.field, its one operand for all
// four bytes, writes 255 255 0xFFFF), native rows left at 0xFFFF for
// binding by name (!name; a native method is its one native_* stub),
// string constants placed by the writer, entry points through class
// references. Imports are module names alone. Other operands that need the
// linker's tables (@, $, %, ^, = and members of imports) are refused there.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

class AssemblerError : public std::runtime_error {
public:
    AssemblerError(int line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

struct AssembledModule;

struct AssemblerOptions {
    std::uint32_t moduleIndex = 1;   // written into the virtual-method tables
    std::uint32_t firstClassId = 1;  // class ids given in class order
    std::map<std::string, std::uint32_t> natives;  // native name -> table row
    std::map<std::string, const AssembledModule*> imports;  // modules an import may name
    // When set, class, package, method and field names are stored in the form it
    // gives (tools::packName: the VM's packed form); otherwise as written.
    // Unlinked modules always hold packed names.
    std::string (*packName)(const std::string& name) = nullptr;
    bool unlinked = false;  // as the `unlinked` statement
};

struct AssembledModule {
    std::string name;
    bool unlinked = false;
    std::vector<std::uint8_t> image;  // 44-byte header, code section, data section (the module file)
    // Linked modules only (the linker makes these for an unlinked one):
    std::vector<std::uint8_t> vtableRecord;
    std::vector<std::uint8_t> referenceMaps;  // what the collector reads of each class's reference fields
    std::uint32_t codeSize = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t staticSlots = 0;
    std::uint32_t callCacheSlots = 0;
    std::vector<std::string> classNames;  // by class index
    std::vector<std::uint32_t> classIds;  // by class index; linked modules only
    std::map<std::string, std::uint32_t> methodOffsets;  // "Class.method" -> code offset of its first byte
    std::map<std::string, std::uint32_t> staticSlots_;   // "Class.field" -> static slot (unlinked: declared slot)
    std::vector<std::string> imports;                    // module names of slots 1 and up

    // The data record as the store keeps it: an 8-byte record head, then the data section.
    std::vector<std::uint8_t> dataRecord() const;
    std::uint32_t method(const std::string& qualified) const;
};

AssembledModule assembleModule(const std::string& source, const AssemblerOptions& options = {});

} // namespace tarnel::jvm::test
