// SessionName: the name of the simulator's session and the rule it keeps.
//
// The session name is the profile option "session-name": "tarnel" unless
// the settings or the command line ("/session") give another. It becomes
// part of file names (the log, the session's settings files) and of the
// names of the log channel's shared memory and the remote-control slot, so
// it may hold only letters, digits, '.', '_' and '-', and may not start
// with '.'. Every reader of the name goes through sessionName(), and every
// check through the rule below, so all of them agree and say the same.
#pragma once

#include <string>

namespace tarnel {

inline constexpr const char* kDefaultSessionName = "tarnel";

// The value of the profile option "session-name". Throws
// OptionNotFoundException while the profile options are not defined yet.
std::string sessionName();

bool isValidSessionName(const std::string& name);

// What is wrong with a name that breaks the rule: "The session name
// \"<name>\" is not valid: ...".
std::string invalidSessionNameMessage(const std::string& name);

// Throws Exception with invalidSessionNameMessage unless the name is valid.
void requireValidSessionName(const std::string& name);

} // namespace tarnel
