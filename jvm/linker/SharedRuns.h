// SharedRuns: byte strings stored once where one repeats part of another.
//
// The linker's FieldRef and VTable records hold one byte string per class;
// a string that ends another (reference maps) or begins another (virtual
// tables) is stored as that part of the other one. A string shares with a
// longer one, or with an equally long one of a later class; the strings
// that own their bytes are stored in class order.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnel::jvm {

enum class SharedPart { kTail, kHead };

struct SharedRuns {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> offsets;  // where each string starts in `bytes`; 0 for an empty one
};

SharedRuns vmShareRuns(const std::vector<std::vector<std::uint8_t>>& runs, SharedPart part);

} // namespace tarnel::jvm
