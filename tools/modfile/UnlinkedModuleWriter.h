// UnlinkedModuleWriter: code modules as a compiler leaves them, before the
// linker has resolved anything.
//
// A module is described by its classes (descriptors with method, field,
// static-field and interface lists), its module slots (itself, then its
// imports with their version texts and codfile timestamps), its sibling set
// and aliases, the class and interface-method references, the fixup tables
// that tell the linker which code bytes to patch, the static initial values
// (plain values, then after the 0xFFFF marker the offsets of string
// constants) and two entry points. The writer lays out the data section,
// writes every method with its header, its handler table and, for native
// methods, a stub whose row index is 0xFFFF, and wraps both sections into
// a module file.
//
// Code-file version 78 gets data-section layout 5 (scanned static-method and
// class tables, method and static-field tables scanned unless asked to be
// listed, compact offset lists, a module-slot table, aliases); version 74
// gets layout 0 (every table listed with plain offset lists, a class table
// for the data section, the native-method list).
//
// Names are packed with the VM's own packing routine, so they compare byte
// for byte with the names the VM packs. Type lists are encoded lists, built
// with `encodeTypeList` (class entries carry LocalClassRefs: {slot, class}).
// A spec the format cannot hold (a section over 64 KiB, a list too long)
// throws std::length_error or std::invalid_argument.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::tools {

using ByteList = std::vector<std::uint8_t>;

// One entry of a type list: a type code, how often it repeats after the
// first (0-15, not on the first entry), a class for codes 7 and 9, the
// dimensions for code 8 (whose element is the next entry).
struct TypeEntry {
    std::uint8_t code = 0;
    std::uint8_t repeat = 0;
    std::uint8_t slot = 0, classIndex = 0;
    std::uint8_t dimensions = 0;
};
enum class TypeListForm { kShortest, kHeader, kTenBit };
// The encoded list; the empty list is {0}. kShortest keeps the length in the
// first byte up to 7 bytes, uses a header byte up to 63 and ten length bits
// beyond.
ByteList encodeTypeList(const std::vector<TypeEntry>& entries, TypeListForm form = TypeListForm::kShortest);

struct HandlerSpec {
    std::uint16_t start = 0, end = 0, handler = 0;
    std::uint8_t slot = 255, classIndex = 0;  // caught class; slot 255: any
};

// Method flag bits: 0-3 public, private, protected, final; 4 static; 5 no
// code; 6 handler table (set by the writer); 7 constructor; 8 class
// initialiser.
namespace methodflag {
inline constexpr std::uint16_t kPublic = 1u << 0, kPrivate = 1u << 1, kProtected = 1u << 2, kFinal = 1u << 3,
                               kStatic = 1u << 4, kNoCode = 1u << 5, kHandlers = 1u << 6, kConstructor = 1u << 7,
                               kClassInitialiser = 1u << 8;
}
enum class MethodList { kVirtual, kInstance, kStatic };

struct MethodSpec {
    std::string name;
    ByteList parameters = {0};  // receiver first for instance methods
    ByteList returnType = {0};
    std::uint16_t flags = 0;
    MethodList list = MethodList::kVirtual;
    std::uint8_t locals = 0, args = 0, stack = 0;
    ByteList code;                   // the bytecode behind the header
    std::uint8_t nativeOpcode = 0;   // 9, 10 or 11: a native stub instead of code
    std::uint8_t nativeCells = 0;    // its argument-cell count
    std::vector<HandlerSpec> handlers;
    // Declared type states, as a compiler leaves them at backward branch
    // targets: {pc counted from the method's first code byte, type list of
    // the locals and stack; empty: a pc whose state the check keeps}. They
    // lie in front of the header; the compact header holds up to 3.
    std::vector<std::pair<std::uint16_t, ByteList>> typeMap;
};

// Field flags use the access bits of methods (0-3: public, private,
// protected, final); the descriptor keeps one flag byte per field behind
// its interface list.
struct FieldSpec {
    std::string name;
    ByteList type;
    std::uint8_t flags = 0;
};
struct StaticFieldSpec {
    std::string name;
    ByteList type;
    std::uint16_t slot = 0;
    std::uint8_t flags = 0;
};

struct ClassSpec {
    std::string package, name;
    std::uint8_t superSlot = 255, superClass = 0;  // LocalClassRef; 255: none
    std::uint16_t flags = 0;
    // Instance words: 0xFFFF leaves them to the layout pass; a brittle
    // module carries the size its compiler computed.
    std::uint16_t instanceWords = 0xFFFF;
    std::vector<MethodSpec> methods;
    std::vector<FieldSpec> fields;
    std::vector<StaticFieldSpec> statics;
    std::vector<std::array<std::uint8_t, 2>> interfaces;
};

struct ImportSpec {
    std::string name, version;
    std::uint32_t timestamp = 0;
};

