/*
 * Reads numbers out of configuration text and compares, trims and packs strings. parseNumber makes
 * one pass over its characters, gathering a 64-bit magnitude that is held to 32 bits after each
 * step, and applies the sign last. equalsIgnoreCase compares by the length of its first argument:
 * parseNumber uses that to accept shortened units, while the prefix and suffix tests pass it
 * strings of equal length. Hexadecimal text becomes bytes in two calls, hexDigitsToNibbles and
 * then packNibbles.
 */
#include "TextHelpers.h"

#include <strings.h>

#include <cstdint>

namespace tarnel {

BadNumberException::BadNumberException(const std::string& text)
    : Exception("The string \"" + text + "\" could not be parsed as a number.") {}

// For example, "-0x1F" sets negative, reads 0, switches to hexadecimal at the x, gathers 1 and
// then 1 * 16 + 15 = 31, and returns -31.
int parseNumber(const std::string& text) {
    // Unsigned arithmetic: the documented wraps are two's complement, and
    // anything that needs more than 32 bits is refused.
    std::uint64_t value = 0;
    bool hex = false;
    bool negative = false;
    bool haveDigits = false;
    std::size_t end = text.find('\0');
    if (end == std::string::npos) {
        end = text.size();
    }
    for (std::size_t p = 0; p < end; ++p) {
        char c = text[p];
        unsigned digit;
        if (c == 'x' || c == 'X') {
            // The x must directly follow a 0 with no non-zero digit earlier, so "10x5" is refused
            // although a 0 stands before the x.
            if (value != 0 || p == 0 || text[p - 1] != '0') {
                throw BadNumberException(text);
            }
            hex = true;
            // The 0 of the prefix does not count as a digit, so a bare "0x" is refused at the end.
            haveDigits = false;
            continue;
        } else if (c == '-') {
            if (value != 0) {
                throw BadNumberException(text);
            }
            negative = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            throw BadNumberException(text);
        } else {
            // All that is left must be one unit: "4K" and "4kb" both give 4096, while "4Kx" is
            // refused.
            std::string rest = text.substr(p, end - p);
            unsigned shift;
            if (rest == "u") {
                shift = 0;
            } else if (equalsIgnoreCase(rest, "KB")) {
                shift = 10;
            } else if (equalsIgnoreCase(rest, "MB")) {
                shift = 20;
            } else {
                throw BadNumberException(text);
            }
            // value is at most 0xFFFFFFFF and the shift at most 20, so 64 bits cannot overflow;
            // "4096M" becomes 2^32 and is refused.
            value <<= shift;
            if (value > 0xFFFFFFFFu) {
                throw BadNumberException(text);
            }
            break;
        }
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0xFFFFFFFFu) {
            throw BadNumberException(text);
        }
        haveDigits = true;
    }
    if (!haveDigits) {
        throw BadNumberException(text);
    }
    auto bits = static_cast<std::uint32_t>(value);
    if (negative) {
        bits = 0u - bits;
    }
    return static_cast<int>(bits);
}

std::string stripWhitespace(const std::string& text, bool fold) {
    if (!fold) {
        const char* blanks = " \t\n";
        std::size_t first = text.find_first_not_of(blanks);
        if (first == std::string::npos) {
            return std::string();
        }
        std::size_t last = text.find_last_not_of(blanks);
        return text.substr(first, last - first + 1);
    }
    std::string folded;
    folded.reserve(text.size());
    // Starting as if a blank had just been written drops the leading blanks.
    bool lastWasBlank = true;
    for (char c : text) {
        if (c == '\t' || c == '\r' || c == '\n') {
            c = ' ';
        }
        if (c == ' ' && lastWasBlank) {
            continue;
        }
        folded.push_back(c);
        lastWasBlank = c == ' ';
    }
    // Runs are already collapsed, so at most one blank is left at the end.
    if (!folded.empty() && folded.back() == ' ') {
        folded.pop_back();
    }
    return folded;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive) {
    if (text.size() < prefix.size()) {
        return false;
    }
    std::string head = text.substr(0, prefix.size());
    return caseSensitive ? head == prefix : equalsIgnoreCase(head, prefix);
}

bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive) {
    if (text.size() < suffix.size()) {
        return false;
    }
    std::string tail = text.substr(text.size() - suffix.size());
    return caseSensitive ? tail == suffix : equalsIgnoreCase(tail, suffix);
}

char hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<char>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<char>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<char>(c - 'A' + 10);
    }
    return 0;
}

std::string hexDigitsToNibbles(const std::string& text) {
    // Holds one value from 0 to 15 per character, not digits as text: "1f" gives the bytes 1 and
    // 15.
    std::string nibbles(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        nibbles[i] = hexDigitValue(text[i]);
    }
    return nibbles;
}

std::string packNibbles(const std::string& nibbles) {
    // Rounds up, so an odd last nibble gets a byte whose high half stays 0.
    std::string bytes((nibbles.size() + 1) / 2, '\0');
    for (std::size_t i = 0; i < nibbles.size(); ++i) {
        auto nibble = static_cast<unsigned>(static_cast<unsigned char>(nibbles[i]));
        auto& byte = bytes[i / 2];
        // Nibbles must be 0 to 15 so that the halves do not overlap; 1 followed by 15 gives 1 +
        // 240 = 0xF1.
        byte = static_cast<char>(static_cast<unsigned char>(byte) + (i % 2 == 0 ? nibble : nibble * 16));
    }
    return bytes;
}

} // namespace tarnel

