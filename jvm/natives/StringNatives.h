// StringNatives: the character and string natives (rows of NativeTable.txt)
// and the helpers other text natives share.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

// Case- and accent-folded comparison of two strings over at most `limit`
// characters: 0 when equal that far, else the difference of the first
// unequal (upper-cased, accents dropped beyond ASCII) characters or of the lengths.
int natCollate(VmThread* thread, ObjectRef a, ObjectRef b, std::int32_t limit);

// Stores n bytes into an array from `offset`, one element each (widened
// into wider elements): 53 for null, 55 when the range does not lie inside.
VmStatus natStoreBytes(VmThread* thread, ObjectRef array, std::int32_t offset, const std::uint8_t* bytes, std::uint32_t n);

} // namespace tarnel::jvm
