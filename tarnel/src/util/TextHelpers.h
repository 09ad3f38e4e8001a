// Text and number helpers for configuration text.
//
// parseNumber reads every integer a user or a definition file writes:
// decimal or "0x" hexadecimal, a sign anywhere before the first non-zero
// digit, a trailing C "u", and the units K/KB and M/MB in any case. Values
// are 32-bit and wrap as the documented cases show ("4294967295" is -1,
// "2048M" is -2147483648), but a text whose magnitude or unit shift goes
// beyond 32 bits is rejected instead of silently giving a wrong value.
// The other helpers fold white space, compare prefixes and suffixes with or
// without case, and turn hexadecimal text into packed bytes.
#pragma once

#include "Exception.h"

#include <string>

namespace tarnel {

// The text could not be parsed as a number.
class BadNumberException : public Exception {
public:
    explicit BadNumberException(const std::string& text);
};

// Throws BadNumberException for any text it does not accept.
int parseNumber(const std::string& text);

// fold false: trims blanks, tabs and line feeds at both ends. fold true:
// turns tabs and line ends into blanks, collapses runs and trims.
std::string stripWhitespace(const std::string& text, bool fold);

// Compares the first a.size() characters ignoring ASCII case; not
// symmetric: "K" equals "KB", "KB" does not equal "K".
bool equalsIgnoreCase(const std::string& a, const std::string& b);

bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive);
bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive);

// 0-15 for a hexadecimal digit, 0 for any other character.
char hexDigitValue(char c);
std::string hexDigitsToNibbles(const std::string& text);
// Pairs of nibbles into bytes, the first nibble of a pair in the low half.
std::string packNibbles(const std::string& nibbles);

} // namespace tarnel
