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

} // namespace tarnel::jvm
