// MarkupBufferReader: reads the text of a markup text buffer, the gap buffer
// the Java text components keep: word 0 its character array (byte or char
// elements), word 1 the gap start, word 2 the gap length, word 3 the text
// length. Text offset t lies at array index t before the gap start and at
// t + gap length from there on; the reader delivers the text in order,
// skipping the gap, through the 16-character window of CharReaderBase.
#pragma once

#include "jvm/natives/NativeArrays.h"

#include <cstdint>

namespace tarnel::jvm {

class MarkupBufferReader : public CharReaderBase {
public:
    MarkupBufferReader(VmThread* thread, ObjectRef buffer, std::uint32_t position);
    // Whether the buffer is consistent: an array whose length is the text
    // length plus the gap length, the gap inside it. An inconsistent buffer
    // reads as empty.
    bool valid() const { return valid_; }

protected:
    void fillForward() override;
    void fillBackward() override;

private:
    std::uint32_t arrayIndex(std::uint32_t offset) const { return offset < gapStart_ ? offset : offset + gapLength_; }
    std::uint32_t gapStart_ = 0;
    std::uint32_t gapLength_ = 0;
    bool valid_ = false;
};

} // namespace tarnel::jvm
