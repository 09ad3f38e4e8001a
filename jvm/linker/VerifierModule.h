// VerifierModule: what the bytecode verifier asks of the module it checks.
//
// The verifier reads two blocks of the module itself: the code record (the
// 44-byte code-file header, then the bytecode with its method headers, type
// maps and handler tables) and the data record (an 8-byte record header,
// then the data section). Both blocks may move whenever the verifier
// allocates memory, so it never keeps their addresses: after every
// allocation it asks `refetch` for each block again.
//
// Everything else (the class descriptors, other loaded modules, class
// resolution, virtual-method tables, the linker's fixup hints) is read
// through the calls below, whose numbers are the verifier's own error
// numbers (VerifierErrors.h) where a call can fail. A file check asks only the calls marked
// "both checks"; a link check asks all of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnel::jvm {

using VerifierClassRef = std::uint32_t;          // module index << 16 | class index
inline constexpr VerifierClassRef kVerifierNoClass = 0xFFFF00FF;
inline constexpr std::uint8_t kUnresolvedSlot = 255; // a LocalClassRef or module operand naming nothing

enum class VerifierBlock { Code, Data };

// The three well-known classes the checks use, and the unused one.
enum class VerifierWellKnown { Root, String, Class, Throwable };

struct VerifierField {
    std::uint16_t name = 0;     // data-section offsets in the declaring module
    std::uint16_t type = 0;
    std::uint16_t slot = 0;     // statics only
    std::uint8_t flags = 0;     // access bits 0-3 (public, private, protected, final)
};

// A class descriptor as the checks read it. Offsets are data-section and
// code offsets of the class's own module.
struct VerifierClass {
    std::uint16_t module = 0;
    std::uint16_t packageName = 0;
    std::uint16_t name = 0;
    std::uint16_t superclass = 0xFFFF;    // LocalClassRef: slot in the low byte (255 = none), class in the high
    std::uint16_t flags = 0;              // bit 0 public, 3 final, 4 abstract, 5 interface, 6 lenient, 9 sibling-private
    std::uint16_t staticInitialiser = 0;  // code offsets, 0 = none
    std::uint16_t constructor = 0;
    std::uint16_t instanceWords = 0;      // instance size in words, the superclass's included
    std::uint16_t staticBase = 0;         // the first of the two static slots the class reserves
    std::uint16_t descriptor = 0;         // data-section offset of the descriptor
    // The descriptor's list offsets at +24..+38 as stored (relative to the
    // descriptor): virtual, other instance and static methods, instance
    // fields, static fields, interfaces, then the flag bytes of the instance
    // fields and of the static fields.
    std::array<std::uint16_t, 8> tables{};
    std::vector<std::uint16_t> virtualMethods, instanceMethods, staticMethods; // code offsets
    std::vector<VerifierField> instanceFields, staticFields;
    std::vector<std::uint16_t> interfaces; // LocalClassRefs
};

struct VerifierMethodRef {
    std::uint16_t module = 0;
    std::uint16_t codeOffset = 0;
};

class VerifierModule {
public:
    virtual ~VerifierModule() = default;

    // Both checks: the current bytes of the module's code or data record.
    virtual std::span<const std::uint8_t> refetch(VerifierBlock which) = 0;
    // Both checks: asked before each allocation; true makes it fail as if
    // memory ran out (a host under memory pressure, or a test).
    virtual bool allocationFails() { return false; }
    // Both checks: the verified module's index and classes (index order).
    virtual std::uint16_t moduleIndex() = 0;
    virtual unsigned classCount() = 0;
    // Both checks: a class of a loaded module, or null when there is none.
    virtual const VerifierClass* classAt(VerifierClassRef ref) = 0;

    // Link check: whether the module carries the general signature (leniency
    // is honoured only then).
    virtual bool hasGeneralSignature() = 0;
    // Link check: a LocalClassRef of `module` as a class: 0 and the class
    // (none for slot 255), 508 for a slot beyond the link table, 510 when its
    // module is not loaded.
    virtual int resolveLocalClass(std::uint16_t module, std::uint16_t localRef, VerifierClassRef& out) = 0;
    // Link check: the module in link-table slot `slot` of the verified
    // module: 0, 944 (index out of range) or 946 (not loaded).
    virtual int selectModule(std::uint8_t slot, std::uint16_t& module) = 0;
    // Link check: another loaded module's bytecode and data section.
    virtual std::span<const std::uint8_t> moduleCode(std::uint16_t module) = 0;
    virtual std::span<const std::uint8_t> moduleData(std::uint16_t module) = 0;
    // Link check: the well-known class, or none.
    virtual VerifierClassRef wellKnownClass(VerifierWellKnown which) = 0;
    // Link check: whether `module` is one of the verified module's siblings.
    virtual bool isSibling(std::uint16_t module) = 0;
    // Link check: entry `index` of a class's virtual-method table: 0 and
    // the method; 2432 beyond the table; 2434 when the class is abstract and
    // the search of its slot numbers and those of its superclasses finds no
    // method for the index.
    virtual int virtualMethod(VerifierClassRef cls, unsigned index, VerifierMethodRef& out) = 0;
};

} // namespace tarnel::jvm
