/*
 * Compares text without regard to ASCII case, and turns a line into words and back; the prefix
 * test rests on the equality test, and both fold case through one helper.
 */
#include "launchers/common/LaunchText.h"

#include <algorithm>

namespace tarnel::launchers {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool LaunchText::equalsNoCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because std::equal reads as many characters of `b` as `a`
    // has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool LaunchText::startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string> LaunchText::splitAtBlanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // `i` is at a non-blank here, so the word has at least one character.
        std::size_t end = text.find(' ', i);
        if (end == std::string_view::npos)
            end = text.size();
        words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

std::string LaunchText::join(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    // A `from` at or past the end gives an empty string.
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from)
            out += ' ';
        out += words[i];
    }
    return out;
}

} // namespace tarnel::launchers
