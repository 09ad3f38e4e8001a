// StringIntern: the VM's table of interned strings, and the constant objects
// (string literals and other ready-made objects) of a module's data section.
//
// 256 buckets in the instance, chosen by the low 8 bits of the string's
// 31-multiplier hash (hash = hash * 31 + element, from 0); each bucket is a
// chain of intern nodes (instances of the intern-node class: word 0 the
// string, word 1 the next node). Byte strings and char strings with the same
// characters are equal. An interned string carries header bit 21; the empty
// string always interns to the instance's empty-string constant. Strings are
// the compact (array-shaped) strings; other objects are answered unchanged.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

// Length and element i of a compact string (bytes or 16-bit units).
std::uint32_t vmStringLength(const VmInstance* vm, ObjectRef s);
std::uint32_t vmStringElement(VmInstance* vm, ObjectRef s, std::uint32_t i);
std::uint32_t vmStringHash(VmInstance* vm, ObjectRef s);

// Interning's comparison helpers over ranges of byte and char arrays (and
// compact strings): elements are bytes as 0..255 or 16-bit units, and a byte
// equals the char of the same value; pieced arrays are read piece by piece.
// The hash is h * 31 + element from 0 over the elements of the range that
// lie inside the array; ranges that reach past either array are not equal.
std::uint32_t vmArrayRangeHash(VmInstance* vm, ObjectRef array, std::uint32_t first, std::uint32_t count);
bool vmArrayRangesEqual(VmInstance* vm, ObjectRef a, std::uint32_t aFirst, ObjectRef b, std::uint32_t bFirst,
                        std::uint32_t count);

// The interned string equal to s (s itself when it is the first), or 0 when
// no node can be made.
ObjectRef vmInternString(VmThread* t, ObjectRef s);

// The empty-string constant, made (a compact string of length 0) when there
// is none yet; 0 when it cannot be made.
ObjectRef vmEmptyString(VmThread* t);

// A handle for the object image whose header lies at `offset` in the module's
// data section (storage kind: module constant). As a string, an empty image
// gives the empty-string constant and any other is interned. 0 on failure.
ObjectRef vmNewFlashObject(VmThread* t, VmModule* m, std::uint32_t offset, bool asString);

} // namespace tarnel::jvm
