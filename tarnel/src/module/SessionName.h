// SessionName: the name of the simulator's session and the rule it keeps.
//
// The session name is the profile option "session-name": "tarnel" unless
// the settings or the command line ("/session") give another. It becomes
// part of file names (the log, the session's settings files) and of the
// names of the log channel's shared memory and the remote-control slot, so
// it may hold only letters, digits, '.', '_' and '-', and may not start
// with '.'. Every reader of the name goes through sessionName(), and every
// check through the rule of util/SessionNameRule.h, so all of them agree.
#pragma once

#include "util/SessionNameRule.h"

#include <string>

namespace tarnel {

inline constexpr const char* kDefaultSessionName = "tarnel";

// The value of the profile option "session-name". Throws
// OptionNotFoundException while the profile options are not defined yet.
std::string sessionName();

} // namespace tarnel
