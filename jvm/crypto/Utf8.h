// Utf8: UTF-8 text to UTF-16 code units, as the VM compares stored names
// with Java strings. A malformed or overlong sequence, a surrogate and a
// value past U+10FFFF each become one U+FFFD; nothing is read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnel::jvm {

std::u16string utf8ToUtf16(const std::uint8_t* text, std::size_t length);

} // namespace tarnel::jvm
