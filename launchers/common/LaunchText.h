// LaunchText: the small text rules both launchers apply to their command
// lines and environment: ASCII case-insensitive comparisons and splitting a
// setting's value into words at blanks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnel::launchers {

class LaunchText {
public:
    static bool equalsNoCase(std::string_view a, std::string_view b);
    static bool startsWithNoCase(std::string_view text, std::string_view prefix);
    // Words separated by blanks; runs of blanks separate like one blank, so
    // no empty word is made (an empty word cannot be an argument).
    static std::vector<std::string> splitAtBlanks(std::string_view text);
    // The words joined with single blanks (for messages and shell lines).
    static std::string join(const std::vector<std::string>& words, std::size_t from = 0);
};

} // namespace tarnel::launchers
