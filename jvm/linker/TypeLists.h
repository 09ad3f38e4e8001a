// TypeLists: encoded type lists, the text form natives write, and the
// comparisons between lists of different modules.
//
// A module stores every method signature and field type as an encoded type
// list: a length (in the first byte's bits 4-6, in a header byte of 6 bits,
// or in 10 bits spread over the first two bytes), then type bytes whose low
// nibble is the type code and whose high nibble (after the first) repeats the
// entry. Class entries (codes 7 and 9) carry a two-byte LocalClassRef; an
// array entry (8) carries its dimension count and then its element entry.
//
// The text form is what natives and VM services write: type codes, class
// entries by packed package and class name, no length and no repeat counts,
// ended by 0. It is converted into a module's encoded form before it is
// compared. Lists of two modules are compared by resolving their class
// entries to ClassRefs in their own modules.
//
// Every reader here takes the bytes it may read as a span: a list whose
// length or entries run past its span is malformed, never read beyond.
#pragma once

#include "jvm/core/VmModule.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarnel::jvm {

struct VmInstance;

using TypeBytes = std::span<const std::uint8_t>;

namespace typecode {
inline constexpr std::uint8_t kBoolean = 1, kByte = 2, kChar = 3, kShort = 4, kInt = 5, kLong = 6, kObject = 7,
                              kArray = 8, kClass = 9, kVoid = 10, kFloat = 11, kDouble = 12, kString = 13;
}
// Codes 7 and 9 name a class and are followed by a LocalClassRef.
constexpr bool vmIsClassTypeCode(std::uint8_t code) { return code == typecode::kObject || code == typecode::kClass; }

// The longest encoded list: ten length bits.
inline constexpr std::uint32_t kMaxTypeListLength = 1023;

// The length of the list at the start of `list`, header included; nothing
// when its length bytes are missing, the length is 0 or the list runs past
// the span.
std::optional<std::uint32_t> vmTypeListLengthIn(TypeBytes list);
// Offset of the first type byte: 0 without a header, else 1.
constexpr std::uint32_t vmTypeListFirstTypeByte(std::uint8_t b0) { return b0 >> 7; }

// The terminating zero of a text type list (the VM's own text, ended by 0).
const std::uint8_t* vmSignatureEnd(const std::uint8_t* text);

// Converts a text type list into the encoded form of `m`, resolving each
// class by its packed names (the module itself first, then the modules of
// its link table) and appending the class's module to m's link table when
// needed. The result lives in one scratch buffer, valid until the next
// conversion; nothing when a class is not found or the list would be longer
// than kMaxTypeListLength. Lists of 8 to 62 type bytes get a header byte;
// longer ones the 10-bit length form.
std::optional<TypeBytes> vmEncodeTextSignature(VmInstance* vm, VmModule* m, const std::uint8_t* text);

// The class with these packed package and class names (compared byte for
// byte) among m's own classes and those of the modules in its link table;
// kNoClass when none.
ClassRef vmFindClassByPackedNames(const VmInstance* vm, const VmModule* m, const std::uint8_t* package,
                                  const std::uint8_t* name);

// Compares all of `a`'s bytes as entries with the entries of `b`: equal type
// codes, class entries resolving to equal ClassRefs in their own modules,
// arrays of equal dimensions and element types. Repeat counts are not
// compared. False when `b` runs out or an entry of `a` is cut.
bool vmTypeEntriesEqual(const VmModule* moduleA, TypeBytes a, const VmModule* moduleB, TypeBytes b);
// Equal lengths and equal entries.
bool vmTypesEqual(TypeBytes listA, const VmModule* moduleA, const VmModule* moduleB, TypeBytes listB);
// Equal lengths and equal entries after each list's receiver entry.
bool vmSignaturesEqualSkipReceiver(TypeBytes listA, const VmModule* moduleA, const VmModule* moduleB,
                                   TypeBytes listB);
// The signature A without its receiver equals the header-less list B.
bool vmSignatureRestEquals(TypeBytes signatureA, const VmModule* moduleA, const VmModule* moduleB, TypeBytes listB);

} // namespace tarnel::jvm
