// ArrayResize: arrays that change length or layout in place of identity, and
// small object services around them.
//
// An array keeps its handle when it grows, shrinks, or changes between the
// contiguous and the pieced layout: the replacement is built under a fresh
// handle, the kept elements copied, and the two handles' storage exchanged
// (vmSwapStorage), so every reference to the array sees the new storage.
// Statuses: 0, 52 out of memory, 60 bad piece size, 66 negative length,
// 71 read-only group member.
#pragma once

#include "jvm/core/ObjectStorage.h"

#include <cstdint>

namespace tarnel::jvm {

inline constexpr VmStatus kStatusBadPieceSize = 60;
inline constexpr std::uint32_t kMaxArrayDimensions = 32;

VmStatus vmArrayChangeLength(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t length);
VmStatus vmArrayRepiece(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t elementsPerPiece);
VmStatus vmArrayRealloc(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t length, std::uint32_t pieceBytes,
                        bool keepString);
// Length −1 keeps the length.
VmStatus vmArrayMakeContiguous(VmThread* thread, VmInstance* vm, ObjectRef array, std::int32_t length);
// Handles a and b exchange their table entries and storage kinds; the
// headers of the two blocks are left as they are.
void vmExchangeHandleEntries(HandleTable& t, std::uint32_t a, std::uint32_t b);
VmStatus vmSwapStorage(VmThread* thread, VmInstance* vm, ObjectRef array, ObjectRef replacement);
VmStatus vmArrayClearTail(VmInstance* vm, ObjectRef array, std::uint32_t byteOffset);
std::uint32_t vmArrayElementsPerPiece(VmInstance* vm, ObjectRef array);

VmStatus vmMultiArraySizeCheck(VmThread* thread, VmInstance* vm, std::uint32_t given, std::uint32_t typeDims,
                               const std::int32_t* lengths, std::uint32_t elementShift);
VmStatus vmAllocPrimitiveMultiArray(VmThread* thread, VmInstance* vm, ObjectRef* out, std::uint32_t given,
                                    const std::int32_t* lengths, std::uint32_t typeDims, std::uint32_t elementType);

// Weak references: header bit 20, word 0 the referent, word 1 the next one
// on the instance's list.
VmStatus vmRegisterWeakRef(VmInstance* vm, ObjectRef weak);
VmStatus vmUnlinkWeakRef(VmInstance* vm, ObjectRef weak);

// The reference-holding words of an object, one by one: every element of a
// contiguous reference array that is not untraced (none of any other
// contiguous array), every entry of the piece table of a pieced array or
// string, else the fields of the class's reference map (none when the class
// or its module is gone). Memory that moved since the walk began (the
// instance's change counter) is fatal VM error 32.
struct RefFieldIter {
    VmInstance* vm = nullptr;
    std::uint32_t edition = 0;
    std::uint8_t* words = nullptr;          // the array elements or piece table, or the object's data
    const std::uint8_t* map = nullptr;      // plain objects: the word indexes, ending in 255
    std::uint32_t next = 0, count = 0;      // arrays and piece tables
};
void vmRefFieldIterInit(RefFieldIter* it, VmInstance* vm, std::uint8_t* header);
// The next reference-holding word, or null when none is left.
std::uint8_t* vmRefFieldIterNext(RefFieldIter* it);

std::uint32_t vmObjectDataBytes(const std::uint8_t* header, const VmInstance* vm, bool wholeArray);
bool vmHeaderFlagsValid(const std::uint8_t* header);

} // namespace tarnel::jvm
