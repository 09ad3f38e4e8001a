/*
 * Byte-wise text helpers that return fresh strings, so no result points into the caller's view;
 * only the lower-casing works in place.
 */
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

#include <cctype>

namespace modcatalog {

namespace {
constexpr std::string_view kWhite = " \t\n\v\f\r";
}

std::string trimLeft(std::string_view text) {
    std::size_t i = text.find_first_not_of(kWhite);
    return i == std::string_view::npos ? std::string() : std::string(text.substr(i));
}

std::string trimRight(std::string_view text) {
    std::size_t i = text.find_last_not_of(kWhite);
    return i == std::string_view::npos ? std::string() : std::string(text.substr(0, i + 1));
}

std::string trim(std::string_view text) { return trimRight(trimLeft(text)); }

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a signed char gives for bytes from 0x80 up.
void toLowerCase(std::string& text) {
    for (char& c : text)
        c = char(std::tolower((unsigned char)c));
}

// The length decides only when the common part is equal: "App" against "apple" matches for three
// bytes, then the shorter one gives -1.
int compareNoCase(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int x = std::tolower((unsigned char)a[i]), y = std::tolower((unsigned char)b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string tailFrom(std::string_view text, long index) {
    if (index < 0 || std::size_t(index) >= text.size())
        return {};
    return std::string(text.substr(std::size_t(index)));
}

std::string headBefore(std::string_view text, std::string_view characters) {
    if (text.empty() || characters.empty())
        return {};
    std::size_t i = text.find_first_of(characters);
    if (i == std::string_view::npos)
        return {};
    // With "," as the separator, "a,b" gives "a" while ",b" comes back whole as ",b".
    if (i == 0)
        return std::string(text); // a leading separator keeps the whole text
    return std::string(text.substr(0, i));
}

} // namespace modcatalog
