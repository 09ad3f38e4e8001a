// SessionNameRule: the rule a session name keeps. It becomes part of file
// names and of the names of shared memory and mailslots, so it may hold only
// letters, digits, '.', '_' and '-', and may not start with '.'. Every check
// of a session name goes through these, so all of them agree and say the
// same; the name itself is an option (module/SessionName.h).
#pragma once

#include <string>

namespace tarnel {

bool isValidSessionName(const std::string& name);

// What is wrong with a name that breaks the rule: "The session name
// \"<name>\" is not valid: ...".
std::string invalidSessionNameMessage(const std::string& name);

// Throws Exception with invalidSessionNameMessage unless the name is valid.
void requireValidSessionName(const std::string& name);

} // namespace tarnel
