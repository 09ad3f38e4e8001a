#include "jvm/crypto/Utf8.h"

namespace tarnel::jvm {

std::u16string utf8ToUtf16(const std::uint8_t* text, std::size_t length) {
    std::u16string out;
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t b = text[i];
        std::size_t extra = 0;
        std::uint32_t c = 0, least = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, least = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t n = 1;
        for (; n <= extra && i + n < length && (text[i + n] & 0xC0) == 0x80; ++n) c = c << 6 | (text[i + n] & 0x3F);
        i += n;
        if (n <= extra || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
        } else if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

} // namespace tarnel::jvm
