/*
 * Fills the reader's character window from a gap buffer, moving forward or backward through the
 * text. The constructor keeps the text length and gap only when they agree with the character
 * array, so a rejected buffer gives both fills nothing to copy.
 */
#include "jvm/natives/MarkupBufferReader.h"

#include "jvm/natives/ObjectServices.h"

#include <algorithm>

namespace tarnel::jvm {

MarkupBufferReader::MarkupBufferReader(VmThread* thread, ObjectRef buffer, std::uint32_t position)
    : CharReaderBase(thread) {
    const bool fourWords = vmRefHandle(buffer) && vmInstanceWords(thread, buffer) >= 4;
    const auto* words = fourWords ? reinterpret_cast<const std::uint32_t*>(vmObjectAddress(thread, buffer)) : nullptr;
    if (words && vmRefHandle(words[0])) {
        cursor_.attach(words[0], true);
        const std::uint64_t textLength = words[3], gapStart = words[1], gapLength = words[2];
        // The sums are 64-bit so that two large words cannot wrap round and match the array length
        // by accident.
        valid_ = textLength + gapLength == cursor_.length() && gapStart <= textLength;
        if (valid_) {
            gapStart_ = static_cast<std::uint32_t>(gapStart);
            gapLength_ = static_cast<std::uint32_t>(gapLength);
            length_ = static_cast<std::uint32_t>(textLength);
        }
    }
    base_ = position;
}

void MarkupBufferReader::fillForward() {
    const std::uint32_t from = base_ + count_;
    const std::uint32_t n = from < length_ ? std::min(kBufferChars, length_ - from) : 0;
    for (std::uint32_t i = 0; i < n; ++i) buffer_[i] = static_cast<std::uint16_t>(cursor_.get(arrayIndex(from + i)));
    base_ = from;
    count_ = n;
    read_ = 0;
}

void MarkupBufferReader::fillBackward() {
    const std::uint32_t n = std::min(kBufferChars, std::min(base_, length_));
    const std::uint32_t from = base_ - n;
    for (std::uint32_t i = 0; i < n; ++i) buffer_[i] = static_cast<std::uint16_t>(cursor_.get(arrayIndex(from + i)));
    base_ = from;
    count_ = n;
    // The read position starts at the window's end, since backward reading takes the characters
    // from there down.
    read_ = n;
}

} // namespace tarnel::jvm
