/*
 * One predicate decides, and the throwing check builds its message only when that predicate fails.
 */
#include "SessionNameRule.h"

#include "Exception.h"

#include <algorithm>

namespace tarnel {

bool isValidSessionName(const std::string& name) {
    // empty() comes first because front() needs a character and all_of is true for an empty range.
    return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::string invalidSessionNameMessage(const std::string& name) {
    return "The session name \"" + name +
           "\" is not valid: a session name may hold only letters, digits, '.', '_' and '-', and may not start with "
           "'.'.";
}

void requireValidSessionName(const std::string& name) {
    if (!isValidSessionName(name)) {
        throw Exception(invalidSessionNameMessage(name));
    }
}

} // namespace tarnel