// Class reference entry {module slot, package, name, LocalClassRef}.
struct ClassRefSpec {
    std::uint16_t slot = 0;
    std::string package, name;
    std::uint8_t localSlot = 0, localClass = 0;
};

// Interface-method reference {LocalClassRef, name, parameter list, return
// type}; the verifier reads both lists from the type-list area.
struct InterfaceMethodRefSpec {
    std::uint8_t slot = 0, classIndex = 0;
    std::string name;
    ByteList signature;
    ByteList returnType = {0};
};

// One fixup entry. Member tables use classRef (an index into the module's
// class references), name and type; the class tables use classRef; the
// own-class field table and the module-slot table use byte0 (and byte1).
// Sites are the code (or data) offsets to patch, ascending.
struct FixupSpec {
    std::uint16_t classRef = 0;
    std::string name;
    ByteList type;
    std::uint8_t byte0 = 0, byte1 = 0;
    std::vector<std::uint16_t> sites;
};

enum class Fixups : std::uint8_t {
    kStaticMethod,
    kMethod,
    kVirtualMethod,
    kClassForCode,
    kClassForData,  // layout 0 only
    kInstanceField,
    kOwnClassField,
    kStaticField,
    kModuleSlot,  // layout 5 only
    kCount
};

struct StaticValueSpec {
    std::uint16_t slot = 0;
    std::uint32_t value = 0;
};
struct StaticStringSpec {
    std::uint16_t slot = 0;
    std::string text;
};
struct EntryPointSpec {
    int classRef = -1;  // index into the class references; -1: no entry point
    std::string name;
    ByteList type = {0};
};

struct UnlinkedModuleSpec {
    std::uint16_t codFileVersion = 78;  // 78: layout 5; 74: layout 0
    std::string name, version;
    std::uint32_t timestamp = 0x40000000;
    std::uint16_t moduleFlags = 1;  // code header word 42: bit 0 importable, bit 4 brittle
    std::uint16_t callCacheSlots = 0;
    std::uint16_t staticSlots = 0;      // the declared statics'; two more per class follow them
    std::vector<ImportSpec> imports;    // module slots 1 and up
    std::vector<std::string> siblings;  // the sibling set, head first; empty: none
    std::vector<std::string> aliases;   // layout 5 only
    std::vector<ClassSpec> classes;
    std::vector<ClassRefSpec> classRefs;
    std::vector<InterfaceMethodRefSpec> interfaceMethodRefs;
    std::array<std::vector<FixupSpec>, std::size_t(Fixups::kCount)> fixups;
    bool listMethodFixups = false, listStaticFieldFixups = false;  // layout 5: the negative-count form
    std::vector<StaticValueSpec> staticValues;
    std::vector<StaticStringSpec> staticStrings;
    std::vector<std::string> stringConstants;  // further constants the code names
    std::array<EntryPointSpec, 2> entryPoints;
    // Named attributes (packed name, bytes), in a table between the section
    // offsets at 6 and 8; an attribute's bytes lie among the names.
    std::vector<std::pair<std::string, ByteList>> attributes;
    ByteList trailer;

    std::vector<FixupSpec>& fixup(Fixups table) { return fixups[std::size_t(table)]; }
};

struct UnlinkedModule {
    ByteList file;  // the module file
    ByteList code;  // the code section (the unlinked code image)
    ByteList data;  // the data section (the unlinked data image)
    std::map<std::string, std::uint16_t> methods;    // "Class.method" -> code offset of its first byte
    std::map<std::string, std::uint16_t> constants;  // string constant -> data-section offset
    std::vector<std::uint16_t> classRefs;            // data-section offset of each class reference
    std::vector<std::uint16_t> classes;              // data-section offset of each descriptor
};

UnlinkedModule writeUnlinkedModule(const UnlinkedModuleSpec& spec);

// A string constant's object image as the data section holds it: the size
// in words, then the header of a compact byte string already marked
// interned, then the bytes, padded to 4.
ByteList stringConstantImage(const std::string& text);

// A name in the form modules keep it: packed by the VM's own packing
// routine (bytes of 0x80 and above escaped first), without a closing zero.
// Throws std::invalid_argument for a name holding a zero byte.
std::string packName(const std::string& text);

// Puts deliberate faults into a written module, for tests of the checks
// that read it. One fault per line (or separated by ';'):
//   <place> <offset> <u8|u16|u32> <value>
// where the place is "header" (the module file's first 44 bytes), "code"
// (the code section), "data" (the data section), "class<i>" (class i's
// descriptor), "ref<i>" (class reference i) or "method:<Class.name>" (the
// method's first code byte); offset and value are decimal or 0x hex. The
// module file, code and data stay consistent. Throws std::invalid_argument
// for a line it cannot read or a place outside the module.
void applyFaults(UnlinkedModule& module, const std::string& faults);

} // namespace tarnel::tools
