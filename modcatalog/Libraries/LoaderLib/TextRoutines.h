// Text routines shared by the catalogue's readers: trimming of the C white
// space set, ASCII case folding and comparison, and two small cutters.
#pragma once

#include <string>
#include <string_view>

namespace modcatalog {

std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);
std::string trim(std::string_view text);
void toLowerCase(std::string& text);
// -1, 0 or 1 after ASCII case folding; a prefix sorts first.
int compareNoCase(std::string_view a, std::string_view b);
// The text from index on, or the empty text when index is out of range.
std::string tailFrom(std::string_view text, long index);
// The part before the first character of `characters`; empty when either
// is empty or none occurs.
std::string headBefore(std::string_view text, std::string_view characters);

// Orders texts without regard to ASCII case (for case-insensitive maps).
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return compareNoCase(a, b) < 0; }
};

} // namespace modcatalog
