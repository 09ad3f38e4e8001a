// ObjectAllocator: creation of Java objects, arrays and strings.
//
// Each service takes a handle (pinned on the keep-alive list until its
// storage is set, so failures never leak it), charges the allocating
// process's heap budget, gets zeroed storage from the object storage and
// writes the header. Arrays up to 4096 bytes (automatic mode) are contiguous;
// larger ones are pieced: a piece table {array-type word, piece count, offset
// mask, shift, piece refs} and pieces of 256 bytes (512 for 8-byte elements).
// Byte, char and object arrays keep one element more than their length (a
// terminator, or the object array's array-type word).
// Statuses: 0, 52 OutOfMemoryError, 66 NegativeArraySizeException.
#pragma once

#include "jvm/core/ObjectStorage.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr std::uint32_t kMaxArrayLength = 0x1FFFF;
inline constexpr std::uint32_t kMaxArrayBytes = 0x100000;
inline constexpr std::uint32_t kContiguousLimit = 4096;

ObjectRef vmAllocObject(VmThread* thread, VmInstance* vm, ClassRef cls, bool force);
VmStatus vmAllocArray(VmThread* thread, VmInstance* vm, std::uint32_t type, ObjectRef* out, std::int32_t length,
                      std::int32_t pieceMode);
ObjectRef vmAllocArrayPiece(VmThread* thread, VmInstance* vm, std::uint32_t type, std::uint32_t shift, std::uint32_t pieceBytes);
// A new zeroed piece stored as piece `index` of a pieced array's table.
VmStatus vmAddArrayPiece(VmThread* thread, VmInstance* vm, ObjectRef array, std::uint32_t index, std::uint32_t type,
                         std::uint32_t pieceBytes);
VmStatus vmAllocObjectArray(VmThread* thread, VmInstance* vm, ObjectRef* out, ClassRef elementClass, std::int32_t length,
                            std::int32_t pieceMode);
// Dimensions given (lengths[0..given-1]), dimensions of the array type, the
// element type code and, for object elements, the element class.
VmStatus vmAllocMultiArray(VmThread* thread, VmInstance* vm, ObjectRef* out, std::uint32_t given, std::uint32_t typeDims,
                           const std::int32_t* lengths, std::uint32_t elementType, ClassRef elementClass);
// A byte array holding a copy of `n` bytes, or 0.
ObjectRef vmMakeByteArray(VmThread* thread, VmInstance* vm, const void* bytes, std::uint32_t n);
ObjectRef vmMakeStringFromText(VmThread* thread, VmInstance* vm, const char* text, std::int32_t length, bool intern);
ObjectRef vmByteArrayToString(VmThread* thread, VmInstance* vm, ObjectRef array, bool intern);
bool vmChargeProcessHeap(VmThread* thread, VmInstance* vm, std::uint32_t bytes);

} // namespace tarnel::jvm
