// ArrayAccess: element access, windows and copying for contiguous and
// pieced arrays.
//
// Nobody may assume an array's elements sit at one writable address: a
// pieced array spreads them over pieces, and an array may lie in flash. These
// operations address elements by byte offset, clip a range to the piece that
// holds it, pin a piece for native code (header bit 25; pins do not nest),
// give whole-array windows (direct, or through a transient copy) and copy
// between arrays with Java's rules. Compact strings are byte arrays here.
#pragma once

#include "jvm/core/ObjectStorage.h"

#include <cstdint>

namespace tarnel::jvm {

// The block (array or piece) holding byte `*offset`; `*offset` becomes
// relative to it and `*count` is what follows contiguously in it.
ObjectRef vmArrayRange(VmInstance* vm, ObjectRef array, std::uint32_t* offset, std::uint32_t* count);
std::uint32_t vmArrayPieceOffset(VmInstance* vm, ObjectRef array, std::uint32_t offset);
std::uint32_t vmArrayTotalBytes(VmInstance* vm, ObjectRef array);
std::uint8_t* vmArrayElementPtr(VmInstance* vm, ObjectRef array, std::uint32_t offset);
std::uint8_t* vmArrayWritableElement(VmInstance* vm, ObjectRef array, std::uint32_t offset);
std::uint8_t* vmArrayElementRange(VmInstance* vm, ObjectRef array, std::uint32_t offset, std::uint32_t* count);
std::uint8_t* vmArrayPinElements(VmInstance* vm, ObjectRef array, std::uint32_t offset, std::uint32_t* count, ObjectRef* lock);
void vmArrayUnpinElements(VmInstance* vm, ObjectRef lock);
std::uint8_t* vmArrayCopyElementsOut(VmInstance* vm, ObjectRef array, std::uint32_t offset, std::uint32_t* count, void** copy);
void vmArrayFreeElementCopy(VmInstance* vm, void* copy);

// What a whole-array window holds on to: the pinned block, or the copy.
struct ArrayElementsHandle {
    ObjectRef lock = 0;
    void* copy = nullptr;
    bool direct = false;
};
std::uint8_t* vmArrayElements(VmInstance* vm, ObjectRef array, ArrayElementsHandle* out);
VmStatus vmArrayCommitElements(VmInstance* vm, ObjectRef array, std::uint8_t* buffer, const ArrayElementsHandle& handle);
const std::uint8_t* vmArrayElementsReadOnly(VmInstance* vm, ObjectRef array, ArrayElementsHandle* out);
void vmArrayReleaseElements(VmInstance* vm, ObjectRef array, const ArrayElementsHandle& handle);
std::uint8_t* vmArrayContiguousWritable(VmInstance* vm, ObjectRef array);
const std::uint8_t* vmArrayContiguousReadable(VmInstance* vm, ObjectRef array);

VmStatus vmArrayCopy(VmThread* thread, VmInstance* vm, ObjectRef source, std::int32_t si, ObjectRef destination,
                     std::int32_t di, std::int32_t n, bool stringSourceAllowed);
bool vmIsArrayRef(const VmInstance* vm, std::uint32_t value);

// Whether `value` may be stored into the reference array `array`: null
// always; into a one-dimensional array an object whose class is assignable to
// the element class (anything for the root class); into an array of k > 1
// dimensions an array of the element class (or primitive element type) with
// k - 1 dimensions.
bool vmArrayStoreCheck(VmInstance* vm, ObjectRef array, ObjectRef value);

} // namespace tarnel::jvm
